/*
 * Checks where the launcher's views put their panels and which panels they show. The tests select
 * a view on the model, draw a few frames at a chosen width and compare the positions of the child
 * windows, looked up by id. Widths are tried on both sides of a breakpoint, so a shift of one unit
 * fails. Further tests cover the panel lookup by name and the tab the tabbed settings open on.
 */
#include "launcher/ui/frame/dashboard_views.h"

#include <gtest/gtest.h>

#include "frame_fixture.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/widgets/panel_registry.h"

namespace {

using Views = frame_test::Frame;

TEST_F(Views, HomeStacksBelow820AndPutsTheGameIn400WideColumnFillingTheBody) {
  LauncherModel& m = init();
  ASSERT_STREQ(m.profile->id, "snes");
  // Only the logical width passed to the frame changes; the display stays 1100 wide. The
  // breakpoint therefore goes by the logical width.
  frames(3, 819);
  EXPECT_EQ(child("dash_l"), nullptr) << "narrow: no columns";
  const ImGuiWindow* game = child("game");
  const ImGuiWindow* controller = child("pc");  // the devices panel's group of player cards
  ASSERT_TRUE(game && controller);
  EXPECT_EQ(controller->Pos.x, game->Pos.x);
  EXPECT_GT(controller->Pos.y, game->Pos.y + game->Size.y) << "one under the other";

  frames(3, 820);
  const ImGuiWindow* body = child("body");
  const ImGuiWindow* left = child("dash_l");
  const ImGuiWindow* right = child("dash_r");
  ASSERT_TRUE(body && left && right);
  EXPECT_EQ(left->Size.x, 400);
  EXPECT_EQ(left->Pos.y, body->Pos.y);
  EXPECT_EQ(left->Pos.y + left->Size.y, body->Pos.y + body->Size.y) << "fills the body's height";
  EXPECT_EQ(right->Pos.x, left->Pos.x + 400 + theme_.spacing_md);
  EXPECT_EQ(right->Pos.x + right->Size.x, body->Pos.x + body->Size.x) << "the rest of the width";
  // Looked up again because the panels now sit inside the columns. A child window belongs to its
  // parent, so the pointers from the stacked layout refer to windows no longer drawn.
  game = child("game");
  controller = child("pc");
  ASSERT_TRUE(game && controller);
  EXPECT_EQ(game->Pos.x, left->Pos.x);
  EXPECT_EQ(game->Size.x, 400);
  // Only x is compared, since the tabs push the card down from the column's top.
  EXPECT_EQ(controller->Pos.x, right->Pos.x) << "side by side, under the player tabs";
}

TEST_F(Views, SettingsUseTwoColumnsFromExactlyTheWidestRowOneLessStacks) {
  LauncherModel& m = init();
  m.view = kLauncherViewSettings;
  frames(2);
  const float wn = settings_two_column_min_width(&theme_);
  const float g = theme_.spacing_md;
  // The body is the window's content width (no padding of its own).
  const float pad = style().WindowPadding.x * 2;
  // Exactly two minimum columns, the gap and the window's padding. With wn = 400, g = 12 and 8 of
  // padding per side, that is 828.
  resize(2 * wn + g + pad, 880);
  frames(3);
  EXPECT_TRUE(g_settings_two_col);
  const ImGuiWindow* l = child("set_l");
  const ImGuiWindow* r = child("set_r");
  ASSERT_TRUE(l && r);
  EXPECT_FLOAT_EQ(l->Size.x, wn);
  EXPECT_EQ(l->Size.y, 240) << "video is 240 high unless its card grows";
  EXPECT_EQ(r->Pos.y, l->Pos.y);
  EXPECT_FLOAT_EQ(r->Pos.x, l->Pos.x + wn + g);
  const ImGuiWindow* hotkeys = child("hotkeys");
  ASSERT_TRUE(hotkeys);
  // A lower bound, since a taller card in either column pushes the hotkeys further down.
  EXPECT_GE(hotkeys->Pos.y, l->Pos.y + 240) << "hotkeys below, across the width";

  // One unit less than the two columns need.
  resize(2 * wn + g + pad - 1, 880);
  frames(3);
  EXPECT_FALSE(g_settings_two_col);
  l = child("set_l");
  r = child("set_r");
  ASSERT_TRUE(l && r);
  EXPECT_EQ(r->Pos.x, l->Pos.x);
  EXPECT_FLOAT_EQ(r->Pos.y, l->Pos.y + l->Size.y + g) << "audio under video";
  // Stacked, a panel takes the whole body: with wn = 400 and g = 12, that is 811.
  EXPECT_FLOAT_EQ(l->Size.x, 2 * wn + g - 1);
}

TEST_F(Views, SlotOnePanelsStackUnderAudioEachInItsOwnChild) {
  // Static, like the profile below, because the model keeps pointers to them beyond this function.
  // The null ends the list.
  static const char* const kList[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
  static LauncherSystemProfile profile;
  LauncherModel& m = init();
  // Copied from the model's own profile, so only the list of settings panels differs.
  profile = *m.profile;
  profile.settings_panels = kList;
  m.profile = &profile;
  m.host.bios_required = 1;  // system shows when the console uses a BIOS
  m.host.virtual_stylus_offered = 1;
  m.view = kLauncherViewSettings;
  frames(3);
  // child() searches for "/set_r_", which "/set_r_input_" contains too. The first active match
  // counts, so audio has to come first in the context's window list.
  const ImGuiWindow* r = child("set_r");
  const ImGuiWindow* input = child("set_r_input");
  const ImGuiWindow* system = child("set_r_system");
  const ImGuiWindow* hotkeys = child("hotkeys");
  ASSERT_TRUE(r && hotkeys);
  // Input is checked only if the registry calls it available for this model; system must be there,
  // as bios_required is set above.
  if (launcher_panel_available(launcher_panel_find("input"), &m)) {
    ASSERT_TRUE(input);
    EXPECT_EQ(input->Pos.x, r->Pos.x);
    EXPECT_FLOAT_EQ(input->Pos.y, r->Pos.y + r->Size.y + theme_.spacing_md);
  }
  ASSERT_TRUE(system) << "bios applies";
  EXPECT_EQ(system->Pos.x, r->Pos.x);
  EXPECT_GE(hotkeys->Pos.y, system->Pos.y + system->Size.y + theme_.spacing_md) << "below the taller column";
}

TEST_F(Views, LookupNeedsTheListTheRowAndItsAvailability) {
  LauncherModel& m = init();
  // Apart from "game", each name fails for its own reason: "Game" differs in case, "save" is not
  // available on this console and "nothing" has no row.
  static const char* const kList[] = {"game", "Game", "save", "nothing", nullptr};
  EXPECT_NE(dashboard_panel_lookup(kList, "game", &m), nullptr);
  EXPECT_EQ(dashboard_panel_lookup(kList, "controller", &m), nullptr) << "not in the list";
  EXPECT_EQ(dashboard_panel_lookup(kList, "Game", &m), nullptr) << "no such row";
  EXPECT_EQ(dashboard_panel_lookup(kList, "nothing", &m), nullptr);
  EXPECT_EQ(dashboard_panel_lookup(kList, "save", &m), nullptr) << "no saves on the SNES";
  // A missing list finds nothing, even for a panel that exists.
  EXPECT_EQ(dashboard_panel_lookup(nullptr, "game", &m), nullptr);
}

TEST_F(Views, TheControllerViewDrawsOnlyTheControllerConfiguration) {
  LauncherModel& m = init();
  m.view = kLauncherViewController;
  frames(2);
  const std::string text = frame();
  EXPECT_TRUE(has(text, "CONTROLLER - PLAYER 1")) << text;
  // The game panel belongs to the dashboard, so its absence shows that the dashboard was not drawn
  // as well.
  EXPECT_EQ(child("game"), nullptr);
}

// The tab of the tabbed Settings form that is selected, by name.
std::string selected_tab() {
  // Reads Dear ImGui's internal pool of tab bars. A slot can be empty, hence the null check, and
  // the first bar with a selected tab decides.
  ImGuiContext& g = *ImGui::GetCurrentContext();
  for (int n = 0; n < g.TabBars.GetMapSize(); ++n)
    if (ImGuiTabBar* bar = g.TabBars.TryGetMapData(n))
      for (const ImGuiTabItem& tab : bar->Tabs)
        if (tab.ID == bar->SelectedTabId) return bar->GetTabName(&tab);
  // No tab bar has a selected tab.
  return "";
}

TEST_F(Views, TheTabbedSettingsAlwaysOpenOnGeneral) {
  host_.system_name = "PLAYSTATION";
  LauncherModel& m = init();
  ASSERT_STREQ(m.profile->id, "psx");
  m.view = kLauncherViewSettings;
  frames(3);
  EXPECT_EQ(selected_tab(), "General");
  const ImGuiWindow* body = child("body");
  ASSERT_TRUE(body);
  // A tab is as wide as its text plus the frame padding on both sides. If "General" took 60, the
  // inner spacing 4 and "Display" 56, the click would land 60 + 4 + 28 = 92 from the body's left
  // edge.
  const float general = ImGui::CalcTextSize("General").x + style().FramePadding.x * 2;
  const float display = ImGui::CalcTextSize("Display").x + style().FramePadding.x * 2;
  click(ImVec2(body->Pos.x + general + style().ItemInnerSpacing.x + display / 2,
               body->Pos.y + ImGui::GetFrameHeight() / 2));
  frames(2);
  // Needed for the last check to mean anything: the form must really have left General before it
  // is entered again.
  EXPECT_EQ(selected_tab(), "Display");
  m.view = kLauncherViewDashboard;
  // The other view has to be drawn, not just set, for the settings to be entered anew.
  frames(2);
  m.view = kLauncherViewSettings;
  frames(2);
  EXPECT_EQ(selected_tab(), "General") << "entering again";
}

}  // namespace
