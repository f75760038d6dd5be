// The reference renderer draws whole modes when the span renderer cannot: a
// frame of 224 lines, with and without widescreen margins, must stay cheap.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/render/ppu_reference.h"

namespace {

// Random VRAM and CGRAM with `mode` set up for three busy layers, sprites and colour math.
Ppu* busy_ppu(int mode, int extra) {
  Ppu* ppu = ppu_init();
  ppu_reset(ppu);
  srand(7);
  for (auto& w : ppu->vram) w = static_cast<uint16_t>(rand());
  for (auto& c : ppu->cgram) c = static_cast<uint16_t>(rand() & 0x7FFF);
  for (int i = 0; i < kPpuLineCells; ++i)
    ppu->obj_line[i] = (i % 7) ? 0x0500 : static_cast<uint16_t>(0x2680 | ((i & 3) << 14) | (i & 0x3F));
  PpuRegisters& r = ppu->regs;
  r.inidisp = 0x0F;
  r.bgmode = static_cast<uint8_t>(mode);
  r.bgsc[0] = 0x11;
  r.bgsc[1] = 0x21;
  r.bgsc[2] = 0x31;
  r.bg12nba = 0x54;
  r.bg34nba = 0x06;
  r.tm = 0x17;
  r.ts = 0x04;
  r.cgwsel = 0x02;
  r.cgadsub = 0x43;
  r.m7a = 0x0180;
  r.m7b = 0x0040;
  r.m7c = -0x0040;
  r.m7d = 0x0180;
  r.setini = mode == 7 ? 0x40 : 0;
  PpuSetExtraSpace(ppu, static_cast<uint16_t>(extra));
  return ppu;
}

void run(benchmark::State& state, int mode) {
  const int extra = static_cast<int>(state.range(0));
  Ppu* ppu = busy_ppu(mode, extra);
  const int cols = 256 + 2 * extra;
  std::vector<uint32_t> frame(static_cast<size_t>(cols) * 240);
  PpuBeginDrawing(ppu, frame.data(), static_cast<uint32_t>(cols * 4), 0);
  for (auto _ : state) {
    for (int line = 1; line <= 224; ++line) ppu_draw_whole_line_legacy(ppu, line);
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetItemsProcessed(state.iterations() * 224);
  ppu_free(ppu);
}

void BM_ReferenceFrameMode1(benchmark::State& state) { run(state, 1); }
void BM_ReferenceFrameMode5(benchmark::State& state) { run(state, 5); }
void BM_ReferenceFrameMode7Extbg(benchmark::State& state) { run(state, 7); }

}  // namespace

BENCHMARK(BM_ReferenceFrameMode1)->Arg(0)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceFrameMode5)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceFrameMode7Extbg)->Arg(0)->Arg(64)->Unit(benchmark::kMillisecond);
