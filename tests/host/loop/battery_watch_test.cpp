// The battery save during play, driven frame by frame (no real time).
#include "host/loop/battery_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "audio/audio_output.h"
#include "host/game_host.h"
#include "platform/fs.h"
#include "runtime/state/saves.h"

namespace {

// What the descriptor's hook answers before a write, and how often it was asked. The count shows
// attempts that left no file behind.
int g_answer = 1, g_asked = 0;
int before_write() {
  ++g_asked;
  return g_answer;
}

class BatteryWatch : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "battery_watch_" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // With no base root the saves go below the current folder, which is why the test changes into
    // its own and saved() reads a relative path.
    ASSERT_EQ(RtlSetSaveBaseRoot(nullptr), 1);
    memset(ram_, 0, sizeof ram_);
    g_sram = ram_;
    g_sram_size = sizeof ram_;
    host_.display_name = "test";
    host_.before_sram_write = before_write;
    g_game = &host_;
    g_answer = 1;
    g_asked = 0;
    // Called last, when the RAM and the descriptor are in place: the zeroed RAM is the state later
    // changes are measured against. At 60 frames a second two seconds are 120 frames.
    host_battery_watch_start(60.0);
  }
  void TearDown() override {
    // Removed here as well, because a failed assertion can leave a test before its own reset.
    platform_fs_set_fault_hook(nullptr);
    g_game = nullptr;
    g_sram = nullptr;
    g_sram_size = 0;
    ASSERT_EQ(chdir(old_cwd_), 0);
    // The folder is kept after a failure so that its files can be looked at.
    if (!HasFailure()) system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Frames with the RAM left as it is; how many of them wrote.
  int quiet(uint32_t frames) {
    int writes = 0;
    for (uint32_t i = 0; i < frames; ++i) writes += host_battery_watch_frame();
    return writes;
  }
  static std::string saved() {
    std::ifstream in("saves/save.srm", std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<none>";
  }

  std::string dir_;
  char old_cwd_[4096];
  uint8_t ram_[32];
  SnesGameHost host_{};
};

TEST_F(BatteryWatch, WritesAfterTwoQuietSecondsOfPlay) {
  ASSERT_EQ(host_battery_watch_quiet_frames(), 120u);
  EXPECT_EQ(quiet(500), 0) << "nothing changed since the save was read";
  EXPECT_EQ(saved(), "<none>");

  // The frame that notices a change does not count as quiet. Here that is 1 + 119 frames, a new
  // change, again 1 + 119, and the write comes on the next frame, the 120th quiet one.
  ram_[3] = 7;
  EXPECT_EQ(quiet(1), 0) << "the frame that sees the change";
  EXPECT_EQ(quiet(119), 0);
  ram_[4] = 8;  // the game is still writing: the count starts over
  EXPECT_EQ(quiet(1), 0);
  EXPECT_EQ(quiet(119), 0);
  EXPECT_EQ(saved(), "<none>");
  EXPECT_EQ(quiet(1), 1) << "two seconds after the last change";
  EXPECT_EQ(saved(), std::string(reinterpret_cast<char*>(ram_), sizeof ram_));
  EXPECT_EQ(quiet(1000), 0) << "written once";
  EXPECT_EQ(g_asked, 1);
}

// Never in a speculative frame; a game that declines is asked again after the
// next quiet period; a failed write is tried again later and later.
TEST_F(BatteryWatch, SpeculationRefusalAndFailure) {
  ram_[0] = 1;
  quiet(1);
  RtlSetSpeculativeFrame(true);
  // 300 frames are well past the 120 needed, so speculation alone holds the write back, and the
  // hook is not asked either.
  EXPECT_EQ(quiet(300), 0);
  RtlSetSpeculativeFrame(false);
  EXPECT_EQ(g_asked, 0);
  EXPECT_EQ(quiet(120), 1);

  ram_[0] = 2;
  g_answer = 0;
  // 121 is the frame that sees the change plus 120 quiet ones. The refusal keeps the change
  // pending, with the same wait before the next question.
  EXPECT_EQ(quiet(121), 0);
  EXPECT_EQ(g_asked, 2);
  EXPECT_EQ(quiet(120), 0);
  EXPECT_EQ(g_asked, 3) << "asked again after two more seconds";
  g_answer = 1;

  // Fails only the write operation, as a full disk would; other file operations go on as usual.
  platform_fs_set_fault_hook([](PlatformFsOp op, const char*) { return op == kPlatformFsWrite ? ENOSPC : 0; });
  testing::internal::CaptureStderr();
  EXPECT_EQ(quiet(120), 0);
  EXPECT_EQ(g_asked, 4);
  // The wait goes from 120 to 240 after the first failure, checked as 239 + 1, and to 480 after
  // the second.
  EXPECT_EQ(quiet(239), 0);
  EXPECT_EQ(g_asked, 4) << "after a failure the wait doubles";
  EXPECT_EQ(quiet(1), 0);
  EXPECT_EQ(g_asked, 5);
  testing::internal::GetCapturedStderr();
  platform_fs_set_fault_hook(nullptr);
  EXPECT_EQ(quiet(480), 1);
  EXPECT_EQ(saved()[0], 2);
  ram_[0] = 3;
  quiet(1);
  EXPECT_EQ(quiet(120), 1) << "a good write brings the wait back to two seconds";
}

}  // namespace
