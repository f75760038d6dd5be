// A machine is all the state there is: a second machine started in the same
// process from the same image runs exactly like the first (work RAM,
// registers, master clock, APU, picture and sound after every frame), and a
// snapshot loaded into a fresh machine continues exactly like the machine it
// was taken from. Replays, run-ahead, rewind and the differential tests all
// rest on this.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/audio_output.h"
#include "audio/dsp/dsp.h"
#include "audio/resampler.h"
#include "ppu/ppu.h"
#include "runtime/bridge/bridge_sched.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/snapshot.h"
#include "support/booted_machine.h"
#include "support/random_program.h"

namespace {

enum Field { kRegs, kClock, kWorkRam, kApu, kPpu, kPicture, kSound, kFieldCount };
const char* const kFieldNames[kFieldCount] = {"registers", "master clock", "work RAM", "APU",
                                              "PPU memory", "picture", "sound"};

uint64_t hash_bytes(const void* data, size_t n, uint64_t h = 0xCBF29CE484222325ull) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

struct Digest {
  uint64_t v[kFieldCount];
};

struct RunSetup {
  bool beam;
  bool sound;  // an audio consumer attached, pulling the resampled output after each frame
};

void PrintTo(const RunSetup& s, std::ostream* os) {
  *os << (s.beam ? "beam driver" : "generic driver") << (s.sound ? ", sound played" : ", no sound consumer");
}

void consumer_wait() {}

// Boots `image` under the chosen driver, as romrun does.
struct Machine {
  Machine(const std::vector<uint8_t>& image, const RunSetup& s) : setup(s) {
    RtlRegisterGame(s.beam ? snes_beam_frame_driver_game_info("repeat", "save")
                           : snes_generic_frame_driver_game_info(nullptr));
    RtlAudioSetProducerWait(s.sound ? consumer_wait : nullptr);
    booted = std::make_unique<BootedMachine>(image);
    if (!booted->snes) return;
    if (s.beam)
      snes_beam_frame_driver_reset();
    else
      snes_generic_frame_driver_reset();
    pixels.assign(256 * 240, 0);
  }
  ~Machine() {
    booted.reset();
    RtlAudioSetProducerWait(nullptr);
    RtlRegisterGame(nullptr);
  }
  bool up() const { return booted && booted->snes; }

  Digest frame(uint32_t n) {
    PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 0);
    RtlRunFrame(n * 0x123 & 0xFFF);
    if (setup.beam)
      snes_beam_frame_driver_draw_ppu_frame();
    else
      snes_generic_frame_driver_draw_ppu_frame();
    Digest d{};
    const CpuState& c = g_cpu;
    const uint64_t regs[] = {c.A, c.X, c.Y, c.S, c.D, c.DB, c.PB, c.P, c.emulation, c.m_flag, c.x_flag, c.cycles};
    d.v[kRegs] = hash_bytes(regs, sizeof regs);
    d.v[kClock] = c.master_clock;
    d.v[kWorkRam] = hash_bytes(g_ram, kWramSize);
    Apu* apu = g_snes->apu;
    d.v[kApu] = hash_bytes(apu->ram, sizeof apu->ram, hash_bytes(apu->dsp->regs, sizeof apu->dsp->regs)) ^
                apu->spc_cycles * 0x9E3779B97F4A7C15ull;
    const Ppu* ppu = g_snes->ppu;
    d.v[kPpu] = hash_bytes(ppu->vram, sizeof ppu->vram,
                           hash_bytes(ppu->cgram, sizeof ppu->cgram, hash_bytes(ppu->oam, sizeof ppu->oam)));
    d.v[kPicture] = hash_bytes(pixels.data(), pixels.size() * 4);
    // Played: as a device would, the output frames for the samples produced.
    // Not played: the raw samples taken off the ring.
    uint64_t h = 0;
    int16_t samples[2 * 1024];
    if (setup.sound) {
      const uint32_t cursor = RtlAudioProducerCursor();
      for (uint32_t left = cursor - played_at; left;) {
        const uint32_t n = left < 1024 ? left : 1024;
        RtlRenderAudio(samples, int32_t(n), 2);
        h = hash_bytes(samples, n * 4, h);
        left -= n;
      }
      played_at = cursor;
    } else {
      for (uint32_t got; (got = dsp_getSamples(apu->dsp, samples, 1024)) != 0;) h = hash_bytes(samples, got * 4, h);
    }
    d.v[kSound] = h;
    return d;
  }

  RunSetup setup;
  std::unique_ptr<BootedMachine> booted;
  std::vector<uint32_t> pixels;
  uint32_t played_at = 0;
};

constexpr uint32_t kFrames = 12;

std::vector<Digest> run(uint32_t seed, const RunSetup& s) {
  std::vector<Digest> out;
  Machine m(random_program_image(seed), s);
  if (!m.up()) return out;
  m.played_at = RtlAudioProducerCursor();
  testing::internal::CaptureStderr();
  for (uint32_t f = 0; f < kFrames; ++f) out.push_back(m.frame(f));
  testing::internal::GetCapturedStderr();
  return out;
}

// Reports the first frame where `b` leaves `a`, with every field that differs.
void expect_same(const std::vector<Digest>& a, const std::vector<Digest>& b, uint32_t first_frame = 0) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t f = 0; f < a.size(); ++f) {
    std::string fields;
    for (int k = 0; k < kFieldCount; ++k)
      if (a[f].v[k] != b[f].v[k]) fields += std::string(fields.empty() ? "" : ", ") + kFieldNames[k];
    if (!fields.empty()) {
      ADD_FAILURE() << "after frame " << first_frame + f << ": " << fields << " differ";
      return;
    }
  }
}

class RepeatRun : public testing::TestWithParam<RunSetup> {};

// Every seed once in order, then again in reverse order: each second run
// follows a different machine than its first did (the first of all follows none).
TEST_P(RepeatRun, SecondMachineRunsLikeTheFirst) {
  const uint32_t kSeeds[] = {6, 10, 1, 2, 3, 4, 5, 7, 8, 9, 11, 12};
  std::vector<std::vector<Digest>> first;
  for (uint32_t seed : kSeeds) {
    first.push_back(run(seed, GetParam()));
    ASSERT_EQ(first.back().size(), kFrames);
  }
  for (size_t i = std::size(kSeeds); i-- > 0;) {
    SCOPED_TRACE(testing::Message() << "seed " << kSeeds[i]);
    expect_same(first[i], run(kSeeds[i], GetParam()));
  }
}

// A snapshot taken after a few frames, loaded into a fresh machine, goes on
// as the original went on. Only the beam driver's snapshots carry the resume
// address (under the generic driver a fresh machine boots again). The driver
// refuses to resume inside the I/O area, where random programs often run, so
// the snapshot waits for a frame that ends elsewhere.
class SnapshotResume : public testing::TestWithParam<RunSetup> {};

TEST_P(SnapshotResume, FreshMachineContinuesLikeTheOriginal) {
  const RunSetup& s = GetParam();
  int resumed_seeds = 0;
  for (uint32_t seed : {6u, 10u, 3u, 17u, 29u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const std::vector<uint8_t> image = random_program_image(seed);
    std::vector<uint8_t> state;
    std::vector<Digest> original;
    uint32_t taken = 0;
    {
      Machine m(image, s);
      ASSERT_TRUE(m.up());
      m.played_at = RtlAudioProducerCursor();
      testing::internal::CaptureStderr();
      for (uint32_t f = 0; f < kFrames; ++f) {
        if (f >= 3 && state.empty()) {
          uint32_t pc = 0;
          uint8_t halted = 0;
          snes_beam_frame_driver_get_position(&pc, &halted);
          if (cpu_pc24_resumable(pc)) {
            state.resize(RtlSaveSnapshotToMemory(nullptr, 0));
            ASSERT_EQ(RtlSaveSnapshotToMemory(state.data(), state.size()), state.size());
            taken = f;
          }
        }
        const Digest d = m.frame(f);
        if (!state.empty()) original.push_back(d);
      }
      testing::internal::GetCapturedStderr();
    }
    if (state.empty()) continue;  // never left the I/O area
    ++resumed_seeds;
    Machine m(image, s);
    ASSERT_TRUE(m.up());
    ASSERT_TRUE(RtlLoadSnapshotFromMemory(state.data(), state.size()));
    m.played_at = RtlAudioProducerCursor();
    std::vector<Digest> resumed;
    testing::internal::CaptureStderr();
    for (uint32_t f = taken; f < kFrames; ++f) resumed.push_back(m.frame(f));
    testing::internal::GetCapturedStderr();
    expect_same(original, resumed, taken);
  }
  EXPECT_GE(resumed_seeds, 3);
}

// What a machine keeps outside its own record goes back to its start at a
// reset: the ROM speed and HDMA enables (each seen in the random programs
// above, a seed that left FastROM or HDMA on changed the next machine's
// clock), and the run bridge's record (APU time still owed was charged to the
// next machine's APU when the APU is caught up rather than clocked).
TEST(MachineReset, ClearsStateKeptOutsideTheMachine) {
  BootedMachine machine(random_program_image(1));
  ASSERT_NE(machine.snes, nullptr);
  std::vector<uint8_t> fresh(static_cast<size_t>(interp_bridge_rb_state_size()));
  memcpy(fresh.data(), "SRBI", 4);
  std::vector<uint8_t> dirty = fresh;
  const uint64_t owed = 12345;
  memcpy(&dirty[8], &owed, 8);    // APU clocks pending
  dirty[16] = 7;                  // write epoch
  const uint32_t resume = 0x808123;
  memcpy(&dirty[56], &resume, 4);
  dirty[72] = 0x10;               // a cached dynamic value at $7E0010
  dirty[74] = 0x7E;
  dirty[76] = 0x55;
  dirty[77] = 1;
  dirty[592] = 2;                 // IRQ poll state
  ASSERT_TRUE(interp_bridge_rb_state_load(dirty.data()));
  g_memsel = 1;
  g_varlune_last_hdmaen = 0xFF;

  RtlReset(1);

  EXPECT_EQ(g_memsel, 0);
  EXPECT_EQ(g_varlune_last_hdmaen, 0);
  std::vector<uint8_t> after(fresh.size());
  interp_bridge_rb_state_save(after.data());
  EXPECT_EQ(after, fresh);
}

INSTANTIATE_TEST_SUITE_P(Setups, RepeatRun,
                         testing::Values(RunSetup{false, false}, RunSetup{true, false}, RunSetup{false, true},
                                         RunSetup{true, true}));
INSTANTIATE_TEST_SUITE_P(BeamSetups, SnapshotResume, testing::Values(RunSetup{true, false}, RunSetup{true, true}));

}  // namespace
