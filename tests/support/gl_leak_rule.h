// Mesa keeps allocations it never frees: once a suite that draws with OpenGL
// in this process ran (the Gl* suites, which ctest runs without a leak check
// too), the leak check at exit is off. Include from one file per test program.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace gl_leak_rule {

inline bool s_mesa_ran = false;

class NoteGlSuites : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& test) override {
    if (strncmp(test.test_suite_name(), "Gl", 2) == 0) s_mesa_ran = true;
  }
};

inline const bool kListening = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new NoteGlSuites);
  return true;
}();

// The new run of a death test forwards no test events: it is a Gl* test when
// its command line filters for one.
inline bool death_test_run_of_a_gl_test() {
  char line[4096] = {};
  FILE* f = fopen("/proc/self/cmdline", "rb");
  if (!f) return false;
  const size_t n = fread(line, 1, sizeof(line) - 1, f);
  fclose(f);
  bool gl = false, death = false;
  for (size_t at = 0; at < n; at += strlen(line + at) + 1) {
    gl = gl || strncmp(line + at, "--gtest_filter=Gl", 17) == 0;
    death = death || strncmp(line + at, "--gtest_internal_run_death_test", 31) == 0;
  }
  return gl && death;
}

}  // namespace gl_leak_rule

// LeakSanitizer asks before its check at exit, also in children forked later.
extern "C" int __lsan_is_turned_off() {
  return gl_leak_rule::s_mesa_ran || gl_leak_rule::death_test_run_of_a_gl_test() ? 1 : 0;
}
