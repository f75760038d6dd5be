// Every test of the host starts from the state a new process has: the tests
// share one process when the program runs whole.
#include <gtest/gtest.h>

#include "host/config/config.h"
#include "host/host_report.h"
#include "host/report/audio_report.h"

#include "support/gl_leak_rule.h"

namespace {

class FreshHostState : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    ConfigResetForTests();
    host_report_breadcrumbs_clear();
    snes_audio_report_reset();
  }
};

const bool kListening = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshHostState);
  return true;
}();

}  // namespace
