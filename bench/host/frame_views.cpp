// Four player pictures composed into a 1920 x 1080 canvas (a split screen of
// four 256 x 224 sources scaled into its quarters); should stay under 3 ms.
#include "host/render/frame_views.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kSourceW = 256, kSourceH = 224;

void BM_FrameViewsFourQuarters(benchmark::State& state) {
  std::vector<uint32_t> sources[4];
  SnesFrameViewItem items[4];
  for (int i = 0; i < 4; ++i) {
    sources[i].assign(size_t(kSourceW) * kSourceH, 0x102030u * uint32_t(i + 1));
    items[i] = SnesFrameViewItem{sources[i].data(), kSourceW * 4,  kSourceW, kSourceH, 0, 0, kSourceW, kSourceH,
                                 (i % 2) * kWidth / 2, (i / 2) * kHeight / 2, kWidth / 2, kHeight / 2};
  }
  for (auto _ : state) benchmark::DoNotOptimize(SnesFrameViewsCompose(kWidth, kHeight, items, 4));
  SnesFrameViewsReset();
}
BENCHMARK(BM_FrameViewsFourQuarters)->Unit(benchmark::kMillisecond);

}  // namespace
