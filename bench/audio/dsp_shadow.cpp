// What the shadow mixer adds to one emulated second of the S-DSP (32,040
// samples, eight voices with echo): the mixer alone, then with an armed shadow
// judging every sample, then with a verified shadow heard in place of the dry
// mix. The judgement's window (65,536 samples) falls inside the measured loop
// every other iteration. The loop must not allocate.
#include <benchmark/benchmark.h>

#include "audio/dsp/dsp_shadow.h"
#include "bench/alloc_count.h"
#include "busy_dsp.h"

namespace {

using bench_dsp::BusyDsp;
using bench_dsp::kSamplesPerSecond;

void one_second(benchmark::State& state, int mode) {
  BusyDsp busy;
  Dsp* dsp = busy.dsp;
  dsp_shadow_free(dsp->shadow);
  dsp->shadow = nullptr;
  ShadowVerifier* v = nullptr;
  if (mode > 0) {
    v = new ShadowVerifier;
    shadow_verifier_init(v);
    v->armed = 1;
    v->verified = mode == 2;
    dsp->shadow = v;
  }
  const uint64_t before = g_bench_allocations;
  for (auto _ : state) {
    for (int s = 0; s < kSamplesPerSecond; ++s) {
      dsp_cycle(dsp);
      if ((s & 511) == 511) dsp_advance(dsp, dsp_available(dsp));
    }
    benchmark::DoNotOptimize(dsp->ring_write);
  }
  state.counters["allocations"] = double(g_bench_allocations - before);
  state.SetItemsProcessed(state.iterations() * kSamplesPerSecond);
  if (v) state.counters["degradations"] = double(v->degradations);
}

void BM_MixerAlone(benchmark::State& state) { one_second(state, 0); }
void BM_MixerWithArmedShadow(benchmark::State& state) { one_second(state, 1); }
void BM_MixerWithVerifiedShadow(benchmark::State& state) { one_second(state, 2); }
BENCHMARK(BM_MixerAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixerWithArmedShadow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixerWithVerifiedShadow)->Unit(benchmark::kMillisecond);

}  // namespace
