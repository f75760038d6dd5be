#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

TEST(PlatformClock, MonotonicNeverGoesBack) {
  uint64_t a = platform_monotonic_ns();
  uint64_t b = platform_monotonic_ns();
  EXPECT_LE(a, b);
  EXPECT_LE(platform_monotonic_ms(), platform_monotonic_ns() / 1000000ull);
}

TEST(PlatformClock, ProcessTimeIsInSeconds) {
  // Burn a little processor time and compare against clock() scaled by the C
  // library's own rate; a fixed 1,000 ticks a second would be off 1,000-fold.
  clock_t start = clock();
  volatile uint64_t sink = 0;
  while (clock() - start < CLOCKS_PER_SEC / 50) sink = sink + 1;
  double secs = platform_process_cpu_seconds();
  double want = double(clock()) / CLOCKS_PER_SEC;
  EXPECT_NEAR(secs, want, 0.05);
  EXPECT_GE(secs, 0.02);
  EXPECT_LT(secs, 600.0);
}

TEST(PlatformClock, SleepUntilAnAbsoluteDeadline) {
  const uint64_t start = platform_monotonic_ns();
  ASSERT_TRUE(platform_sleep_until_ns(start + 3000000));
  const uint64_t woke = platform_monotonic_ns();
  EXPECT_GE(woke, start + 3000000);
  EXPECT_LT(woke, start + 200000000) << "woke far too late";
  // A deadline already passed returns at once.
  ASSERT_TRUE(platform_sleep_until_ns(start));
  EXPECT_LT(platform_monotonic_ns() - woke, 50000000u);
}

TEST(PlatformClock, ThreadTimeIsThisThreadsOwn) {
  const double before = platform_thread_cpu_seconds();
  ASSERT_GE(before, 0.0);
  volatile uint64_t sink = 0;
  const double until = before + 0.005;
  while (platform_thread_cpu_seconds() < until) sink = sink + 1;
  EXPECT_GE(platform_thread_cpu_seconds() - before, 0.005);
  EXPECT_GE(platform_process_cpu_seconds_precise(), platform_thread_cpu_seconds());
}
