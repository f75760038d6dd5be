/*
 * Feeds small config files to the parser and then asks which command a key or gamepad button
 * finds. Rows of the file are merged with built-in defaults, and conflicts are settled while
 * parsing, so the tests check both the warnings and the lookups that follow. The resulting maps
 * are shared by parser, reload and lookup functions. Settings that alter the defaults or the
 * number of seats are therefore made before the file is parsed.
 */
#include "host/input/command_maps.h"

#include <gtest/gtest.h>

#include <string>

#include "host/config/config.h"
#include "support/config_files.h"

namespace {

using config_test::Files;

class CommandMaps : public Files {
 protected:
  std::string parse(const std::string& text) {
    const std::string path = write("config.ini", text);
    testing::internal::CaptureStderr();
    ParseConfigFile(path.c_str());
    return testing::internal::GetCapturedStderr();
  }
  // The lookup takes seat and button as one number, kPadButtons apart per seat: button 11 of seat
  // 1 is kPadButtons + 11. Seats count from 0 here, but from 1 in the config rows.
  static int slot(int seat, int button) { return kPadButtons * seat + button; }
};

TEST_F(CommandMaps, NamedRowsDefaultsAndClashes) {
  const std::string err = parse(
      "[KeyMap]\n"
      "Load = F1, F2\n"
      "Null = x\n"
      "Turbo = Left Shift, g\n"
      "DisplayPerf = g\n"
      "SaveStateMenu = F5\n"
      "Reset = Nonsense, Ctrl+Alt+Delete\n");
  // Warnings come in file order. An unknown name costs only its own item: Ctrl+Alt+Delete in the
  // same row is still bound.
  EXPECT_EQ(err, "Duplicate key: 'g'\nUnknown key: 'Nonsense'\n");
  EXPECT_EQ(FindCmdForKeyName("F1"), kCmdLoadSlot);
  EXPECT_EQ(FindCmdForKeyName("F2"), kCmdLoadSlot + 1);
  EXPECT_EQ(FindCmdForKeyName("F3"), 0) << "a named row gets no defaults";
  EXPECT_EQ(FindCmdForKeyName("Shift+F3"), kCmdSaveSlot + 2) << "rows not named get theirs";
  EXPECT_EQ(FindCmdForKeyName("x"), 0) << "Null took x from player 1's A";
  // Losing x to Null leaves the other default controls of player 1 in place.
  EXPECT_EQ(FindCmdForKeyName("z"), kCmdPlayer1 + 7);
  EXPECT_EQ(FindCmdForKeyName("g"), kCmdTurbo) << "the first binding wins";
  EXPECT_EQ(FindCmdForKeyName("F5"), kCmdSaveStateMenu);
  EXPECT_EQ(FindCmdForKeyName("F11"), 0) << "nor SaveStateMenu";
  EXPECT_EQ(FindCmdForKeyName("Alt+Ctrl+Delete"), kCmdReset) << "modifiers in any order";

  // Lookups from SDL events: Right Shift+p finds Shift+p; a modifier key
  // alone is looked up without its own bit.
  EXPECT_EQ(FindCmdForSdlKey('p', kKeyModRShift), kCmdPause);
  EXPECT_EQ(FindCmdForSdlKey('p', 0), kCmdPauseDimmed);
  EXPECT_EQ(FindCmdForSdlKey(kKeycodeLShift, kKeyModLShift), kCmdTurbo);
  EXPECT_EQ(FindCmdForSdlKey('\r', kKeyModRAlt), kCmdFullscreen);
  EXPECT_EQ(FindCmdForSdlKey('r', kKeyModLCtrl), 0) << "Reset was named without Ctrl+r";
  EXPECT_EQ(FindCmdForSdlKey(0x20AC, 0), 0) << "a keycode the map cannot hold";
}

// A key wanted by both a slot row and a state row goes to the state row, whichever comes first in
// the file.
TEST_F(CommandMaps, StateKeysTakeOverSlotKeys) {
  EXPECT_EQ(parse("[KeyMap]\nSaveStateMenu = F1\nLoad = F1, F2\nRewind = F2\n"), "")
      << "no warning either way";
  EXPECT_EQ(FindCmdForKeyName("F1"), kCmdSaveStateMenu) << "the later slot binding is dropped";
  EXPECT_EQ(FindCmdForKeyName("F2"), kCmdRewind) << "the earlier slot binding is taken over";
}

TEST_F(CommandMaps, AlternativeStateKeysAndTheVolumeMigration) {
  ConfigUseStateMenuDefaults();
  // F7 and F8 are the seventh and eighth items of Load, but with these defaults they belong to the
  // state commands. Slots 7 and 8 move to F11 and F12, and the two Shift volume keys are exchanged
  // for keypad keys.
  EXPECT_EQ(parse("[KeyMap]\nLoad = F1,F2,F3,F4,F5,F6,F7,F8\nVolumeUp = Shift+=\nVolumeDown = Shift+-\n"), "");
  EXPECT_EQ(FindCmdForKeyName("F11"), kCmdLoadSlot + 6);
  EXPECT_EQ(FindCmdForKeyName("F12"), kCmdLoadSlot + 7);
  EXPECT_EQ(FindCmdForKeyName("F7"), kCmdSaveStateMenu);
  EXPECT_EQ(FindCmdForKeyName("F8"), kCmdRewind);
  EXPECT_EQ(FindCmdForKeyName("Keypad +"), kCmdVolumeUp);
  EXPECT_EQ(FindCmdForKeyName("Keypad -"), kCmdVolumeDown);
  EXPECT_EQ(FindCmdForKeyName("Shift+="), 0);
  EXPECT_TRUE(ConfigKeyMapMigrated());
}

TEST_F(CommandMaps, PadChordsAndLayouts) {
  ConfigSetPadSeats(3);
  const std::string err = parse(
      "[GamepadMap]\n"
      "Controls = A, B\n"
      "Rewind = Back+R3\n"
      "Screenshot = R3\n"
      "ControlsP3 = , Start + Guide, Dpad, Lb\n");
  // Each item in a Controls row keeps its position even when it binds nothing. In ControlsP3 the
  // empty first item leaves offset 0 unbound, Start + Guide gets offset 1, the unknown Dpad uses
  // up offset 2, and Lb gets offset 3.
  EXPECT_EQ(err, "Unknown gamepad button: 'Dpad'\n");
  // Rewind's chord is found before R3's own binding, whatever their order.
  EXPECT_EQ(FindCmdForGamepadButton(slot(0, 8), 1u << 4), kCmdRewind);
  // The second argument is the mask of buttons already held. Back is button 4, so 1 << 4 selects
  // the chord, while 0 leaves R3 to its own binding.
  EXPECT_EQ(FindCmdForGamepadButton(slot(0, 8), 0), kCmdScreenshot);
  // Controls = A, B: Up and Down only, no default layout for seat 1.
  EXPECT_EQ(FindCmdForGamepadButton(slot(0, 0), 0), kCmdPlayer1);
  EXPECT_EQ(FindCmdForGamepadButton(slot(0, 1), 0), kCmdPlayer1 + 1);
  EXPECT_EQ(FindCmdForGamepadButton(slot(0, 11), 0), 0);
  // Seat 2 keeps the default layout; seat 3 has its own list.
  EXPECT_EQ(FindCmdForGamepadButton(slot(1, 11), 0), kCmdPlayer2);
  EXPECT_EQ(FindCmdForGamepadButton(slot(1, 1), 0), kCmdPlayer2 + 6) << "B (east) is the SNES A";
  EXPECT_EQ(FindCmdForGamepadButton(slot(2, 5), 1u << 6), kCmdPlayer3 + 1);
  EXPECT_EQ(FindCmdForGamepadButton(slot(2, 5), 0), 0) << "the chord needs Start held";
  EXPECT_EQ(FindCmdForGamepadButton(slot(2, 9), 0), kCmdPlayer3 + 3);
}

TEST_F(CommandMaps, ReloadReadsTheSectionAgain) {
  const std::string path = write("config.ini", "[KeyMap]\nTurbo = g\n");
  testing::internal::CaptureStderr();
  ParseConfigFile(path.c_str());
  write("config.ini", "[KeyMap]\nTurbo = h\n[GamepadMap]\nControls = X\n");
  // Each call rereads one section, so both are needed. The old bindings have to go first: g must
  // stop working, and nothing may be reported as a duplicate.
  ConfigReloadKeyMap(path.c_str());
  ConfigReloadGamepadMap(path.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(FindCmdForKeyName("g"), 0);
  EXPECT_EQ(FindCmdForKeyName("h"), kCmdTurbo);
  EXPECT_EQ(FindCmdForKeyName("Tab"), 0);
  EXPECT_EQ(FindCmdForGamepadButton(slot(0, 2), 0), kCmdPlayer1);
  EXPECT_EQ(FindCmdForGamepadButton(slot(0, 11), 0), 0);
}

TEST_F(CommandMaps, TooManyPadBindingsEndTheProgram) {
  std::string items = "A";
  // Makes 1025 items, the first A and 1024 more. They are bound to Null, yet still take up room in
  // the map.
  for (int i = 1; i < 1025; ++i) items += ", A";
  const std::string path = write("config.ini", "[GamepadMap]\nNull = " + items + "\n");
  // The parser exits in a child process, so the parent can go on to check that the config file was
  // left as it was.
  EXPECT_EXIT(ParseConfigFile(path.c_str()), testing::ExitedWithCode(1), "Error: Too many joypad keys");
  EXPECT_EQ(read("config.ini"), "[GamepadMap]\nNull = " + items + "\n");
}

}  // namespace
