// The Memory Card Manager as a new player meets it: the launcher test host
// with the "psx" console and the in-memory card service on a 1,600 x 1,200
// X server, driven by a script, its screenshots read back. Control
// positions were read off a first shot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/desktop_fixture.h"
#include "support/png_picture.h"

namespace {

class CardManagerShots : public desktop_test::Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    const std::string build = std::string(GORVASH_EXE_PATH).substr(0, std::string(GORVASH_EXE_PATH).rfind('/'));
    ASSERT_EQ(symlink((build + "/assets").c_str(), (exe_dir_ + "assets").c_str()), 0);
    unlink(exe_.c_str());
    place_program(GORVASH_LAUNCHER_TESTHOST_PATH);
  }
  desktop_test::Outcome run_script(const std::string& script, const char* smoke) {
    return run_on_x({"--profile", "psx", "--cards", "fake"},
                    {{"SDL_VIDEODRIVER", kUnset},
                     {"VARLUNE_RUN_FRAMES", kUnset},
                     {"KVQ_SCRIPT", script},
                     {"KVQ_SMOKE_FRAMES", smoke},
                     {"PATH", "/usr/bin:/bin"},  // neither zenity nor kdialog here
                     {"ASAN_OPTIONS", "detect_leaks=0"},
                     {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                    "-screen 0 1600x1200x24");
  }
  std::string shot(const char* name) { return root_ + name; }
  static int sum(uint32_t c) { return int(c >> 16 & 255) + int(c >> 8 & 255) + int(c & 255); }
  // The columns of row y where a thin line is much brighter than the
  // pixels three to either side: the borders of the panes.
  static std::vector<int> lines(const Picture& p, int y, int x0, int x1) {
    std::vector<int> out;
    for (int x = x0; x < x1; ++x) {
      const int here = sum(p.at(x, y));
      if (here * 10 > sum(p.at(x - 3, y)) * 13 && here * 10 > sum(p.at(x + 3, y)) * 13 &&
          (out.empty() || out.back() < x - 3))
        out.push_back(x);
    }
    return out;
  }
};

TEST_F(CardManagerShots, TriedAsANewUser) {
  // The driver's click is a press and a release in one frame: two clicks on
  // consecutive frames would read as a drag, so a wait stands between them.
  const desktop_test::Outcome r = run_script("wait:10;click:552,455;wait:5;shot:" + shot("mc.png") +
                                                 ";click:300,400;wait:2;click:311,679;wait:40;shot:" + shot("q.png") +
                                                 ";quit",
                                             "40");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("result=1 rom="), std::string::npos) << r.out;
  const Picture mc = read_png(shot("mc.png"));
  ASSERT_EQ(mc.width, 1100) << r.err;
  // Row 600 crosses both panes below their saves: four borders, two panes of
  // one width with a narrow gap between them.
  const std::vector<int> x = lines(mc, 600, 20, 1080);
  ASSERT_EQ(x.size(), 4u) << (x.empty() ? -1 : x[0]);
  EXPECT_NEAR(x[0], 37, 3);
  EXPECT_NEAR(x[1] - x[0], x[3] - x[2], 2) << "two panes of one width";
  EXPECT_GT(x[1] - x[0], 400);
  EXPECT_GT(x[2] - x[1], 4);
  EXPECT_LT(x[2] - x[1], 40) << "side by side";
  // The smoke close at frame 40 met Memory Card 2's copied save: the
  // question stands over a dimmed manager instead of a closed launcher.
  const Picture q = read_png(shot("q.png"));
  ASSERT_EQ(q.width, 1100) << r.err;
  int title_rows = 0;  // the question's blue title bar across the middle
  for (int y = 300; y < 420; ++y) {
    const uint32_t c = q.at(550, y);
    if (int(c & 255) > int(c >> 16 & 255) + 40 && q.at(250, y) == c) ++title_rows;
  }
  EXPECT_GT(title_rows, 15) << "the question's title bar";
  EXPECT_GT(std::abs(sum(q.at(300, 760)) - sum(mc.at(300, 760))), 60) << "the manager behind it is covered";
}

}  // namespace
