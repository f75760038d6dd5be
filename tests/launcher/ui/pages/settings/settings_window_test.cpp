// The Settings and Controller views as a new player sees them: the game's
// program and the launcher test host on a 1,600 x 1,200 X server, driven by
// a script, their screenshots read back. The DISPLAY card's rows are told
// apart by their controls at the card's right edge: a combo (with its
// arrow), a checkbox, a button, or the shader row's four controls.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/desktop_fixture.h"
#include "support/png_picture.h"

namespace {

class SettingsScreens : public desktop_test::Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    const std::string build = std::string(GORVASH_EXE_PATH).substr(0, std::string(GORVASH_EXE_PATH).rfind('/'));
    ASSERT_EQ(symlink((build + "/assets").c_str(), (exe_dir_ + "assets").c_str()), 0);
  }
  desktop_test::Outcome run_script(const std::string& script, const std::vector<std::string>& args = {}) {
    return run_on_x(args,
                    {{"SDL_VIDEODRIVER", kUnset},
                     {"VARLUNE_RUN_FRAMES", kUnset},
                     {"KVQ_SCRIPT", script},
                     {"PATH", "/usr/bin:/bin"},
                     {"ASAN_OPTIONS", "detect_leaks=0"},
                     {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                    "-screen 0 1600x1200x24");
  }
  static int sum(uint32_t c) { return int(c >> 16 & 255) + int(c >> 8 & 255) + int(c & 255); }
  // A control's fill against the card's own colour at its left padding, in
  // the same row (scanlines darken every third row over everything).
  static bool control(const Picture& p, int x, int y) {
    const int d = sum(p.at(x, y)) - sum(p.at(36, y));
    return d > 8 || d < -8;
  }

  // The DISPLAY card's rows top to bottom: 'C' combo, 'K' checkbox, 'B'
  // button, 'S' the shader row.
  static std::string rows(const Picture& p, std::string* detail) {
    std::string out;
    for (int y = 200; y < 765; ++y) {
      if (!control(p, 505, y)) continue;
      int y1 = y;
      while (y1 + 1 < 765 && control(p, 505, y1 + 1)) ++y1;
      if (y1 - y >= 20) {
        const int mid = (y + y1) / 2;
        int left = 505;
        while (left > 40 && (control(p, left - 1, mid) || control(p, left - 1, mid - 4))) --left;
        bool arrow = false;
        for (int yy = y + 4; yy <= y1 - 4 && !arrow; ++yy)
          for (int x = 486; x <= 500 && !arrow; ++x) arrow = sum(p.at(x, yy)) > 600;
        const char kind = left > 440 && left < 470 ? 'S' : left >= 470 ? 'K' : arrow ? 'C' : 'B';
        out += kind;
        *detail += std::to_string(y) + "-" + std::to_string(y1) + " left " + std::to_string(left) + " " + kind + "\n";
      }
      y = y1;
    }
    return out;
  }
  // The runs of rows in column x that show a card's border.
  static int cards(const Picture& p, int x, int y0, int y1) {
    int n = 0;
    bool in = false;
    for (int y = y0; y < y1; ++y) {
      const bool border = sum(p.at(x, y)) * 10 > sum(p.at(x - 4, y)) * 18;
      if (border && !in) ++n;
      in = border;
    }
    return n;
  }
  std::string shot(const char* name) { return root_ + name; }
};

TEST_F(SettingsScreens, TriedAsANewUserTheDisplayRowsAndAKeyBoundByPressingIt) {
  const desktop_test::Outcome r = run_script("view:settings;wait:5;shot:" + shot("s.png") +
                                             ";view:controller;capbtn:4;key:z;wait:2;shot:" + shot("c.png") + ";quit");
  EXPECT_EQ(r.code, 0) << r.err;
  const Picture s = read_png(shot("s.png"));
  ASSERT_EQ(s.width, 1100) << r.err;
  std::string detail;
  // Window scale, Integer scaling, Renderer, Fullscreen, Linear filtering,
  // Frame blending, VSync, Run-ahead; no aspect, shader or rewind rows.
  EXPECT_EQ(rows(s, &detail), "CKCCKKCC") << detail;
  EXPECT_EQ(cards(s, 551, 150, 400), 1) << "the audio card beside the display card";
  EXPECT_EQ(cards(s, 24, 150, 765), 2) << "the hotkeys card below";

  const Picture c = read_png(shot("c.png"));
  ASSERT_EQ(c.width, 1100);
  EXPECT_EQ(cards(c, 24, 150, 765), 2) << "the source card, then the bindings grid";
  const std::string binds = desktop_test::slurp(exe_dir_ + "keybinds.ini");
  const size_t player1 = binds.find("[player1]");
  ASSERT_NE(player1, std::string::npos) << binds;
  EXPECT_EQ(binds.substr(binds.find("\na ", player1) + 1, 11), "a       = Z") << binds;
}

TEST_F(SettingsScreens, OfferedAspectShaderAndRewindTakeTheirPlaces) {
  unlink(exe_.c_str());
  place_program(GORVASH_LAUNCHER_TESTHOST_PATH);
  const desktop_test::Outcome r =
      run_script("view:settings;wait:5;shot:" + shot("s.png") + ";quit", {"--offers", "aspect,shader,rewind"});
  EXPECT_EQ(r.code, 0) << r.err;
  const Picture s = read_png(shot("s.png"));
  ASSERT_EQ(s.width, 1100) << r.err;
  std::string detail;
  // ... Fullscreen, Aspect ratio, Linear filtering, Frame blending, Shader,
  // VSync, Rewind, Rewind buffer, Rewind interval, Run-ahead.
  EXPECT_EQ(rows(s, &detail), "CKCCBKKSCKBBC") << detail;
}

TEST_F(SettingsScreens, RunAheadOfTwoFramesIsKeptInConfigIni) {
  unlink(exe_.c_str());
  place_program(GORVASH_LAUNCHER_TESTHOST_PATH);
  // The Run-ahead combo, then its third entry.
  const desktop_test::Outcome r = run_script("view:settings;wait:5;click:435,526;wait:5;click:402,628;wait:3;quit");
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string config = desktop_test::slurp(cwd_ + "config.ini");
  const size_t general = config.find("[General]");
  ASSERT_NE(general, std::string::npos) << config;
  const size_t key = config.find("RunAhead = ", general);
  ASSERT_NE(key, std::string::npos) << config;
  EXPECT_EQ(config.substr(key, 12), "RunAhead = 2");
}

}  // namespace
