// Binding capture, the host-owned defaults, the skip confirmation and the
// input pages' small texts.
#include "launcher/model/capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// start() fills the model from host_ and settings_, so tests set up host_ before calling it.
// Calling it again restarts the same model, which also keeps earlier references valid.
class Capture : public testing::Test {
 protected:
  LauncherModel& start(const LauncherSystemProfile* profile = &kSystemProfileSnes) {
    launcher_model_init(model_.get(), &settings_, &host_, nullptr);
    // Set after the init call, which is given no profile here.
    model_->profile = profile;
    return *model_;
  }
  std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
  OstrelLauncherCHost host_{};
  OstrelLauncherCSettings settings_{};
};

TEST_F(Capture, KeysAndPadsGoOnlyToTheirOwnCapture) {
  LauncherModel& m = start();
  m.configured_player = 1;
  launcher_model_set_captured_key(&m, 14);
  EXPECT_EQ(m.settings.key_binding[1][0], 0) << "no capture, no change";
  // A capture accepts its own kind of input: key 14 is dropped while row 3 waits for a pad, and
  // pad code 5 is then stored in that row.
  launcher_model_begin_pad_capture(&m, 3);
  launcher_model_set_captured_key(&m, 14);
  EXPECT_EQ(m.settings.key_binding[1][3], 0) << "a key during a pad capture";
  launcher_model_set_captured_pad(&m, 5);
  EXPECT_EQ(m.settings.pad_binding[1][3], 5);
  launcher_model_begin_capture_slot(&m, 11, 1);
  EXPECT_EQ(m.capture_slot, 1);
  EXPECT_FALSE(m.capture_pad);
  EXPECT_TRUE(m.capture_mouse);
  launcher_model_set_captured_key(&m, 515);
  EXPECT_EQ(m.settings.key_binding[1][11], 515);
  EXPECT_TRUE(m.capture_active) << "the caller ends the capture";
  // Rows run from 0 to 11, and a row past the end is pulled back to the last one.
  launcher_model_begin_capture(&m, 12);
  EXPECT_EQ(m.capture_row, 11) << "the SNES pad has 12 rows";
  // Beginning a capture of one kind ends the one that was running, so hotkey, camera and button
  // captures replace each other in turn.
  launcher_model_begin_hk_capture(&m, 20);
  EXPECT_FALSE(m.capture_active);
  EXPECT_TRUE(m.hk_capture_active);
  launcher_model_begin_camera_capture(&m, 11);
  EXPECT_FALSE(m.hk_capture_active);
  launcher_model_begin_capture(&m, 0);
  EXPECT_FALSE(m.camera_capture_active);
  // Hotkey 20 was accepted above and 21 is out of range. The refused call must leave the running
  // button capture alone.
  launcher_model_begin_hk_capture(&m, 21);
  EXPECT_TRUE(m.capture_active);
}

TEST_F(Capture, FixedTitleActionRowsTakeOnlyPads) {
  host_.title_action_count = 3;
  // One bit per title action, so this fixes the key of row 1 while its pad binding stays open.
  host_.title_action_fixed_keys = 1u << 1;
  host_.default_title_action = 3;
  LauncherModel& m = start();
  // false asks for a key and true for a pad. Row 1 refuses the key, and row 3 is refused even for
  // a pad, since three actions give rows 0 to 2.
  launcher_model_begin_assist_capture(&m, 1, false);
  EXPECT_FALSE(m.capture_active);
  launcher_model_begin_assist_capture(&m, 3, true);
  EXPECT_FALSE(m.capture_active);
  launcher_model_begin_assist_capture(&m, 1, true);
  ASSERT_TRUE(m.capture_active);
  EXPECT_TRUE(m.capture_title_action);
  // The same pad code 0 is stored as -1 in row 1 but as 0 in row 0 below.
  launcher_model_set_captured_pad(&m, 0);
  EXPECT_EQ(m.settings.title_action_pad[1], -1);
  launcher_model_begin_assist_capture(&m, 0, true);
  launcher_model_set_captured_pad(&m, 0);
  EXPECT_EQ(m.settings.title_action_pad[0], 0);
  launcher_model_begin_assist_capture(&m, 0, false);
  launcher_model_set_captured_key(&m, 14);
  EXPECT_EQ(m.settings.title_action_key[0], 14);
  // Row 2 encodes a button as 1000 plus a bit: button 3 gives 1000 + 8 = 1008. Row 0 uses the
  // button number plus one, so 3 gives 4. Button 30 is the last that fits a 32-bit code in the bit
  // form, and 0 stands for no binding.
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(&m, 2, 3), 1008);
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(&m, 0, 3), 4);
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(&m, 0, 32), 0);
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(&m, 2, 31), 0) << "2^31 fits no pad code";
  EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(&m, 2, 30), 1000 + (1 << 30));
}

TEST_F(Capture, MapAllWalksThePsxOrder) {
  LauncherModel& m = start(&kSystemProfilePsx);
  m.settings.source[0] = 2;
  strcpy(m.settings.pad_guid[0], "030000005e0400008e02000010010000");
  launcher_model_begin_map_all(&m);
  // The first row comes from beginning the walk and the other 23 from advancing, so the loop
  // starts at 1. The 24th advance ends the walk and the capture with it.
  std::vector<int32_t> rows{m.capture_row};
  EXPECT_TRUE(m.capture_pad);
  for (int i = 1; i < 24; ++i) {
    launcher_model_map_all_advance(&m);
    ASSERT_TRUE(m.map_all_active);
    EXPECT_TRUE(m.capture_pad);
    rows.push_back(m.capture_row);
  }
  EXPECT_EQ(rows, std::vector<int32_t>(std::begin(kPsxGamepadBindOrder), std::end(kPsxGamepadBindOrder)));
  launcher_model_map_all_advance(&m);
  EXPECT_FALSE(m.map_all_active);
  EXPECT_FALSE(m.capture_active);
  EXPECT_EQ(m.map_all_step, 0);

  // Source 2 with a pad id made the walk capture pad input; with source 1 it does not.
  m.settings.source[0] = 1;
  launcher_model_begin_hk_capture(&m, 2);
  launcher_model_begin_map_all(&m);
  EXPECT_FALSE(m.capture_pad);
  EXPECT_FALSE(m.hk_capture_active);
  // Cancelling one capture gives up the whole walk, not just the current row.
  launcher_model_cancel_capture(&m);
  EXPECT_FALSE(m.map_all_active);

  start();
  launcher_model_begin_map_all(model_.get());
  EXPECT_FALSE(model_->map_all_active) << "the SNES has no map-all";
}

TEST_F(Capture, DefaultsComeFromTheHost) {
  OstrelLauncherCSettings defaults{};
  defaults.key_binding[2][5] = 44;
  defaults.pad_binding[2][5] = 106;
  // host_ keeps pointers to these arrays and to defaults, so they must outlive the reset calls
  // below.
  const int32_t keys[2] = {20, 21}, pads[2] = {3, 4};
  host_.default_settings = &defaults;
  host_.title_action_count = 2;
  host_.title_action_default_keys = keys;
  host_.title_action_default_pads = pads;
  host_.title_action_fixed_keys = 1u << 1;
  LauncherModel& m = start();
  m.settings.key_binding[2][5] = 9;
  launcher_model_reset_player_bindings(&m, 2);
  EXPECT_EQ(m.settings.key_binding[2][5], 9) << "only for host-owned bindings";
  // Changed in the model itself, because it has already been started.
  m.host.settings_bindings = 1;
  launcher_model_reset_player_bindings(&m, 2);
  EXPECT_EQ(m.settings.key_binding[2][5], 44);
  EXPECT_EQ(m.settings.pad_binding[2][5], 106);
  m.settings.title_action_key[0] = m.settings.title_action_key[1] = 99;
  m.settings.title_action_pad[1] = 99;
  // Row 1 is reset in part: its fixed key keeps 99 while its pad goes from 99 to the default 4.
  launcher_model_reset_assist_bindings(&m);
  EXPECT_EQ(m.settings.title_action_key[0], 20);
  EXPECT_EQ(m.settings.title_action_key[1], 99) << "a fixed key stays";
  EXPECT_EQ(m.settings.title_action_pad[1], 4);
}

// Turning the setting on opens a question and stores nothing until it is confirmed. Turning it off
// takes effect at once.
TEST_F(Capture, SkipLauncherNeedsConfirmingOnlyToTurnOn) {
  LauncherModel& m = start();
  launcher_model_request_skip_toggle(&m);
  EXPECT_TRUE(m.skip_confirm_open);
  EXPECT_EQ(m.settings.skip_launcher, 0);
  launcher_model_skip_confirm(&m);
  EXPECT_EQ(m.settings.skip_launcher, 1);
  EXPECT_FALSE(m.skip_confirm_open);
  launcher_model_request_skip_toggle(&m);
  EXPECT_EQ(m.settings.skip_launcher, 0);
  EXPECT_FALSE(m.skip_confirm_open);
}

// An index outside a name table, below or above, gives "?" rather than a null pointer, so the
// result can be shown as it is. A window scale of 0 is shown as 1x.
TEST_F(Capture, NamesAndTexts) {
  EXPECT_STREQ(launcher_button_name(11), "Select");
  EXPECT_STREQ(launcher_button_name(12), "?");
  EXPECT_STREQ(launcher_hotkey_name(3), "Pause (dimmed)");
  EXPECT_STREQ(launcher_hotkey_name(21), "?");
  EXPECT_STREQ(launcher_view_name(11), "?");
  EXPECT_STREQ(launcher_hotkey_name(-1), "?");
  LauncherModel& m = start();
  m.settings.window_scale = 0;
  EXPECT_STREQ(launcher_model_scale_label(&m), "1x");
  m.settings.window_scale = 4;
  EXPECT_STREQ(launcher_model_scale_label(&m), "4x");
  const char* reach = launcher_model_relay_error_text("relay_unavailable", true);
  const char* port = launcher_model_relay_error_text("relay_unavailable", false);
  // Building a std::string from a null pointer is undefined, so the test stops here if either text
  // is missing.
  ASSERT_TRUE(reach && port);
  EXPECT_NE(std::string(reach), std::string(port));
  EXPECT_NE(std::string(port).find("UPnP"), std::string::npos);
  // An unknown, empty or null code has no text, and the answer is null.
  EXPECT_EQ(launcher_model_relay_error_text("relay", false), nullptr);
  EXPECT_EQ(launcher_model_relay_error_text("", false), nullptr);
  EXPECT_EQ(launcher_model_relay_error_text(nullptr, false), nullptr);
  EXPECT_NE(launcher_model_relay_error_text("host_relay_spectators", false), nullptr);
}

}  // namespace
