// Native stacks of every thread of the process, for the post-mortem report:
// threads from /proc/self/task with their names (comm), the calling thread's
// stack by backtrace(), another thread's by a real-time signal directed at it
// that makes it walk its own stack. Async-signal-safe once prepared.
#pragma once
#include <cstdint>

constexpr int kThreadStackFrames = 24;

struct ThreadStack {
  long tid;
  char name[128];
  uint64_t rip, rsp, rbp;
  int count;  // frames; 0 when the thread did not answer
  void* frames[kThreadStackFrames];
};

// Installs the answering handler and loads what backtrace() needs, so that a
// crash handler never loads anything. Safe to call more than once.
void thread_stacks_prepare();

// Calls `visit` for every thread of this process; false when the thread list
// cannot be read. `context` (a ucontext_t from a signal handler, or null) is
// where the calling thread's walk starts; another thread that blocks the
// signal, or does not answer within 100 ms, is listed without frames.
bool thread_stacks_for_each(const void* context, void (*visit)(const ThreadStack& stack, void* user), void* user);

// The stack of the calling thread from `context` (or from the caller when null).
void thread_stack_capture_self(const void* context, ThreadStack* out);
