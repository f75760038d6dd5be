// Random programs behind a valid header, with heavy register traffic: every
// frame ends, within a bounded number of guest instructions, and the
// sanitizers find nothing; the beam driver's slices that run on through
// refresh points leave what slices cut there leave. One seed per test, so
// they run side by side.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/dsp/dsp.h"
#include "ppu/ppu.h"
#include "runtime/bridge/interp_run.h"
#include "runtime/cpu/interp816.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/machine/beam.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/snapshot.h"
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

// The beam driver's guest slices run on through refresh points, looking at
// the late-NMI watch again at each; the reference form ends a slice at every
// refresh point. Both leave the same machine, picture and sound after every
// frame, also across a snapshot load and a reset in the middle of the run,
// under the fast run loop and the literal one.
class BeamSlicesAgainstReference : public testing::TestWithParam<std::tuple<uint32_t, bool>> {};

constexpr int kDiffFrames = 24;
constexpr int kSaveAt = 6, kLoadAt = 12, kResetAt = 18;

// Work RAM, video and sound memory, the registers, the clocks and the beam,
// the picture and the sound output.
std::vector<uint8_t> frame_state(const std::vector<uint32_t>& pixels) {
  std::vector<uint8_t> out;
  auto put = [&out](const void* p, size_t n) {
    out.insert(out.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  const Snes* s = g_snes;
  put(s->wram, kWramSize);
  put(g_ppu->vram, sizeof g_ppu->vram);
  put(g_ppu->cgram, sizeof g_ppu->cgram);
  put(g_ppu->oam, sizeof g_ppu->oam);
  put(s->apu->ram, sizeof s->apu->ram);
  put(&s->apu->spc_cycles, 8);
  const CpuState& c = g_cpu;
  const uint64_t words[] = {c.A, c.X, c.Y, c.S, c.D, c.DB, c.PB, c.P, c.emulation, c.open_bus,
                            c.cycles, c.master_clock, s->master_clock, s->beam_h, s->beam_v, s->odd_field,
                            s->irq_flag, s->nmi_flag, s->rdnmi_beam_flag, s->irq_count, s->in_vblank,
                            s->autojoy_busy, s->hdma_init_cost};
  put(words, sizeof words);
  put(pixels.data(), pixels.size() * 4);
  put(s->apu->dsp->ring, sizeof s->apu->dsp->ring);
  return out;
}

std::vector<std::vector<uint8_t>> beam_run(const std::vector<uint8_t>& rom, bool reference) {
  snes_beam_frame_driver_use_refresh_slices(reference);
  RtlRegisterGame(snes_beam_frame_driver_game_info("slices", "save"));
  std::vector<std::vector<uint8_t>> states;
  {
    BootedMachine machine(rom);
    if (!machine.snes) return states;
    snes_beam_frame_driver_reset();
    std::vector<uint32_t> pixels(256 * 240);
    std::vector<uint8_t> saved;
    testing::internal::CaptureStderr();
    for (int frame = 0; frame < kDiffFrames; ++frame) {
      if (frame == kSaveAt) {
        saved.resize(RtlSaveSnapshotToMemory(nullptr, 0));
        saved.resize(RtlSaveSnapshotToMemory(saved.data(), saved.size()));
      }
      // A guest stopped where it cannot resume (the register window) gives
      // no image, so nothing is loaded: both runs must agree on that too.
      const uint8_t loaded = frame == kLoadAt && RtlLoadSnapshotFromMemory(saved.data(), saved.size());
      if (frame == kResetAt) RtlReset(0);
      PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 0);
      RtlRunFrame(uint32_t(frame * 0x155) & 0xFFF);
      snes_beam_frame_driver_draw_ppu_frame();
      states.push_back(frame_state(pixels));
      states.back().push_back(loaded);
    }
    testing::internal::GetCapturedStderr();
  }
  snes_beam_frame_driver_use_refresh_slices(false);
  RtlRegisterGame(nullptr);
  return states;
}

TEST_P(BeamSlicesAgainstReference, SameMachineAfterEveryFrame) {
  const std::vector<uint8_t> rom = random_program_image(std::get<0>(GetParam()));
  interp_run_use_reference(std::get<1>(GetParam()));
  const auto reference = beam_run(rom, true);
  const auto fast = beam_run(rom, false);
  interp_run_use_reference(false);
  ASSERT_EQ(reference.size(), size_t(kDiffFrames));
  ASSERT_EQ(fast.size(), reference.size());
  for (size_t frame = 0; frame < fast.size(); ++frame) ASSERT_TRUE(fast[frame] == reference[frame]) << "frame " << frame;
}

INSTANTIATE_TEST_SUITE_P(Seeds, BeamSlicesAgainstReference, testing::Combine(testing::Range(1u, 13u), testing::Bool()));

}  // namespace
