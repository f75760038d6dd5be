// Whole frames of an image through a frame driver, for the frame benchmarks:
// items/s is frames per second; the counters give instructions and heap
// allocations a frame. Include after bench/alloc_count.h.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_targets.h"
#include "runtime/cpu/interp816.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/saves.h"

// `draw`: each frame is also drawn into a bound frame buffer, as the host
// does (the generic driver does its HDMA and line work in the draw, the beam
// driver while the frame runs). `warm_up` frames run before the measured ones.
inline void bench_run_frames(benchmark::State& state, const std::vector<uint8_t>& rom, const SnesGameInfo* info,
                             bool draw, int warm_up) {
  RtlRegisterGame(info);
  Snes* snes = SnesInit(rom.data(), rom.size());
  if (!snes) {
    state.SkipWithError("image did not load");
    return;
  }
  info->aux_reset_hook();
  std::vector<uint32_t> pixels(256 * 240);
  const uint8_t requested = PpuSetPixelsRequested(draw ? 1 : 0);
  auto frame = [&] {
    if (draw) PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 0);
    RtlRunFrame(0);
    if (draw) info->draw_ppu_frame();
  };
  for (int i = 0; i < warm_up; ++i) frame();
  const uint64_t insns = interp816_domain_insns(0);
  const uint64_t allocations = g_bench_allocations;
  uint64_t frames = 0;
  for (auto _ : state) {
    frame();
    ++frames;
  }
  PpuSetPixelsRequested(requested);
  state.SetItemsProcessed(int64_t(frames));
  state.counters["insns_per_frame"] = frames ? double(interp816_domain_insns(0) - insns) / double(frames) : 0;
  state.counters["allocations_per_frame"] = frames ? double(g_bench_allocations - allocations) / double(frames) : 0;
  g_sram = nullptr;
  g_sram_size = 0;
  snes_free(snes);
  g_snes = nullptr;
  RtlRegisterGame(nullptr);
}
