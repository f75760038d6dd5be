// What plugins attach to a running game: lists without duplicates in
// registration order, and a failing plugin that ends only its own pass.
#include "mods/runtime/hooks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "mods/mod_runtime.h"
#include "mods/runtime/runtime_state.h"

namespace {

using namespace Varlune;

// Shared by the plain functions below, which have no user data to carry a result back in. SetUp
// resets it.
int g_ticks = 0;
std::vector<int> g_seen;
void tick() { ++g_ticks; }
void tick_throws() { throw std::runtime_error("frame plugin broke"); }
uint16_t all_buttons(uint16_t, const RiruDurInputContext*) { return 0xFFFF; }
// Records the word it was given, then flips bit 0, so a result shows both what reached this
// transform and that its return value was used.
uint16_t note_word(uint16_t word, const RiruDurInputContext*) {
  g_seen.push_back(word);
  return uint16_t(word ^ 1);
}
uint16_t transform_throws(uint16_t, const RiruDurInputContext*) { throw 7; }
int consume(uint16_t address, uint8_t value) {
  // The address is promoted to int before the shift, so no bits are lost: 0x2141 and 0x22 give
  // 0x214122.
  g_seen.push_back(address << 8 | value);
  return 1;
}
// Leaves -1 in g_seen if it is ever called, a value consume cannot produce.
int never_asked(uint16_t, uint8_t) {
  g_seen.push_back(-1);
  return 1;
}

class ModHooks : public testing::Test {
 protected:
  // The accessors return references to process-wide lists, so callbacks left by one test would run
  // in the next unless they are emptied here.
  void SetUp() override {
    frame_callbacks().clear();
    apu_write_callbacks().clear();
    input_transforms().clear();
    reset_callbacks().clear();
    synthetic_sram_size() = 0;
    state() = Runtime();
    g_ticks = 0;
    g_seen.clear();
  }
};

TEST_F(ModHooks, FrameCallbacksRunOnceEach) {
  snes_mod_runtime_frame_tick_c();  // nothing listed
  EXPECT_EQ(snes_mod_register_frame_callback(tick), 1);
  // A repeat still answers 1, but the list does not grow: the single pass below raises g_ticks to
  // 1, not 2.
  EXPECT_EQ(snes_mod_register_frame_callback(tick), 1);
  EXPECT_EQ(snes_mod_register_frame_callback(nullptr), 0);
  EXPECT_EQ(snes_mod_register_reset_callback(nullptr), 0);
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(g_ticks, 1);
  // A callback that throws ends the frame's pass; the next frame runs again.
  snes_mod_register_frame_callback(tick_throws);
  // Registered behind the throwing callback. If it ran, g_ticks would end at 102 instead of 2.
  snes_mod_register_frame_callback([] { g_ticks += 100; });
  testing::internal::CaptureStderr();
  snes_mod_runtime_frame_tick_c();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: snes_mod_runtime_frame_tick_c failed: frame plugin broke\n");
  EXPECT_EQ(g_ticks, 2) << "the callbacks after the failing one are skipped";
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Mods are unavailable: frame plugin broke");
}

TEST_F(ModHooks, TransformsChainOnTwelveBits) {
  const RiruDurInputContext context{0, nullptr, 0, 0, 0, 0};
  EXPECT_EQ(snes_mod_runtime_transform_input_c(0x123, &context), 0x123) << "no transform";
  snes_mod_register_input_transform(all_buttons);
  snes_mod_register_input_transform(note_word);
  // all_buttons returns 0xFFFF, which is cut to 0xFFF before note_word sees it; note_word flips
  // bit 0 and the chain ends at 0xFFE.
  EXPECT_EQ(snes_mod_runtime_transform_input_c(0, &context), 0xFFE);
  EXPECT_EQ(g_seen, std::vector<int>{0xFFF});
  snes_mod_register_input_transform(transform_throws);
  testing::internal::CaptureStderr();
  // The thrown int is no std::exception, hence the "unknown exception" text.
  EXPECT_EQ(snes_mod_runtime_transform_input_c(0, &context), 0xFFE) << "the word reached before the failure";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mods: snes_mod_runtime_transform_input_c failed: unknown exception\n");
}

TEST_F(ModHooks, TheFirstConsumingFilterTakesTheWrite) {
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2140, 5), 0);
  snes_mod_register_apu_write_callback(consume);
  snes_mod_register_apu_write_callback(never_asked);
  EXPECT_EQ(snes_mod_runtime_filter_apu_write_c(0x2141, 0x22), 1);
  EXPECT_EQ(g_seen, std::vector<int>{0x214122});
}

TEST_F(ModHooks, SyntheticBatterySave) {
  // The steps share one state and their order matters: once 2048 is kept, 4096 is refused without
  // disturbing it, and asking for 2048 again still succeeds.
  const struct {
    uint32_t size;
    int result;
    uint32_t kept;
  } steps[] = {{1000, 0, 0}, {512, 0, 0}, {262144, 0, 0}, {2048, 1, 2048}, {4096, 0, 2048}, {2048, 1, 2048}};
  for (const auto& step : steps) {
    EXPECT_EQ(snes_mod_request_synthetic_sram_c(step.size), step.result) << step.size;
    EXPECT_EQ(snes_mod_runtime_synthetic_sram_size_c(), step.kept) << step.size;
  }
}

}  // namespace
