// Gamepad profiles: the SNES sections of config.ini, matching SNES players to
// the connected pads, and the PlayStation family's pad sources and profiles.
#include "launcher/model/input/pad_profiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/model/input/bind_fixture.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/input/keybinds_store.h"
#include "launcher/model/input/pad_specs.h"

namespace {

using bind_test::Files;
using bind_test::has;
using namespace std::string_literals;

const char kGuid[] = "030000005e0400008e02000010010000";
const char kOther[] = "03000000de2800000112000001000000";

// Builds a connected pad as the launcher would list it; snprintf cuts strings that are too long
// and terminates them.
LauncherGamepadInfo pad(uint32_t id, const char* name, const char* guid) {
  LauncherGamepadInfo info{};
  info.instance_id = id;
  snprintf(info.name, sizeof(info.name), "%s", name);
  snprintf(info.guid, sizeof(info.guid), "%s", guid);
  return info;
}

// Holds a model, host and settings that the binding code works on through pointers, plus paths in
// the test's own folder. The keybind store outlives a single test, so SetUp resets each player
// before anything is loaded.
class PadProfiles : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    for (int p = 1; p <= kOstrelKeybindPlayers; ++p) ostrelui_keybinds_reset_player(p);
    config_ = path("config.ini");
    keybinds_ = path("keybinds.ini");
  }
  void TearDown() override {
    // Passing null for the model and both paths detaches the binding code before the files and the
    // model it was given go away.
    launcher_binds_load(nullptr, nullptr, nullptr);
    Files::TearDown();
  }
  // The profile is set after the model's init and before the load, which needs it to choose the
  // system. It may be called again within a test to load a changed config.ini.
  LauncherModel& start(const LauncherSystemProfile* profile = &kSystemProfileSnes, int players = 2) {
    host_.player_count = players;
    launcher_model_init(model_.get(), &settings_, &host_, nullptr);
    model_->profile = profile;
    launcher_binds_load(model_.get(), config_.c_str(), keybinds_.c_str());
    return *model_;
  }
  // Takes a zero-based player, while the launcher functions count from 1. Source 2 puts the player
  // on a pad, and seat is the pad's instance id plus one, so that id 0 differs from 0 for no pad.
  void on_pad(int p0, const char* guid, int seat = 0) {
    model_->settings.source[p0] = 2;
    snprintf(model_->settings.pad_guid[p0], sizeof(model_->settings.pad_guid[p0]), "%s", guid);
    model_->settings.pad_instance[p0] = seat;
  }
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
  OstrelLauncherCHost host_{};
  OstrelLauncherCSettings settings_{};
  std::string config_, keybinds_;
};

TEST_F(PadProfiles, SnesApplyTakesDeadzoneNameAndControls) {
  struct Case {
    const char* deadzone_line;
    int32_t deadzone;
  };
  // A missing or empty Deadzone gives 10, and numbers are clamped to 0 to 100. The section name is
  // in lower case here and capitalised further down; both are found.
  for (const Case& c : {Case{"", 10}, Case{"Deadzone =\n", 10}, Case{"Deadzone = 250\n", 100},
                        Case{"Deadzone = -4\n", 0}, Case{"Deadzone = 35\n", 35}}) {
    write("config.ini", "[GamepadMap]\nControls = A, B\n\n[controller."s + kGuid + "]\nName = My pad\n" +
                            c.deadzone_line + "Controls = \n");
    LauncherModel& m = start();
    on_pad(0, kGuid);
    launcher_binds_apply_snes_pad_profile(&m, 1);
    EXPECT_EQ(m.settings.deadzone_pct[0], c.deadzone) << c.deadzone_line;
    EXPECT_STREQ(m.pad_label[0], "My pad");
    EXPECT_TRUE(has(read("config.ini"), "[GamepadMap]\nControls = A, B\n")) << "an empty Controls changes nothing";
    EXPECT_EQ(launcher_binds_snes_profile_exists(&m, 1), 1) << "a name alone is a profile";
  }
  // Applying a profile copies its Controls into the live map. Player 2 has its own key there,
  // ControlsP2, and the section is created when the file has none.
  write("config.ini", "[Controller."s + kGuid + "]\nControls = Y, X\n");
  LauncherModel& m = start();
  on_pad(1, kGuid);
  launcher_binds_apply_snes_pad_profile(&m, 2);
  EXPECT_TRUE(has(read("config.ini"), "[GamepadMap]\nControlsP2 = Y, X\n"));
  EXPECT_STREQ(m.pad_labels[1][0], "Y") << "the labels follow";
}

TEST_F(PadProfiles, SnesSaveRenameAndDelete) {
  LauncherModel& m = start();
  on_pad(0, kGuid);
  // 140 is clamped to 100 on saving. The Controls line lists the current twelve bindings, which
  // are the defaults here.
  m.settings.deadzone_pct[0] = 140;
  strcpy(m.pad_label[0], "Pad One");
  launcher_binds_save_snes_gamepad(&m, 1);
  EXPECT_EQ(read("config.ini"), "[Controller."s + kGuid +
                                    "]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, Lb, "
                                    "Rb\nDeadzone = 100\nName = Pad One\n");
  // The line break becomes a space in the file only; the label in the model keeps the text as
  // given.
  launcher_binds_rename_snes_gamepad(&m, 1, "Pad\n[KeyMap]");
  const std::string text = read("config.ini");
  EXPECT_TRUE(has(text, "Name = Pad [KeyMap]\nNameCustom = 1\n")) << text;
  EXPECT_EQ(text.find("\n[KeyMap]"), std::string::npos) << "a name never opens a section";
  EXPECT_STREQ(m.pad_label[0], "Pad\n[KeyMap]");
  // Deleting blanks the values but leaves the section and its keys, so a section with nothing but
  // empty values must not count as a profile.
  launcher_binds_delete_snes_gamepad(&m, 1);
  EXPECT_EQ(launcher_binds_snes_profile_exists(&m, 1), 0);
  EXPECT_TRUE(has(read("config.ini"), "Controls = \nDeadzone = \nName = \nNameCustom = 0\n"));
  on_pad(1, "");
  launcher_binds_save_snes_gamepad(&m, 2);
  EXPECT_EQ(read("config.ini").find("[Controller.]"), std::string::npos) << "no GUID, no profile";
}

// The one pad has id 7, so its seat is 8. Both players ask for it; the first keeps it and the
// second is set to 0 in both the settings and the match. The saved name wins over the one SDL
// reports.
TEST_F(PadProfiles, TwoSnesPlayersOnOnePadSeatOnlyTheFirst) {
  write("config.ini", "[Controller."s + kGuid + "]\nName = Saved name\n");
  LauncherModel& m = start();
  on_pad(0, kGuid, 8);
  on_pad(1, kGuid, 8);
  const LauncherGamepadInfo pads[] = {pad(7, "SDL pad", kGuid)};
  launcher_binds_hydrate_snes_pad_names(&m, pads, 1);
  EXPECT_EQ(m.settings.pad_instance[0], 8);
  EXPECT_EQ(m.pad_matched[0], 8);
  EXPECT_EQ(m.settings.pad_instance[1], 0);
  EXPECT_EQ(m.pad_matched[1], 0);
  EXPECT_STREQ(m.pad_label[0], "Saved name");
  launcher_binds_hydrate_snes_pad_names(&m, pads, 1);
  EXPECT_EQ(m.settings.pad_instance[1], 0) << "the pass is idempotent";
}

// Player 1 holds the pad with id 0 as seat 1, so player 2 gets the other, id 4, as seat 5. Taking
// a pad also applies its profile: deadzone 30 and the controls. That profile has no name, so the
// reported one is shown.
TEST_F(PadProfiles, ASnesPlayerWithoutAGuidTakesAFreePad) {
  write("config.ini", "[Controller."s + kOther + "]\nControls = Rb, Lb\nDeadzone = 30\n");
  LauncherModel& m = start();
  on_pad(0, kGuid, 1);
  on_pad(1, "");
  const LauncherGamepadInfo pads[] = {pad(0, "First", kGuid), pad(4, "Second", kOther)};
  launcher_binds_hydrate_snes_pad_names(&m, pads, 2);
  EXPECT_EQ(m.settings.pad_instance[0], 1);
  EXPECT_STREQ(m.settings.pad_guid[1], kOther);
  EXPECT_EQ(m.settings.pad_instance[1], 5);
  EXPECT_EQ(m.settings.deadzone_pct[1], 30);
  EXPECT_STREQ(m.pad_label[1], "Second");
  EXPECT_TRUE(has(read("config.ini"), "ControlsP2 = Rb, Lb\n"));
}

TEST(PadFallbackName, EndsWithTheGuid) {
  // The literal is split because a hex escape takes in every hex digit after it and would swallow
  // the GUID's digits. The three bytes are the UTF-8 ellipsis.
  EXPECT_STREQ(launcher_binds_pad_fallback_name(kGuid), "Controller \xE2\x80\xA6" "10010000");
  // A GUID shorter than eight characters is shown whole, without the ellipsis.
  EXPECT_STREQ(launcher_binds_pad_fallback_name("03000"), "Controller 03000");
  EXPECT_STREQ(launcher_binds_pad_fallback_name(""), "Controller");
}

// Unlike the SNES pass, this one lets two players share a pad when no free one is left. A pad
// count of 0 plays the part of unplugging: the match drops to 0 while the name remains.
TEST_F(PadProfiles, PsxSyncHandsOutPadsAndDeleteFreesThePlayers) {
  LauncherModel& m = start(&kSystemProfilePsx, 4);
  m.settings.multitap = 1;
  on_pad(0, "");
  on_pad(1, "");
  const LauncherGamepadInfo pads[] = {pad(3, "DualShock", kGuid)};
  launcher_binds_sync_psx_pad_sources(&m, pads, 1);
  EXPECT_STREQ(m.settings.pad_guid[0], kGuid);
  EXPECT_STREQ(m.settings.pad_guid[1], kGuid) << "every listed pad is held: the first again";
  EXPECT_EQ(m.pad_matched[0], 4);
  EXPECT_STREQ(m.pad_label[1], "DualShock");

  launcher_binds_sync_psx_pad_sources(&m, pads, 0);
  EXPECT_EQ(m.pad_matched[0], 0);
  EXPECT_STREQ(m.pad_label[0], "DualShock") << "the store's name while it is away";

  // Player 3 is put on the same GUID, so deleting player 1's pad must move all three players to
  // source 1, not just the one named.
  on_pad(2, kGuid);
  launcher_binds_delete_psx_gamepad(&m, 1);
  EXPECT_EQ(m.settings.source[0], 1);
  EXPECT_EQ(m.settings.source[1], 1);
  EXPECT_EQ(m.settings.source[2], 1);
}

TEST_F(PadProfiles, PsxSaveRenameAndApply) {
  LauncherModel& m = start(&kSystemProfilePsx);
  on_pad(0, kGuid);
  // Gamepad is too generic to store, so saving replaces it with the fallback name, in the model
  // too.
  strcpy(m.pad_label[0], "Gamepad");
  m.settings.deadzone_pct[0] = 25;
  launcher_binds_save_psx_gamepad(&m, 1);
  char guid[40], name[64];
  ASSERT_EQ(launcher_binds_psx_known_at(0, guid, sizeof(guid), name, sizeof(name)), 1);
  EXPECT_STREQ(guid, kGuid);
  EXPECT_STREQ(m.pad_label[0], "Controller \xE2\x80\xA6" "10010000");
  launcher_binds_rename_psx_gamepad(&m, 1, "Left pad");
  EXPECT_EQ(launcher_binds_psx_name_is_custom(kGuid), 1);
  // Name and deadzone are cleared so that only the stored profile can bring back Left pad and 25.
  // Player -3 is out of range and is treated as player 1.
  strcpy(m.pad_label[0], "");
  m.settings.deadzone_pct[0] = 0;
  launcher_binds_apply_psx_pad_profile(&m, -3);
  EXPECT_STREQ(m.pad_label[0], "Left pad");
  EXPECT_EQ(m.settings.deadzone_pct[0], 25);
  // These profiles live in input.ini beside the other files, not in config.ini as the SNES ones
  // do.
  EXPECT_TRUE(has(read("input.ini"), "[mapping."s + kGuid + "]"));
}

}  // namespace
