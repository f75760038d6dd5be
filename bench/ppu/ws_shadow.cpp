// The world shadow's cost: its per-frame work with both layers in retain mode
// while the camera moves, and an 800-column Mode 1 line whose BG1 and BG2
// margins come from the shadow against the same line with the shadow off.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/render/ppu_render.h"
#include "ppu/widescreen/ws_shadow.h"

namespace {

constexpr int kLine = 100;

// Mode 1 with three busy layers over 64 x 32 maps, no sprites on the line.
Ppu* MakeMode1() {
  Ppu* ppu = ppu_init();
  ppu_reset(ppu);
  uint32_t x = 0x13579BDFu;
  auto next = [&] { return x = x * 1664525u + 1013904223u; };
  for (uint16_t& v : ppu->vram) v = static_cast<uint16_t>(next() >> 16) | 0x0101;
  for (int i = 0; i < 3 * 2048; ++i) {
    const uint32_t r = next();
    ppu->vram[0x1000 + i] = static_cast<uint16_t>(((r >> 8) & 0x3F) | ((r >> 20) & 0xE000) | ((r >> 4) & 0x1C00));
  }
  for (uint16_t& v : ppu->cgram) v = static_cast<uint16_t>(next() >> 17);
  for (int i = 0; i < 128; ++i) ppu->oam[2 * i] = 0xF000;
  PpuRegisters& r = ppu->regs;
  r.inidisp = 0x0F;
  r.bgmode = 0x01;
  r.bgsc[0] = 0x11;
  r.bgsc[1] = 0x19;
  r.bgsc[2] = 0x1C;
  r.bg12nba = 0x22;
  r.bg34nba = 0x03;
  r.bg_hofs[0] = 37;
  r.bg_hofs[1] = 300;
  r.bg_hofs[2] = 5;
  r.bg_vofs[0] = 11;
  r.bg_vofs[1] = 90;
  r.tm = 0x07;
  return ppu;
}

void BM_WsShadowFrameRetain(benchmark::State& state) {
  Ppu* ppu = MakeMode1();
  WsShadowReset();
  for (int l = 0; l < 2; ++l) {
    WsShadowSetRetainHistory(l, 1);
    WsShadowSetWestKeep(l, 12);
    WsShadowSetEastKeep(l, 8);
  }
  int frame = 0;
  for (auto _ : state) {
    // A camera walking right one pixel a frame, stepping a row every 16 frames.
    const int x = 4096 + (frame & 8191), y = 64 + ((frame >> 4) & 1) * 8;
    for (int l = 0; l < 2; ++l) {
      WsShadowSetWorld(l, x, y);
      WsShadowSetScroll(l, x & 0x3FF, y & 0x3FF);
    }
    WsShadowFrame(ppu);
    ++frame;
  }
  state.SetItemsProcessed(state.iterations());
  for (int l = 0; l < 2; ++l) WsShadowSetRetainHistory(l, 0);
  WsShadowReset();
  ppu_free(ppu);
}
BENCHMARK(BM_WsShadowFrameRetain);

// Argument 1: BG1 and BG2 take their margins from a shadow that knows every
// cell around the camera.

void BM_Mode1Line800(benchmark::State& state) {
  const bool shadow = state.range(0) != 0;
  Ppu* ppu = MakeMode1();
  PpuSetExtraSpace(ppu, 272);
  const int cols = 256 + ppu->ws.left_extent + ppu->ws.right_extent;
  std::vector<uint32_t> frame(static_cast<size_t>(cols) * 240);
  PpuBeginDrawing(ppu, frame.data(), static_cast<uint32_t>(cols * 4), 0);
  WsShadowReset();
  if (shadow) {
    for (int l = 0; l < 2; ++l) {
      const int x = 8192 + ppu->regs.bg_hofs[l], y = 256 + ppu->regs.bg_vofs[l];
      WsShadowSetWorld(l, x, y);
      WsShadowSetScroll(l, ppu->regs.bg_hofs[l], ppu->regs.bg_vofs[l]);
    }
    WsShadowFrame(ppu);
    // The shadow knows what the wrapped tilemap shows, so both variants draw
    // the same picture.
    for (int l = 0; l < 2; ++l) {
      const PpuRegisters& r = ppu->regs;
      const int oc = (8192 + r.bg_hofs[l]) >> 3, orow = (256 + r.bg_vofs[l]) >> 3;
      for (int row = orow - 8; row < orow + 40; ++row)
        for (int col = oc - 40; col < oc + 72; ++col) {
          const int tc = col - oc + (r.bg_hofs[l] >> 3), tr = row - orow + (r.bg_vofs[l] >> 3);
          const uint32_t a = ((r.bgsc[l] & 0xFC) << 8) + ((tc & 32) ? 1024 : 0) + (tr & 31) * 32 + (tc & 31);
          WsShadowForceTile(l, col, row, ppu->vram[a & 0x7FFF]);
        }
    }
  }
  for (auto _ : state) {
    PpuDrawVisibleLine(ppu, kLine, true, false);
    benchmark::DoNotOptimize(frame[static_cast<size_t>(kLine - 1) * cols]);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["columns"] = cols;
  state.counters["shadow_active"] = WsShadowLayerActive(0) && WsShadowLayerActive(1);
  for (int l = 0; l < 2; ++l) WsShadowUseVram(l);
  WsShadowReset();
  ppu_free(ppu);
}
BENCHMARK(BM_Mode1Line800)->Arg(0)->Arg(1);

}  // namespace
