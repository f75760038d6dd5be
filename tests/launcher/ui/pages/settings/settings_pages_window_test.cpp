// The PlayStation Settings tabs and the host shortcut editor as a player
// sees them: the launcher test host on a 1,600 x 1,200 X server, driven by a
// script, its screenshots read back. Positions were read off a first shot.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "host/desktop_fixture.h"
#include "support/png_picture.h"

namespace {

class SettingsPagesOnScreen : public desktop_test::Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    const std::string build = std::string(GORVASH_EXE_PATH).substr(0, std::string(GORVASH_EXE_PATH).rfind('/'));
    ASSERT_EQ(symlink((build + "/assets").c_str(), (exe_dir_ + "assets").c_str()), 0);
    unlink(exe_.c_str());
    place_program(GORVASH_LAUNCHER_TESTHOST_PATH);
  }
  desktop_test::Outcome run_script(const std::string& script, const std::vector<std::string>& args) {
    return run_on_x(args,
                    {{"SDL_VIDEODRIVER", kUnset},
                     {"VARLUNE_RUN_FRAMES", kUnset},
                     {"KVQ_SCRIPT", script},
                     {"PATH", "/usr/bin:/bin"},
                     {"ASAN_OPTIONS", "detect_leaks=0"},
                     {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                    "-screen 0 1600x1200x24");
  }
  std::string shot(const char* name) { return root_ + name; }
  static int sum(uint32_t c) { return int(c >> 16 & 255) + int(c >> 8 & 255) + int(c & 255); }
  static int blue(uint32_t c) { return int(c & 255); }
};

// The tab bar's tabs, 8 pixels under their top edge, clear of their labels.
constexpr int kTabY = 164;
constexpr int kGeneralX = 30, kDisplayX = 120;

TEST_F(SettingsPagesOnScreen, PlayStationTabsOpenOnGeneralAndTheClickedTabIsDrawnSelected) {
  const desktop_test::Outcome r = run_script(
      "view:settings;wait:5;shot:" + shot("g.png") + ";click:153,174;wait:5;shot:" + shot("d.png") + ";quit",
      {"--profile", "psx", "--mods", "fake"});
  EXPECT_EQ(r.code, 0) << r.err;
  const Picture g = read_png(shot("g.png"));
  const Picture d = read_png(shot("d.png"));
  ASSERT_EQ(g.width, 1100) << r.err;
  ASSERT_EQ(d.width, 1100);
  // The selected tab is the brighter, bluer one.
  EXPECT_GT(sum(g.at(kGeneralX, kTabY)), sum(g.at(kDisplayX, kTabY)) + 30) << "General first";
  EXPECT_GT(blue(g.at(kGeneralX, kTabY)), blue(g.at(kDisplayX, kTabY)));
  EXPECT_GT(sum(d.at(kDisplayX, kTabY)), sum(d.at(kGeneralX, kTabY)) + 30) << "Display after the click";
  EXPECT_GT(blue(d.at(kDisplayX, kTabY)), blue(d.at(kGeneralX, kTabY)));
  // General: the System card on the left and the Audio and Input cards
  // stacked on the right, so the right column has two top borders.
  int right_tops = 0;
  for (int y = 195; y < 520; ++y) {
    const bool edge = sum(g.at(800, y)) > sum(g.at(800, y - 3)) + 60;
    if (edge) ++right_tops, y += 10;
  }
  EXPECT_GE(right_tops, 2) << "two cards share the second column";
}

TEST_F(SettingsPagesOnScreen, AClickedShortcutKeyCellTakesTheNextKey) {
  const desktop_test::Outcome r =
      run_script("view:assist_tools;wait:5;click:290,444;wait:3;shot:" + shot("wait.png") + ";key:a;wait:3;shot:" +
                     shot("set.png") + ";quit",
                 {"--offers", "actions"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("title_action_key1=4 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("title_action_key0=0 "), std::string::npos);
  const Picture wait = read_png(shot("wait.png"));
  const Picture set = read_png(shot("set.png"));
  ASSERT_EQ(wait.width, 1100) << r.err;
  ASSERT_EQ(set.width, 1100);
  // The listening line in the warning colour under the table while capturing.
  int warm = 0;
  for (int x = 48; x < 340; ++x) {
    const uint32_t c = wait.at(x, 560);
    if (int(c >> 16 & 255) > 180 && int(c >> 8 & 255) > 120 && int(c & 255) < 110) ++warm;
  }
  EXPECT_GT(warm, 20) << "Listening... in warn";
  for (int x = 48; x < 340; ++x) {
    const uint32_t c = set.at(x, 560);
    EXPECT_FALSE(int(c >> 16 & 255) > 180 && int(c >> 8 & 255) > 120 && int(c & 255) < 110) << x;
  }
}

// The controller view's "Save as..." as a new player meets it: the profile
// lands in the per-console folder under ~/.config and the chooser lists it.
TEST_F(SettingsPagesOnScreen, SaveAsKeepsTheProfileUnderTheConfigFolder) {
  const std::string home = root_ + "home";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  const desktop_test::Outcome r = run_on_x({},
                                           {{"SDL_VIDEODRIVER", kUnset},
                                            {"VARLUNE_RUN_FRAMES", kUnset},
                                            {"HOME", home},
                                            {"XDG_CONFIG_HOME", kUnset},
                                            {"OSTREL_UI_KEYBOARD_PROFILES_DIR", kUnset},
                                            {"KVQ_SCRIPT", "view:controller;wait:5;click:771,514;wait:3;text:Arcade;wait:3;"
                                                           "click:440,504;wait:3;shot:" +
                                                               shot("saved.png") + ";quit"},
                                            {"PATH", "/usr/bin:/bin"},
                                            {"ASAN_OPTIONS", "detect_leaks=0"},
                                            {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                                           "-screen 0 1600x1200x24");
  EXPECT_EQ(r.code, 0) << r.err;
  struct stat st {};
  EXPECT_EQ(stat((home + "/.config/ostrel-ui/keyboard-profiles/snes/Arcade.ini").c_str(), &st), 0) << r.err;
  const Picture saved = read_png(shot("saved.png"));
  ASSERT_EQ(saved.width, 1100) << r.err;
  // "Profile saved: Arcade" in the accent colour under the grid.
  int accent = 0;
  for (int x = 48; x < 190; ++x) {
    const uint32_t c = saved.at(x, 590);
    if (int(c & 255) > 180 && int(c >> 16 & 255) > 100 && int(c >> 8 & 255) < 120) ++accent;
  }
  EXPECT_GT(accent, 10) << "the saved note";
}

}  // namespace
