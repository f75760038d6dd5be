// A game descriptor on a Mode 7 image with OpenGL output: its HD observer
// learns the scale achieved and the observation stream carries the HD
// renderer's statistics with each presentation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "game/game_module.h"
#include "host/desktop_main.h"
#include "host/loop/main_loop.h"
#include "host/render/gl/hd_gpu.h"
#include "support/mode7_image.h"

namespace {

// Filled by the observers during the run and printed by report() at shutdown. All of it happens in
// the death test's child process, so the text on stderr is the way back to the test.
struct {
  int stats_seen = 0;
  uint32_t requested = 0, achieved = 0;
} g_hd;

void observe(const SnesHostObservation* o) {
  // Counts only presentations whose statistics include at least one draw, so an idle HD renderer
  // does not pass.
  if (o->kind == 1 && o->detail == kStageUploadPresent && o->hd_stats &&
      static_cast<const SnesHdGpuStats*>(o->hd_stats)->draws > 0)
    ++g_hd.stats_seen;
}

void hd_observer(uint32_t requested, uint32_t achieved) {
  g_hd.requested = requested;
  g_hd.achieved = achieved;
}

void report() {
  // The count is reduced to 0 or 1 because the test asks whether statistics arrived, not how
  // often.
  fprintf(stderr, "hd: stats=%d requested=%u achieved=%u\n", g_hd.stats_seen > 0 ? 1 : 0, g_hd.requested,
          g_hd.achieved);
  fflush(stderr);
}

int run_mode7() {
  const std::string dir = testing::TempDir() + "hd_observe_" + std::to_string(getpid());
  // 99 differs from the expected exit code 0, so a failed setup cannot pass for a good run.
  if (system(("mkdir -p '" + dir + "'").c_str()) != 0 || chdir(dir.c_str()) != 0) return 99;
  std::ofstream("config.ini") << "[Graphics]\nOutputMethod = OpenGL\nMode7Scale = 4\nLinearFiltering = 1\n";
  const std::vector<uint8_t> image = mode7_plane_image();
  std::ofstream("mode7.sfc", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("VARLUNE_RUN_FRAMES", "6", 1);
  // A copy of the game's descriptor, so the hooks added below do not touch the shared one.
  SnesGameHost game = kGameHost;
  game.observe = observe;
  // The descriptor holds this hook as a plain void pointer, so the compiler does not check that
  // the signature matches.
  game.gl_hd_observer = reinterpret_cast<void*>(hd_observer);
  game.shutdown = report;
  game.game_id = nullptr;  // without mods, whose commit would refuse the image
  // Writable arrays, because argv takes char* and string literals are const.
  char name[] = "gorvash", config[] = "--config", config_path[] = "config.ini", rom[] = "mode7.sfc";
  char* argv[] = {name, config, config_path, rom, nullptr};
  return varlune_desktop_main(&game, 4, argv);
}

TEST(GlHdObserve, TheDescriptorHearsTheAchievedScaleAndTheStatistics) {
  // This style runs the test program afresh for the child instead of continuing from a bare fork,
  // which is unreliable once threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(run_mode7()), testing::ExitedWithCode(0), "hd: stats=1 requested=4 achieved=4\n");
}

}  // namespace
