// Whole frames through each frame driver on a cartridge whose code keeps the
// S-CPU busy all frame (no idle loop to skip): items/s is frames per second,
// with the interpreter, bus callbacks, beam and APU all in play. The beam
// driver slices the frame at every refresh and models interrupt latency;
// the generic one runs the frame in one piece.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_targets.h"
#include "runtime/cpu/interp816.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/saves.h"
#include "support/rom_builder.h"
#include "bench/alloc_count.h"

namespace {

std::vector<uint8_t> busy_image() {
  using enum Am;
  Asm code(0x008000);
  code.sei().clc().xce().rep(0x30).ldx(Imm, 0x1FFF).txs();
  code.label("outer").ldx(Imm, 0x0100);
  code.label("inner")
      .lda(Abs, 0x0010)
      .clc()
      .adc(Imm, 0x0003)
      .sta(Abs, 0x0010)
      .sta(LongX, 0x7E2000)
      .dex()
      .bne("inner")
      .bra("outer");
  return RomBuilder().title("BUSY").reset(0x8000).code(code).build();
}

// `draw`: each frame is also drawn into a bound frame buffer, as the host
// does (the generic driver does its HDMA and line work in the draw, the beam
// driver while the frame runs).
void run_busy_frames(benchmark::State& state, const SnesGameInfo* info, bool draw) {
  const std::vector<uint8_t> rom = busy_image();
  RtlRegisterGame(info);
  Snes* snes = SnesInit(rom.data(), rom.size());
  if (!snes) {
    state.SkipWithError("image did not load");
    return;
  }
  info->aux_reset_hook();
  const uint64_t insns = interp816_domain_insns(0);
  uint64_t frames = 0;
  std::vector<uint32_t> pixels(256 * 240);
  const uint8_t requested = PpuSetPixelsRequested(draw ? 1 : 0);
  const uint64_t allocations = g_bench_allocations;
  for (auto _ : state) {
    if (draw) PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 0);
    RtlRunFrame(0);
    if (draw) info->draw_ppu_frame();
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

void BM_GenericFrameBusy(benchmark::State& state) {
  run_busy_frames(state, snes_generic_frame_driver_game_info("busy"), state.range(0) != 0);
}
BENCHMARK(BM_GenericFrameBusy)->ArgName("drawn")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BeamFrameBusy(benchmark::State& state) {
  run_busy_frames(state, snes_beam_frame_driver_game_info("busy", "save"), state.range(0) != 0);
}
BENCHMARK(BM_BeamFrameBusy)->ArgName("drawn")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
