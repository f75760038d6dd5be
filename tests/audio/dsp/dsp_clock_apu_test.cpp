// The per-clock S-DSP engine inside the APU: the handover from the mixer, one
// clock per SPC cycle from then on (the access catch-up included), and the
// same result from single cycles and batched runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "audio/apu/apu.h"
#include "audio/dsp/dsp.h"
#include "audio/apu/spc.h"

namespace {

// An SPC700 loop that reads voice 0's ENVX through $F2/$F3 and writes it to
// voice 0's right volume, so the engine is reached at access offsets; voice 0
// plays a looped block.
void load_program(Apu* apu) {
  const uint8_t code[] = {
      0x8F, 0x08, 0xF2,  // loop: MOV $F2,#$08
      0xE4, 0xF3,        // MOV A,$F3
      0x8F, 0x01, 0xF2,  // MOV $F2,#$01
      0xC4, 0xF3,        // MOV $F3,A
      0xBC,              // INC A
      0x2F, 0xF3,        // BRA loop
  };
  memcpy(apu->ram + 0x0200, code, sizeof code);
  const uint8_t dir[4] = {0x00, 0x04, 0x00, 0x04};
  memcpy(apu->ram + 0x0300, dir, sizeof dir);
  const uint8_t brr[9] = {0xB3, 0x17, 0x35, 0x77, 0x53, 0x99, 0xBD, 0xFF, 0xDB};
  memcpy(apu->ram + 0x0400, brr, sizeof brr);
  const uint8_t regs[][2] = {{0x6C, 0x20}, {0x5D, 0x03}, {0x00, 0x7F}, {0x01, 0x60}, {0x02, 0x00},
                             {0x03, 0x08}, {0x05, 0x8F}, {0x06, 0xE0}, {0x0C, 0x7F}, {0x1C, 0x7F},
                             {0x4C, 0x01}};
  for (const auto& r : regs) dsp_write(apu->dsp, r[0], r[1]);
  apu->spc->pc = 0x0200;
  apu->cpu_cycles_left = 0;
}

struct Machine {
  Apu* apu = apu_init();
  Machine() {
    apu_reset(apu);
    load_program(apu);
  }
  ~Machine() { apu_free(apu); }
};

}  // namespace

// From the handover on the engine runs exactly one clock per SPC cycle: the
// import's own clock stands for the cycle it runs in. Clocks ahead of the
// cycle count are the ones an access already took (dsp_lag).
TEST(DspEngineInTheApu, OneClockPerCycleFromTheHandover) {
  for (bool batched : {false, true}) {
    SCOPED_TRACE(batched);
    Machine m;
    Apu* apu = m.apu;
    apu_runCycles(apu, 1000 + 13);  // mid-sample
    apu->dsp->clock_mode = -1;
    const uint64_t clocks = dsp_referenceClocks();
    const uint64_t cycles = apu->spc_cycles;
    const uint32_t frames = apu->dsp->ring_write;
    const uint64_t boundary = cycles + (32 - (apu->cycles & 31)) % 32;
    for (int chunk = 0; chunk < 400; ++chunk) {
      const uint32_t n = batched ? uint32_t(1 + chunk % 61) : 1u;
      if (batched)
        apu_runCycles(apu, n);
      else
        apu_cycle(apu);
      const uint64_t since = apu->spc_cycles > boundary ? apu->spc_cycles - boundary : 0;
      ASSERT_EQ(dsp_referenceClocks() - clocks, since + apu->dsp_lag) << apu->spc_cycles;
    }
    EXPECT_TRUE(dsp_usesClock(apu->dsp));
    // The handover came at the first sample boundary: every frame since is the
    // engine's, one each 32 clocks, the first at the end of the handover's sample.
    EXPECT_EQ(apu->dsp->ring_write - frames, (dsp_referenceClocks() - clocks) / 32);
    EXPECT_GT(apu->dsp->ring_write - frames, 10u);
  }
}

// Single cycles and batched runs give the same engine, ring and registers.
TEST(DspEngineInTheApu, BatchedRunEqualsSingleCycles) {
  Machine one, many;
  apu_runCycles(one.apu, 777);
  apu_runCycles(many.apu, 777);
  one.apu->dsp->clock_mode = -1;
  many.apu->dsp->clock_mode = -1;
  constexpr uint64_t kCycles = 12000;
  for (uint64_t i = 0; i < kCycles; ++i) apu_cycle(one.apu);
  const uint64_t chunks[] = {1, 2, 3, 5, 7, 31, 32, 33, 100, 1000};
  for (uint64_t done = 0, k = 0; done < kCycles; ++k) {
    const uint64_t n = std::min<uint64_t>(chunks[k % 10], kCycles - done);
    apu_runCycles(many.apu, n);
    done += n;
  }
  const Dsp* a = one.apu->dsp;
  const Dsp* b = many.apu->dsp;
  EXPECT_EQ(one.apu->dsp_lag, many.apu->dsp_lag);
  EXPECT_EQ(memcmp(&a->clock_state, &b->clock_state, sizeof a->clock_state), 0);
  EXPECT_EQ(memcmp(a->regs, b->regs, sizeof a->regs), 0);
  ASSERT_EQ(a->ring_write, b->ring_write);
  int audible = 0;
  for (uint32_t k = 0; k < a->ring_write; ++k) {
    ASSERT_EQ(a->ring[k][0], b->ring[k][0]) << k;
    ASSERT_EQ(a->ring[k][1], b->ring[k][1]) << k;
    audible += a->ring[k][0] != 0;
  }
  EXPECT_GT(audible, 100);
  EXPECT_EQ(memcmp(one.apu->ram, many.apu->ram, sizeof one.apu->ram), 0);
  EXPECT_EQ(one.apu->spc->a, many.apu->spc->a);
}
