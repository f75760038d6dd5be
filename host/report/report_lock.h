// A lock that a signal handler may test: it knows its owner, so a handler can
// tell "this very thread was inside" (read without it) from "another thread
// holds it" (wait a little). Built on one atomic word, usable before any
// constructor has run.
#pragma once
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

struct ReportLock {
  std::atomic<long> owner{0};
};

inline long report_thread_id() { return long(syscall(SYS_gettid)); }

inline bool report_lock_try(ReportLock& lock, long self) {
  long expected = 0;
  return lock.owner.compare_exchange_strong(expected, self, std::memory_order_acquire);
}

// Waits at most `timeout_ms` (negative: for ever); false when it did not get the lock.
inline bool report_lock_acquire(ReportLock& lock, long self, long timeout_ms = -1) {
  for (long waited_us = 0;; waited_us += 50) {
    if (report_lock_try(lock, self)) return true;
    if (timeout_ms >= 0 && waited_us >= timeout_ms * 1000) return false;
    timespec pause{0, 50 * 1000};
    nanosleep(&pause, nullptr);
  }
}

inline void report_lock_release(ReportLock& lock) { lock.owner.store(0, std::memory_order_release); }

inline bool report_lock_held_by(const ReportLock& lock, long self) { return lock.owner.load() == self; }
