/*
 * Drives the NES key binding store through real ini files: each test writes or omits keybinds.ini,
 * calls the init function to load it, and then compares values from the getters or the exact text
 * of the file. Player and row numbers are zero-based and keys are SDL scancodes, with 0 for
 * unbound. Getters answer from what was loaded, so a test that wants to prove what a setter wrote
 * calls init again first.
 */
#include "launcher/model/input/nes_binds.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "launcher/model/input/bind_fixture.h"
#include "launcher/model/input/bind_file.h"

namespace {

using bind_test::Files;
using bind_test::has;

class NesBinds : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    file_ = path("keybinds.ini");
  }
  // Writing comes before init, because init is what parses the file; text changed on disk later is
  // not seen until the next init.
  void load(const std::string& text) { ovu_nes_binds_init(write("keybinds.ini", text).c_str()); }
  std::string file_;
};

// The twelve camera rows in index order, from look_up at 0 to toggle at 11. Tests that pass a row
// number to the camera functions rely on this order.
const char kCamera[] =
    "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\nlook_right = Keypad 6\nroll_left = Keypad 7\n"
    "roll_right = Keypad 9\nzoom_in = Keypad +\nzoom_out = Keypad -\nsprite_smaller = Keypad 1\n"
    "sprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n";

// Init on a missing path writes the defaults for two players only. Player index 2, which is
// [player3], therefore reads as 0 until a reset appends its section with each row set to None.
TEST_F(NesBinds, TheFirstFile) {
  ovu_nes_binds_init(file_.c_str());
  const std::string text = read("keybinds.ini");
  EXPECT_TRUE(text.starts_with(
      "# NES Controller Keybinds\n# Edit key names to customize. Use SDL key names.\n"
      "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
      "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n\n"
      "[player1]\na = Z\nb = X\nselect = Backslash\nstart = Return\nup = Up\ndown = Down\nleft = Left\nright = Right\n\n"
      "[player2]\na = K\nb = L\nselect = Right Shift\nstart = Backslash\nup = W\ndown = S\nleft = A\nright = D\n\n"
      "[zapper]\n# Mouse as the Zapper light gun (default on for Zapper games):\n"
      "# left click = trigger, mouse position = aim.  Set false to disable.\nmouse = true\n"
      "# Show a crosshair at the aim point (and hide the OS cursor).\ncrosshair = true\n\n"
      "[camera]\n# Optional Revuz/3D camera keys. Gamepad look defaults to the right stick.\n" +
      std::string(kCamera) + "\n# Gamepad bindings (SDL game-controller button names).\n"))
      << text;
  EXPECT_TRUE(text.ends_with(
      "\n\n[gamepad1]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
      "right = dpright\ndeadzone = 16000\nanalog = true\n\n[gamepad2]\na = a,b\nb = x,y\nselect = back\n"
      "start = start\nup = dpup\ndown = dpdown\nleft = dpleft\nright = dpright\ndeadzone = 16000\nanalog = true\n\n"))
      << text;
  EXPECT_FALSE(has(text, "[player3]"));
  EXPECT_EQ(ovu_nes_binds_get(file_.c_str(), 2, 0), 0);

  ovu_nes_binds_reset(file_.c_str(), 2);
  // The string text was read before the reset, so comparing sizes shows that the section was added
  // to the file.
  EXPECT_TRUE(text.size() < read("keybinds.ini").size());
  EXPECT_TRUE(read("keybinds.ini").ends_with(
      "analog = true\n\n[player3]\nup = None\ndown = None\nleft = None\nright = None\na = None\nb = None\n"
      "start = None\nselect = None\n"));
  ovu_nes_binds_init(file_.c_str());
  // Row 11 is toggle, and Keypad 0 is scancode 98. Reading it after a fresh init shows that the
  // appended section did not disturb the camera block.
  EXPECT_EQ(ovu_nes_camera_bind_get(file_.c_str(), 11), 98);
}

TEST_F(NesBinds, ReadsPlayersZapperAndCamera) {
  // Keys ignore case but section names do not: A = K sets row 4 of player 1 to scancode 14, while
  // J (13) under [Player2] reaches neither player. Player 2 reads 14 because K is its default.
  load("[player1]\nA = K\n[Player2]\na = J\n[zapper]\nmouse = Yes\ncrosshair = on\n[camera]\nlook_up = Q\n"
       "look_down = E\nlook_left = A\nlook_right = D\nroll_left = Z\nroll_right = C\nzoom_in = R\nzoom_out = T\n"
       "sprite_smaller = I\nsprite_larger = O\nreset = P\ntoggle = Tab\n");
  EXPECT_EQ(ovu_nes_binds_get(file_.c_str(), 0, 4), 14);
  EXPECT_EQ(ovu_nes_binds_get(file_.c_str(), 1, 4), 14) << "[Player2] is no player section";
  // The -1 start values reveal an output that was left unset. Yes counts as true here, but the
  // word on does not.
  int mouse = -1, crosshair = -1;
  ovu_nes_zapper_get(file_.c_str(), &mouse, &crosshair);
  EXPECT_EQ(mouse, 1);
  EXPECT_EQ(crosshair, 0);
  EXPECT_EQ(ovu_nes_camera_bind_get(file_.c_str(), 11), 43);

  ovu_nes_binds_set(file_.c_str(), 0, 4, 0);
  EXPECT_TRUE(has(read("keybinds.ini"), "[player1]\na = None\n"));
  ovu_nes_binds_init(file_.c_str());
  EXPECT_EQ(ovu_nes_binds_get(file_.c_str(), 0, 4), 0) << "None reads back unbound";
  // The setter takes 7 as true and writes the word, not the number.
  ovu_nes_zapper_set(file_.c_str(), 0, 7);
  EXPECT_TRUE(has(read("keybinds.ini"), "[zapper]\nmouse = false\ncrosshair = true\n"));

  const std::string before = read("keybinds.ini");
  // Valid players are 0 to 3, button rows 0 to 7 and camera rows 0 to 11. A set outside these
  // ranges must leave the file byte for byte as it was.
  for (int player : {-1, 4, 8, 100}) ovu_nes_binds_set(file_.c_str(), player, 0, 4);
  ovu_nes_binds_set(file_.c_str(), 0, 8, 4);
  ovu_nes_camera_bind_set(file_.c_str(), 12, 4);
  EXPECT_EQ(read("keybinds.ini"), before);
  // Row 6 is start: player 2 defaults to Backslash, scancode 49, and player 3 has no defaults.
  EXPECT_EQ(ovu_nes_binds_default(1, 6), 49);
  EXPECT_EQ(ovu_nes_binds_default(2, 6), 0);
  EXPECT_EQ(nes_kb_name_to_scancode("lalt"), 0);
  EXPECT_EQ(nes_kb_name_to_scancode("ESC"), 41);
}

// Init adds the eleven missing camera keys at the end of [camera], before the blank line, and
// keeps the user's reset = P. Other incomplete sections are not filled in.
TEST_F(NesBinds, AnOldFileGainsTheCameraKeysInOneRewrite) {
  load("# old\n[player1]\na = K\n[camera]\nreset = P\n\n[gamepad1]\na = a\n");
  EXPECT_EQ(read("keybinds.ini"),
            "# old\n[player1]\na = K\n[camera]\nreset = P\nlook_up = Keypad 8\nlook_down = Keypad 2\n"
            "look_left = Keypad 4\nlook_right = Keypad 6\nroll_left = Keypad 7\nroll_right = Keypad 9\n"
            "zoom_in = Keypad +\nzoom_out = Keypad -\nsprite_smaller = Keypad 1\nsprite_larger = Keypad 3\n"
            "toggle = Keypad 0\n\n[gamepad1]\na = a\n");
  ovu_nes_camera_bind_reset(file_.c_str());
  EXPECT_TRUE(has(read("keybinds.ini"), "\nreset = Keypad 5\n"));
}

int fail_reads(const char*) { return EIO; }

// The hook makes reads fail with EIO, so neither init nor set may write over text they could not
// load. The file says K (14), yet row 4 reads 29, the default Z. The hook is cleared before the
// checks so that it can't leak into later tests.
TEST_F(NesBinds, AFileThatCannotBeReadIsNeverReplaced) {
  const std::string kept = "[player1]\na = K\n";
  write("keybinds.ini", kept);
  bind_file_set_read_fault_hook(fail_reads);
  ovu_nes_binds_init(file_.c_str());
  ovu_nes_binds_set(file_.c_str(), 0, 0, 4);
  bind_file_set_read_fault_hook(nullptr);
  EXPECT_EQ(read("keybinds.ini"), kept);
  EXPECT_EQ(ovu_nes_binds_get(file_.c_str(), 0, 4), 29) << "the defaults serve";
}

}  // namespace
