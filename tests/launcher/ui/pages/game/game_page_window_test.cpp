// The game card as a new player meets it: the launcher test host and the
// game's program on a 1,600 x 1,200 X server with neither zenity nor kdialog
// on PATH, driven by a script, their screenshots read back. Control
// positions were read off a first shot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "host/desktop_fixture.h"
#include "support/png_picture.h"

namespace {

constexpr uint32_t kGood = 0x46E39B, kAccent = 0x9A5CFF, kAccentDim = 0x6E3FCF, kWarn = 0xF5B23C;

class GameCard : public desktop_test::Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    const std::string build = std::string(GORVASH_EXE_PATH).substr(0, std::string(GORVASH_EXE_PATH).rfind('/'));
    ASSERT_EQ(symlink((build + "/assets").c_str(), (exe_dir_ + "assets").c_str()), 0);
  }
  void use_test_host() {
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

  static bool near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
      if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > tolerance) return false;
    return true;
  }
  // Pixels of the colour inside the box (glyph cores are drawn in it whole).
  static int count(const Picture& p, uint32_t colour, int x0, int y0, int x1, int y1, int tolerance = 6) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += near(p.at(x, y), colour, tolerance);
    return n;
  }
  static int sum(uint32_t c) { return int(c >> 16 & 255) + int(c >> 8 & 255) + int(c & 255); }
  // PLAY lit: its body is far brighter than the backdrop at the left edge.
  static bool play_lit(const Picture& p) { return sum(p.at(1000, 805)) > 3 * sum(p.at(2, 805)) + 60; }
};

TEST_F(GameCard, TriedAsANewUserThroughTheBuiltInBrowser) {
  use_test_host();
  const std::string rom = GORVASH_DEMO_ROM;
  const desktop_test::Outcome r = run_script(
      "wait:20;shot:" + shot("a.png") + ";click:224,583;wait:5;shot:" + shot("b.png") + ";text:" + rom +
          ";click:303,725;wait:10;shot:" + shot("v.png") + ";play",
      {"--expect", rom});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("result=0 rom=" + rom + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("[dbg] Play requested through the normal button action"), std::string::npos) << r.err;
  EXPECT_EQ(desktop_test::slurp(cwd_ + "rom.cfg"), rom + "\n");
  const Picture a = read_png(shot("a.png")), b = read_png(shot("b.png")), v = read_png(shot("v.png"));
  ASSERT_EQ(a.width, 1100) << r.err;
  ASSERT_EQ(b.width, 1100);
  ASSERT_EQ(v.width, 1100);
  EXPECT_EQ(count(a, kGood, 40, 380, 410, 500), 0) << "no ROM yet: nothing in good";
  EXPECT_FALSE(play_lit(a));
  // The browser's title "Select ROM" in accent where the card was.
  EXPECT_EQ(count(a, kAccent, 205, 170, 300, 195, 24), 0);
  EXPECT_GT(count(b, kAccent, 205, 170, 300, 195, 24), 10) << "the built-in browser";
  // "ROM verified" with its check, in good, under the drawn cartridge.
  EXPECT_GT(count(v, kGood, 150, 385, 300, 410), 20);
  EXPECT_GT(count(v, kAccentDim, 190, 240, 260, 300), 100) << "the drawn cartridge's body";
  EXPECT_TRUE(play_lit(v));
}

TEST_F(GameCard, AnotherDumpIsNotRecognizedAndKeepsPlayGreyed) {
  const std::string changed = root_ + "changed.sfc";
  {
    std::string bytes = desktop_test::slurp(GORVASH_DEMO_ROM);
    ASSERT_GT(bytes.size(), 100u);
    bytes[100] = char(bytes[100] ^ 1);
    std::ofstream(changed, std::ios::binary) << bytes;
  }
  for (const std::string& image : {std::string(GORVASH_DEMO_ROM), changed}) {
    const bool supported = image != changed;
    // Over a greyed PLAY the reason shows as a tooltip above it.
    const std::string hover = supported ? "" : ";click:970,819;wait:40;shot:" + shot("t.png");
    const desktop_test::Outcome r =
        run_script("wait:20;shot:" + shot("g.png") + hover + ";quit", {"--launcher", image});
    EXPECT_EQ(r.code, 0) << r.err;
    const Picture g = read_png(shot("g.png"));
    ASSERT_EQ(g.width, 1100) << r.err;
    EXPECT_EQ(count(g, kGood, 40, 150, 410, 500) > 20, supported) << image;
    EXPECT_EQ(play_lit(g), supported) << image;
    if (supported) continue;
    EXPECT_GT(count(g, kWarn, 40, 170, 410, 210), 20) << "\"ROM not recognized\" with its cross, in warn";
    const Picture t = read_png(shot("t.png"));
    ASSERT_EQ(t.width, 1100);
    EXPECT_GT(sum(t.at(905, 760)), sum(g.at(905, 760)) + 15) << "the tooltip's box";
  }
}

}  // namespace
