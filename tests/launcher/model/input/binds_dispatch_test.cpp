// The binding dispatcher on the SNES path (keybinds.ini and config.ini's
// [GamepadMap]), its [KeyMap] reader and writer, the host-array consoles and
// a PlayStation host's assist keys.
#include "launcher/model/input/binds_dispatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "launcher/model/input/bind_fixture.h"
#include "launcher/model/input/keybinds_store.h"
#include "launcher/model/input/psx_keybinds.h"

namespace {

using bind_test::Files;
using bind_test::has;
using namespace std::string_literals;

// The order of these tokens is not the model's button order. Model button 4 reads the seventh
// token, B, button 9 the twelfth, Rb, and button 10 the sixth, Start.
const char kDefaultControls[] =
    "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb";

// Fixture that owns the model, the host and settings structs and the two file paths. A test first
// writes its files and sets host_, then calls start(), which reads both.
class Dispatch : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    // The SNES key store is reached without a model or a file name, so it outlives a test.
    // Resetting each player keeps one test's keys out of the next.
    for (int p = 1; p <= kOstrelKeybindPlayers; ++p) ostrelui_keybinds_reset_player(p);
    config_ = path("config.ini");
    keybinds_ = path("keybinds.ini");
  }
  void TearDown() override {
    // Runs while model_ and the path strings still exist; they are destroyed only after TearDown.
    launcher_binds_load(nullptr, nullptr, nullptr);
    Files::TearDown();
  }
  LauncherModel& start(const LauncherSystemProfile* profile = &kSystemProfileSnes) {
    launcher_model_init(model_.get(), &settings_, &host_, nullptr);
    // The profile must be in place before the load, which picks the console's bindings by it.
    model_->profile = profile;
    launcher_binds_load(model_.get(), config_.c_str(), keybinds_.c_str());
    return *model_;
  }
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
  // Zeroed, so settings_bindings is off and bindings go to files unless a test sets it to 1 before
  // start().
  OstrelLauncherCHost host_{};
  OstrelLauncherCSettings settings_{};
  std::string config_, keybinds_;
};

TEST_F(Dispatch, HotkeysAreWrittenUnderKeyMapWithTheirModifiers) {
  write("config.ini", "[KeyMap]\nPause = Shift+P\n");
  LauncherModel& m = start();
  // Index 3 is PauseDimmed, which the file does not mention, so its default P shows. The Shift+P
  // line belongs to Pause, index 2.
  EXPECT_STREQ(m.hotkey_labels[3], "P");
  launcher_binds_set_hotkey(&m, 3, 0, 0);
  EXPECT_EQ(read("config.ini"), "[KeyMap]\nPause = Shift+P\nPauseDimmed = None\n");
  EXPECT_STREQ(m.hotkey_labels[3], "(unbound)");
  // Hotkeys take SDL keycodes such as 'k', while the button setters take scancodes, where K is 14.
  // Left and right modifiers share one name, and Ctrl is written before Shift.
  launcher_binds_set_hotkey(&m, 1, 'k', 0x0040 | 0x0002);  // left Ctrl, right Shift
  EXPECT_TRUE(has(read("config.ini"), "Reset = Ctrl+Shift+K\n"));
  EXPECT_STREQ(m.hotkey_labels[1], "Ctrl+Shift+K");
  launcher_binds_set_hotkey(&m, 2, 0x40000999, 0x0100);  // a key SDL has no name for
  // The Alt modifier is dropped along with the nameless key, so no half chord is left, and the
  // earlier Shift+P is gone.
  EXPECT_TRUE(has(read("config.ini"), "Pause = None\n"));
  EXPECT_STREQ(m.hotkey_labels[2], "(unbound)");
  launcher_binds_set_hotkey(&m, 21, 'k', 0);
  EXPECT_FALSE(has(read("config.ini"), "Screenshot"));
}

TEST_F(Dispatch, KeyMapSetsLabelsAndThePsxAssistKeys) {
  // One text holds many edge cases: a Turbo in the wrong section, a header in lower case, CRLF
  // ends, a tab before the equals sign, a trailing comment, an empty value, an overlong one and
  // one with a NUL inside. The s suffix keeps the text after that NUL, which a plain literal would
  // lose.
  write("config.ini", "[General]\nTurbo = X\n[keymap]\r\n  Turbo\t= Tab  # the fast one\r\n"
                      "Rewind = Ctrl+F8\nPauseDimmed = none\nFullscreen =\nSolarLive = "s +
                          std::string(500, 'W') + "\nQuickSave = F\0ive\n"s + "[KeyMap\nReset = Ctrl+T\n");
  host_.title_action_count = 4;
  LauncherModel& m = start(&kSystemProfilePsx);
  EXPECT_STREQ(m.hotkey_labels[4], "Tab");
  // Turbo feeds assist key 2, stored as a scancode: 43 is Tab.
  EXPECT_EQ(m.settings.title_action_key[2], 43);
  EXPECT_STREQ(m.hotkey_labels[14], "Ctrl+F8");
  EXPECT_EQ(m.settings.title_action_key[0], 0) << "a chord is no assist key";
  EXPECT_EQ(m.settings.title_action_key[1], 64) << "the default stays where config.ini says nothing";
  EXPECT_EQ(m.title_action_default_key[3], 66);
  EXPECT_STREQ(m.hotkey_labels[3], "(unbound)");
  EXPECT_STREQ(m.hotkey_labels[0], "(unbound)");
  // A value that names no key is still shown as written, clipped here from 500 to 31 characters.
  EXPECT_EQ(std::string(m.hotkey_labels[13]), std::string(31, 'W'));
  EXPECT_EQ(std::string(m.hotkey_labels[18]), "F"s);
  EXPECT_STREQ(m.hotkey_labels[1], "Ctrl+T") << "an unclosed header still names its section";
  EXPECT_STREQ(m.hotkey_labels[19], "Shift+F5");
}

TEST_F(Dispatch, SnesKeysGoToKeybindsIni) {
  LauncherModel& m = start();
  EXPECT_STREQ(m.key_labels[0][4], "X");
  // Model button 4 is the row a, which the key store itself counts as 0; see the get_button call
  // below.
  launcher_binds_set_button(&m, 1, 4, 14);
  EXPECT_TRUE(has(read("keybinds.ini"), "[player1]\na       = K\n"));
  EXPECT_STREQ(m.key_labels[0][4], "K");
  // Mouse buttons are 512 plus their number, so 517 is Mouse5 and 518 is the first code past them.
  // A refused code must leave the old key, not unbind it.
  for (uint32_t bad : {518u, 600u, uint32_t(-1)}) launcher_binds_set_button(&m, 1, 4, bad);
  // Buttons run from 0 to 11, and 9 is no valid player either.
  launcher_binds_set_button(&m, 1, 12, 5);
  launcher_binds_set_button(&m, 9, 0, 5);
  EXPECT_EQ(ostrelui_keybinds_get_button(1, 0), 14);
  launcher_binds_set_button(&m, 2, 5, 515);
  EXPECT_TRUE(has(read("keybinds.ini"), "[player2]\na       = X\nb       = Mouse3\n"));
  EXPECT_STREQ(m.key_labels[1][5], "Mouse3");
  EXPECT_STREQ(scancode_label(0), "(unbound)");
  EXPECT_STREQ(scancode_label(515), "Mouse3");
}

TEST_F(Dispatch, SnesControlsKeepDefaultsAndTakeOnlyWhatTheyCan) {
  write("config.ini", "[GamepadMap]\nControls = DpadUp ,\tDpadDown  # two\nControlsP2 = " + std::string(40, 'Q') +
                          ", " + std::string(300, 'T') + "\n");
  LauncherModel& m = start();
  char tokens[kSnesPadTokens][kSnesPadTokenSize];
  // Players count from 0 here but from 1 in the launcher_binds setters.
  snes_gamepad_read_config_order(0, tokens);
  EXPECT_STREQ(tokens[0], "DpadUp");
  EXPECT_STREQ(tokens[1], "DpadDown");
  // A position the line leaves out takes the default of that same position.
  for (int i = 2; i < kSnesPadTokens; ++i) EXPECT_STREQ(tokens[i], kSnesGamepadDefaultControls[i]);
  snes_gamepad_read_config_order(1, tokens);
  EXPECT_EQ(std::string(tokens[0]), std::string(40, 'Q'));
  EXPECT_EQ(std::string(tokens[1]), std::string(47, 'T'));

  // The last three arguments are kind, index and direction: kind 1 is a button, 2 an axis and 0
  // nothing. Changing one button writes the whole line again from the parsed tokens, so the
  // clipped T token and the filled-in defaults end up in the file.
  launcher_binds_set_pad_button(&m, 2, 9, 1, 10, 0);  // right shoulder on R
  EXPECT_TRUE(has(read("config.ini"), "ControlsP2 = " + std::string(40, 'Q') + ", " + std::string(47, 'T') +
                                          ", DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, Rb\n"));
  EXPECT_STREQ(m.pad_labels[1][9], "R1");
  launcher_binds_set_pad_button(&m, 1, 9, 2, 5, 1);
  EXPECT_TRUE(has(read("config.ini"), "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, "
                                      "Lb, R2\n"));
  EXPECT_STREQ(m.pad_labels[0][9], "R2");
  const std::string before = read("config.ini");
  // Four refusals: the right trigger pulled the negative way, a stick axis, a pad button without a
  // token, and a model button past the last. None may touch the file.
  launcher_binds_set_pad_button(&m, 1, 9, 2, 5, -1);
  launcher_binds_set_pad_button(&m, 1, 9, 2, 0, 1);
  launcher_binds_set_pad_button(&m, 1, 9, 1, 15, 0);
  launcher_binds_set_pad_button(&m, 1, 12, 1, 0, 0);
  EXPECT_EQ(read("config.ini"), before);
  launcher_binds_set_pad_button(&m, 1, 0, 0, 0, 0);
  EXPECT_STREQ(m.pad_labels[0][0], "(unbound)");
}

TEST_F(Dispatch, SnesResetWritesTheDefaultKeysAndControls) {
  write("config.ini", "[GamepadMap]\nControls = A, B\n");
  LauncherModel& m = start();
  launcher_binds_set_button(&m, 1, 4, 14);
  // One reset covers both files: the keys in keybinds.ini and the Controls line, whose two tokens
  // grow back to twelve.
  launcher_binds_reset_player(&m, 1);
  EXPECT_TRUE(has(read("keybinds.ini"), "[player1]\na       = X\n"));
  EXPECT_EQ(read("config.ini"), "[GamepadMap]\n"s + kDefaultControls + "\n");
  EXPECT_STREQ(m.key_labels[0][4], "X");
  EXPECT_STREQ(m.pad_labels[0][4], "B");
  EXPECT_STREQ(m.pad_labels[0][0], "D-Pad Up");
}

TEST_F(Dispatch, HostArrayConsolesKeepTheBindingsInTheSettings) {
  host_.settings_bindings = 1;
  LauncherModel& m = start(&kSystemProfileGameCube);
  // An axis is stored as 100 + 2 * axis, plus 1 for the positive direction: axis 3 gives 106 and
  // 107. A button is stored as its index plus 1, so button 0 differs from a zeroed slot.
  launcher_binds_set_pad_button(&m, 1, 0, 2, 3, -1);
  launcher_binds_set_pad_button(&m, 1, 1, 2, 3, 1);
  launcher_binds_set_pad_button(&m, 1, 2, 1, 0, 0);
  EXPECT_EQ(m.settings.pad_binding[0][0], 106);
  EXPECT_EQ(m.settings.pad_binding[0][1], 107);
  EXPECT_EQ(m.settings.pad_binding[0][2], 1);
  // Button 32, axis 6 and the directions 0 and 2 are out of range, so the three values above must
  // survive.
  launcher_binds_set_pad_button(&m, 1, 0, 1, 32, 0);
  launcher_binds_set_pad_button(&m, 1, 1, 2, 6, 1);
  launcher_binds_set_pad_button(&m, 1, 2, 2, 1, 0);
  launcher_binds_set_pad_button(&m, 1, 2, 2, 1, 2);
  EXPECT_EQ(m.settings.pad_binding[0][0], 106);
  EXPECT_EQ(m.settings.pad_binding[0][1], 107);
  EXPECT_EQ(m.settings.pad_binding[0][2], 1);
  launcher_binds_set_button(&m, 2, 3, 517);
  launcher_binds_set_button(&m, 2, 4, 600);
  EXPECT_EQ(m.settings.key_binding[1][3], 517);
  EXPECT_EQ(m.settings.key_binding[1][4], 0);
  EXPECT_FALSE(exists("keybinds.ini")) << "no binding file in host-array mode";
}

TEST_F(Dispatch, ASaturnWithHostBindingsLoadsNothing) {
  host_.settings_bindings = 1;
  write("config.ini", "[KeyMap]\nPauseDimmed = None\n");
  // Done by hand instead of through start(), because the marker labels have to go in between the
  // init and the load.
  launcher_model_init(model_.get(), &settings_, &host_, nullptr);
  model_->profile = &kSystemProfileSaturn;
  strcpy(model_->hotkey_labels[3], "as it was");
  strcpy(model_->key_labels[0][0], "as it was");
  launcher_binds_load(model_.get(), config_.c_str(), keybinds_.c_str());
  EXPECT_STREQ(model_->hotkey_labels[3], "as it was");
  EXPECT_STREQ(model_->key_labels[0][0], "as it was");
  EXPECT_FALSE(exists("keybinds.ini"));
}

TEST_F(Dispatch, AnUnreadableConfigLeavesTheDefaults) {
  // A folder in the file's place exists but can be neither read nor written as a file.
  ASSERT_EQ(mkdir(path("config.ini").c_str(), 0755), 0);
  LauncherModel& m = start();
  EXPECT_STREQ(m.hotkey_labels[20], "PrintScreen");
  EXPECT_STREQ(m.pad_labels[0][10], "Start");
  launcher_binds_set_hotkey(&m, 3, 'p', 0);
  EXPECT_STREQ(m.hotkey_labels[3], "P") << "the label follows even when the file cannot take it";
}

TEST_F(Dispatch, PsxKeysFillBothSlots) {
  LauncherModel& m = start(&kSystemProfilePsx);
  // Slot 1 is the alternate key; the setter without a slot, used below, changes the main one.
  launcher_binds_set_button_slot(&m, 1, 6, 1, 14);
  EXPECT_STREQ(m.alt_key_labels[0][6], "K");
  EXPECT_EQ(ovu_psx_binds_get_slot(keybinds_.c_str(), 0, 6, 1), 14);
  launcher_binds_set_button(&m, 1, 6, 13);
  EXPECT_STREQ(m.key_labels[0][6], "J");
}

}  // namespace
