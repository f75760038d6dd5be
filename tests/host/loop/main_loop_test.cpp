// The main loop run in a child process with descriptors whose hooks watch it:
// decoupled presentation, turbo and the observation stream.
#include "host/loop/main_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "game/game_module.h"
#include "host/desktop_main.h"
#include "host/input/input.h"
#include "host/render/presentation.h"
#include "support/rom_builder.h"

namespace {

struct Watch {
  int frames = 0;
  int presents = 0;
  int fractional_alphas = 0;
  bool alpha_in_range = true;
  int kinds[5] = {};
  int pacing_requests = 0;
  bool turbo = false;
  double first_frame = -1;
} g_watch;

int count_present(uint32_t*, int, const uint32_t*, int, int, double alpha) {
  ++g_watch.presents;
  if (alpha < 0 || alpha > 1) g_watch.alpha_in_range = false;
  if (alpha > 0 && alpha < 1) ++g_watch.fractional_alphas;
  return 0;  // the PPU's picture is shown as usual
}

int count_frame(const SnesHostFrameReport* report) {
  ++g_watch.frames;
  return 0;
}

void observe(const SnesHostObservation* o) {
  if (o->kind < 5) ++g_watch.kinds[o->kind];
  if (o->kind == 3 && o->note && std::string(o->note) == "pacing request" && o->extra > 0) ++g_watch.pacing_requests;
}

void hold_turbo() {
  g_turbo = g_watch.turbo;
  if (g_watch.first_frame < 0) g_watch.first_frame = MonotonicSeconds();
}

void report() {
  // At most one picture per 20 ms of the run, besides the first and the one
  // at once when turbo was first seen held.
  const double seconds = MonotonicSeconds() - g_watch.first_frame;
  const bool thinned = g_watch.presents <= int(seconds / 0.02) + 2;
  fprintf(stderr,
          "watch: frames=%d presents=%d fractional=%d in_range=%d start=%d ticks=%d end=%d pacing=%d thinned=%d\n",
          g_watch.frames, g_watch.presents, g_watch.fractional_alphas, int(g_watch.alpha_in_range),
          g_watch.kinds[0], g_watch.kinds[2] > 0, g_watch.kinds[4], g_watch.pacing_requests > 0, int(thinned));
  fflush(stderr);
}

double at_120(double) { return 120; }

int run_game(SnesGameHost game, const char* frames) {
  const std::string dir = testing::TempDir() + "loop_" + std::to_string(getpid());
  if (system(("mkdir -p '" + dir + "'").c_str()) != 0 || chdir(dir.c_str()) != 0) return 99;
  std::ofstream("config.ini") << "[General]\n";
  // A program that only waits for interrupts: the loop's own costs dominate.
  Asm code(0x008000);
  code.label("idle").wai().bra("idle");
  const std::vector<uint8_t> image = RomBuilder().title("IDLE").reset(0x8000).code(code).build();
  std::ofstream("idle.sfc", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("VARLUNE_LOG_CONSOLE", "1", 1);
  setenv("VARLUNE_RUN_FRAMES", frames, 1);
  game.draw_frame = count_present;
  game.after_frame = count_frame;
  game.observe = observe;
  game.before_frame = hold_turbo;
  game.shutdown = report;
  game.game_id = nullptr;  // without mods, whose commit would refuse the image
  char name[] = "gorvash", config[] = "--config", config_path[] = "config.ini", rom[] = "idle.sfc";
  char* argv[] = {name, config, config_path, rom, nullptr};
  return varlune_desktop_main(&game, 4, argv);
}

int run_decoupled() {
  SnesGameHost game = kGameHost;
  game.presentation_hz = at_120;
  return run_game(game, "12");
}

int run_turbo() {
  g_watch.turbo = true;
  return run_game(kGameHost, "150");
}

TEST(MainLoop, DecoupledPresentationInterpolatesBetweenFrames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 12 frames at 60 Hz presented at 120 Hz: up to two pictures a frame (a
  // busy machine misses some), with factors between 0 and 1, and the
  // observer sees the loop start, tick, wait and end.
  EXPECT_EXIT(exit(run_decoupled()), testing::ExitedWithCode(0),
              "watch: frames=12 presents=([6-9]|1[0-9]|2[0-5]) fractional=[1-9][0-9]* in_range=1 start=1 ticks=1 "
              "end=1 pacing=1 thinned=[01]\n");
}

TEST(MainLoop, TurboRunsFramesBackToBackAndThinsThePictures) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 150 frames without pacing or waits, and a picture at most every 20 ms.
  EXPECT_EXIT(exit(run_turbo()), testing::ExitedWithCode(0),
              "watch: frames=150 presents=[1-9][0-9]* fractional=0 in_range=1 start=1 ticks=1 end=1 pacing=0 "
              "thinned=1\n");
}

}  // namespace
