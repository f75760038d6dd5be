// Whole frames of a machine playing music: the small sound driver of the test
// support (timer 0 at 500 Hz, four voices of looped BRR samples stepped through
// a note table, echo on) runs on the SPC700 while the S-CPU spins in place
// (cpu:0), keeps busy with its own work (cpu:1), or also sends a command
// after each round of work and spins on $2140 until the driver echoes it
// (cpu:2), as games do. items/s is frames per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/apu/spc.h"
#include "audio/dsp/dsp.h"
#include "runtime/cpu/interp816.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/saves.h"
#include "support/rom_builder.h"
#include "support/spc_upload.h"

namespace {

// What the S-CPU does.
enum Cpu { kIdle = 0, kBusy = 1, kBusyHandshake = 2 };

std::vector<uint8_t> cpu_image(int cpu) {
  using enum Am;
  Asm code(0x008000);
  code.sei().clc().xce().rep(0x30).ldx(Imm, 0x1FFF).txs();
  if (cpu == kIdle) code.label("spin").bra("spin");
  code.label("frame").ldy(Imm, 0x0200);
  code.label("work")
      .lda(Abs, 0x0010)
      .clc()
      .adc(Imm, 0x0003)
      .sta(Abs, 0x0010)
      .and_(Imm, 0x0FFE)
      .tax()
      .lda(AbsX, 0x0400)
      .eor(Imm, 0x1234)
      .sta(LongX, 0x7E2000)
      .dey()
      .bne("work");
  if (cpu == kBusyHandshake) {
    code.sep(0x20).inc(Dp, 0x00).lda(Dp, 0x00).sta(Abs, 0x2140);
    code.label("ack").cmp(Abs, 0x2140).bne("ack").rep(0x20);
  }
  code.bra("frame");
  return RomBuilder().title("MUSIC").reset(0x8000).code(code).build();
}

void run_music_frames(benchmark::State& state, const SnesGameInfo* info) {
  const std::vector<uint8_t> rom = cpu_image(int(state.range(0)));
  RtlRegisterGame(info);
  Snes* snes = SnesInit(rom.data(), rom.size());
  if (!snes) {
    state.SkipWithError("image did not load");
    return;
  }
  info->aux_reset_hook();
  Apu* apu = snes->apu;
  const std::vector<uint8_t> driver = spc_music_driver_image();
  memcpy(apu->ram + 0x0200, driver.data(), driver.size());
  apu->spc->pc = 0x0200;
  for (int f = 0; f < 30; ++f) RtlRunFrame(0);  // the voices start
  int16_t pcm[2 * 2048];
  while (dsp_getSamples(apu->dsp, pcm, 2048) > 0) {
  }
  const uint64_t spc = spc_interpreted_instructions();
  const uint64_t insns = interp816_domain_insns(0);
  uint64_t frames = 0, loud = 0;
  for (auto _ : state) {
    RtlRunFrame(0);
    uint32_t n;
    while ((n = dsp_getSamples(apu->dsp, pcm, 2048)) > 0)
      for (uint32_t i = 0; i < n; ++i) loud += pcm[2 * i] != 0;
    ++frames;
  }
  state.SetItemsProcessed(int64_t(frames));
  if (frames) {
    const double spc_per_frame = double(spc_interpreted_instructions() - spc) / double(frames);
    state.counters["spc_insns_per_frame"] = spc_per_frame;
    state.counters["insns_per_frame"] = double(interp816_domain_insns(0) - insns) / double(frames);
    state.counters["loud_samples_per_frame"] = double(loud) / double(frames);
  }
  g_sram = nullptr;
  g_sram_size = 0;
  snes_free(snes);
  g_snes = nullptr;
  RtlRegisterGame(nullptr);
}

void BM_BeamMusicFrames(benchmark::State& state) {
  run_music_frames(state, snes_beam_frame_driver_game_info("music", "save"));
}
BENCHMARK(BM_BeamMusicFrames)->ArgName("cpu")->Arg(kIdle)->Arg(kBusy)->Arg(kBusyHandshake)->Unit(benchmark::kMicrosecond);

void BM_GenericMusicFrames(benchmark::State& state) {
  run_music_frames(state, snes_generic_frame_driver_game_info("music"));
}
BENCHMARK(BM_GenericMusicFrames)->ArgName("cpu")->Arg(kIdle)->Arg(kBusy)->Arg(kBusyHandshake)->Unit(benchmark::kMicrosecond);

}  // namespace
