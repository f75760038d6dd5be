// Whole frames of a pad wait under the beam driver (LDA $4212; BIT #1; BNE;
// LDA $4218; BPL, nothing pressed, auto-read on): the poll-loop
// fast-forward on and off. items/s is frames per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "runtime/bridge/run_idle.h"
#include "runtime/frame/beam_frame_driver.h"
#include "support/rom_builder.h"
#include "bench/alloc_count.h"
#include "bench/frame_loop.h"

namespace {

std::vector<uint8_t> pad_wait_image() {
  using enum Am;
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x30).widths(true, true);
  code.lda(Imm, 0x01).sta(Abs, 0x4200);
  code.label("wait").lda(Abs, 0x4212).bit(Imm, 0x01).bne("wait").lda(Abs, 0x4218).bpl("wait").bra("wait");
  return RomBuilder().title("POLL").reset(0x8000).code(code).build();
}

void BM_BeamPollLoopFrames(benchmark::State& state) {
  run_idle_poll_ff_enable(state.range(0) != 0);
  bench_run_frames(state, pad_wait_image(), snes_beam_frame_driver_game_info("poll", "save"), false, 4);
  run_idle_poll_ff_enable(true);
}
BENCHMARK(BM_BeamPollLoopFrames)->ArgName("fast_forward")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
