// The replay session's cost on the game thread while recording, with the
// replay demo's four parts (work RAM, CGRAM, OAM, VRAM: 197 KiB a frame):
//   BM_ReplayExecution: SnesReplaySessionBegin and SnesReplaySessionEnd of an
//     execution that needs no checkpoint (target: under 50 us).
//   BM_ReplayExecutionWithCheckpoint: the same after a state load, so the
//     machine is serialised and queued (target: under 2 ms).
// The writer thread gets a pause after each execution, as a 60 Hz game gives
// it; the pauses are not timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "overlays/replay.h"
#include "platform/clock.h"
#include "ppu/ppu.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/saves.h"
#include "support/rom_builder.h"

namespace {

void demo_parts(SnesReplayPart parts[4]) {
  parts[0] = {g_ram, 0x20000};
  parts[1] = {g_ppu->cgram, sizeof g_ppu->cgram};
  parts[2] = {g_ppu->oam, sizeof g_ppu->oam + sizeof g_ppu->oam_high};
  parts[3] = {g_ppu->vram, sizeof g_ppu->vram};
}

const SnesReplaySessionInfo kInfo = {
    .short_name = "bench",
    .header_magic = "BENCHREPLAY",
    .header_version = 1,
    .checkpoint_parts = demo_parts,
};

// One folder for the process: a session keeps the folder it found first.
struct Folder {
  Folder() {
    char pattern[] = "/tmp/replay_bench_XXXXXX";
    if (mkdtemp(pattern)) path = pattern;
  }
  ~Folder() {
    if (!path.empty()) (void)!system(("rm -rf '" + path + "'").c_str());
  }
  std::string path;
};

// A booted machine and a recording session.
struct Recording {
  Recording() {
    static Folder folder;
    if (folder.path.empty()) return;
    setenv("VARLUNE_REPLAY_DIR", folder.path.c_str(), 1);
    setenv("VARLUNE_REPLAY_RECORD", "1", 1);
    RtlRegisterGame(snes_beam_frame_driver_game_info("bench", "save"));
    const std::vector<uint8_t> rom = RomBuilder().title("REPLAY").build();
    snes = SnesInit(rom.data(), rom.size());
    SnesReplaySessionRegister(&kInfo);
  }
  ~Recording() {
    SnesReplaySessionShutdown();
    SnesReplaySessionRegister(nullptr);
    if (snes) {
      g_sram = nullptr;
      g_sram_size = 0;
      snes_free(snes);
    }
    RtlRegisterGame(nullptr);
  }
  Snes* snes = nullptr;
};

void run(benchmark::State& state, bool checkpoint, uint32_t pause_ms) {
  Recording recording;
  if (!recording.snes) {
    state.SkipWithError("no machine");
    return;
  }
  uint32_t word = 0;
  for (auto _ : state) {
    if (checkpoint) SnesReplaySessionStateLoaded();
    SnesReplaySessionBegin(&word);
    ++snes_frame_counter;
    SnesReplaySessionEnd();
    state.PauseTiming();
    platform_sleep_ms(pause_ms);
    state.ResumeTiming();
  }
  if (SnesReplaySessionFailed()) state.SkipWithError("recording failed");
}

void BM_ReplayExecution(benchmark::State& state) { run(state, false, 1); }
void BM_ReplayExecutionWithCheckpoint(benchmark::State& state) { run(state, true, 25); }

BENCHMARK(BM_ReplayExecution)->Iterations(1200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplayExecutionWithCheckpoint)->Iterations(120)->Unit(benchmark::kMicrosecond);

}  // namespace
