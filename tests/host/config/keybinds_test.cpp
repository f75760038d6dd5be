/*
 * Checks the key bindings from three sides: the bindings as they are initialised, set and reset,
 * the pad bits read from an SDL scancode array and a mouse mask, and the text of keybinds.ini.
 * Each test calls keybinds_init, directly or through load(), before it asks about a binding. The
 * file tests put their keybinds.ini in place before load(), because reading the file and writing a
 * missing one both happen in that call.
 */
#include "host/config/keybinds.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/config_files.h"

namespace {

// keybinds_init writes a missing file beside the executable it is given: a
// relative one lands in the working folder, so these run in a folder of their
// own.
class Keybinds : public testing::Test {
 protected:
  // The pid keeps test processes that run side by side apart, and the rm clears what an earlier
  // process with the same pid left. TearDown needs the stored folder to step out of this one
  // before deleting it.
  void SetUp() override {
    dir_ = testing::TempDir() + "keybinds_" + std::to_string(getpid());
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_), 0);
    system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_;
  char old_cwd_[4096];
};

TEST_F(Keybinds, DefaultsAndThePlayerRule) {
  keybinds_init("/opt/gorvash/gorvash");
  EXPECT_STREQ(keybinds_path(), "/opt/gorvash/keybinds.ini");
  // Indexed by button number: a, b, x, y, l, r, start, select, up, down, left, right. The values
  // are SDL scancodes.
  const int32_t expected[kKeybindButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};
  for (int i = 0; i < kKeybindButtons; ++i) {
    EXPECT_EQ(keybinds_get_button(1, i), expected[i]) << keybinds_button_name(i);
    EXPECT_EQ(keybinds_get_button(2, i), expected[i]);
    EXPECT_EQ(keybinds_get_button(3, i), 0);
  }
  EXPECT_STREQ(keybinds_button_name(6), "start");
  EXPECT_STREQ(keybinds_button_name(12), "?");
  EXPECT_EQ(keybinds_get_button(1, 12), 0);

  keybinds_set_button(9, 0, 513);  // outside 2..8: player 1
  EXPECT_EQ(keybinds_get()[0][0], 513);
  keybinds_reset_player(0);
  EXPECT_EQ(keybinds_get_button(1, 0), 27);
  EXPECT_EQ(keybinds_button_count(), 12);
}

TEST_F(Keybinds, PathBesideTheExecutable) {
  keybinds_init("gorvash");
  EXPECT_STREQ(keybinds_path(), "keybinds.ini");
  keybinds_init("C:\\games\\gorvash.exe");
  EXPECT_STREQ(keybinds_path(), "C:\\games\\keybinds.ini");
  // The slash and 497 letters make 498 characters before the last slash, which is over the limit:
  // the path falls back to the bare file name, not to a cut-off folder.
  keybinds_init(("/" + std::string(497, 'd') + "/g").c_str());
  EXPECT_STREQ(keybinds_path(), "keybinds.ini") << "a folder part above 497 characters";
}

}  // namespace

namespace {

TEST_F(Keybinds, EachDefaultKeySetsItsPadBit) {
  keybinds_init("gorvash");
  struct Key {
    int scancode;  // SDL scancodes of the default keys
    uint16_t bit;
  };
  const Key keys[] = {{27, 0x100} /* x: A */,      {29, 0x001} /* z: B */,    {22, 0x200} /* s: X */,
                      {4, 0x002} /* a: Y */,       {6, 0x400} /* c: L */,     {25, 0x800} /* v: R */,
                      {40, 0x008} /* Return */,    {229, 0x004} /* RShift */, {82, 0x010} /* Up */,
                      {81, 0x020} /* Down */,      {80, 0x040} /* Left */,    {79, 0x080} /* Right */};
  uint8_t state[512] = {};
  for (const Key& k : keys) {
    state[k.scancode] = 1;
    EXPECT_EQ(keybinds_read_player_desktop(state, 0, 1), k.bit) << k.scancode;
    EXPECT_EQ(keybinds_read_player_desktop(state, 0, 2), k.bit) << "player 2 shares the defaults";
    EXPECT_EQ(keybinds_read_player_desktop(state, 0, 3), 0) << "players 3-8 start unbound";
    state[k.scancode] = 0;
  }
  for (const Key& k : keys) state[k.scancode] = 1;
  EXPECT_EQ(keybinds_read_player_desktop(state, 0, 1), 0xFFF);
  // Twelve set bits look the same in either bit order; the next test tells the two orders apart.
  EXPECT_EQ(keybinds_read_player(state, 1), 0xFFF);
  // Reading is stricter than binding: player 9 gives no buttons here, while keybinds_set_button
  // takes 9 as player 1.
  EXPECT_EQ(keybinds_read_player_desktop(state, 0, 0), 0);
  EXPECT_EQ(keybinds_read_player_desktop(state, 0, 9), 0);
  EXPECT_EQ(keybinds_read_player_desktop(nullptr, 0, 1), 0);
}

TEST_F(Keybinds, MouseCodesAndTheShiftOrder) {
  keybinds_init("gorvash");
  keybinds_set_button(1, 4, 513);  // l = Mouse1
  keybinds_set_button(1, 6, 517);  // start = Mouse5
  keybinds_set_button(1, 1, 512);  // b: never a key
  uint8_t state[512] = {};
  state[29] = 1;  // z, no longer bound
  // Mouse button n has code 512 + n and mask bit n - 1, so 0x11 holds Mouse1 and Mouse5: L gives
  // 0x400 and Start 0x008, together 0x408. Code 512 is one past the last index of the key array
  // and stays up.
  EXPECT_EQ(keybinds_read_player_desktop(state, 0x11, 1), 0x408);
  EXPECT_EQ(keybinds_read_player_runner(state, 1), 0) << "the runner ignores the mouse";
  // The mask has bit 5 set, yet 518 is not down: mouse codes end at 517.
  EXPECT_FALSE(keybinds_binding_down(state, 0xFF, 518));
  EXPECT_FALSE(keybinds_binding_down(state, 0xFF, 0));
  state[27] = 1;  // x: A, bit 8
  state[79] = 1;  // Right, bit 7
  EXPECT_EQ(keybinds_read_player(state, 1), (1 << 3) | (1 << 4)) << "bit n moves to bit 11 - n";
}

}  // namespace

namespace {

using config_test::Files;
using config_test::has;

class KeybindsFile : public Files {
 protected:
  // Loads the file beside a program in the scratch folder; what it printed.
  std::string load() {
    testing::internal::CaptureStdout();
    keybinds_init((dir_ + "gorvash").c_str());
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(KeybindsFile, AMissingFileIsWrittenWithTheDefaults) {
  EXPECT_EQ(load(), "[Keybinds] Wrote " + dir_ + "keybinds.ini\n");
  const std::string text = read("keybinds.ini");
  EXPECT_TRUE(text.starts_with("# SNES Controller Keybinds\n")) << text;
  EXPECT_TRUE(has(text, "\n[player1]\na       = X\nb       = Z\n")) << text;
  EXPECT_TRUE(has(text, "start   = Return\nselect  = Right Shift\nup      = Up\n")) << text;
  EXPECT_TRUE(has(text, "\n[player2]\na       = X\n")) << text;
  EXPECT_FALSE(has(text, "[player3]")) << text;
  // It reads back to the same bindings.
  EXPECT_EQ(load(), "[Keybinds] Loaded " + dir_ + "keybinds.ini\n");
  EXPECT_EQ(keybinds_get_button(1, 7), 229);
}

TEST_F(KeybindsFile, ValuesSectionsAndLongLines) {
  // The '#' and 254 letters fill the first 255 characters, which are read as one comment line.
  // What follows, "start = K", is then parsed as a binding of its own.
  const std::string long_line = "#" + std::string(254, 'x') + "start = K" + std::string(36, ' ');
  ASSERT_EQ(long_line.size(), 300u);
  write("keybinds.ini",
        "[player1]\n"
        "  A = K  \n"
        "b = enter\n"
        "l = Mouse3\n"
        "x = None\n"
        "y =\n"
        "r = NoSuchKey\n"
        "select = rshift\n" +
            long_line +
            "\n"
            "; comment\n"
            "[Player1]\n"
            "up = F1\n"
            "[player5]\n"
            "a = None\n"
            "[player9]\n"
            "a = K\n");
  EXPECT_EQ(load(), "[Keybinds] Loaded " + dir_ + "keybinds.ini\n");
  const int32_t k = 14;
  EXPECT_EQ(keybinds_get_button(1, 0), k) << "keys ignore case";
  EXPECT_EQ(keybinds_get_button(1, 1), 40) << "enter";
  EXPECT_EQ(keybinds_get_button(1, 4), 515) << "Mouse3";
  // None, an empty value and an unknown key name all unbind the button; the defaults 22, 4 and 25
  // do not stay.
  EXPECT_EQ(keybinds_get_button(1, 2), 0);
  EXPECT_EQ(keybinds_get_button(1, 3), 0);
  EXPECT_EQ(keybinds_get_button(1, 5), 0);
  EXPECT_EQ(keybinds_get_button(1, 7), 229);
  EXPECT_EQ(keybinds_get_button(1, 6), k) << "the 300-character line's tail is a line of its own";
  EXPECT_EQ(keybinds_get_button(1, 8), 82) << "[Player1] selects nothing";
  uint8_t state[512] = {};
  state[k] = 1;
  EXPECT_EQ(keybinds_read_player_desktop(state, 0, 1), 0x108) << "K holds A and Start";
  EXPECT_EQ(keybinds_read_player_desktop(state, 0x4, 1), 0x508) << "Mouse3 holds L";

  testing::internal::CaptureStdout();
  EXPECT_TRUE(keybinds_save());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + dir_ + "keybinds.ini\n");
  const std::string text = read("keybinds.ini");
  // The text is made from the bindings, not copied from the old file: "enter" comes back as Return
  // and the empty y as None.
  EXPECT_TRUE(has(text, "a       = K\nb       = Return\nx       = None\ny       = None\nl       = Mouse3\n")) << text;
  EXPECT_TRUE(has(text, "\n[player5]\na       = None\n")) << "named, so kept though unbound";
  EXPECT_FALSE(has(text, "[player9]"));
}

TEST_F(KeybindsFile, AFileThatCannotBeReadIsLeftAlone) {
  // A FIFO exists but is no regular file, and it stays unsuitable even for root, whom permission
  // bits would not stop. A plain blocking open for reading would hang here, waiting for a writer.
  ASSERT_EQ(mkfifo((dir_ + "keybinds.ini").c_str(), 0644), 0);
  EXPECT_EQ(load(), "");
  struct stat st;
  ASSERT_EQ(lstat((dir_ + "keybinds.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "not replaced by the defaults";
  EXPECT_EQ(keybinds_get_button(1, 0), 27);
}

}  // namespace
