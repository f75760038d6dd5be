// For switches a component reads once per process: the statements run in a
// new run of this test program that holds only the current test (as ctest
// runs it), so the test passes however many tests ran before it in the same
// process. A failed expectation inside fails that run and so the test.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// The statements are a braced block: GORVASH_IN_FRESH_PROCESS({ ... });
#define GORVASH_IN_FRESH_PROCESS(...)                      \
  do {                                                     \
    GTEST_FLAG_SET(death_test_style, "threadsafe");        \
    auto gorvash_fresh_statements = [&]() __VA_ARGS__;     \
    EXPECT_EXIT(                                           \
        {                                                  \
          gorvash_fresh_statements();                      \
          fflush(nullptr);                                 \
          exit(testing::Test::HasFailure() ? 1 : 0);       \
        },                                                 \
        testing::ExitedWithCode(0), "");                   \
  } while (0)
