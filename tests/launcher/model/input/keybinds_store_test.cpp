/*
 * Runs the launcher's keyboard-bind store against real files in the fixture's directory and checks
 * both the numeric codes and the exact text. The usual path is that text goes into keybinds.ini,
 * an init call reads it over the binds in memory, the getters check the codes, and a save is read
 * back. The binds live in the store, not in the fixture, so they carry over from one init to the
 * next and are reset before each test. The last case passes one file back and forth between this
 * store and the desktop host's own.
 */
#include "launcher/model/input/keybinds_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <string>

#include "host/config/keybinds.h"
#include "launcher/model/input/bind_fixture.h"

namespace {

using bind_test::Files;
using bind_test::has;
using namespace std::string_literals;

const char kComments[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

// The row order is also the button numbering the getters use: a is 0, b is 1, start is 6, right is
// 11, l2 is 12 and r3 is 15.
std::string player_block(int player, const std::string& a, const std::string& b = "Z") {
  return "[player" + std::to_string(player) + "]\na       = " + a + "\nb       = " + b +
         "\nx       = S\ny       = A\nl       = C\nr       = V\nstart   = Return\nselect  = Right Shift\n"
         "up      = Up\ndown    = Down\nleft    = Left\nright   = Right\nl2      = Q\nr2      = E\n"
         "l3      = None\nr3      = None\n\n";
}

class KeybindsStore : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    // Players count from 1. An init would not restore the defaults by itself, because rows missing
    // from a file keep the value they had.
    for (int p = 1; p <= kOstrelKeybindPlayers; ++p) ostrelui_keybinds_reset_player(p);
  }
  void load(const std::string& text) { ostrelui_keybinds_init_path(write("keybinds.ini", text).c_str()); }
};

TEST_F(KeybindsStore, AMissingFileIsWrittenFromTheTable) {
  ostrelui_keybinds_init_path(path("keybinds.ini").c_str());
  EXPECT_EQ(read("keybinds.ini"), kComments + player_block(1, "X") + player_block(2, "X"));
  ostrelui_keybinds_init(path("gorvash").c_str());  // beside the given file
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 12), 20);
}

TEST_F(KeybindsStore, ReadsOverTheTableAndWritesPlayersWhole) {
  // The blanks and tabs around key and value have to be dropped before the name lookup; K is SDL
  // scancode 14.
  load("[player2]\n  a =\t K \t\n");
  EXPECT_EQ(ostrelui_keybinds_get_button(2, 0), 14);
  EXPECT_EQ(ostrelui_keybinds_get_button(2, 1), 29) << "rows the file does not name keep their value";
  ostrelui_keybinds_save();
  EXPECT_EQ(read("keybinds.ini"), kComments + player_block(1, "X") + player_block(2, "K"));

  // Section names are case-sensitive and need their number. Mouse3 becomes 515, which is 512 + 3,
  // while lalt and ralt are not SDL key names and so read as 0, unbound.
  load("[Player1]\na = K\n[player]\na = K\n[player5]\n" + std::string(16 * 0, ' ') +
       "a=None\nb=None\nx=None\ny=None\nl=None\nr=None\nstart=None\nselect=None\nup=None\ndown=None\nleft=None\n"
       "right=None\nl2=None\nr2=None\nl3=None\nr3=None\n[player3]\nb = Mouse3\nx = lalt\ny = ralt\n");
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 0), 27) << "[Player1] and [player] select nothing";
  EXPECT_EQ(ostrelui_keybinds_get_button(3, 1), 515);
  EXPECT_EQ(ostrelui_keybinds_get_button(3, 2), 0);
  EXPECT_EQ(ostrelui_keybinds_get_button(3, 3), 0);
  ostrelui_keybinds_save();
  const std::string text = read("keybinds.ini");
  EXPECT_TRUE(has(text, "[player3]\na       = None\nb       = Mouse3\nx       = None\n")) << text;
  EXPECT_TRUE(has(text, "\n[player5]\na       = None\n")) << "a named player is written back, unbound";
  // Player 4 was named in neither file and has no binds, so the save leaves its section out.
  EXPECT_FALSE(has(text, "[player4]")) << text;
}

TEST_F(KeybindsStore, PlayersRowsAndPadWord) {
  ostrelui_keybinds_set_button(0, 0, 4);
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 0), 4) << "player 0 is player 1";
  ostrelui_keybinds_set_button(9, 1, 5);
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 1), 5) << "player 9 is player 1";
  ostrelui_keybinds_set_button(1, 16, 6);
  ostrelui_keybinds_set_button(1, -1, 6);
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 16), 0);
  EXPECT_EQ(ostrelui_keybinds_default_button(-1, 0), 27);
  EXPECT_EQ(ostrelui_keybinds_default_button(100, 12), 20);
  EXPECT_EQ(ostrelui_keybinds_default_button(3, 0), 0);
  EXPECT_STREQ(ostrelui_keybinds_button_name(15), "r3");
  EXPECT_STREQ(ostrelui_keybinds_button_name(16), "?");
  // Puts Z back on row 1, which still holds 5; the keyboard check below depends on it.
  ostrelui_keybinds_reset_player(1);

  // Indexed by scancode, so valid codes are 0 to 511. A held Z goes through row 1 to bit 11. Code
  // 513 would index past this array, so it must be rejected before the lookup.
  uint8_t keys[512] = {};
  keys[29] = 1;  // Z
  EXPECT_EQ(ostrelui_keybinds_read_player(keys, 1), 1u << 11);
  ostrelui_keybinds_set_button(1, 1, 513);
  EXPECT_EQ(ostrelui_keybinds_read_player(keys, 1), 0) << "mouse codes are not keyboard keys";
  EXPECT_EQ(ostrelui_keybinds_read_player(nullptr, 1), 0);
}

TEST_F(KeybindsStore, ALongPathIsRefusedAndNothingIsWritten) {
  char* home = getcwd(nullptr, 0);
  // The long name is relative, and a null path means keybinds.ini in the working directory. Moving
  // here puts either file where exists() can see it.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  testing::internal::CaptureStderr();
  ostrelui_keybinds_init_path(std::string(4096, 'k').c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Keybinds] Host keyboard-bind path is too long\n");
  ostrelui_keybinds_save();
  EXPECT_FALSE(exists("keybinds.ini")) << "saving stays off";
  ostrelui_keybinds_init_path(nullptr);
  EXPECT_TRUE(exists("keybinds.ini")) << "a usable path turns it back on";
  EXPECT_EQ(chdir(home), 0);
  free(home);
}

TEST_F(KeybindsStore, OddFilesReadWithoutHarm) {
  // NUL bytes, a line past 255 characters (its tail reads as a line of its
  // own), CR-only line ends (one line: a header).
  load("[player1]\nb = \0K\n#"s + std::string(254, '-') + "a = Q\n[player2]\ra = Q\rb = Q\n");
  // The value ends at the NUL byte, so b reads as empty and becomes unbound instead of K.
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 1), 0);
  // The # and 254 dashes make exactly 255 characters, so "a = Q" starts a fresh line outside the
  // comment and binds scancode 20.
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 0), 20);
  EXPECT_EQ(ostrelui_keybinds_get_button(2, 0), 27);

  ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
  // A plain open of a FIFO for reading waits until a writer appears, so a reader that did not
  // guard against that would hang the test here.
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0644), 0);
  for (const char* name : {"folder", "fifo"}) {
    ostrelui_keybinds_init_path(path(name).c_str());  // read as missing, never written
    ostrelui_keybinds_save();
    struct stat st;
    // lstat looks at the node itself; a regular file here would mean the save had replaced it.
    ASSERT_EQ(lstat(path(name).c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << name;
  }
}

// The desktop host keeps its own reader and writer of the same file.
TEST_F(KeybindsStore, ReadsWhatTheHostWritesAndTheHostReadsItBack) {
  launcher_input_names_install(launcher_input_names_sdl());
  keybinds_init(path("gorvash").c_str());  // the host writes its defaults
  keybinds_set_button(1, 0, 20);
  keybinds_set_button(2, 11, 513);
  ASSERT_TRUE(keybinds_save());
  // Has to be set before the init. The host's file has no l2 row, so a 7 that survives shows that
  // reading left row 12 alone.
  ostrelui_keybinds_set_button(1, 12, 7);
  ostrelui_keybinds_init_path(path("keybinds.ini").c_str());
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 0), 20);
  EXPECT_EQ(ostrelui_keybinds_get_button(2, 11), 513);
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 1), 29);
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 12), 7) << "rows the host does not write keep their value";

  ostrelui_keybinds_set_button(1, 1, 14);
  // Player 4 has no default binds, so the host can only read 230 back if this save wrote a section
  // for that player.
  ostrelui_keybinds_set_button(4, 5, 230);
  ostrelui_keybinds_save();
  keybinds_init(path("gorvash").c_str());
  EXPECT_EQ(keybinds_get_button(1, 0), 20);
  EXPECT_EQ(keybinds_get_button(1, 1), 14);
  EXPECT_EQ(keybinds_get_button(2, 11), 513);
  EXPECT_EQ(keybinds_get_button(4, 5), 230);
  EXPECT_EQ(keybinds_get_button(1, 6), 40);
}

}  // namespace
