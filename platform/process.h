// Processes, as our POSIX layer sees them: this one, others by id, and child
// processes started from an argument vector (no shell, no quoting), which
// inherit only standard input, output and error.
#pragma once
#include <sys/types.h>

// Id of the running process.
long platform_process_id();

// Whether a process with this id still exists (it may belong to another
// user); false for ids of 0 or below.
bool platform_process_exists(long pid);

// Starts `path` with `argv` (argv[0] first, null-terminated) in `folder` (null:
// the current one), the same environment, and standard output and error on
// `output_fd` when it is not -1. 0 on success with *pid set, else the error number.
int platform_spawn(const char* path, char* const argv[], const char* folder, int output_fd, pid_t* pid);

// Waits up to `timeout_ms` (-1: without limit) for `pid` to end. 1 when it
// ended (*exit_code: its exit code, or 128 + the signal that ended it), 0 when
// it still runs, -1 when waiting failed.
int platform_wait(pid_t pid, int timeout_ms, int* exit_code);
