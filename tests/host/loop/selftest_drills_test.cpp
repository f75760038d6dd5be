// The main loop's drills behind switches, in the game's program: the volume
// step of VOLUME_DEMO and the save-state browser's OVERLAY_SELFTEST drills.
#include "host/desktop_fixture.h"

namespace {

using namespace desktop_test;

using SelftestDrills = Desktop;

TEST_F(SelftestDrills, VolumeDemoLowersTheVolumeOnceOnItsFrame) {
  // The frame may be given in hexadecimal. Frames still follow the third one, so a step repeated
  // on each of them would end below 95.
  Outcome r = run({"--no-launcher", GORVASH_DEMO_ROM}, {{"VARLUNE_VOLUME_DEMO", "0x3"}, {"VARLUNE_RUN_FRAMES", "8"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(slurp(exe_dir_ + "config.ini"), "\nVolume = 95\n")) << "one step, not one a frame";
  // The config file is kept from the first run, so 95 here means that the second run, which ends
  // at frame 8 and never reaches 20, left the volume alone.
  r = run({"--no-launcher", GORVASH_DEMO_ROM}, {{"VARLUNE_VOLUME_DEMO", "20"}, {"VARLUNE_RUN_FRAMES", "8"}});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(slurp(exe_dir_ + "config.ini"), "\nVolume = 95\n")) << "a frame never reached changes nothing";
}

TEST_F(SelftestDrills, TheBrowserDrillsSaveLoadAndClose) {
  Outcome r = run({"--no-launcher", GORVASH_DEMO_ROM},
                  {{"VARLUNE_OVERLAY_SELFTEST", "5"}, {"VARLUNE_OVERLAY_SELFTEST_SAVELOAD", "1"},
                   {"VARLUNE_RUN_FRAMES", "10"}});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string lines = "[overlay_selftest] opening save-state browser at frame 5\n"
                            "[overlay_selftest] pad X (save)...\n"
                            "[overlay_selftest] pad A (load)...\n"
                            "[overlay_selftest] after load, menu is closed\n"
                            "[overlay_selftest] pumped 30 present passes, closed: ok\n";
  std::string drill;
  // Gathers just the drill's lines, so other log output between them does not matter but their
  // order and number do. The search resumes at the newline just found; a last line without one
  // sets at to npos, which ends the loop.
  for (size_t at = 0; (at = r.err.find("[overlay_selftest] ", at)) != std::string::npos;) {
    const size_t end = r.err.find('\n', at);
    drill += r.err.substr(at, end - at + 1);
    at = end;
  }
  EXPECT_EQ(drill, lines) << r.err;
  EXPECT_TRUE(exists(exe_dir_ + "saves/save0.sav")) << "X saved the selected slot";

  // This run depends on the state the first one saved: it is loaded at frame 4, before the browser
  // opens at frame 6. The lines are checked for presence only, not for order.
  r = run({"--no-launcher", GORVASH_DEMO_ROM},
          {{"VARLUNE_OVERLAY_SELFTEST_LOADAT", "4"}, {"VARLUNE_OVERLAY_SELFTEST", "6"},
           {"VARLUNE_OVERLAY_SELFTEST_SAVEONLY", "1"}, {"VARLUNE_RUN_FRAMES", "10"}});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* line : {"[overlay_selftest] loading the state saved earlier, at frame 4\n",
                           "[overlay_selftest] load issued\n", "[overlay_selftest] opening save-state browser at frame 6\n",
                           "[overlay_selftest] pad X (save) only\n",
                           "[overlay_selftest] pumped 30 present passes, closed: ok\n"})
    EXPECT_TRUE(has(r.err, line)) << line << "\n" << r.err;
  EXPECT_FALSE(has(r.err, "FAILED")) << r.err;
}

}  // namespace
