// The lobby room as a new user meets it: the launcher test host over the
// fake engine's sample room on a 1,600 x 1,200 X server, hosting, chatting
// and starting from a script; its lines, its hand-over and its screenshot.
#include <gtest/gtest.h>

#include <string>

#include "host/desktop_fixture.h"
#include "support/png_picture.h"

namespace {

class LobbyWindow : public desktop_test::Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    const std::string build = std::string(GORVASH_EXE_PATH).substr(0, std::string(GORVASH_EXE_PATH).rfind('/'));
    ASSERT_EQ(symlink((build + "/assets").c_str(), (exe_dir_ + "assets").c_str()), 0);
    unlink(exe_.c_str());
    place_program(GORVASH_LAUNCHER_TESTHOST_PATH);
  }
  static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(LobbyWindow, HostChatsAndStartsTheFakeRoom) {
  const std::string shot = root_ + "r.png";
  const desktop_test::Outcome r = run_on_x(
      {"--expect", GORVASH_DEMO_ROM, "--rom", GORVASH_DEMO_ROM, "--netplay", "fake"},
      {{"SDL_VIDEODRIVER", kUnset},
       {"KVQ_SCRIPT", "netplay:host=127.0.0.1:7777;netplay:wait-players=2;netplay:chat=hi;netplay:wait-chat=1;"
                      "wait:10;shot:" + shot + ";netplay:play;netplay:wait-start"},
       {"PATH", "/usr/bin:/bin"},
       {"ASAN_OPTIONS", "detect_leaks=0"},
       {"LIBGL_ALWAYS_SOFTWARE", "1"}},
      "-screen 0 1600x1200x24");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "[dbg] netplay-host seated=1 auto=1\n")) << r.err;
  EXPECT_TRUE(has(r.err, "[dbg] netplay-start rtt_ms=49 auto=1 delay=4 backend_delay=4 rollback=1\n")) << r.err;
  EXPECT_TRUE(has(r.err, "[dbg] netplay-launch delay=4 slot=0 enabled=1\n")) << r.err;
  EXPECT_TRUE(has(r.out, std::string("result=0 rom=") + GORVASH_DEMO_ROM + "\n")) << r.out;
  // The 248-byte block as the engine gave it: valid 1, slot 0, session and
  // delay 140 bytes in.
  const size_t at = r.out.find("netplay_launch=");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string block = r.out.substr(at + 15, r.out.find('\n', at) - at - 15);
  ASSERT_EQ(block.size(), 496u);
  EXPECT_EQ(block.substr(0, 16), "0100000000000000");
  EXPECT_EQ(block.substr(280, 16), "ed5e000004000000");

  const Picture p = read_png(shot);
  ASSERT_EQ(p.width, 1100) << r.err;
  ASSERT_EQ(p.height, 880);
  // PLAY at the footer's right is lit: its fill is the accent's violet, not
  // the greyed panel; Leave Lobby at the left is red.
  int lit = 0;
  for (int y = 800; y < 838; ++y) {
    const uint32_t c = p.at(890, y);
    const int red = int(c >> 16 & 255), green = int(c >> 8 & 255), blue = int(c & 255);
    if (blue > 150 && blue > red + 60 && blue > green + 100) ++lit;
  }
  EXPECT_GT(lit, 20) << "PLAY's accent fill";
  const uint32_t leave = p.at(100, 818);
  EXPECT_GT(int(leave >> 16 & 255), int(leave >> 8 & 255) + 80) << "Leave Lobby's red";
}

}  // namespace
