// The shared data tree beside the checkout: processor vectors, hardware tables
// and public test ROMs. A clone on its own has no such tree: tests that need it
// skip with one line, unless GORVASH_REQUIRE_SHARED is set (CI), where its
// absence fails them.
#pragma once
#include <gtest/gtest.h>

#include <string>

// Full path of `rel` ("testroms/cputest-basic.sfc", "conformance/spc700")
// under the shared tree; empty when it does not exist.
std::string shared_path(const std::string& rel);

// True when GORVASH_REQUIRE_SHARED is set to a non-empty value.
bool shared_required();

// Sets `var` to the path of `rel`, or skips (fails when required) the current
// test when it is missing.
#define GORVASH_SHARED_OR_SKIP(var, rel)                                                \
  std::string var = shared_path(rel);                                                   \
  if (var.empty()) {                                                                    \
    if (shared_required()) FAIL() << "missing shared data: " << (rel);                  \
    GTEST_SKIP() << "shared data not found (" << (rel) << "); clone beside ../shared"; \
  }
