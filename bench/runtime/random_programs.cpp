// The random programs of the bad-input test (36 seeds, 30 frames each, run
// and draw through the generic frame driver): the host time of the slowest
// frame, which bounds how long a hostile image can hold the program.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/cpu/interp816.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/machine/snes.h"
#include "runtime/rtl.h"
#include "runtime/state/saves.h"
#include "support/random_program.h"

namespace {

// Times each frame of every image by itself and keeps the maximum beside the sum, since an average
// would hide a single slow frame. Images are built before the benchmark loop, so generating them
// is not timed. Each image registers the driver, loads, then resets the driver before its first
// frame. The worst, total and count run on across images and iterations.
void BM_RandomProgramFrames(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> images;
  for (uint32_t seed = 1; seed <= 36; ++seed) images.push_back(random_program_image(seed));
  std::vector<uint32_t> pixels(256 * 240);
  PpuSetPixelsRequested(1);
  double worst = 0, total = 0;
  uint64_t frames = 0, insns = 0;
  for (auto _ : state) {
    for (const std::vector<uint8_t>& image : images) {
      RtlRegisterGame(snes_generic_frame_driver_game_info("random"));
      if (!SnesInit(image.data(), image.size())) {
        state.SkipWithError("image did not load");
        return;
      }
      snes_generic_frame_driver_reset();
      for (int frame = 0; frame < 30; ++frame) {
        // The pitch is in bytes: 256 pixels of 4 bytes make 1024. This setup stays outside the
        // timed span.
        PpuBeginDrawing(g_ppu, pixels.data(), 256 * 4, 0);
        const uint64_t before = interp816_domain_insns(0);
        const auto start = std::chrono::steady_clock::now();
        // The argument changes every frame but repeats on each run: 0, 0x123, 0x246, up to 0xFEA
        // at frame 14, then the mask wraps 0x110D to 0x10D.
        RtlRunFrame(uint32_t(frame * 0x123) & 0xFFF);
        snes_generic_frame_driver_draw_ppu_frame();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        worst = std::max(worst, ms);
        total += ms;
        insns += interp816_domain_insns(0) - before;
        ++frames;
      }
    }
  }
  state.SetItemsProcessed(int64_t(frames));
  state.counters["worst_frame_ms"] = worst;
  state.counters["mean_frame_ms"] = frames ? total / double(frames) : 0;
  state.counters["insns_per_frame"] = frames ? double(insns) / double(frames) : 0;
  g_sram = nullptr;
  g_sram_size = 0;
  snes_free(g_snes);
}
// Three iterations give 3 * 36 * 30 = 3240 timed frames.
BENCHMARK(BM_RandomProgramFrames)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
