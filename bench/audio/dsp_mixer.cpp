// One emulated second of the S-DSP (32,040 samples): all eight voices playing
// looped multi-block BRR samples at different pitches, one of them modulated
// and one on noise, echo with feedback and all eight FIR taps on, the ring
// drained as the audio thread would.
#include <benchmark/benchmark.h>

#include "busy_dsp.h"

namespace {

using bench_dsp::BusyDsp;
using bench_dsp::kSamplesPerSecond;

void BM_DspOneSecondEightVoicesEcho(benchmark::State& state) {
  BusyDsp busy;
  Dsp* dsp = busy.dsp;
  for (auto _ : state) {
    for (int s = 0; s < kSamplesPerSecond; ++s) {
      dsp_cycle(dsp);
      if ((s & 511) == 511) dsp_advance(dsp, dsp_available(dsp));
    }
    benchmark::DoNotOptimize(dsp->ring_write);
  }
  state.SetItemsProcessed(state.iterations() * kSamplesPerSecond);
  // Voices that are still sounding at the end: all eight should be.
  int sounding = 0;
  for (const DspVoice& v : dsp->voice) sounding += v.envelope > 0;
  state.counters["voices_sounding"] = sounding;
}
BENCHMARK(BM_DspOneSecondEightVoicesEcho)->Unit(benchmark::kMillisecond);

}  // namespace
