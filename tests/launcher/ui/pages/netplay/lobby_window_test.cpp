// The netplay pages as a player sees them: the launcher test host over the
// fake engine on a 1,600 x 1,200 X server, driven by a script, its
// screenshots read back. Places were read off a first shot.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/desktop_fixture.h"
#include "launcher/model/util/udp_ports.h"
#include "support/png_picture.h"

namespace {

class NetplayWindow : public desktop_test::Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    const std::string build = std::string(GORVASH_EXE_PATH).substr(0, std::string(GORVASH_EXE_PATH).rfind('/'));
    ASSERT_EQ(symlink((build + "/assets").c_str(), (exe_dir_ + "assets").c_str()), 0);
    unlink(exe_.c_str());
    place_program(GORVASH_LAUNCHER_TESTHOST_PATH);
  }
  desktop_test::Outcome run_script(const std::string& script) {
    const std::string rom = GORVASH_DEMO_ROM;
    return run_on_x({"--expect", rom, "--rom", rom, "--netplay", "fake"},
                    {{"SDL_VIDEODRIVER", kUnset},
                     {"VARLUNE_RUN_FRAMES", kUnset},
                     {"KVQ_SCRIPT", script},
                     {"PATH", "/usr/bin:/bin"},
                     {"ASAN_OPTIONS", "detect_leaks=0"},
                     {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                    "-screen 0 1600x1200x24");
  }
  std::string shot(const char* name) { return root_ + name; }

  // Scanlines darken every third row, so colours are judged against the
  // backdrop at the left edge of the same row.
  static int sum(uint32_t c) { return int(c >> 16 & 255) + int(c >> 8 & 255) + int(c & 255); }
  static int back(const Picture& p, int y) { return sum(p.at(2, y)); }
  static bool border(const Picture& p, int x, int y) { return sum(p.at(x, y)) * 10 > back(p, y) * 18; }
  static bool panel(const Picture& p, int x, int y) {
    const int inside = sum(p.at(x, y));
    return inside * 10 > back(p, y) * 11 && inside * 10 < back(p, y) * 17;
  }
  static bool backdrop(const Picture& p, int x, int y) { return std::abs(sum(p.at(x, y)) - back(p, y)) <= 9; }
  // The rows of column x that show a border, as runs [first, last].
  static std::vector<std::pair<int, int>> runs(const Picture& p, int x, int y0, int y1) {
    std::vector<std::pair<int, int>> out;
    for (int y = y0; y < y1; ++y) {
      if (!border(p, x, y)) continue;
      if (!out.empty() && out.back().second == y - 1)
        out.back().second = y;
      else
        out.push_back({y, y});
    }
    return out;
  }
};

TEST_F(NetplayWindow, TriedAsANewUser) {
  const desktop_test::Outcome r = run_script("view:netplay_mode;wait:5;shot:" + shot("n.png") +
                                             ";click:234,310;wait:10;shot:" + shot("l.png") + ";quit");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("result=1 "), std::string::npos) << r.out;
  const Picture n = read_png(shot("n.png"));
  ASSERT_EQ(n.width, 1100) << r.err;
  // Two cards side by side: left borders at 24 and 24 + 420 + 24, one run
  // each down the card's straight side, the panel colour inside and the
  // backdrop between, beside and under them.
  for (int left : {24, 468}) {
    const auto edge = runs(n, left, 140, 700);
    ASSERT_EQ(edge.size(), 1u) << "one card at x " << left;
    EXPECT_GT(edge[0].second - edge[0].first, 110) << "150 high less the rounded corners";
    const int mid = (edge[0].first + edge[0].second) / 2;
    EXPECT_TRUE(border(n, left + 419, mid)) << "420 wide";
    EXPECT_TRUE(panel(n, left + 210, mid + 40)) << "the panel colour inside";
    EXPECT_TRUE(backdrop(n, left - 8, mid));
    EXPECT_TRUE(backdrop(n, left + 210, edge[0].second + 40)) << "nothing under the card";
  }
  EXPECT_TRUE(backdrop(n, 1000, 300)) << "right of the second card";

  const Picture l = read_png(shot("l.png"));
  ASSERT_EQ(l.width, 1100);
  // The table's header band across the width under "LOBBIES", two lobby rows
  // with their Join buttons, then the empty table down to the footer.
  EXPECT_FALSE(backdrop(l, 500, 195)) << "the header row";
  EXPECT_FALSE(backdrop(l, 1035, 228)) << "Join on the first row";
  EXPECT_FALSE(backdrop(l, 1035, 264)) << "Join on the second row";
  // The footer: the glowing Host Lobby at the left, Network Settings and
  // Refresh beside it, Join Direct at the right edge.
  const uint32_t host = l.at(118, 805);
  EXPECT_GT(int(host >> 16 & 255) + int(host & 255), 2 * int(host >> 8 & 255) + 120) << "the purple glow";
  for (int x : {311, 468, 980}) EXPECT_FALSE(backdrop(l, x, 805)) << "a button at x " << x;
  for (int x : {402, 700}) EXPECT_TRUE(backdrop(l, x, 805)) << "a gap at x " << x;
}

TEST_F(NetplayWindow, AScriptHostsOnThisMachineAndARefusedCommandCloses) {
  const int port = launcher_udp_find_free_port(30000 + getpid() % 20000, 64);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const desktop_test::Outcome r = run_script("view:netplay_mode;wait:2;netplay:host=" + address + ";wait:3;shot:" +
                                             shot("r.png") + ";netplay:wait-players=5;quit");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("[dbg] netplay-host seated=1 auto=1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[dbg] netplay command refused: wait-players=5\n"), std::string::npos) << r.err;
  const Picture room = read_png(shot("r.png"));
  ASSERT_EQ(room.width, 1100) << r.err;
  // The room: no "< Back" in the header; the room's own footer with PLAY.
  EXPECT_TRUE(backdrop(room, 1020, 47));
  EXPECT_FALSE(backdrop(room, 980, 818));
}

}  // namespace
