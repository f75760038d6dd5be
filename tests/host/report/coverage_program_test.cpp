// A game that asks for a coverage bundle: start-up opens it once the machine
// exists, a bundle that cannot be made is fatal, shutdown completes it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "game/game_module.h"
#include "host/desktop_main.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/rtl.h"
#include "support/rom_builder.h"

namespace {

SnesGameInfo s_info;

const SnesGameInfo* info_with_prefix() { return &s_info; }
int wants_bundle() { return 1; }

// Plays two frames of an idle image in a fresh folder with `prefix` as the
// game's save prefix; `taken` first makes every bundle name of the next
// seconds exist already.
int run_with_prefix(const char* prefix, bool taken = false) {
  const std::string dir = testing::TempDir() + "coverage_" + std::to_string(getpid());
  if (system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()) != 0 || chdir(dir.c_str()) != 0) return 99;
  std::ofstream("config.ini") << "[General]\n";
  Asm code(0x008000);
  code.label("idle").wai().bra("idle");
  const std::vector<uint8_t> image = RomBuilder().title("IDLE").reset(0x8000).code(code).build();
  std::ofstream("idle.sfc", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  if (taken) {
    mkdir("coverage_bundles", 0777);
    for (time_t t = time(nullptr), end = t + 5; t < end; ++t) {
      struct tm local;
      localtime_r(&t, &local);
      char when[32], name[160];
      strftime(when, sizeof(when), "%Y%m%d_%H%M%S", &local);
      for (int attempt = 0; attempt < 100; ++attempt) {
        snprintf(name, sizeof(name), "coverage_bundles/%s_%s_p%d_%02d", prefix, when, int(getpid()), attempt);
        mkdir(name, 0777);
      }
    }
  }
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  setenv("VARLUNE_LOG_CONSOLE", "1", 1);
  setenv("VARLUNE_RUN_FRAMES", "2", 1);
  unsetenv("VARLUNE_COVERAGE_BUNDLE_DIR");
  s_info = *snes_generic_frame_driver_game_info(nullptr);
  s_info.name = "Gorvash";
  s_info.save_prefix = prefix;
  SnesGameHost game = kGameHost;
  game.game_info_override = info_with_prefix;
  game.coverage_bundle = wants_bundle;
  game.game_id = nullptr;  // without mods, whose commit would refuse the image
  char name[] = "gorvash", config[] = "--config", config_path[] = "config.ini", rom[] = "idle.sfc";
  char* argv[] = {name, config, config_path, rom, nullptr};
  const int code_returned = varlune_desktop_main(&game, 4, argv);
  // What the bundle left, for the test to match.
  fprintf(stderr, "summary: ");
  fflush(stderr);
  system("cat coverage_bundles/*/coverage_proof_summary.json >&2");
  return code_returned;
}

TEST(CoverageProgram, ABundleIsOpenedForTheRunAndCompletedAtTheEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit(run_with_prefix("cov")), testing::ExitedWithCode(0),
              "\\[coverage\\] normal-play bundle: coverage_bundles/cov_[0-9]{8}_[0-9]{6}_p[0-9]+_00\n(.|\n)*"
              "summary: \\{\"schema\":\"SNES coverage proof bundle v1\",\"proof_level\":\"coverage_bundle_v1\","
              "\"frames\":2,\"saves_copied\":0,\"manifest\":\"tier2_Gorvash.json\",\"journal\":\"tier2_Gorvash.jsonl\"\\}");
}

TEST(CoverageProgram, ABundleThatCannotBeMadeIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* prefix : {"a b", "a.b", ""})
    EXPECT_EXIT(exit(run_with_prefix(prefix)), testing::ExitedWithCode(1),
                "Error: Unable to create the coverage capture folder\n")
        << prefix;
  EXPECT_EXIT(exit(run_with_prefix("full", true)), testing::ExitedWithCode(1),
              "Error: Unable to create the coverage capture folder\n");
}

}  // namespace
