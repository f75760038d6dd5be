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
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
