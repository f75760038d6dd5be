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
  if (pid <= 0 || pid != long(pid_t(pid))) return false;
  // Signal 0 only checks: EPERM still means someone runs under that id.
  return kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

extern char** environ;

int platform_spawn(const char* path, char* const argv[], const char* folder, int output_fd, pid_t* pid) {
  return platform_spawn_io(path, argv, folder, output_fd, output_fd, pid);
}

int platform_spawn_io(const char* path, char* const argv[], const char* folder, int output_fd, int error_fd,
                      pid_t* pid) {
  posix_spawn_file_actions_t actions;
  if (int err = posix_spawn_file_actions_init(&actions)) return err;
  int err = 0;
  if (folder) err = posix_spawn_file_actions_addchdir_np(&actions, folder);
  if (!err && output_fd >= 0) err = posix_spawn_file_actions_adddup2(&actions, output_fd, 1);
  if (!err && error_fd >= 0) err = posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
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
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    err = posix_spawn(&child, path, &actions, &attr, argv, environ);
    if (!err && pid) *pid = child;
    posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_destroy(&actions);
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
      if (r == 0) return 0;
    } else {
      usleep(useconds_t(timeout_ms < 10 ? timeout_ms : 10) * 1000);
    }
  }
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, timeout_ms < 0 ? 0 : WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return 1;
  }
}

int platform_run_capture(const char* path, char* const argv[], char* out, size_t size, size_t* length, bool* cut,
                         int* exit_code) {
  *length = 0;
  *cut = false;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return 0;
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = 0;
  const int err = platform_spawn_io(path, argv, nullptr, pipe_fds[1], null_fd, &pid);
  close(pipe_fds[1]);
  if (null_fd >= 0) close(null_fd);
  if (err) {
    close(pipe_fds[0]);
    return 0;
  }
  for (;;) {
    char chunk[512];
    const ssize_t n = read(pipe_fds[0], chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (size_t(n) > size - *length) {
      // A flood of output is no answer; the closed pipe stops the writer.
      *cut = true;
      break;
    }
    memcpy(out + *length, chunk, size_t(n));
    *length += size_t(n);
  }
  close(pipe_fds[0]);
  return platform_wait(pid, -1, exit_code) == 1 ? 1 : 0;
}
