// Processes, as our POSIX layer sees them: this one, others by id, and child
// processes started from an argument vector (no shell, no quoting). A child
// inherits standard input, output and error, each aimed where the caller
// says, and no other descriptor of this process.
#pragma once
#include <sys/types.h>

#include <cstddef>

// Id of the running process.
long platform_process_id();

// Whether a process with this id still exists (it may belong to another
// user); false for ids of 0 or below.
bool platform_process_exists(long pid);

// Where one standard stream of a child goes.
enum PlatformStreamKind {
  kPlatformStreamInherit,     // this process's own stream
  kPlatformStreamNull,        // the null device
  kPlatformStreamPipe,        // a pipe; the caller gets the other end
  kPlatformStreamFile,        // `path`, created 0644 when missing, appended to or truncated
  kPlatformStreamDescriptor,  // `fd`, a descriptor of the caller's
};
struct PlatformStreamTarget {
  PlatformStreamKind kind = kPlatformStreamInherit;
  const char* path = nullptr;  // kPlatformStreamFile; never followed when it is a link
  bool append = false;         // kPlatformStreamFile
  int fd = -1;                 // kPlatformStreamDescriptor
};
struct PlatformSpawnOptions {
  const char* folder = nullptr;      // null: the current one
  PlatformStreamTarget streams[3];   // standard input, output, error
  bool new_session = false;          // its own session and process group, no controlling terminal
};
struct PlatformChild {
  pid_t pid = 0;
  // The caller's ends of piped streams (write end for input, read ends for
  // output and error), closed on exec; -1 for streams that are not piped.
  int pipe[3] = {-1, -1, -1};
};

// Starts `path` with `argv` (argv[0] first, null-terminated) and the same
// environment. 0 on success with *child filled, else the error number, with
// nothing left open. Signals start at their defaults, none blocked.
int platform_spawn_with(const char* path, char* const argv[], const PlatformSpawnOptions& options,
                        PlatformChild* child);

// Starts `path` with `argv` in `folder` (null: the current one), standard
// output and error on `output_fd` when it is not -1. 0 on success with *pid
// set, else the error number.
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

// Ends `pid` at once (SIGKILL); with `group`, its whole process group, as a
// child started in a new session leads one. The caller still waits for it.
bool platform_kill(pid_t pid, bool group);
