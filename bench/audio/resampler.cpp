// One second of host audio at 48,000 Hz from the S-DSP ring in blocks of 512
// frames, the ring refilled between blocks as the emulation thread would, so
// the rate control runs and no block underflows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/audio_output.h"
#include "audio/dsp/dsp.h"
#include "audio/resampler.h"
#include "runtime/machine/snes.h"

namespace {

constexpr int32_t kRate = 48000, kBlock = 512;

void BM_ResampleOneSecond(benchmark::State& state) {
  std::vector<uint8_t> ram(0x10000);
  auto apu = std::make_unique<Apu>();
  Snes snes{};
  Dsp* dsp = dsp_init(ram.data());
  dsp_reset(dsp);
  apu->dsp = dsp;
  snes.apu = apu.get();
  g_snes = &snes;
  RtlSetAudioOutputRate(kRate);
  std::vector<int16_t> out(2 * kBlock);
  uint32_t x = 1;
  auto refill = [&](uint32_t upto) {
    uint32_t w = dsp_output_ring_write(dsp);
    while (dsp_available(dsp) + (w - dsp_output_ring_write(dsp)) < upto) {
      x = x * 1664525u + 1013904223u;
      dsp->ring[w & (kDspRingFrames - 1)][0] = int16_t(x >> 16);
      dsp->ring[w & (kDspRingFrames - 1)][1] = int16_t(x >> 8);
      ++w;
    }
    dsp_output_ring_set_write(dsp, w);
  };
  refill(kResamplerTargetFill + 400);
  for (auto _ : state) {
    for (int32_t done = 0; done < kRate; done += kBlock) {
      refill(kResamplerTargetFill + 400);
      RtlRenderAudio(out.data(), kBlock, 2);
    }
    benchmark::DoNotOptimize(out.data());
  }
  g_snes = nullptr;
  dsp_free(dsp);
}
BENCHMARK(BM_ResampleOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
