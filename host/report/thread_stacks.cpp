/*
 * Collects the native stack of every thread in the process. thread_stacks_for_each lists the task
 * directory, captures the calling thread directly and sends each other thread a real-time signal,
 * whose handler records that thread's own stack. One request is open at a time: ask_thread
 * publishes it in the s_request statics, and the handler answers by moving s_request through its
 * states. thread_stacks_prepare must have installed the handler first, since the signal's default
 * action would end the process.
 */
#include "host/report/thread_stacks.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Request states: 0 none; id << 2 | 1 asked; | 2 the thread is writing; | 3 written.
std::atomic<uint64_t> s_request{0};
// Only the thread with this id may answer; a signal that reaches another one does nothing.
std::atomic<long> s_request_tid{0};
// A plain pointer, published by the store to s_request: written before "asked", and read only by
// the handler that has claimed the request.
ThreadStack* s_request_out = nullptr;
uint64_t s_request_id = 0;
std::atomic<bool> s_prepared{false};

// A function because SIGRTMIN is no compile-time constant in glibc.
int stack_signal() { return SIGRTMIN + 3; }

void registers_from(const void* context, ThreadStack* out) {
  out->rip = out->rsp = out->rbp = 0;
#if defined(__x86_64__)
  if (!context) return;
  const mcontext_t& m = static_cast<const ucontext_t*>(context)->uc_mcontext;
  out->rip = uint64_t(m.gregs[REG_RIP]);
  out->rsp = uint64_t(m.gregs[REG_RSP]);
  out->rbp = uint64_t(m.gregs[REG_RBP]);
#else
  (void)context;
#endif
}

// The frames from the interrupted instruction on: the handler's own frames
// and the signal trampoline go.
void keep_from(void** frames, int count, uint64_t pc, ThreadStack* out) {
  // Stays 0 when the unwinder did not report exactly `pc`; the handler's own frames are then kept
  // rather than losing the stack.
  int start = 0;
  if (pc) {
    for (int i = 0; i < count; ++i)
      if (uint64_t(uintptr_t(frames[i])) == pc) {
        start = i;
        break;
      }
  }
  int n = count - start;
  if (n > kThreadStackFrames) n = kThreadStackFrames;
  for (int i = 0; i < n; ++i) out->frames[i] = frames[start + i];
  out->count = n;
}

void on_stack_request(int, siginfo_t*, void* context) {
  // The handler may interrupt code that is about to read errno.
  const int saved_errno = errno;
  const uint64_t asked = s_request.load();
  if ((asked & 3) == 1 && s_request_tid.load() == long(syscall(SYS_gettid))) {
    // Eight spare entries make up for the frames of the handler that keep_from removes again.
    void* frames[kThreadStackFrames + 8];
    const int count = backtrace(frames, kThreadStackFrames + 8);
    uint64_t expected = asked;
    // The asking thread may have given up meanwhile; then nothing is written.
    if (s_request.compare_exchange_strong(expected, (asked & ~uint64_t(3)) | 2)) {
      ThreadStack* out = s_request_out;
      registers_from(context, out);
      keep_from(frames, count, out->rip, out);
      s_request.store((asked & ~uint64_t(3)) | 3);
    }
  }
  errno = saved_errno;
}

void sleep_us(long us) {
  timespec pause{0, us * 1000};
  nanosleep(&pause, nullptr);
}

// Asks thread `tid` for its stack; false (and no frames) after 100 ms.
bool ask_thread(long tid, ThreadStack* out) {
  const uint64_t id = ++s_request_id;
  s_request_out = out;
  s_request_tid.store(tid);
  // With id 5 the states are 21 asked, 22 writing and 23 written. The changing id keeps a late
  // handler from claiming a newer request with an old value.
  const uint64_t asked = id << 2 | 1;
  s_request.store(asked);
  bool answered = false;
  if (syscall(SYS_tgkill, getpid(), tid, stack_signal()) == 0) {
    // Counts the nominal 20 microseconds of each sleep, so the real wait is at least the 100 ms.
    for (long waited = 0; waited < 100 * 1000; waited += 20) {
      if (s_request.load() == (asked | 3)) {
        answered = true;
        break;
      }
      sleep_us(20);
    }
    uint64_t expected = asked;
    // Withdraws the request if nobody has claimed it; a handler that runs later finds no request
    // and leaves `out` alone.
    if (!answered && !s_request.compare_exchange_strong(expected, 0)) {
      // It started writing just now: let it finish.
      for (long waited = 0; waited < 100 * 1000 && s_request.load() != (asked | 3); waited += 20) sleep_us(20);
      answered = s_request.load() == (asked | 3);
    }
  }
  s_request.store(0);
  s_request_tid.store(0);
  return answered;
}

// "/proc/self/task/<tid>/<leaf>" without stdio.
void task_path(char* path, long tid, const char* leaf) {
  // `path` must hold the 16 characters here, up to 20 digits, a slash and `leaf`; the callers give
  // it 64 bytes.
  memcpy(path, "/proc/self/task/", 16);
  size_t n = 16;
  char digits[24];
  int k = 0;
  unsigned long v = (unsigned long)tid;
  do {
    digits[k++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (k) path[n++] = digits[--k];
  path[n++] = '/';
  memcpy(path + n, leaf, strlen(leaf) + 1);
}

void read_name(long tid, char* name, size_t size) {
  char path[64];
  task_path(path, tid, "comm");
  // A thread that ended meanwhile has no file any more and keeps this empty name.
  name[0] = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t got = read(fd, name, size - 1);
  close(fd);
  if (got <= 0) {
    name[0] = 0;
    return;
  }
  if (name[got - 1] == '\n') --got;
  name[got] = 0;
}

// Whether thread `tid` blocks `sig` (libraries' worker threads often block
// every signal): it would never answer, so it is not asked.
bool blocks_signal(long tid, int sig) {
  char path[64];
  task_path(path, tid, "status");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[4096];
  ssize_t got = read(fd, text, sizeof(text) - 1);
  close(fd);
  if (got <= 0) return false;
  text[got] = 0;
  // The leading line feed ties the match to the start of a line and is why 8 characters are
  // skipped.
  const char* line = strstr(text, "\nSigBlk:");
  if (!line) return false;
  const char* p = line + 8;
  while (*p == ' ' || *p == '\t') ++p;
  uint64_t mask = 0;
  for (;; ++p) {
    const char c = *p;
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    mask = mask << 4 | uint64_t(d);
  }
  // Signal n is bit n - 1 of the mask: signal 37 is blocked when bit 36 is set.
  return sig >= 1 && sig <= 64 && (mask >> (sig - 1)) & 1;
}

struct LinuxDirent64 {
  // The record layout that the getdents64 system call fills in. The name runs on past d_name[1],
  // and d_reclen leads to the next record.
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

}  // namespace

void thread_stacks_prepare() {
  bool expected = false;
  if (!s_prepared.compare_exchange_strong(expected, true)) return;
  // The first backtrace() loads the unwinder; a crash handler must not.
  void* warm[2];
  backtrace(warm, 2);
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = on_stack_request;
  // SA_RESTART lets many system calls of the asked thread go on instead of failing with EINTR.
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(stack_signal(), &sa, nullptr);
}

void thread_stack_capture_self(const void* context, ThreadStack* out) {
  out->tid = long(syscall(SYS_gettid));
  read_name(out->tid, out->name, sizeof(out->name));
  void* frames[kThreadStackFrames + 8];
  const int count = backtrace(frames, kThreadStackFrames + 8);
  // The context of a fault holds the registers at the faulting instruction; those of this function
  // would only show the report writer.
  if (context) {
    registers_from(context, out);
    keep_from(frames, count, out->rip, out);
    return;
  }
  // Without a context the walk starts at the caller of this function.
  keep_from(frames + 1, count > 0 ? count - 1 : 0, 0, out);
  out->rip = out->count ? uint64_t(uintptr_t(out->frames[0])) : 0;
  out->rbp = uint64_t(uintptr_t(__builtin_frame_address(0)));
  volatile char here = 0;
  // An address inside this function's frame stands in for the stack pointer.
  out->rsp = uint64_t(uintptr_t(&here));
}

bool thread_stacks_for_each(const void* context, void (*visit)(const ThreadStack& stack, void* user), void* user) {
  thread_stacks_prepare();
  int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const long self = long(syscall(SYS_gettid));
  alignas(8) char entries[4096];
  // Reused for every thread, so a visitor has to copy what it wants to keep.
  ThreadStack stack;
  for (;;) {
    // The raw system call fills a buffer on the stack, whereas opendir would allocate.
    long got = syscall(SYS_getdents64, dir, entries, sizeof(entries));
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      const auto* e = reinterpret_cast<const LinuxDirent64*>(entries + at);
      at += e->d_reclen;
      long tid = 0;
      const char* p = e->d_name;
      // Passes over "." and ".."; the step to the next record has already been taken above.
      if (*p < '0' || *p > '9') continue;
      for (; *p >= '0' && *p <= '9'; ++p) tid = tid * 10 + (*p - '0');
      if (tid == self) {
        thread_stack_capture_self(context, &stack);
      } else {
        memset(&stack, 0, sizeof(stack));
        stack.tid = tid;
        read_name(tid, stack.name, sizeof(stack.name));
        // A thread that cannot answer is still visited with its id and name, only without frames.
        if (blocks_signal(tid, stack_signal()) || !ask_thread(tid, &stack)) stack.count = 0;
        stack.tid = tid;
      }
      visit(stack, user);
    }
  }
  close(dir);
  return true;
}
