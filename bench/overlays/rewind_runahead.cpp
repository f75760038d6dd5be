// Rewind and run-ahead on the demo image (demo.sfc beside this program), under
// the beam frame driver as the game's program runs it.
//   BM_RewindPerFrame: the host's per-frame rewind work (thumbnail of a
//     256 x 224 frame, then the snapshot tick) at 60 snapshots every 6
//     frames; the guest frame itself is not timed. max_ms is the slowest frame
//     by the wall clock, max_cpu_ms by the thread's processor time (which a
//     busy machine's preemption does not inflate).
//   BM_RunAheadFrame/N: one shown frame with N frames of run-ahead, guest
//     frames included; realtime_x is frames per second over 60.0988.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "overlays/rewind.h"
#include "overlays/runahead.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/saves.h"

namespace {

std::vector<uint8_t> demo_image() {
  std::vector<uint8_t> bytes;
  char* exe = platform_executable_path();
  if (!exe) return bytes;
  std::string path(exe);
  free(exe);
  path = path.substr(0, path.find_last_of('/') + 1) + "demo.sfc";
  if (FILE* f = fopen(path.c_str(), "rb")) {
    uint8_t buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
  }
  return bytes;
}

struct Demo {
  Demo() {
    const std::vector<uint8_t> rom = demo_image();
    if (rom.empty()) return;
    RtlRegisterGame(snes_beam_frame_driver_game_info("bench", "save"));
    snes = SnesInit(rom.data(), rom.size());
  }
  ~Demo() {
    if (snes) {
      g_sram = nullptr;
      g_sram_size = 0;
      snes_free(snes);
    }
    RtlRegisterGame(nullptr);
  }
  Snes* snes = nullptr;
};

void BM_RewindPerFrame(benchmark::State& state) {
  Demo demo;
  if (!demo.snes) {
    state.SkipWithError("demo.sfc not found beside the benchmark");
    return;
  }
  unsetenv("VARLUNE_REWIND_DEPTH");
  unsetenv("VARLUNE_REWIND_INTERVAL");
  snes_rewind_shutdown();
  snes_rewind_set_defaults(1, 60, 6);
  snes_rewind_configure();
  std::vector<uint32_t> frame(256 * 224, 0x00336699u);
  double longest = 0, total = 0, longest_cpu = 0;
  int64_t frames = 0, longest_frame = 0, over_2ms = 0;
  for (auto _ : state) {
    RtlRunFrame(0);
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = platform_thread_cpu_seconds();
    snes_rewind_note_framebuffer(frame.data(), 256, 224);
    snes_rewind_note_frame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = platform_thread_cpu_seconds() - cpu_start;
    longest_cpu = cpu > longest_cpu ? cpu : longest_cpu;
    state.SetIterationTime(seconds);
    total += seconds;
    if (seconds > longest) {
      longest = seconds;
      longest_frame = frames;
    }
    over_2ms += seconds > 0.002;
    ++frames;
  }
  state.counters["mean_ms"] = frames ? total * 1000 / double(frames) : 0;
  state.counters["max_ms"] = longest * 1000;
  state.counters["max_cpu_ms"] = longest_cpu * 1000;
  state.counters["max_frame"] = double(longest_frame);
  state.counters["frames_over_2ms"] = double(over_2ms);
  state.counters["snapshots"] = snes_rewind_count();
  snes_rewind_shutdown();
}
BENCHMARK(BM_RewindPerFrame)->UseManualTime()->Iterations(3600)->Unit(benchmark::kMicrosecond);

void no_capture(void*, int) {}

void BM_RunAheadFrame(benchmark::State& state) {
  Demo demo;
  if (!demo.snes) {
    state.SkipWithError("demo.sfc not found beside the benchmark");
    return;
  }
  snes_runahead_set_capture(no_capture, nullptr);
  snes_runahead_set_frames(int(state.range(0)));
  for (auto _ : state)
    if (!snes_runahead_run_frame(1u << 30)) RtlRunFrame(1u << 30);
  snes_runahead_set_frames(0);
  snes_runahead_shutdown();
  state.SetItemsProcessed(state.iterations());
  state.counters["realtime_x"] =
      benchmark::Counter(double(state.iterations()) / 60.098811862, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunAheadFrame)->Arg(0)->Arg(2)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace
