// Every test of the host starts from the state a new process has: the tests
// share one process when the program runs whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "host/config/config.h"
#include "host/host_report.h"
#include "host/report/audio_report.h"

namespace {

// Set once a suite that draws with OpenGL ran (the Gl* suites): Mesa keeps
// allocations it never frees, which ctest runs without a leak check too.
bool s_mesa_ran = false;

class FreshHostState : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& test) override {
    if (strncmp(test.test_suite_name(), "Gl", 2) == 0) s_mesa_ran = true;
    ConfigResetForTests();
    host_report_breadcrumbs_clear();
    snes_audio_report_reset();
  }
};

const bool kListening = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshHostState);
  return true;
}();

// The new run of a death test forwards no test events: it is a Gl* test when
// its command line filters for one.
bool death_test_run_of_a_gl_test() {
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

}  // namespace

// LeakSanitizer asks before its check at exit, also in children forked later.
extern "C" int __lsan_is_turned_off() { return s_mesa_ran || death_test_run_of_a_gl_test() ? 1 : 0; }
