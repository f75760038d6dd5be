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
#include "bench/frame_loop.h"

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

void run_busy_frames(benchmark::State& state, const SnesGameInfo* info, bool draw) {
  bench_run_frames(state, busy_image(), info, draw, 0);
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
