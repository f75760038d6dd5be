/*
 * Starts child processes through posix_spawn, waits for them, ends them, and tells whether a
 * process id is in use. The other start routines fill in a PlatformSpawnOptions and go through
 * platform_spawn_with, which opens the streams, lists the steps the child takes before its program
 * runs, and hands back the pid and pipe ends. A started child is the caller's to reap with
 * platform_wait, even after platform_kill; platform_run_capture does its own waiting.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

long platform_process_id() { return long(getpid()); }

bool platform_process_exists(long pid) {
  // kill reads 0 and negative ids as process groups, and an id too wide for pid_t would be cut
  // down to another one: with 32 bits, 4294967297 would become 1.
  if (pid <= 0 || pid != long(pid_t(pid))) return false;
  // Signal 0 only checks: EPERM still means someone runs under that id.
  return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

extern char** environ;

namespace {

// Descriptors this side opened for one start: closed again whatever happens.
struct SpawnFds {
  // These are closed here after a successful start too: while this process held a pipe's write
  // end, the reader would never see the end of the output.
  int child_end[3] = {-1, -1, -1};
  int parent_end[3] = {-1, -1, -1};
  ~SpawnFds() {
    for (int i = 0; i < 3; ++i) {
      if (child_end[i] >= 0) close(child_end[i]);
      if (parent_end[i] >= 0) close(parent_end[i]);
    }
  }
};

// The descriptor the child gets as stream `index` (-1: inherited), opened
// into `fds`. 0 or the error number.
int open_stream(int index, const PlatformStreamTarget& target, SpawnFds* fds, int* child_fd) {
  *child_fd = -1;
  switch (target.kind) {
    case kPlatformStreamInherit:
      return 0;
    case kPlatformStreamDescriptor:
      // The caller's descriptor is not recorded in `fds`, so it stays open and stays the caller's.
      if (target.fd < 0) return EBADF;
      *child_fd = target.fd;
      return 0;
    case kPlatformStreamNull:
      fds->child_end[index] = open("/dev/null", (index == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      break;
    // The file is opened in this process, so a relative path counts from its current folder, not
    // from options.folder.
    case kPlatformStreamFile: {
      if (!target.path || !*target.path) return EINVAL;
      const int flags = index == 0 ? O_RDONLY : O_WRONLY | O_CREAT | (target.append ? O_APPEND : O_TRUNC);
      fds->child_end[index] = open(target.path, flags | O_CLOEXEC | O_NOFOLLOW, 0644);
      break;
    }
    case kPlatformStreamPipe: {
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) return errno;
      // ends[0] reads and ends[1] writes: for input the child gets the reading end, for output and
      // error the writing end.
      fds->child_end[index] = index == 0 ? ends[0] : ends[1];
      fds->parent_end[index] = index == 0 ? ends[1] : ends[0];
      break;
    }
    default:
      return EINVAL;
  }
  if (fds->child_end[index] < 0) return errno;
  *child_fd = fds->child_end[index];
  return 0;
}

}  // namespace

int platform_spawn_with(const char* path, char* const argv[], const PlatformSpawnOptions& options,
                        PlatformChild* child) {
  if (!path || !argv || !child) return EINVAL;
  SpawnFds fds;
  int child_fd[3];
  for (int i = 0; i < 3; ++i)
    if (int err = open_stream(i, options.streams[i], &fds, &child_fd[i])) return err;
  posix_spawn_file_actions_t actions;
  if (int err = posix_spawn_file_actions_init(&actions)) return err;
  int err = 0;
  if (options.folder) err = posix_spawn_file_actions_addchdir_np(&actions, options.folder);
  // The copy made by dup2 lacks close-on-exec, so streams 0 to 2 survive the exec while the
  // originals do not.
  for (int i = 0; i < 3 && !err; ++i)
    if (child_fd[i] >= 0) err = posix_spawn_file_actions_adddup2(&actions, child_fd[i], i);
  // Descriptors without close-on-exec (a log, a socket) stay with this process.
  if (!err) err = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Signals this process ignores or handles start at their defaults.
  posix_spawnattr_t attr;
  if (!err) err = posix_spawnattr_init(&attr);
  if (!err) {
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
    pid_t pid = 0;
    err = posix_spawn(&pid, path, &actions, &attr, argv, environ);
    if (!err) {
      child->pid = pid;
      // The pipe ends now belong to the caller; -1 keeps the destructor of `fds` from closing
      // them.
      for (int i = 0; i < 3; ++i) {
        child->pipe[i] = fds.parent_end[i];
        fds.parent_end[i] = -1;
      }
    }
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

int platform_spawn(const char* path, char* const argv[], const char* folder, int output_fd, pid_t* pid) {
  return platform_spawn_io(path, argv, folder, output_fd, output_fd, pid);
}

int platform_spawn_io(const char* path, char* const argv[], const char* folder, int output_fd, int error_fd,
                      pid_t* pid) {
  PlatformSpawnOptions options;
  options.folder = folder;
  if (output_fd >= 0) options.streams[1] = {kPlatformStreamDescriptor, nullptr, false, output_fd};
  if (error_fd >= 0) options.streams[2] = {kPlatformStreamDescriptor, nullptr, false, error_fd};
  PlatformChild child;
  const int err = platform_spawn_with(path, argv, options, &child);
  if (!err && pid) *pid = child.pid;
  return err;
}

int platform_wait(pid_t pid, int timeout_ms, int* exit_code) {
  if (timeout_ms >= 0) {
    // A process descriptor turns readable when the child ends.
    int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      int r;
      do r = poll(&p, 1, timeout_ms);
      while (r < 0 && errno == EINTR);
      close(fd);
      // Nothing was reaped, so the caller can wait for the same pid again.
      if (r == 0) return 0;
    } else {
      // Without a process descriptor this sleeps 10 ms at most and then checks once, so a 0 can
      // come long before `timeout_ms` has passed.
      usleep(useconds_t(timeout_ms < 10 ? timeout_ms : 10) * 1000);
    }
  }
  for (;;) {
    int status = 0;
    // A successful waitpid also reaps the child, after which its pid may be given to another
    // process.
    pid_t r = waitpid(pid, &status, timeout_ms < 0 ? 0 : WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    // A child ended by SIGKILL (9) gives 137.
    if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return 1;
  }
}

int platform_run_capture(const char* path, char* const argv[], char* out, size_t size, size_t* length, bool* cut,
                         int* exit_code) {
  *length = 0;
  *cut = false;
  PlatformSpawnOptions options;
  options.streams[1].kind = kPlatformStreamPipe;
  options.streams[2].kind = kPlatformStreamNull;
  PlatformChild child;
  if (platform_spawn_with(path, argv, options, &child) != 0) return 0;
  const int reader = child.pipe[1];
  const pid_t pid = child.pid;
  for (;;) {
    char chunk[512];
    const ssize_t n = read(reader, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A chunk that does not fit is dropped whole: with `size` 600 and 512 bytes kept, a further
    // read of 100 sets *cut and *length stays 512.
    if (size_t(n) > size - *length) {
      // A flood of output is no answer; the closed pipe stops the writer.
      *cut = true;
      break;
    }
    memcpy(out + *length, chunk, size_t(n));
    *length += size_t(n);
  }
  // Close before waiting: a child still writing to a full pipe would otherwise block, and the wait
  // without limit would never return.
  close(reader);
  return platform_wait(pid, -1, exit_code) == 1 ? 1 : 0;
}

bool platform_kill(pid_t pid, bool group) {
  // A pid of 0 would make kill signal this process's own group.
  if (pid <= 0) return false;
  return kill(group ? -pid : pid, SIGKILL) == 0;
}
