// Frame blend and flash guard over a 512 x 448 frame (a hi-res, interlaced
// picture), each a single pass that should stay well under 0.1 ms.
#include "host/render/frame_filters.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 512, kHeight = 448;

std::vector<uint32_t> picture(uint32_t seed) {
  std::vector<uint32_t> p(size_t(kWidth) * kHeight);
  for (uint32_t& c : p) {
    seed = seed * 1664525u + 1013904223u;
    c = seed >> 8;
  }
  return p;
}

void BM_FrameBlend(benchmark::State& state) {
  OstrelFrameBlend* blend = ostrel_frame_blend_create();
  std::vector<uint32_t> frame = picture(1);
  ostrel_frame_blend_apply(blend, frame.data(), kWidth, kHeight, kWidth * 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ostrel_frame_blend_apply(blend, frame.data(), kWidth, kHeight, kWidth * 4));
    benchmark::ClobberMemory();
  }
  ostrel_frame_blend_destroy(blend);
}
BENCHMARK(BM_FrameBlend)->Unit(benchmark::kMicrosecond);

void BM_FrameBlendHolding(benchmark::State& state) {
  OstrelFrameBlend* blend = ostrel_frame_blend_create();
  std::vector<uint32_t> frame = picture(1);
  ostrel_frame_blend_apply(blend, frame.data(), kWidth, kHeight, kWidth * 4);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ostrel_frame_blend_apply_holding(blend, frame.data(), kWidth, kHeight, kWidth * 4));
    benchmark::ClobberMemory();
  }
  ostrel_frame_blend_destroy(blend);
}
BENCHMARK(BM_FrameBlendHolding)->Unit(benchmark::kMicrosecond);

// Alternating dark and bright frames: every other frame is limited (the
// guard stays armed), the others pass and are copied.
void BM_FlashGuard(benchmark::State& state) {
  OstrelFlashGuard* guard = ostrel_flash_guard_create();
  const std::vector<uint32_t> dark(size_t(kWidth) * kHeight, 0x00101010), bright(size_t(kWidth) * kHeight, 0x00F0F0F0);
  std::vector<uint32_t> frame(dark.size());
  bool flip = false;
  for (auto _ : state) {
    state.PauseTiming();
    memcpy(frame.data(), (flip ? bright : dark).data(), frame.size() * 4);
    flip = !flip;
    state.ResumeTiming();
    benchmark::DoNotOptimize(ostrel_flash_guard_apply(guard, frame.data(), kWidth, kHeight, kWidth * 4));
    benchmark::ClobberMemory();
  }
  OstrelFlashGuardStats stats;
  ostrel_flash_guard_get_stats(guard, &stats);
  state.counters["limited_share"] = stats.frames_seen ? double(stats.frames_limited) / double(stats.frames_seen) : 0;
  ostrel_flash_guard_destroy(guard);
}
BENCHMARK(BM_FlashGuard)->Unit(benchmark::kMicrosecond);

// For scale: one plain copy of such a frame on the same machine.
void BM_FrameCopy(benchmark::State& state) {
  const std::vector<uint32_t> from = picture(1);
  std::vector<uint32_t> to(from.size());
  for (auto _ : state) {
    memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
