// The game's program as a player starts it: frames on beam timing that match
// the headless runner's, 4:3 on a fresh installation, and widescreen from
// the configuration file with the game's own keys kept.
#include <string>
#include <vector>

#include "host/desktop_fixture.h"
#include "tools/romrun_child.h"

namespace {

using namespace desktop_test;

using GameProgram = Desktop;

// The work-RAM CRC of each line of a trace, from the column after the first comma.
std::vector<std::string> crcs(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Only the eight characters after the comma are kept, so a line "12,0a1b2c3d,..." gives
    // "0a1b2c3d" and differences in the other columns do not count.
    const size_t comma = line.find(',');
    // Drops the header and lines without a comma, so the result has one entry per frame line.
    if (comma == std::string::npos || line.starts_with("frame,")) continue;
    out.push_back(line.substr(comma + 1, 8));
  }
  return out;
}

TEST_F(GameProgram, FramesMatchTheHeadlessRunnersFrameForFrame) {
  const std::string trace = root_ + "state.csv";
  Outcome game = run({GORVASH_DEMO_ROM}, {{"VARLUNE_RUN_FRAMES", "120"}, {"VARLUNE_STATE_TRACE", trace}});
  ASSERT_EQ(game.code, 0) << game.err;
  const romrun_child::Outcome headless = romrun_child::run_program(
      GORVASH_ROMRUN_PATH, {"--frames", "120", "--trace-out", root_ + "romrun", GORVASH_DEMO_ROM});
  ASSERT_EQ(headless.code, 0) << headless.err;
  const std::vector<std::string> played = crcs(slurp(trace)), expected = crcs(slurp(root_ + "romrun-001.csv"));
  // Without this count, two empty traces would compare equal and the test would pass on nothing.
  ASSERT_EQ(expected.size(), 120u);
  EXPECT_EQ(played, expected);
}

TEST_F(GameProgram, AFreshInstallationPlaysInFourByThree) {
  Outcome r = run({"--exit-at-frame", "30", GORVASH_DEMO_ROM});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(has(r.err, "[gorv-ws]")) << r.err;
  // Read after the run, because the program itself puts the file beside its executable on a first
  // start.
  const std::string config = slurp(exe_dir_ + "config.ini");
  EXPECT_TRUE(has(config, "Widescreen = 1")) << "the host's default text names the switch";
  EXPECT_FALSE(has(config, "[Gorvash]")) << "nothing was written back";
}

TEST_F(GameProgram, TheConfigurationTurnsWidescreenOnAndKeepsTheGamesKeys) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program starts.
  std::ofstream(exe_dir_ + "config.ini") << "[Graphics]\nWidescreen = 1\n\n[Gorvash]\nWidescreenAspect = 1\n"
                                            "WidescreenHudAnchored = 0\n";
  Outcome r = run({"--exit-at-frame", "30", GORVASH_DEMO_ROM});
  ASSERT_EQ(r.code, 0) << r.err;
  // The demo image is expected to bring up both messages, so their text has to match the program's
  // word for word.
  const std::string sprites =
      "[gorv-ws] sprite drawing code not as expected; sprites stay inside the 4:3 picture\n";
  const std::string cull =
      "[gorv-ws] off-screen test at $C100FC not as expected; widescreen despawn widening disabled\n";
  // Equal first and last positions mean the message is not repeated over the 30 frames. They are
  // also equal when it is absent (both npos), so the next check is needed as well.
  EXPECT_EQ(r.err.find(sprites), r.err.rfind(sprites)) << r.err;
  EXPECT_NE(r.err.find(sprites), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(cull), r.err.rfind(cull)) << r.err;
  EXPECT_NE(r.err.find(cull), std::string::npos) << r.err;
  EXPECT_FALSE(has(r.err, "could not hook the spawner")) << r.err;
  // Read again after exit, so that a rewrite by the program that lost or reset the keys would
  // show.
  const std::string config = slurp(exe_dir_ + "config.ini");
  EXPECT_TRUE(has(config, "WidescreenAspect = 1")) << config;
  EXPECT_TRUE(has(config, "WidescreenHudAnchored = 0")) << config;
}

}  // namespace
