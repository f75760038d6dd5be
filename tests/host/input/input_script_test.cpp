// Input scripts frame by frame, their parsers and their bad lines.
#include "host/input/input_script.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/config/config.h"
#include "support/config_files.h"
#include "host/input/input.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"

namespace {

using config_test::Files;
using config_test::has;

class Scripts : public Files {
 protected:
  // The frame counter is part of the printed messages, so it restarts at 0 to give each test known
  // frame numbers.
  void SetUp() override {
    Files::SetUp();
    ScriptClear();
    g_turbo = false;
    snes_frame_counter = 0;
  }
  void TearDown() override {
    ScriptClear();
    Files::TearDown();
  }
  // Loads a script; what it printed.
  std::string load(const std::string& text) {
    const std::string path = write("s.txt", text);
    testing::internal::CaptureStderr();
    LoadScript(path.c_str());
    return testing::internal::GetCapturedStderr();
  }
  // The masks of `frames` frames; what they printed goes to `err`.
  std::vector<uint32_t> run(int frames, std::string* err = nullptr) {
    std::vector<uint32_t> masks;
    testing::internal::CaptureStderr();
    // The counter moves before the tick, so the first frame is number 1. A script that quits ends
    // the loop early, and the frame in which it quit still adds its mask.
    for (int i = 0; i < frames && !g_script_quit; ++i) {
      ++snes_frame_counter;
      masks.push_back(TickScript());
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    if (err) *err = printed;
    return masks;
  }
};

using Masks = std::vector<uint32_t>;

TEST_F(Scripts, PressesAfterWaits) {
  EXPECT_EQ(load("# a comment\nwait 10\n\npress a 2 # A for two frames\npress b\npress r\n"),
            "script: loaded 3 entries from '" + dir_ + "s.txt'\n");
  Masks expected(10, 0);
  // Frames 11 and 12 hold A, 13 is empty, 14 holds B, 15 is empty and 16 holds R. The wait is not
  // counted among the three loaded entries.
  expected.insert(expected.end(), {0x100, 0x100, 0, 0x1, 0, 0x800, 0, 0, 0});
  EXPECT_EQ(run(19), expected) << "A on frames 11 and 12; each press is followed by a frame without buttons";
}

// Player 2's buttons sit 12 bits higher: a+b is 0x101 and becomes 0x101000. An empty or overlong
// name voids the whole mask, as in a++b, while an unknown one is reported and skipped, so a+jump
// keeps a. Names are in lower case.
TEST_F(Scripts, ButtonMasks) {
  const struct {
    const char* text;
    uint32_t mask;
  } cases[] = {{"a", 0x100},         {"p2:a+b", 0x101000},     {"p1:start", 0x8},     {"a++b", 0},
               {"a+", 0},            {"up,down|left", 0x70},  {"a+p2:x", 0x200100},  {"select+l+r", 0xC04},
               {"", 0},              {"A", 0},                {"p2:", 0},            {"y+aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0}};
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseButtonMask(c.text), c.mask) << c.text;
    testing::internal::GetCapturedStderr();
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(ParseButtonMask("a+jump"), 0x100u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "script: unknown button 'jump'\n");

  load("press p2:a+b\n");
  EXPECT_EQ(run(1), Masks{0x101000});
  // One bit per player the script has pressed buttons for, here bit 1 for player 2.
  EXPECT_EQ(g_script_controllers, 2u);
  EXPECT_EQ(GetActiveControllers() & (1u << 31), 1u << 31) << "player 2 counts as connected";
}

// The bytes are allocated for the caller, who frees them. Work RAM ends at 0x20000, so two bytes
// fit at 0x1FFFE but not at 0x1FFFF. At 0xFFFFFFFF the end would wrap to 0 in 32 bits, and that
// must not pass for a small address.
TEST_F(Scripts, HexBytes) {
  int length = -1;
  uint8_t* bytes = ParseHexBytes(0x10, "aBff", &length);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(length, 2);
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(bytes[1], 0xFF);
  free(bytes);
  bytes = ParseHexBytes(0x1FFFE, "0102", &length);
  EXPECT_NE(bytes, nullptr) << "up to the last byte of work RAM";
  free(bytes);
  for (const auto& [address, text] : std::vector<std::pair<uint32_t, const char*>>{
           {0, "1"}, {0, ""}, {0, "abc"}, {0, "zz"}, {0x1FFFF, "0102"}, {0xFFFFFFFF, "01"}, {0, "0x12"}})
    EXPECT_EQ(ParseHexBytes(address, text, &length), nullptr) << address << " " << text;
}

TEST_F(Scripts, PokesAndForcedPokes) {
  // The last two lines are dropped: one would write past the end of work RAM, the other has an odd
  // number of digits.
  load("poke 20 0102\npokefor 30 AA 2\nforcepoke 10 FF\npoke 1FFFF 0102\npoke 40 123\n");
  g_ram[0x10] = 0;
  run(1);
  EXPECT_EQ(g_ram[0x20], 1);
  EXPECT_EQ(g_ram[0x21], 2);
  g_ram[0x30] = 0;
  // An empty frame follows each poke entry. The poke runs in frame 1, pokefor in frames 3 and 4,
  // and forcepoke in frame 6. Clearing the byte after frame 3 shows that frame 4 writes it again.
  run(2);
  EXPECT_EQ(g_ram[0x30], 0xAA) << "pokefor writes on each of its frames";
  g_ram[0x30] = 0;
  run(1);
  EXPECT_EQ(g_ram[0x30], 0xAA);
  run(2);
  EXPECT_EQ(g_ram[0x10], 0) << "the forced poke is taken in during its frame";
  ApplyScriptForcePokes();
  EXPECT_EQ(g_ram[0x10], 0xFF) << "and written after the frame";
  for (int frame = 0; frame < 3; ++frame) {
    g_ram[0x10] = 0;
    run(1);
    EXPECT_EQ(g_ram[0x10], 0xFF) << "before every following frame";
    g_ram[0x10] = 0;
    ApplyScriptForcePokes();
    EXPECT_EQ(g_ram[0x10], 0xFF) << "and after it";
  }
}

// Addresses and values are in hex, and until16 reads the low byte first: 0x34 and 0x12 make 1234,
// so the second condition fails until the high byte changes.
TEST_F(Scripts, UntilWaitsForItsValue) {
  g_ram[0x100] = 0;
  g_ram[0x200] = 0x34;
  g_ram[0x201] = 0x12;
  EXPECT_EQ(load("until 100 == 3\nuntil16 200 != 1234 5\nquit\n"), "script: loaded 3 entries from '" + dir_ + "s.txt'\n");
  std::string err;
  run(4, &err);
  EXPECT_EQ(err, "");
  g_ram[0x100] = 3;
  run(1, &err);
  EXPECT_EQ(err, "script f=5 until 00100 ok after 4 frames\n");
  g_ram[0x201] = 0x13;
  // Three frames are asked for, but the quit in frame 6 ends the run after one.
  run(3, &err);
  EXPECT_EQ(err, "script f=6 until 00200 ok after 1 frames\nscript f=6 quit\n")
      << "the next entry ran in the frame the last one ended";
  EXPECT_TRUE(g_script_quit);
  EXPECT_FALSE(g_script_failed);
}

TEST_F(Scripts, UntilTimesOutAndFails) {
  g_ram[0x100] = 0;
  load("until 100 == 3 10\npress a\n");
  std::string err;
  const Masks masks = run(20, &err);
  // Ten frames may pass without the value, and the next one gives up. The press after it is never
  // reached.
  EXPECT_EQ(masks.size(), 11u) << "gives up on the eleventh frame";
  EXPECT_EQ(err, "script f=11 until 00100 timed out after 10 frames\n");
  EXPECT_TRUE(g_script_quit);
  EXPECT_TRUE(g_script_failed);
}

// Most bad lines are dropped, with or without a message, and the script goes on. A wrong argument
// to turbo or renderer instead fails the run while loading, so not one frame is played. The
// until16 at 1FFFF is refused because its second byte would lie outside work RAM.
TEST_F(Scripts, BadLines) {
  const struct {
    const char* text;
    const char* err;
    bool failed;
  } cases[] = {
      {"until 7E0100 == 3\n", "script: bad until line: until 7E0100 == 3\n", false},
      {"until 100 = 3\n", "script: bad until line: until 100 = 3\n", false},
      {"until16 1FFFF == 3\n", "script: bad until16 line: until16 1FFFF == 3\n", false},
      {"until 100\n", "script: bad until line: until 100\n", false},
      {"turbo maybe\n", "script: expected 'turbo on' or 'turbo off': turbo maybe\n", true},
      {"renderer flip\n", "script: expected 'renderer toggle': renderer flip\n", true},
      {"jump 3\n", "script: unknown command 'jump'\n", false},
      {"poke 10 ABC\npoke 10\npokefor zz 12 3\ndump\nwait 5\n", "", false},
  };
  for (const auto& c : cases) {
    ScriptClear();
    EXPECT_EQ(load(c.text), c.err) << c.text;
    EXPECT_EQ(g_script_failed, c.failed) << c.text;
    EXPECT_EQ(g_script_quit, c.failed) << c.text;
    EXPECT_EQ(run(3), c.failed ? Masks{} : Masks(3, 0)) << c.text;
  }
}

TEST_F(Scripts, HugeAndNegativeCountsNeitherWrapNorStall) {
  // The two waits add up to 8,000,000,000, more than 32 bits can hold.
  load("wait 4000000000\nwait 4000000000\npress a\n");
  EXPECT_EQ(run(3), Masks(3, 0)) << "the saturated wait goes on";
  ScriptClear();
  // The press of b lasts no frames but still costs its empty frame, so A starts in frame 2.
  load("wait -3\npress b -5\npress a 4000000000\n");
  EXPECT_EQ(run(3), (Masks{0, 0x100, 0x100})) << "negatives count as 0";
  ScriptClear();
  std::string big;
  // Half of the lines are presses, which gives the 100000 entries. Each x is followed by its own
  // empty frame and one of waiting, so the next x comes in frame 4.
  for (int i = 0; i < 200000; ++i) big += i % 2 ? "wait 1\n" : "press x 1\n";
  EXPECT_EQ(load(big), "script: loaded 100000 entries from '" + dir_ + "s.txt'\n");
  EXPECT_EQ(run(4), (Masks{0x200, 0, 0, 0x200}));
}

TEST_F(Scripts, CommandsDumpsAndQuit) {
  load("turbo on\nscreenshot\ndump frame1\nturbo off\nwait 2\nquit\npress a\n");
  std::string err;
  // Sends the dump into the test's own directory. It is set only around the run, so that later
  // tests do not inherit it.
  setenv("VARLUNE_DUMP_DIR", dir_.c_str(), 1);
  run(5, &err);
  unsetenv("VARLUNE_DUMP_DIR");
  // Commands take no frame of their own, so all four run in frame 1. The wait covers frames 1 and
  // 2, and quit comes in frame 3, before the last press. A refused screenshot does not fail the
  // script.
  EXPECT_EQ(err,
            "script f=1 turbo on\n"
            "Screenshots require OutputMethod = OpenGL in config.ini (shaders share the same limitation).\n"
            "script f=1 screenshot requested\n"
            "script f=1 dump frame1 ok\n"
            "script f=1 turbo off\n"
            "script f=3 quit\n");
  EXPECT_EQ(access((dir_ + "frame1.wram.bin").c_str(), F_OK), 0);
  EXPECT_TRUE(g_script_quit);
  EXPECT_FALSE(g_script_failed);
}

TEST_F(Scripts, AScriptThatCannotBeReadFailsTheRunWithTheReason) {
  const std::string big = write("big.txt", "");
  // Extends the empty file to one byte over 64 MiB without writing any data.
  ASSERT_EQ(truncate(big.c_str(), off_t(64 << 20) + 1), 0);
  const struct {
    std::string path, message;
  } cases[] = {
      {dir_ + "none.txt", "script: cannot open '" + dir_ + "none.txt': No such file or directory\n"},
      {dir_, "script: cannot open '" + dir_ + "': not a regular file\n"},
      {big, "script: cannot open '" + big + "': larger than 64 MiB\n"},
  };
  for (const auto& c : cases) {
    ScriptClear();
    testing::internal::CaptureStderr();
    LoadScript(c.path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_TRUE(g_script_quit && g_script_failed) << c.path;
    EXPECT_STREQ(g_script_failure, "script cannot be read");
  }
  // Clearing has to drop the reason as well, or a later script would seem to have failed.
  ScriptClear();
  EXPECT_EQ(g_script_failure, nullptr);
}

TEST_F(Scripts, WaitOnlyScriptsSayNothing) {
  // Waits are not entries of their own, but a script made only of them is still valid and does not
  // end the run.
  EXPECT_EQ(load("wait 3\n# nothing else\n"), "") << "no entries, nothing said";
  EXPECT_EQ(run(2), Masks(2, 0));
  EXPECT_FALSE(g_script_quit);
}

}  // namespace
