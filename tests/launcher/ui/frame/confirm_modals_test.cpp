/*
 * Exercises the confirmation dialogs drawn by the launcher's main frame, without a window system.
 * Each test puts host data in place, builds a model with init(), raises a request or a flag on it,
 * and draws frames until the dialog is up. It then reads the drawn text, clicks where the layout
 * puts a button, and checks the model. The model's flag and the open popup must follow each other,
 * so the flag is checked right after a click and the window after a further frame.
 */
#include "launcher/ui/frame/confirm_modals.h"

#include <gtest/gtest.h>

#include <cstring>

#include "frame_fixture.h"
#include "launcher/model/capture.h"
#include "launcher/model/content/save_import.h"
#include "launcher/model/launcher_model.h"

namespace {

using Modals = frame_test::Frame;

// The centre of the n-th button (0-based) of a dialog's last row, the
// buttons `widths` wide and separated by the default spacing.
ImVec2 last_row_button(const ImGuiWindow* dialog, std::initializer_list<float> widths, int n) {
  // Walks the row from its left padding. With a padding and a spacing of 8, widths {120, 140} and
  // n = 1 give 8 + 120 + 8 + 70 = 206 right of the dialog's left edge.
  float x = dialog->Pos.x + ImGui::GetStyle().WindowPadding.x;
  int i = 0;
  for (float w : widths) {
    if (i++ == n) {
      x += w / 2;
      break;
    }
    x += w + ImGui::GetStyle().ItemSpacing.x;
  }
  // Holds only for buttons of the default frame height. A row with an explicit height, as in the
  // Switch BIOS dialog, needs its own arithmetic.
  const float h = ImGui::GetFrameHeight();
  // Measured up from the bottom edge, so the number of text lines above the buttons does not
  // matter.
  return ImVec2(x, dialog->Pos.y + dialog->Size.y - ImGui::GetStyle().WindowPadding.y - h / 2);
}

TEST_F(Modals, SkipTheLauncherAsksAndOnlyItsButtonTurnsTheSettingOn) {
  // The index doubles as the expected setting: 0 leaves it off, 1 turns it on. Each pass builds a
  // new model.
  for (int button : {0, 1}) {  // Cancel, Skip on Boot
    LauncherModel& m = init();
    launcher_model_request_skip_toggle(&m);
    ASSERT_TRUE(m.skip_confirm_open);
    // Gives the popup time to open and settle its size before its text and place are read.
    frames(2);
    const std::string text = frame();
    EXPECT_TRUE(has(text, "Skip the launcher on boot?")) << text;
    EXPECT_TRUE(has(text, "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" "
                          "to bring it back."));
    const ImGuiWindow* dialog = window("Skip the launcher on boot?");
    ASSERT_TRUE(dialog);
    // Half of the fixture's 1100 x 880 display, with one pixel allowed for rounding.
    EXPECT_NEAR(dialog->Pos.x + dialog->Size.x / 2, 550, 1) << "centred";
    EXPECT_NEAR(dialog->Pos.y + dialog->Size.y / 2, 440, 1);
    click(last_row_button(dialog, {120, 140}, button));
    EXPECT_EQ(m.settings.skip_launcher, button) << button;
    EXPECT_FALSE(m.skip_confirm_open);
    // window() finds only windows active in the last frame, so one more frame must be drawn before
    // the closed popup is gone.
    frame();
    EXPECT_EQ(window("Skip the launcher on boot?"), nullptr) << "closed";
  }
}

TEST_F(Modals, RestoreDefaultsAsksFirst) {
  OstrelLauncherCSettings defaults = settings_;
  // Must differ from the 90 set below, or Cancel and Restore Defaults would give the same result.
  defaults.volume = 40;
  // The host holds a pointer, so `defaults` is declared outside the loop and serves both passes.
  host_.default_settings = &defaults;
  for (int button : {0, 1}) {  // Cancel, Restore Defaults
    LauncherModel& m = init();
    m.settings.volume = 90;
    launcher_model_request_restore_defaults(&m);
    ASSERT_TRUE(m.restore_requested);
    frames(2);
    const std::string text = frame();
    EXPECT_TRUE(has(text, "Restore default settings?")) << text;
    EXPECT_TRUE(has(text, "This resets display, audio, controller, and launcher choices."));
    click(last_row_button(window("Restore default settings?"), {120, 150}, button));
    EXPECT_EQ(m.settings.volume, button ? 40 : 90) << button;
    EXPECT_FALSE(m.restore_requested);
  }
}

// One ROM source with a save-import offer of `count` candidates.
struct SaveHost {
  // The callbacks are plain functions that ignore their context argument, so what varies between
  // passes is kept in a static.
  static inline int count = 1;
  // Dear ImGui cuts a widget's label at "##"; the first name contains it so the test can tell
  // whether the dialog shows the name whole.
  static inline OstrelLauncherCSaveCandidate candidates[2] = {{1, 1, "Slot ##A", "first"}, {2, 0, "", "broken"}};
  static int32_t sources(void*) { return 1; }
  static int32_t source(void*, int32_t, OstrelLauncherCRomSource* row) {
    // Fields not written below stay zero.
    std::memset(row, 0, sizeof(*row));
    std::strcpy(row->label, "Gorvash");
    std::strcpy(row->path, "/x/game.sfc");
    row->primary = 1;
    row->state = 1;
    return 1;
  }
  static int32_t set(void*, int32_t, const char*) { return 1; }
  static int32_t get(void*, int32_t, OstrelLauncherCSaveImport* offer) {
    offer->id = 1;
    offer->state = 2;
    std::strcpy(offer->path, "/x/save.srm");
    offer->candidate_count = count;
    // Points to static storage, so the list stays valid after the call returns; candidate_count
    // limits how much of it is offered.
    offer->candidates = candidates;
    return 1;
  }
  static int32_t preview(void*, int32_t, const char*) { return 1; }
  static int32_t import(void*, int32_t, int32_t) { return 1; }
};

TEST_F(Modals, ImportSaveListsCandidatesOnlyWhenThereAreTwo) {
  OstrelLauncherCRomSources sources{nullptr, SaveHost::sources, SaveHost::source, SaveHost::set, nullptr};
  OstrelLauncherCSaveImports imports{nullptr, SaveHost::get, SaveHost::preview, SaveHost::import, nullptr};
  host_.rom_sources = &sources;
  host_.save_imports = &imports;
  for (int count : {1, 2}) {
    // Set before init(), so any call that reads the offer for this model sees the new count.
    SaveHost::count = count;
    LauncherModel& m = init();
    launcher_model_save_import_finished(&m, 0, true);  // a single usable candidate is chosen
    ASSERT_TRUE(launcher_model_save_import_request_confirm(&m, 0)) << count;
    frames(2);
    const std::string text = frame();
    EXPECT_TRUE(has(text, "Import save?")) << text;
    EXPECT_TRUE(has(text, "Use this save for Gorvash?")) << text;
    EXPECT_TRUE(has(text, "Other saved progress is preserved."));
    EXPECT_TRUE(has(text, "Import Save"));
    // has() drops the spaces from the wanted text, because the text read back from the glyphs has
    // none.
    EXPECT_EQ(has(text, "Slot ##A"), count == 2) << "no radio list for one candidate; \"##\" shown";
    EXPECT_EQ(has(text, "Save 2"), count == 2) << "an unnamed candidate";
    const ImGuiWindow* dialog = window("Import save?");
    ASSERT_TRUE(dialog);
    click(last_row_button(dialog, {120, 150}, 1));
    EXPECT_EQ(m.save_operation, kLauncherSaveImport) << count;
    EXPECT_FALSE(m.save_confirm_requested);
    frame();
    EXPECT_EQ(window("Import save?"), nullptr);
  }
}

TEST_F(Modals, ADialogClosesWhenItsFlagIsClearedElsewhere) {
  LauncherModel& m = init();
  // Set directly, without a request function: the flag alone is enough to open the dialog.
  m.pgo_confirm = 1;
  frames(2);
  EXPECT_TRUE(has(frame(), "Optimize FMV Playback?"));
  // No button is pressed here, so only the frame's own check of the flag can close the popup.
  m.pgo_confirm = 0;
  frames(2);
  EXPECT_EQ(window("Optimize FMV Playback?"), nullptr);
}

TEST_F(Modals, SwitchBiosWithoutAGenerateHookNamesTheMissingProject) {
  LauncherModel& m = init();
  m.bios_confirm_pending = 1;
  frames(2);
  const std::string text = frame();
  EXPECT_TRUE(has(text, "Switch BIOS?"));
  EXPECT_TRUE(has(text, "Selected: OpenBIOS"));
  EXPECT_FALSE(has(text, "Use OpenBIOS")) << "only when the build bundles it";
  const ImGuiWindow* dialog = window("Switch BIOS?");
  ASSERT_TRUE(dialog);
  // The primary button (200 x 32) is greyed; its tooltip shows on hover.
  const float x = dialog->Pos.x + style().WindowPadding.x + 100;
  // 16 is half the button's height of 32, as 100 above is half its width of 200.
  const float y = dialog->Pos.y + dialog->Size.y - style().WindowPadding.y - 16;
  ui_.io().MousePos = ImVec2(x, y);
  // The tooltip may need a second frame to appear. The texts are joined, so it counts in either
  // one.
  const std::string hovered = frame() + frame();
  EXPECT_TRUE(has(hovered, "Generate is unavailable (project/SDK not found).")) << hovered;
  click(ImVec2(x, y));
  EXPECT_TRUE(m.bios_confirm_pending) << "disabled";
  // x is the middle of the primary button: 100 reaches its right edge, then comes the gap, and 50
  // more lands inside Cancel.
  click(ImVec2(x + 100 + style().ItemSpacing.x + 50, y));
  EXPECT_FALSE(m.bios_confirm_pending) << "Cancel";
}

}  // namespace
