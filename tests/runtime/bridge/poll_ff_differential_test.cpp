// The poll-loop fast-forward against the passes it skips: the same programs
// under the beam frame driver with it on, with it off, and on the literal
// run core, compared after every frame (registers, clocks, steps, beam,
// epochs, work RAM, VRAM, CGRAM, OAM, APU RAM). A fault planted in it must
// show.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/apu/apu.h"
#include "ppu/ppu.h"
#include "runtime/bridge/bridge_state.h"
#include "runtime/bridge/interp_run.h"
#include "runtime/bridge/run_idle.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"
#include "support/shared_data.h"

namespace {

enum class Core { kFast, kNoSkip, kLiteral };

// Counters that run on across machines in one process, as they stood at boot.
struct Base {
  uint64_t steps, continuous, live, volatile_reads;
};

// One frame's record: everything a skipped pass could have left otherwise.
std::vector<uint8_t> frame_record(const Snes* snes, const Base& base) {
  std::vector<uint8_t> r;
  auto put = [&r](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    r.insert(r.end(), b, b + n);
  };
  put(&g_cpu.A, 8);
  put(&g_cpu.D, sizeof g_cpu.D);
  put(&g_cpu.DB, 2);
  put(&g_cpu.P, 10);
  put(&g_cpu.cycles, sizeof g_cpu.cycles);
  put(&g_cpu.master_clock, sizeof g_cpu.master_clock);
  put(&g_cpu.open_bus, sizeof g_cpu.open_bus);
  const uint64_t counters[4] = {g_interp_bridge_steps - base.steps,
                                g_bridge.cleared.rb.continuous_read_epoch - base.continuous,
                                g_bridge.cleared.idle_live_epoch - base.live,
                                g_bridge.cleared.volatile_read_epoch - base.volatile_reads};
  put(counters, sizeof counters);
  put(&snes->beam_h, sizeof snes->beam_h);
  put(&snes->beam_v, sizeof snes->beam_v);
  put(&snes->master_clock, sizeof snes->master_clock);
  put(snes->wram, 0x20000);
  put(g_ppu->vram, sizeof g_ppu->vram);
  put(g_ppu->cgram, sizeof g_ppu->cgram);
  put(g_ppu->oam, sizeof g_ppu->oam);
  put(snes->apu->ram, sizeof snes->apu->ram);
  return r;
}

std::vector<std::vector<uint8_t>> run_frames(const std::vector<uint8_t>& image, Core core, int frames,
                                             uint32_t input, uint64_t* skipped) {
  RtlRegisterGame(snes_beam_frame_driver_game_info("poll", nullptr));
  BootedMachine machine(image);
  EXPECT_NE(machine.snes, nullptr);
  snes_beam_frame_driver_reset();
  run_idle_poll_ff_enable(core == Core::kFast);
  interp_run_use_reference(core == Core::kLiteral);
  const uint64_t before = run_idle_poll_ff_steps();
  const Base base{g_interp_bridge_steps, g_bridge.cleared.rb.continuous_read_epoch, g_bridge.cleared.idle_live_epoch,
                  g_bridge.cleared.volatile_read_epoch};
  std::vector<std::vector<uint8_t>> records;
  for (int f = 0; f < frames && machine.snes; ++f) {
    RtlRunFrame(f >= frames / 2 ? input : 0);
    records.push_back(frame_record(machine.snes, base));
  }
  *skipped = run_idle_poll_ff_steps() - before;
  interp_run_use_reference(false);
  run_idle_poll_ff_enable(true);
  return records;
}

// The first frame whose records differ, or -1.
int first_difference(const std::vector<std::vector<uint8_t>>& a, const std::vector<std::vector<uint8_t>>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t f = 0; f < a.size(); ++f)
    if (a[f] != b[f]) return int(f);
  return -1;
}

// A pad wait as games and the test suites write it: while the auto-read
// runs, then until a button shows, with a fallback path that polls $4212's
// H-blank bit into work RAM.
std::vector<uint8_t> pad_wait_rom(bool hblank_store) {
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x30).widths(true, true);
  code.lda(Am::Imm, 0x01).sta(Am::Abs, 0x4200);  // auto-read, no NMI
  code.label("wait");
  code.lda(Am::Abs, 0x4212).bit(Am::Imm, 0x01).bne("wait");
  code.lda(Am::Abs, 0x4218).bpl("wait");
  if (hblank_store) {
    code.label("hblank");
    code.lda(Am::Abs, 0x4212).and_(Am::Imm, 0x40).beq("hblank");
    code.inc(Am::Abs, 0x0100);
  }
  code.bra("wait");
  return RomBuilder(RomMap::kLoRom).title("POLL").reset(0x8000).code(code).build();
}

struct Case {
  const char* name;
  bool hblank_store;
  uint32_t input;
};

class PollFastForward : public testing::TestWithParam<Case> {};

TEST_P(PollFastForward, MatchesEveryPassRunAndCatchesAPlantedFault) {
  const Case c = GetParam();
  const std::vector<uint8_t> image = pad_wait_rom(c.hblank_store);
  constexpr int kFrames = 8;
  uint64_t skipped = 0, none = 0, literal_skipped = 0;
  const auto fast = run_frames(image, Core::kFast, kFrames, c.input, &skipped);
  const auto plain = run_frames(image, Core::kNoSkip, kFrames, c.input, &none);
  const auto literal = run_frames(image, Core::kLiteral, kFrames, c.input, &literal_skipped);
  EXPECT_GT(skipped, 1000u) << "the loop never went forward";
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(first_difference(fast, plain), -1);
  EXPECT_EQ(first_difference(fast, literal), -1);

  run_idle_poll_ff_plant_fault(1);
  const auto faulty = run_frames(image, Core::kFast, kFrames, c.input, &skipped);
  run_idle_poll_ff_plant_fault(0);
  EXPECT_NE(first_difference(faulty, plain), -1) << "the planted fault went unseen";
}

INSTANTIATE_TEST_SUITE_P(Loops, PollFastForward,
                         testing::Values(Case{"pad_wait", false, 0}, Case{"pad_then_hblank", true, 0x80},
                                         Case{"hblank_store", true, 0xFFFF}),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// The public suite that waits for button A after its first failure: the
// same records with and without the fast-forward.
TEST(PollFastForwardSuite, CputestFullWaitIsUnchanged) {
  GORVASH_SHARED_OR_SKIP(path, "testroms/cputest-full.sfc");
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
  uint64_t skipped = 0, none = 0;
  const auto fast = run_frames(image, Core::kFast, 40, 0, &skipped);
  const auto plain = run_frames(image, Core::kNoSkip, 40, 0, &none);
  EXPECT_GT(skipped, 1000u);
  EXPECT_EQ(first_difference(fast, plain), -1);
}

}  // namespace
