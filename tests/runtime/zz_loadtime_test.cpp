/*
 * Times the load of one gzip vector file and prints the milliseconds; only a failed load fails the
 * test, never a slow one.
 */
#include <gtest/gtest.h>
#include <chrono>
#include "support/conformance.h"
TEST(LoadTime, One) {
  auto t0 = std::chrono::steady_clock::now();
  std::vector<ConformanceCase> cases; std::string err;
  ASSERT_TRUE(conformance_load(conformance_dir("65816") + "/69.e.json.gz", &cases, &err));
  auto t1 = std::chrono::steady_clock::now();
  printf("load %lld ms\n", (long long)std::chrono::duration_cast<std::chrono::milliseconds>(t1-t0).count());
}
