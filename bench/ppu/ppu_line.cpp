// Lines per second of the visible-line renderer on a busy Mode 1 line: three
// layers, 32 sprites on the line, windows and colour math with a drawn sub
// screen, 256 columns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/render/ppu_render.h"

namespace {

constexpr int kLine = 100;

Ppu* MakeBusyMode1() {
  Ppu* ppu = ppu_init();
  ppu_reset(ppu);
  uint32_t x = 0x2468ACE1u;
  auto next = [&] { return x = x * 1664525u + 1013904223u; };
  // Mostly opaque characters, random maps with priorities and flips.
  for (uint16_t& v : ppu->vram) v = static_cast<uint16_t>(next() >> 16) | 0x0101;
  for (int i = 0; i < 3 * 2048; ++i) {
    const uint32_t r = next();
    ppu->vram[0x1000 + i] = static_cast<uint16_t>(((r >> 8) & 0x3F) | ((r >> 20) & 0xE000) | ((r >> 4) & 0x1C00));
  }
  for (uint16_t& v : ppu->cgram) v = static_cast<uint16_t>(next() >> 17);
  PpuRegisters& r = ppu->regs;
  r.inidisp = 0x0F;
  r.bgmode = 0x01;
  r.bgsc[0] = 0x11;  // 64x32 at 0x1000
  r.bgsc[1] = 0x18;
  r.bgsc[2] = 0x1C;
  r.bg12nba = 0x22;
  r.bg34nba = 0x03;
  r.bg_hofs[0] = 37;
  r.bg_hofs[1] = 300;
  r.bg_hofs[2] = 5;
  r.bg_vofs[0] = 11;
  r.bg_vofs[1] = 90;
  r.obsel = 0x02;
  // 32 sprites cross the line, the others lie elsewhere.
  for (int i = 0; i < 128; ++i) {
    const uint32_t n = next();
    const int sx = i < 32 ? static_cast<int>(i * 7 + (n & 7)) : static_cast<int>(n & 0xFF);
    const int sy = i < 32 ? kLine - 1 - static_cast<int>((n >> 8) & 7) : 180;
    ppu->oam[2 * i] = static_cast<uint16_t>((sx & 0xFF) | (sy & 0xFF) << 8);
    ppu->oam[2 * i + 1] = static_cast<uint16_t>((n >> 12) & 0xFFFF & ~0x0100);
  }
  r.tm = 0x17;
  r.ts = 0x04;
  r.tmw = 0x11;
  r.w12sel = 0x02;
  r.wobjsel = 0x28;  // sprites: window 2; colour window: window 2
  r.wh[0] = 40;
  r.wh[1] = 90;
  r.wh[2] = 150;
  r.wh[3] = 220;
  r.cgwsel = 0x12;  // math inside the colour window, sub screen added
  r.cgadsub = 0x53;
  r.fixed_color = 0x0842;
  return ppu;
}

void BM_BusyMode1Line(benchmark::State& state) {
  Ppu* ppu = MakeBusyMode1();
  std::vector<uint32_t> frame(256 * 240);
  PpuBeginDrawing(ppu, frame.data(), 256 * 4, 0);
  for (auto _ : state) {
    PpuDrawVisibleLine(ppu, kLine, true, false);
    benchmark::DoNotOptimize(frame[(kLine - 1) * 256]);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["sprites_time_over"] = ppu->ports.time_over;
  ppu_free(ppu);
}
BENCHMARK(BM_BusyMode1Line);

}  // namespace
