// Whole-machine snapshots and the per-clock S-DSP engine: a snapshot without
// the coverage-miss byte never wakes it, one with it hands over at the next
// sample, a snapshot taken right after the import loads, and an engine block
// with a field out of range is refused with the machine left alone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/dsp/dsp.h"
#include "ppu/ppu.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/snapshot.h"
#include "runtime/state/state_stream.h"

namespace {

// The first pass runs on a stream with no buffer and serves to count: its final position sizes the
// vector that the second pass fills. The machine must not run between the two, or the size could
// be off.
std::vector<uint8_t> machine_bytes() {
  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  snes_saveload(g_snes, &count);
  std::vector<uint8_t> body(count.position);
  RtlStateStream out = rtl_memory_stream(body.data(), body.size(), true);
  snes_saveload(g_snes, &out);
  EXPECT_FALSE(out.failed);
  return body;
}

// A null buffer asks for the size, and the real save must then return that same number.
std::vector<uint8_t> save_image() {
  const size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  EXPECT_GT(size, 0u);
  std::vector<uint8_t> image(size);
  EXPECT_EQ(RtlSaveSnapshotToMemory(image.data(), image.size()), size);
  return image;
}

bool load_image(const std::vector<uint8_t>& image) { return RtlLoadSnapshotFromMemory(image.data(), image.size()); }

class DspEngineSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    g_snes = snes_init(g_ram);
    ASSERT_NE(g_snes, nullptr);
    snes_reset(g_snes, true);
    g_snes->cpu->e = 0;
    g_ppu = g_snes->ppu;
    g_cpu = CpuState{};
    g_cpu.ram = g_ram;
    apu = g_snes->apu;
    dsp = apu->dsp;
  }
  void TearDown() override {
    snes_free(g_snes);
    g_snes = nullptr;
  }
  // Runs the APU through the next sample boundary (the one cycle on it).
  void through_next_sample() { apu_runCycles(apu, (32 - (apu->cycles & 31)) % 32 + 1); }

  Apu* apu = nullptr;
  Dsp* dsp = nullptr;
};

}  // namespace

TEST_F(DspEngineSnapshot, CoverageMissByteZeroNeverWakesTheEngine) {
  // Copied with memcpy because memcmp later compares raw bytes, padding included, which a plain
  // struct assignment need not preserve.
  DspClockState reset;
  memcpy(&reset, &dsp->clock_state, sizeof reset);
  std::vector<uint8_t> image = save_image();
  apu_runCycles(apu, 5000);
  ASSERT_TRUE(load_image(image));
  // The count comes from a call that takes no DSP, so the checks use differences from this
  // baseline rather than assume that it starts at zero.
  const uint64_t clocks = dsp_referenceClocks();
  apu_runCycles(apu, 20000);
  EXPECT_FALSE(dsp_usesClock(dsp));
  EXPECT_EQ(dsp_referenceClocks(), clocks);
  EXPECT_EQ(memcmp(&reset, &dsp->clock_state, sizeof reset), 0);

  // With the byte set the next sample imports and the engine runs on.
  dsp->clock_mode = -1;
  // The byte is saved as -1 and then cleared on the live machine, so finding -1 after the load
  // proves that it came from the image.
  image = save_image();
  dsp->clock_mode = 0;
  ASSERT_TRUE(load_image(image));
  EXPECT_EQ(dsp->clock_mode, -1);
  through_next_sample();
  EXPECT_TRUE(dsp_usesClock(dsp));
  EXPECT_EQ(dsp->clock_mode, 1);
  EXPECT_EQ(dsp_referenceClocks() - clocks, 1u);
  apu_runCycles(apu, 31 * 32);
  // One clock on the boundary plus 31 * 32 = 992 further cycles makes 993, adjusted by what
  // dsp_lag holds at that moment.
  EXPECT_EQ(dsp_referenceClocks() - clocks, 1u + 31 * 32 + apu->dsp_lag);
}

TEST_F(DspEngineSnapshot, ImportAtFirPositionZeroThenASnapshotLoads) {
  apu_runCycles(apu, 3000);
  // Position 0 is the wrapping case: the import must give 7, the highest history position the
  // loader accepts, for the later load to succeed.
  dsp->fir_pos = 0;
  dsp->clock_mode = -1;
  through_next_sample();
  ASSERT_TRUE(dsp_usesClock(dsp));
  EXPECT_EQ(dsp->clock_state.echo_hist_pos, 7);
  EXPECT_EQ(dsp->clock_state.phase, 29);

  const std::vector<uint8_t> image = save_image();
  const std::vector<uint8_t> before = machine_bytes();
  apu_runCycles(apu, 700);
  ASSERT_TRUE(load_image(image));
  EXPECT_EQ(machine_bytes(), before);
  EXPECT_TRUE(dsp_usesClock(dsp));
  EXPECT_EQ(dsp->clock_state.echo_hist_pos, 7);
}

TEST_F(DspEngineSnapshot, EngineFieldsOutOfRangeAreRefused) {
  apu_runCycles(apu, 3000);
  dsp->clock_mode = -1;
  through_next_sample();
  ASSERT_TRUE(dsp_usesClock(dsp));
  const DspClockState good = dsp->clock_state;

  using Edit = std::function<void(DspClockState&)>;
  // Each refused row spoils one field, and together those rows touch all eight voices, so a check
  // limited to voice 0 would fail here. Offset 6 and length 2,050 lie below the maximum but are
  // not multiples of 4. The last row puts the tested fields on their highest accepted values, such
  // as offset 30,716, which is 30,720 - 4.
  const struct {
    const char* what;
    Edit edit;
    bool loads;
  } cases[] = {
      {"phase 32", [](DspClockState& s) { s.phase = 32; }, false},
      {"global counter 30,720", [](DspClockState& s) { s.counter = 30720; }, false},
      {"history position 8", [](DspClockState& s) { s.echo_hist_pos = 8; }, false},
      {"echo offset 30,724", [](DspClockState& s) { s.echo_offset = 30724; }, false},
      {"echo offset 6", [](DspClockState& s) { s.echo_offset = 6; }, false},
      {"echo length 30,724", [](DspClockState& s) { s.echo_length = 30724; }, false},
      {"echo length 2,050", [](DspClockState& s) { s.echo_length = 2050; }, false},
      {"ring position 2", [](DspClockState& s) { s.voice[3].ring_pos = 2; }, false},
      {"ring position 12", [](DspClockState& s) { s.voice[7].ring_pos = 12; }, false},
      {"envelope -1", [](DspClockState& s) { s.voice[1].envelope = -1; }, false},
      {"envelope 2,048", [](DspClockState& s) { s.voice[2].envelope = 2048; }, false},
      {"envelope mode 4", [](DspClockState& s) { s.voice[4].env_mode = 4; }, false},
      {"key-on delay 6", [](DspClockState& s) { s.voice[5].kon_delay = 6; }, false},
      {"interpolation position $8000", [](DspClockState& s) { s.voice[6].interp_pos = 0x8000; }, false},
      {"interpolation position -1", [](DspClockState& s) { s.voice[0].interp_pos = -1; }, false},
      {"every field at its limit",
       [](DspClockState& s) {
         s.phase = 31;
         s.counter = 30719;
         s.echo_hist_pos = 7;
         s.echo_offset = 30716;
         s.echo_length = 30720;
         s.voice[0].ring_pos = 8;
         s.voice[0].envelope = 2047;
         s.voice[0].env_mode = 3;
         s.voice[0].kon_delay = 5;
         s.voice[0].interp_pos = 0x7FFF;
       },
       true},
  };
  for (const auto& c : cases) {
    dsp->clock_state = good;
    c.edit(dsp->clock_state);
    const std::vector<uint8_t> image = save_image();
    // The edited field must exist only in the image. With good put back before the comparison copy
    // is taken, a load that applied the edit would differ from it.
    dsp->clock_state = good;
    g_ram[0x1234] ^= 0x5A;  // so that a load would show
    const std::vector<uint8_t> before = machine_bytes();
    EXPECT_EQ(load_image(image), c.loads) << c.what;
    if (!c.loads) {
      EXPECT_EQ(machine_bytes(), before) << c.what;
    }
  }
}
