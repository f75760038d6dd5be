// One emulated second of the SPC700 and its timers (the S-DSP as a register
// file only): a driver-like loop that polls timer 0 and, on each tick, walks
// eight voices through $F2/$F3 with some arithmetic and port traffic; and the
// boot ROM's own wait for the S-CPU. The time per iteration is the figure.
// The last one adds the sample mixer (silent voices) for comparison.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "audio/apu/apu.h"
#include "audio/apu/spc.h"

namespace {

constexpr uint64_t kSpcCyclesPerSecond = 1025280;

const uint8_t kDriver[] = {
    0x8F, 0x10, 0xFA,  // 0200 MOV $FA,#$10    timer 0: 500 Hz
    0x8F, 0x01, 0xF1,  // 0203 MOV $F1,#$01
    0xEB, 0xFD,        // 0206 MOV Y,$FD       wait
    0xF0, 0xFC,        // 0208 BEQ wait
    0xCD, 0x08,        // 020A MOV X,#$08
    0x7D,              // 020C MOV A,X         voice
    0x9F,              // 020D XCN A
    0xC4, 0xF2,        // 020E MOV $F2,A
    0xF4, 0x20,        // 0210 MOV A,$20+X
    0x88, 0x03,        // 0212 ADC A,#$03
    0xD4, 0x20,        // 0214 MOV $20+X,A
    0xC4, 0xF3,        // 0216 MOV $F3,A
    0xE4, 0xF4,        // 0218 MOV A,$F4
    0xC4, 0xF5,        // 021A MOV $F5,A
    0x1D,              // 021C DEC X
    0xD0, 0xED,        // 021D BNE voice
    0x2F, 0xE5,        // 021F BRA wait
};

void run_second(benchmark::State& state, bool driver, bool mixer = false) {
  Apu* apu = apu_init();
  apu_reset(apu);
  apu->register_file_only = mixer ? 0 : 1;
  if (driver) {
    memcpy(apu->ram + 0x0200, kDriver, sizeof kDriver);
    apu->spc->pc = 0x0200;
  }
  const uint64_t insns = spc_interpreted_instructions();
  for (auto _ : state) apu_runCycles(apu, kSpcCyclesPerSecond);
  state.counters["spc_instructions"] =
      benchmark::Counter(double(spc_interpreted_instructions() - insns), benchmark::Counter::kAvgIterations);
  apu_free(apu);
}

void BM_SpcSecondDriverLoop(benchmark::State& state) { run_second(state, true); }
void BM_SpcSecondBootRomWait(benchmark::State& state) { run_second(state, false); }
void BM_ApuSecondDriverLoopWithMixer(benchmark::State& state) { run_second(state, true, true); }

BENCHMARK(BM_SpcSecondDriverLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpcSecondBootRomWait)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApuSecondDriverLoopWithMixer)->Unit(benchmark::kMillisecond);

}  // namespace
