// HD Mode 7: capturing one Mode 7 line whose VRAM has not changed since the
// last captured line, and drawing a sealed 224-line frame at scale 2
// (sampling 1) with the CPU region renderer. The scene is a rotated, scrolled
// plane with sprites and a BG1 window, colour math on the fixed colour.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ppu/hd/hd_capture.h"
#include "ppu/hd/hd_region.h"
#include "ppu/ppu.h"
#include "ppu/render/ppu_render.h"

namespace {

struct Scene {
  Ppu* ppu = nullptr;
  std::vector<uint32_t> frame = std::vector<uint32_t>(256 * 240);

  Scene() {
    ppu = ppu_init();
    ppu_reset(ppu);
    uint32_t x = 0x2468ACE1u;
    auto next = [&] { return x = x * 1664525u + 1013904223u; };
    for (uint16_t& v : ppu->vram) v = static_cast<uint16_t>(next() >> 16);
    for (uint16_t& v : ppu->cgram) v = static_cast<uint16_t>(next() >> 17);
    for (int i = 0; i < 128; ++i) {
      const uint32_t n = next();
      ppu->oam[2 * i] = static_cast<uint16_t>((n & 0xFF) | ((n >> 8) % 224) << 8);
      ppu->oam[2 * i + 1] = static_cast<uint16_t>(n >> 16);
    }
    PpuRegisters& r = ppu->regs;
    r.inidisp = 0x0F;
    r.bgmode = 7;
    r.m7a = 0xB5;
    r.m7b = 0x40;
    r.m7c = -0x48;
    r.m7d = 0xB5;
    r.m7x = 512;
    r.m7y = 512;
    r.m7hofs = 300;
    r.m7vofs = 200;
    r.tm = 0x11;
    r.tmw = 0x01;
    r.w12sel = 0x02;
    r.wh[0] = 60;
    r.wh[1] = 120;
    r.cgadsub = 0x21;
    r.fixed_color = 0x0C63;
    PpuBeginDrawing(ppu, frame.data(), 256 * 4, 0);
  }
  ~Scene() { ppu_free(ppu); }
};

void BM_CaptureMode7Line(benchmark::State& state) {
  Scene scene;
  PpuDrawVisibleLine(scene.ppu, 100, true, false);
  SnesHdFrame* frame = SnesHdFrameCreate(256, 224);
  // The first line brings the picture in; the rest reuse it.
  if (!SnesHdFrameCaptureLine(frame, 0, scene.ppu, 100, 0, false)) state.SkipWithError("capture refused");
  for (auto _ : state) {
    bool ok = SnesHdFrameCaptureLine(frame, 99, scene.ppu, 100, 0, false);
    benchmark::DoNotOptimize(ok);
  }
  if (frame->picture_count != 1 || frame->lines[99].kind != kSnesHdMode7) state.SkipWithError("not a Mode 7 record");
  SnesHdFrameDestroy(frame);
}
BENCHMARK(BM_CaptureMode7Line);

void BM_RenderSealedFrameScale2(benchmark::State& state) {
  Scene scene;
  SnesHdCapture* capture = SnesHdCaptureCreate();
  SnesHdCaptureBind(capture, scene.ppu, 224);
  for (int line = 1; line <= 224; ++line) {
    // A perspective-like change of the matrix down the frame.
    scene.ppu->regs.m7a = static_cast<int16_t>(0x80 + line);
    scene.ppu->regs.m7d = static_cast<int16_t>(0x80 + line);
    PpuDrawVisibleLine(scene.ppu, line, true, true);
  }
  const SnesHdFrame* frame = SnesHdCaptureFrame(capture);
  if (!frame) {
    state.SkipWithError("no sealed frame");
    SnesHdCaptureDestroy(capture);
    return;
  }
  std::vector<uint32_t> out(512 * 448);
  for (auto _ : state) {
    bool ok = SnesHdFrameRenderRegion(frame, 2, 0, 0, 512, 448, out.data(), 512 * 4);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  SnesHdCaptureDestroy(capture);
}
BENCHMARK(BM_RenderSealedFrameScale2)->Unit(benchmark::kMillisecond);

}  // namespace
