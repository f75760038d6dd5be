// One emulated second of the per-clock S-DSP engine (1,025,280 clocks, 32,040
// samples): the eight-voice busy setup with echo, FIR and feedback handed over
// from the mixer, then clocked one DSP clock per call as the APU does, the ring
// drained as the audio thread would. The loop must not allocate.
#include <benchmark/benchmark.h>

#include "audio/dsp/dsp_clock.h"
#include "bench/alloc_count.h"
#include "busy_dsp.h"

namespace {

using bench_dsp::BusyDsp;
using bench_dsp::kSamplesPerSecond;

void BM_DspEngineOneSecondEightVoicesEcho(benchmark::State& state) {
  BusyDsp busy;
  Dsp* dsp = busy.dsp;
  dsp->clock_mode = -1;
  dsp_cycle(dsp);
  for (int i = 0; i < 31; ++i) dsp_clock(dsp);
  const uint64_t before = g_bench_allocations;
  for (auto _ : state) {
    for (int s = 0; s < kSamplesPerSecond; ++s) {
      for (int c = 0; c < 32; ++c) dsp_clock(dsp);
      if ((s & 511) == 511) dsp_advance(dsp, dsp_available(dsp));
    }
    benchmark::DoNotOptimize(dsp->ring_write);
  }
  state.counters["allocations"] = double(g_bench_allocations - before);
  state.SetItemsProcessed(state.iterations() * kSamplesPerSecond * 32);
  int sounding = 0;
  for (const DspClockVoice& v : dsp->clock_state.voice) sounding += v.envelope > 0;
  state.counters["voices_sounding"] = sounding;
}
BENCHMARK(BM_DspEngineOneSecondEightVoicesEcho)->Unit(benchmark::kMillisecond);

}  // namespace
