// Random programs behind a valid header, with heavy register traffic: every
// frame ends, within a bounded number of guest instructions, and the
// sanitizers find nothing. One seed per test, so they run side by side.
#include <gtest/gtest.h>

#include <vector>

#include "ppu/ppu.h"
#include "runtime/cpu/interp816.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/machine/beam.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/random_program.h"

namespace {

constexpr int kFrames = 30;
constexpr uint64_t kMaxInstructionsPerFrame = 1000000;

class RandomPrograms : public testing::TestWithParam<uint32_t> {};

TEST_P(RandomPrograms, EveryFrameEnds) {
  BootedMachine machine(random_program_image(GetParam()));
  ASSERT_NE(machine.snes, nullptr);
  g_rtl_game_info = snes_generic_frame_driver_game_info(nullptr);
  snes_generic_frame_driver_reset();
  std::vector<uint32_t> pixels(256 * 240);
  for (int frame = 0; frame < kFrames; ++frame) {
    PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 0);
    const uint64_t insns = interp816_domain_insns(0);
    RtlRunFrame(uint32_t(frame * 0x123) & 0xFFF);
    snes_generic_frame_driver_draw_ppu_frame();
    ASSERT_LT(interp816_domain_insns(0) - insns, kMaxInstructionsPerFrame) << "frame " << frame;
  }
  g_rtl_game_info = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomPrograms, testing::Range(1u, 37u));

// The same programs under the beam driver: frames also end at the start of
// vertical blank, whatever the program did to the timer, NMI and DMA.
class RandomProgramsBeam : public testing::TestWithParam<uint32_t> {};

TEST_P(RandomProgramsBeam, EveryFrameEnds) {
  RtlRegisterGame(snes_beam_frame_driver_game_info("random", "save"));
  BootedMachine machine(random_program_image(GetParam()));
  ASSERT_NE(machine.snes, nullptr);
  snes_beam_frame_driver_reset();
  std::vector<uint32_t> pixels(256 * 240);
  testing::internal::CaptureStderr();
  for (int frame = 0; frame < kFrames; ++frame) {
    PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 0);
    const uint64_t insns = interp816_domain_insns(0);
    uint64_t until = snes_master_clocks_until_line(g_snes, 225);
    if (until == 0) until = uint64_t(snes_master_clocks_until_line(g_snes, 224)) + 1364;
    const uint64_t deadline = g_snes->master_clock + until;
    RtlRunFrame(uint32_t(frame * 0x123) & 0xFFF);
    snes_beam_frame_driver_draw_ppu_frame();
    EXPECT_LT(interp816_domain_insns(0) - insns, kMaxInstructionsPerFrame) << "frame " << frame;
    // The beam is where the CPU is: at the start of vertical blank, or later
    // when a long DMA held the CPU past it.
    EXPECT_EQ(g_snes->master_clock, g_cpu.master_clock) << "frame " << frame;
    if (g_cpu.master_clock <= deadline + 256) EXPECT_EQ(g_snes->beam_v, 225) << "frame " << frame;
  }
  testing::internal::GetCapturedStderr();
  RtlRegisterGame(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomProgramsBeam, testing::Range(1u, 37u));

}  // namespace
