#include "host/session/session_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/file_access.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

constexpr size_t kChunk = 4096;
constexpr time_t kOldLogSeconds = 7 * 24 * 60 * 60;

// One redirected standard stream. Plain descriptors only, so that a crash
// handler can read them.
struct Tee {
  FILE* stream = nullptr;
  int fd = -1;          // 1 or 2
  int read_end = -1;    // of the pipe that now stands behind `fd`
  int target = -1;      // where the stream went before, for forwarding
  int saved = -1;       // the same, to put back
  int log = -1;         // the session log
  int wake[2] = {-1, -1};
  pthread_t thread{};
  std::atomic<bool> logging{true};
  std::atomic<bool> forwarding{true};
  // Whoever moves bytes out of the pipe owns this: the tee thread for one
  // chunk at a time, a crash handler for good.
  std::atomic<int> reading{0};
};

Tee s_tees[2];
std::atomic<int> s_tee_count{0};
bool s_finish_registered = false;
char s_log_path[1024];
// Where a crash handler writes: the log and standard error's own target;
// -1 for none. With neither, standard error itself.
std::atomic<int> s_crash_log_fd{-1};
std::atomic<int> s_crash_target_fd{-1};

bool write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= size_t(n);
  }
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

void forward(Tee& t, const char* data, size_t length) {
  if (t.logging.load() && !write_all(t.log, data, length)) {
    static const char kFailed[] = "[logging] session log write failed\n";
    if (t.forwarding.load()) write_all(t.target, kFailed, sizeof(kFailed) - 1);
    t.logging.store(false);
  }
  if (t.forwarding.load() && !write_all(t.target, data, length)) t.forwarding.store(false);
}

// Moves what waits in the pipe without blocking; false once the pipe ended.
bool drain(Tee& t) {
  char buffer[kChunk];
  for (;;) {
    ssize_t n = read(t.read_end, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    forward(t, buffer, size_t(n));
  }
}

void* tee_main(void* arg) {
  Tee& t = *static_cast<Tee*>(arg);
  char buffer[kChunk];
  for (;;) {
    pollfd fds[2] = {{t.read_end, POLLIN, 0}, {t.wake[0], POLLIN, 0}};
    int r = poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) {
      // Finishing: the stream is already back on its own target; whatever is
      // left in the pipe goes out, even when some child still holds the pipe.
      int idle = 0;
      if (!t.reading.compare_exchange_strong(idle, 1)) break;
      int flags = fcntl(t.read_end, F_GETFL);
      if (flags >= 0) fcntl(t.read_end, F_SETFL, flags | O_NONBLOCK);
      drain(t);
      t.reading.store(0);
      break;
    }
    int idle = 0;
    if (!t.reading.compare_exchange_strong(idle, 1)) break;  // a crash handler took over
    ssize_t n = read(t.read_end, buffer, sizeof(buffer));
    if (n > 0) forward(t, buffer, size_t(n));
    t.reading.store(0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  return nullptr;
}

bool start_tee(Tee& t, FILE* stream, int fd, int log) {
  t.stream = stream;
  t.fd = fd;
  t.logging = true;
  t.forwarding = true;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  t.read_end = p[0];
  t.target = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  t.saved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  t.log = fcntl(log, F_DUPFD_CLOEXEC, 3);
  bool ok = t.target >= 0 && t.saved >= 0 && t.log >= 0 && pipe2(t.wake, O_CLOEXEC) == 0;
  if (ok) {
    ok = pthread_create(&t.thread, nullptr, tee_main, &t) == 0;
  }
  if (ok) {
    pthread_setname_np(t.thread, fd == 1 ? "tee-stdout" : "tee-stderr");
    fflush(stream);
    ok = dup2(p[1], fd) >= 0;
    if (!ok) {
      // The thread ends on the wake below without having seen a byte.
      if (write(t.wake[1], "x", 1) < 0) {
      }
      pthread_join(t.thread, nullptr);
    }
  }
  close(p[1]);
  if (!ok) {
    close_fd(t.read_end);
    close_fd(t.target);
    close_fd(t.saved);
    close_fd(t.log);
    close_fd(t.wake[0]);
    close_fd(t.wake[1]);
  }
  return ok;
}

bool has_descriptor(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A disk file, a pipe or a socket: output that someone reads.
bool redirected(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

bool digits(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!isdigit(uint8_t(p[i]))) return false;
  return true;
}

bool process_ended(unsigned long pid) { return pid > 0x7FFFFFFFul || !platform_process_exists(long(pid)); }

void prune_old_logs(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const time_t now = time(nullptr);
  while (dirent* e = readdir(dir)) {
    unsigned long pid = 0;
    if (!host_session_log_name(e->d_name, &pid)) continue;
    std::string path = folder + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime <= kOldLogSeconds || !process_ended(pid)) continue;
    unlink(path.c_str());
  }
  closedir(dir);
}

// Opens a new session log in `folder`/logs; -1 when that fails.
int open_log_in(const std::string& folder) {
  std::string logs = folder + "logs";
  if (mkdir(logs.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  prune_old_logs(logs);
  time_t now = time(nullptr);
  struct tm local;
  if (!localtime_r(&now, &local)) return -1;
  char name[64];
  snprintf(name, sizeof(name), "session-%04u%02u%02u-%02u%02u%02u-%lu.log", unsigned(local.tm_year + 1900),
           unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
           unsigned(local.tm_sec), (unsigned long)getpid());
  std::string path = logs + "/" + name;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) snprintf(s_log_path, sizeof(s_log_path), "%s", path.c_str());
  return fd;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// [Logging] Console of logging.ini; 0 when the file or key is missing.
int console_setting(const std::string& folder) {
  // Only a regular file: a FIFO under the name would hold the start for good.
  const int fd = platform_file_open_regular((folder + "logging.ini").c_str());
  FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
  if (!f) {
    if (fd >= 0) close(fd);
    return 0;
  }
  int value = 0;
  bool in_logging = false;
  char line[512];
  while (fgets(line, sizeof(line), f)) {
    std::string l = trim(line);
    if (l.empty() || l[0] == '#' || l[0] == ';') continue;
    if (l[0] == '[') {
      in_logging = strcasecmp(l.c_str(), "[Logging]") == 0;
      continue;
    }
    size_t eq = l.find('=');
    if (!in_logging || eq == std::string::npos) continue;
    if (strcasecmp(trim(l.substr(0, eq)).c_str(), "Console") == 0) value = atoi(trim(l.substr(eq + 1)).c_str());
  }
  fclose(f);
  return value;
}

// An empty value keeps `wanted`; "0..." means no; anything else yes.
bool console_override(const char* value, bool wanted) {
  if (!value || !*value) return wanted;
  return value[0] != '0';
}

}  // namespace

bool host_session_log_name(const char* name, unsigned long* pid) {
  size_t n = strlen(name);
  if (n < 29 || n > 48 || strncmp(name, "session-", 8) != 0 || !digits(name + 8, 8) || name[16] != '-' ||
      !digits(name + 17, 6) || name[23] != '-' || strcmp(name + n - 4, ".log") != 0 || !digits(name + 24, n - 28))
    return false;
  if (pid) *pid = strtoul(name + 24, nullptr, 10);
  return true;
}

const char* host_session_log_path() { return s_log_path; }

int host_session_stream_target(int fd) {
  const int count = s_tee_count.load();
  for (int i = 0; i < count; ++i)
    if (s_tees[i].fd == fd && s_tees[i].saved >= 0) return s_tees[i].saved;
  return fd;
}

void host_session_logging_start_in(const char* exe_folder, const char* family, const char* env_prefix) {
  std::string folder = exe_folder ? exe_folder : "";
  bool console = console_setting(folder) != 0;
  console = console_override(getenv("VARLUNE_LOG_CONSOLE"), console);
  if (env_prefix && *env_prefix) {
    std::string key = std::string(env_prefix) + "_LOG_CONSOLE";
    console = console_override(getenv(key.c_str()), console);
  }

  const char* mode = "enabled";
  if (!console) {
    mode = "off";
    int log = open_log_in(folder);
    if (log < 0) {
      const char* tmp = getenv("TMPDIR");
      std::string temp = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + (family ? family : "varlune");
      if (mkdir(temp.c_str(), 0700) == 0 || errno == EEXIST) log = open_log_in(temp + "/");
    }
    if (log >= 0) {
      struct Stream {
        FILE* stream;
        int fd;
        const char* failure;
      } streams[2] = {{stdout, 1, "[logging] stdout forwarding unavailable\n"},
                      {stderr, 2, "[logging] stderr forwarding unavailable\n"}};
      for (const Stream& s : streams) {
        fflush(s.stream);
        if (has_descriptor(s.fd) && (redirected(s.fd) || isatty(s.fd))) {
          int index = s_tee_count.load();
          if (start_tee(s_tees[index], s.stream, s.fd, log)) {
            s_tee_count.store(index + 1);
            if (s.fd == 2) {
              s_crash_log_fd.store(s_tees[index].log);
              s_crash_target_fd.store(s_tees[index].target);
            }
            if (!s_finish_registered) s_finish_registered = atexit(SnesDesktopFinishLogging) == 0;
          } else {
            write_all(log, s.failure, strlen(s.failure));
          }
        } else {
          dup2(log, s.fd);
        }
      }
      close(log);
    }
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  setvbuf(stderr, nullptr, _IONBF, 0);
  fprintf(stderr, "[%s] session pid=%lu; console=%s\n", family ? family : "varlune", (unsigned long)getpid(), mode);
}

void SnesDesktopStartupLogging(const char* family, const char* env_prefix) {
  char* exe = platform_executable_path();
  if (!exe) return;
  char* slash = strrchr(exe, '/');
  if (slash) {
    slash[1] = 0;
    host_session_logging_start_in(exe, family, env_prefix);
  }
  free(exe);
}

void SnesDesktopFinishLogging() {
  int count = s_tee_count.exchange(0);
  if (count == 0) return;
  s_crash_log_fd.store(-1);
  s_crash_target_fd.store(-1);
  for (int i = 0; i < count; ++i) {
    Tee& t = s_tees[i];
    fflush(t.stream);
    dup2(t.saved, t.fd);
    close_fd(t.saved);
    if (write(t.wake[1], "x", 1) < 0) {
    }
  }
  for (int i = 0; i < count; ++i) {
    Tee& t = s_tees[i];
    pthread_join(t.thread, nullptr);
    close_fd(t.read_end);
    close_fd(t.target);
    close_fd(t.log);
    close_fd(t.wake[0]);
    close_fd(t.wake[1]);
  }
}

void host_session_crash_drain() {
  int count = s_tee_count.load();
  for (int i = 0; i < count; ++i) {
    Tee& t = s_tees[i];
    // Waits for a chunk the tee thread is forwarding, but not for long: the
    // crash may be on that very thread.
    for (int tries = 0; tries < 200; ++tries) {
      int idle = 0;
      if (t.reading.compare_exchange_strong(idle, 2) || idle == 2) break;
      timespec pause{0, 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    int flags = fcntl(t.read_end, F_GETFL);
    if (flags >= 0 && fcntl(t.read_end, F_SETFL, flags | O_NONBLOCK) == 0) drain(t);
  }
}

void host_session_crash_write(const char* text, size_t length) {
  // Earlier output first, so that the crash lines come after it.
  host_session_crash_drain();
  int log = s_crash_log_fd.load();
  int target = s_crash_target_fd.load();
  if (log < 0 && target < 0) {
    write_all(2, text, length);
    return;
  }
  if (log >= 0) write_all(log, text, length);
  if (target >= 0) write_all(target, text, length);
}
