// The Mods view as a new player meets it: the launcher test host over the
// game's own providers and the mod runtime, with one package laid by hand
// under mods/preloaded, on a 1,600 x 1,200 X server. Positions were read off
// a first shot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/desktop_fixture.h"
#include "support/png_picture.h"

namespace {

constexpr char kTarget[] = "fb014c85934633c2f4cb8a484722207c4f2d013359a2142b034685d325e1c903";

class ModsWindow : public desktop_test::Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    const std::string exe = GORVASH_EXE_PATH;
    ASSERT_EQ(symlink((exe.substr(0, exe.rfind('/')) + "/assets").c_str(), (exe_dir_ + "assets").c_str()), 0);
    unlink(exe_.c_str());
    place_program(GORVASH_LAUNCHER_TESTHOST_PATH);
  }
  // mods/preloaded/packages/demo.colors/1.0.0/manifest.toml with one feature.
  void lay_package(const std::string& feature_keys) {
    const std::string dir = cwd_ + "mods/preloaded/packages/demo.colors/1.0.0/";
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    std::ofstream(dir + "manifest.toml") << "format_version = 1\nid = \"demo.colors\"\nversion = \"1.0.0\"\n"
                                            "name = \"Demo colours\"\n[[target]]\ngame_id = \"gorvash-usa\"\n"
                                            "rom_sha256 = \""
                                         << kTarget << "\"\n[[feature]]\nid = \"palette\"\nname = \"Warm palette\"\n"
                                         << feature_keys;
  }
  desktop_test::Outcome run(const std::string& script) {
    const std::string rom = GORVASH_DEMO_ROM;
    return run_on_x({"--expect", rom, "--rom", rom, "--mods", "runtime"},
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
  // Pixels of the box near the accent, which the selected "Features" radio
  // button shows in its dot (three rows, for the scanlines).
  static int accent_pixels(const Picture& p, int x0, int y0, int x1, int y1) {
    std::vector<uint32_t> accent;
    for (int y = 172; y < 175; ++y) accent.push_back(p.at(41, y));
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        for (uint32_t a : accent)
          if (near(p.at(x, y), a, 16)) {
            ++n;
            break;
          }
    return n;
  }
};

TEST_F(ModsWindow, TriedAsANewUserTheTickedFeatureIsPlayedAndKept) {
  lay_package("group = \"Colours\"\n");
  const desktop_test::Outcome r =
      run("wait:10;view:mods;wait:5;shot:" + shot("m.png") + ";click:65,323;wait:2;shot:" + shot("m2.png") + ";play");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("result=0 rom=" + std::string(GORVASH_DEMO_ROM) + "\n"), std::string::npos) << r.out << r.err;
  const Picture before = read_png(shot("m.png")), after = read_png(shot("m2.png"));
  ASSERT_EQ(before.width, 1100) << r.err;
  ASSERT_EQ(after.width, 1100);
  // The demo's box, first of the list ("Colours" sorts before the built-in
  // "Presentation"): empty, then ticked; the HD Mode 7 box below is on in both.
  EXPECT_EQ(accent_pixels(before, 50, 308, 80, 338), 0);
  EXPECT_GT(accent_pixels(after, 50, 308, 80, 338), 40);
  EXPECT_GT(accent_pixels(before, 50, 412, 80, 442), 40);
  const std::string state = desktop_test::slurp(cwd_ + "mods/preloaded/state.toml");
  EXPECT_NE(state.find("package_id = \"demo.colors\"\nid = \"palette\"\nenabled = true"), std::string::npos) << state;
}

TEST_F(ModsWindow, ARefusedCommitIsToldAndNothingLaunches) {
  lay_package("default_enabled = true\nrequires = \"demo.missing/feature\"\n");
  const desktop_test::Outcome r = run("wait:10;play;wait:5;quit");
  EXPECT_NE(r.err.find("[dbg] Play preparation refused: Resolve the highlighted mod conflicts before Play.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("result=1 rom=\n"), std::string::npos) << r.out;
}

}  // namespace
