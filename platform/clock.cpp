/*
 * Wraps the system's clocks and sleeps in plain numbers; the functions share no state, and the
 * monotonic readings fit the deadlines of platform_sleep_until_ns.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

uint64_t platform_monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t platform_monotonic_ms() { return platform_monotonic_ns() / 1000000ull; }

double platform_process_cpu_seconds() {
  clock_t now = clock();
  if (now == clock_t(-1)) return 0.0;
  return double(now) / double(CLOCKS_PER_SEC);
}

int64_t platform_calendar_seconds() { return int64_t(time(nullptr)); }

void platform_sleep_ms(uint32_t ms) {
  timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  // nanosleep writes the time left back into ts, so after a signal the loop sleeps just the rest;
  // any other error ends it.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

namespace {
double cpu_seconds(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return -1.0;
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}
}  // namespace

double platform_thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }
double platform_process_cpu_seconds_precise() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }

bool platform_sleep_until_ns(uint64_t deadline_ns) {
  timespec ts{time_t(deadline_ns / 1000000000ull), long(deadline_ns % 1000000000ull)};
  for (;;) {
    // The deadline is absolute, so the same ts serves again after a signal. Errors come back as
    // the result, not in errno.
    int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    if (rc == 0) return true;
    if (rc != EINTR) {
      errno = rc;
      return false;
    }
  }
}
