// Every runtime test starts from the registries and the environment a new
// process has: the tests share one process when the program runs whole.
// Switches a component reads once per process still need a new run of the
// program (support/fresh_process.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_output.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/dispatch/execution_mode.h"
#include "runtime/dispatch/program_sources.h"
#include "runtime/dispatch/tier2.h"
#include "runtime/machine/beam.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/joypad.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"

extern char** environ;

namespace {

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
  return entries;
}

const std::vector<std::string> kStartEnvironment = environment();

// Switches a test set do not reach the tests after it.
void restore_environment() {
  for (const std::string& entry : environment()) {
    const std::string name = entry.substr(0, entry.find('='));
    if (!name.empty()) unsetenv(name.c_str());
  }
  for (const std::string& entry : kStartEnvironment) {
    const size_t eq = entry.find('=');
    if (eq != std::string::npos && eq > 0) setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
  }
}

class FreshRuntimeState : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    restore_environment();
    g_rtl_game_info = nullptr;
    snes_frame_counter = 0;
    for (unsigned port = 0; port < 2; ++port) joypad_set_multitap(port, false);
    for (unsigned pad = 0; pad < 8; ++pad) joypad_set_connected(pad, true);
    joypad_reset_state();
    // An interpreter run installs the edge hooks for good; a device its wait.
    g_snes_dma_edge_hook = nullptr;
    g_snes_hdma_edge_hook = nullptr;
    RtlAudioSetProducerWait(nullptr);
    varlune_execution_reset_for_tests();
    snes_program_registries_reset_for_tests();
    cpu_dispatch_reset_for_tests();
    tier2_capture_reset_for_tests();
  }
};

const bool kListening = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new FreshRuntimeState);
  return true;
}();

}  // namespace
