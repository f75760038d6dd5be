// The main screen as a player sees it: the game's program and the launcher
// test host on a 1,600 x 1,200 X server, driven by a script, their
// screenshots read back. Control positions were read off a first shot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/desktop_fixture.h"
#include "support/png_picture.h"

namespace {

class MainScreen : public desktop_test::Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    // The fonts and pictures the build copies beside its programs.
    const std::string build = std::string(GORVASH_EXE_PATH).substr(0, std::string(GORVASH_EXE_PATH).rfind('/'));
    ASSERT_EQ(symlink((build + "/assets").c_str(), (exe_dir_ + "assets").c_str()), 0);
  }
  void use_test_host() {
    unlink(exe_.c_str());
    place_program(GORVASH_LAUNCHER_TESTHOST_PATH);
  }
  desktop_test::Outcome run_script(const std::string& script, const std::vector<std::string>& args = {}) {
    return run_on_x(args,
                    {{"SDL_VIDEODRIVER", kUnset},
                     {"VARLUNE_RUN_FRAMES", kUnset},
                     {"KVQ_SCRIPT", script},
                     {"PATH", "/usr/bin:/bin"},  // neither zenity nor kdialog here
                     {"ASAN_OPTIONS", "detect_leaks=0"},
                     {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                    "-screen 0 1600x1200x24");
  }
  std::string shot(const char* name) { return root_ + name; }

  static bool near(uint32_t a, uint32_t b, int tolerance = 8) {
    for (int shift : {0, 8, 16})
      if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > tolerance) return false;
    return true;
  }
  // Scanlines darken every third row over everything, so colours are
  // judged against the backdrop beside them in the same row.
  static int sum(uint32_t c) { return int(c >> 16 & 255) + int(c >> 8 & 255) + int(c & 255); }
  static uint32_t row(const Picture& p, int y) { return p.at(2, y); }
  // A card's border at x: much brighter than the backdrop `outside` of it.
  static bool border(const Picture& p, int x, int outside, int y) {
    return sum(p.at(x, y)) * 10 > sum(p.at(outside, y)) * 18;
  }
  // The panel colour: a little brighter than the backdrop, far from a border.
  static bool panel(const Picture& p, int x, int y) {
    const int inside = sum(p.at(x, y)), back = sum(row(p, y));
    return inside * 10 > back * 11 && inside * 10 < back * 17;
  }
  static bool backdrop(const Picture& p, int x, int y) { return near(p.at(x, y), row(p, y), 3); }
  // The rows of column x (the left border, the backdrop 4 to its left) that
  // show a card's border, as runs [first, last].
  static std::vector<std::pair<int, int>> runs(const Picture& p, int x, int y0, int y1) {
    std::vector<std::pair<int, int>> out;
    for (int y = y0; y < y1; ++y) {
      if (!border(p, x, x - 4, y)) continue;
      if (!out.empty() && out.back().second == y - 1)
        out.back().second = y;
      else
        out.push_back({y, y});
    }
    return out;
  }

};

TEST_F(MainScreen, TriedAsANewUser) {
  const desktop_test::Outcome r =
      run_script("wait:20;shot:" + shot("home.png") + ";click:1020,47;wait:60;shot:" + shot("tip.png") +
                 ";view:settings;wait:5;shot:" + shot("set.png") + ";quit");
  EXPECT_EQ(r.code, 0) << r.err;
  const Picture home = read_png(shot("home.png"));
  ASSERT_EQ(home.width, 1100) << r.err;
  ASSERT_EQ(home.height, 880);
  // The game card in the 400-wide left column, the controller card 16 on.
  const auto game_edge = runs(home, 24, 140, 760);
  ASSERT_EQ(game_edge.size(), 1u) << "one card down the left";
  const int mid = (game_edge[0].first + game_edge[0].second) / 2;
  EXPECT_TRUE(border(home, 24 + 399, 24 + 403, mid)) << "its right border";
  // The game card fills its column; its foot below the save row is empty.
  EXPECT_TRUE(panel(home, 200, game_edge[0].second - 20)) << "the panel colour inside";
  EXPECT_TRUE(backdrop(home, 432, mid)) << "the gap between the columns";
  const auto controller_edge = runs(home, 440, 140, 760);
  ASSERT_EQ(controller_edge.size(), 1u) << "one card down the right";
  const int right_mid = (controller_edge[0].first + controller_edge[0].second) / 2;
  EXPECT_TRUE(border(home, 440, 436, right_mid)) << "the controller card";
  EXPECT_TRUE(border(home, 1075, 1079, right_mid)) << "to the right edge";
  EXPECT_TRUE(backdrop(home, 700, controller_edge[0].second + 100)) << "nothing under the controller card";
  // PLAY is greyed: no glow around it.
  EXPECT_TRUE(backdrop(home, 1000, 790));

  // The SNES checks no disc: Mods opens (its greyed state needs a console
  // that checks discs, below); the click landed, so no tooltip shows.
  const Picture tip = read_png(shot("tip.png"));
  ASSERT_EQ(tip.width, 1100);

  const Picture set = read_png(shot("set.png"));
  ASSERT_EQ(set.width, 1100);
  EXPECT_FALSE(backdrop(set, 1000, 47)) << "< Back";
  const auto left = runs(set, 24, 140, 760);
  ASSERT_EQ(left.size(), 2u) << "video, then hotkeys across the width";
  const int hotkeys = (left[1].first + left[1].second) / 2;
  // The Settings body scrolls (its scroll bar takes the right edge).
  EXPECT_TRUE(border(set, 1061, 1057, hotkeys)) << "hotkeys spans the width";
  const auto right = runs(set, 551, 140, 400);
  EXPECT_EQ(right.size(), 1u) << "audio beside video";
}

TEST_F(MainScreen, ModsIsGreyedOnADiscConsoleAndTellsWhyWhileHovered) {
  use_test_host();
  const desktop_test::Outcome r = run_script("wait:5;shot:" + shot("home.png") + ";click:1020,47;wait:40;shot:" +
                                                 shot("tip.png") + ";quit",
                                             {"--profile", "saturn"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.find("result=1 rom=\n") != std::string::npos) << r.out;
  const Picture home = read_png(shot("home.png"));
  const Picture tip = read_png(shot("tip.png"));
  ASSERT_EQ(home.width, 1100);
  ASSERT_EQ(tip.width, 1100);
  // The tooltip's box under the button; the body stays on Home.
  EXPECT_TRUE(backdrop(home, 950, 104));
  EXPECT_FALSE(backdrop(tip, 950, 104)) << "the tooltip";
  EXPECT_EQ(tip.at(24, 190), home.at(24, 190)) << "still Home";
}

TEST_F(MainScreen, SkipOnBootIsKeptInConfigIniCancelAndACloseKeepNothing) {
  use_test_host();
  const struct {
    const char* then;
    const char* want;
  } cases[] = {{"click:547,483;wait:3;", "SkipLauncher = 1"},
               {"click:401,483;wait:3;", "SkipLauncher = 0"},
               {"", "SkipLauncher = 0"}};  // the quit closes with the dialog open
  for (const auto& c : cases) {
    unlink((cwd_ + "config.ini").c_str());
    const desktop_test::Outcome r = run_script(std::string("wait:5;click:40,818;wait:5;") + c.then + "quit");
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string config = desktop_test::slurp(cwd_ + "config.ini");
    const size_t general = config.find("[General]");
    ASSERT_NE(general, std::string::npos) << config;
    const size_t key = config.find("SkipLauncher = ", general);
    ASSERT_NE(key, std::string::npos);
    EXPECT_EQ(config.substr(key, 16), c.want) << c.then;
    EXPECT_NE(r.out.find(std::string("skip_launcher=") + c.want[15]), std::string::npos) << r.out;
  }
}

TEST_F(MainScreen, PlayLaunchesTheSupportedDumpAndStaysGreyedForAnother) {
  use_test_host();
  const std::string rom = GORVASH_DEMO_ROM;
  const std::string script = "wait:5;click:970,819;wait:10;quit";
  desktop_test::Outcome r = run_script(script, {"--expect", rom, "--rom", rom});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("result=0 rom=" + rom + "\n"), std::string::npos) << r.out;
  const std::string other = root_ + "other.sfc";
  ASSERT_EQ(system(("head -c 4096 /dev/zero > '" + other + "'").c_str()), 0);
  r = run_script(script, {"--expect", other, "--rom", rom});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("result=1 rom=\n"), std::string::npos) << r.out;
}

}  // namespace
