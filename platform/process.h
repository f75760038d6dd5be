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
// The same with standard output on `output_fd` and standard error on
// `error_fd`, each inherited when -1.
int platform_spawn_io(const char* path, char* const argv[], const char* folder, int output_fd, int error_fd,
                      pid_t* pid);

// Runs `path` with `argv` to its end, its standard output read into `out`
// (up to `size` bytes) and its standard error discarded. 1 when it ran, with
// *length the bytes kept, *cut set when it wrote more than `size` (the pipe
// is then closed on it) and *exit_code as platform_wait gives it; 0 when it
// could not be started or waited for.
int platform_run_capture(const char* path, char* const argv[], char* out, size_t size, size_t* length, bool* cut,
                         int* exit_code);

// Waits up to `timeout_ms` (-1: without limit) for `pid` to end. 1 when it
// ended (*exit_code: its exit code, or 128 + the signal that ended it), 0 when
// it still runs, -1 when waiting failed.
int platform_wait(pid_t pid, int timeout_ms, int* exit_code);
