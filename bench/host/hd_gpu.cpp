// The CPU side of the HD Mode 7 GPU renderer on a sealed 256 x 224 frame of
// Mode 7 lines: one draw's cache match, planes and metadata at scale 4, and
// the CPU coordinate plane (the single-precision path) at scale 8.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/render/gl/hd_gpu_planes.h"
#include "ppu/hd/hd_frame.h"

namespace {

// Builds the input of both benchmarks below: the picture and all 224 lines go in first, then the
// frame is sealed. The caller owns the result and must destroy it.
SnesHdFrame* mode7_frame() {
  SnesHdFrame* f = SnesHdFrameCreate(256, 224);
  std::vector<uint16_t> vram(0x8000);
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 13);
  SnesHdFrameAddPicture(f, vram.data());
  for (uint32_t y = 0; y < 224; ++y) {
    SnesHdLine r{};
    r.kind = kSnesHdMode7;
    r.brightness = 15;
    r.right_edge = 256;
    r.line = uint16_t(y);
    const double zoom = 256.0 * 64 / (64 + y);
    r.registers[0] = zoom * std::cos(0.3);
    r.registers[1] = zoom * std::sin(0.3);
    r.registers[2] = -zoom * std::sin(0.3);
    r.registers[3] = zoom * std::cos(0.3);
    r.registers[4] = 512;
    r.registers[5] = 512;
    for (uint32_t x = 0; x < 256; ++x) {
      r.native[x] = x * 0x010101;
      r.masks[x] = 1;
    }
    SnesHdFrameSetLine(f, y, &r);
  }
  SnesHdFrameSeal(f);
  return f;
}

// The caches and planes outlive the iterations, so every draw after the first meets caches that
// have already been offered this same frame.
void BM_HdGpuCpuSideOfADraw(benchmark::State& state) {
  SnesHdFrame* f = mode7_frame();
  SnesHdView view{};
  SnesHdFrameView(f, &view);
  constexpr uint32_t kScale = 4, kRows = 224 * kScale;
  HdPlanes planes{};
  HdCaches caches{};
  hd_caches_init(&caches, 256);
  uint16_t layers[kSnesHdMaxPictures], tilemap_layers[kSnesHdMaxTilemaps];
  uint8_t changed[kSnesHdMaxPictures], tilemap_changed[kSnesHdMaxTilemaps];
  uint64_t generation = 0;
  for (auto _ : state) {
    hd_planes_size(&planes, 256, 224, kRows);
    hd_affine_rows(f, &planes, kScale, 1);
    // Must run before the fill: the layer arrays start uninitialised and are handed on to
    // hd_fill_lines through `in`. The generation rises by one a draw, starting at 1.
    hd_caches_match(&caches, view, ++generation, layers, changed, tilemap_layers, tilemap_changed);
    const HdLineInputs in{layers, tilemap_layers, true, kScale, nullptr, 0, nullptr, 0};
    hd_fill_lines(view, &planes, in);
    benchmark::DoNotOptimize(planes.metadata[5]);
  }
  hd_caches_free(&caches);
  hd_planes_free(&planes);
  SnesHdFrameDestroy(f);
}
BENCHMARK(BM_HdGpuCpuSideOfADraw)->Unit(benchmark::kMicrosecond);

void BM_HdGpuCpuCoordinatePlaneScale8(benchmark::State& state) {
  SnesHdFrame* f = mode7_frame();
  SnesHdView view{};
  SnesHdFrameView(f, &view);
  constexpr uint32_t kScale = 8, kRows = 224 * kScale;
  HdPlanes planes{};
  hd_planes_size(&planes, 256, 224, kRows);
  // Done once outside the loop, unlike in the benchmark above, so that only hd_cpu_planes is
  // timed, over 224 * 8 = 1,792 rows.
  hd_affine_rows(f, &planes, kScale, 1);
  for (auto _ : state) {
    hd_cpu_planes(view, &planes, kScale, 1);
    benchmark::DoNotOptimize(planes.coordinates[7]);
  }
  hd_planes_free(&planes);
  SnesHdFrameDestroy(f);
}
BENCHMARK(BM_HdGpuCpuCoordinatePlaneScale8)->Unit(benchmark::kMillisecond);

}  // namespace
