/*
 * Checks the table of launcher panels, the lists in the system profiles that refer to it by id,
 * and the rule that decides whether a panel is offered. A profile names panels as strings,
 * launcher_panel_find turns each into a table row, and the row's test, if it has one, looks at the
 * model or the host's controls. A misspelt id, or one listed on the wrong page, fails here.
 */
#include "launcher/ui/widgets/panel_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/shell/frontend_host.h"
#include "support/imgui_headless.h"
#include "support/launcher_fixture.h"

namespace {

class PanelRegistry : public launcher_test::ModelFixture {};

}  // namespace

TEST_F(PanelRegistry, TwelveRowsInTheirOrder) {
  struct Row {
    const char* id;
    int32_t page, slot;
    bool tested;
  } rows[] = {
      {"game", 0, 0, false},     {"controller", 0, 1, false}, {"identity", 0, 1, true},
      {"save", 0, 2, true},      {"tpak", 0, 1, true},        {"video", 1, 0, false},
      {"audio", 1, 1, false},    {"input", 1, 1, true},       {"system", 1, 1, true},
      {"solar", 1, 1, true},     {"hotkeys", 1, 2, false},    {"controller_config", 2, 2, false},
  };
  const LauncherPanel* all = launcher_panels_all();
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Stops the test at an early end row, before the null id reaches the comparisons below.
    ASSERT_NE(all[i].id, nullptr);
    EXPECT_STREQ(all[i].id, rows[i].id);
    EXPECT_EQ(all[i].page, rows[i].page) << rows[i].id;
    EXPECT_EQ(all[i].slot, rows[i].slot) << rows[i].id;
    EXPECT_EQ(all[i].available != nullptr, rows[i].tested) << rows[i].id;
    EXPECT_NE(all[i].draw, nullptr);
    // Compares addresses, so a duplicate id further down the table would fail: the search would
    // return the earlier row.
    EXPECT_EQ(launcher_panel_find(rows[i].id), &all[i]);
  }
  EXPECT_EQ(all[std::size(rows)].id, nullptr) << "then the end row";
  // Ids must match whole and in the same case; neither a prefix nor a trailing blank will do.
  for (const char* id : {"Game", "", "game ", "gam"}) EXPECT_EQ(launcher_panel_find(id), nullptr) << id;
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
}

TEST_F(PanelRegistry, EveryProfileListNamesPanelsOfItsPage) {
  const LauncherSystemProfile* profiles[] = {
      &kSystemProfileSaturn, &kSystemProfileCdi,   &kSystemProfileVita,     &kSystemProfilePsp,
      &kSystemProfilePs2,    &kSystemProfileDreamcastBios, &kSystemProfilePsx, &kSystemProfileSnes,
      &kSystemProfileN64,    &kSystemProfileVavazir, &kSystemProfileGba,    &kSystemProfileNes,
      &kSystemProfileGbc,    &kSystemProfileGb,    &kSystemProfileNds,      &kSystemProfileGameCube,
      &kSystemProfileWii,    &kSystemProfile3ds,   &kSystemProfile3do,      &kSystemProfile_smsgg,
      &kSystemProfileDreamcast, &kSystemProfileXbox, &kSystemProfile_vb};
  for (const LauncherSystemProfile* p : profiles) {
    // The position in this array is also the page number expected of the rows.
    const char* const* lists[] = {p->home_panels, p->settings_panels, p->controller_panels};
    for (int32_t page = 0; page < 3; ++page) {
      // A profile may have no list for a page; otherwise the list ends with a null pointer.
      for (const char* const* id = lists[page]; id && *id; ++id) {
        const LauncherPanel* row = launcher_panel_find(*id);
        ASSERT_NE(row, nullptr) << p->id << " " << *id;
        EXPECT_EQ(row->page, page) << p->id << " " << *id;
      }
    }
  }
  std::string snes;
  for (const char* const* lists : {kSystemProfileSnes.home_panels, kSystemProfileSnes.settings_panels})
    for (const char* const* id = lists; *id; ++id) snes += std::string(*id) + " ";
  EXPECT_EQ(snes, "game controller video audio hotkeys ");
}

TEST_F(PanelRegistry, AvailabilityFollowsTheModel) {
  LauncherModel& m = init();
  EXPECT_FALSE(launcher_panel_available(nullptr, &m));
  // This row has no test of its own, which makes it available.
  EXPECT_TRUE(launcher_panel_available(launcher_panel_find("game"), &m));
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("identity"), &m));
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("solar"), &m));
  // Set before init() runs again, which is how the new offers reach the model.
  host_.identity_offered = 1;
  host_.solar_sensor_offered = 1;
  LauncherModel& offered = init();
  EXPECT_TRUE(launcher_panel_available(launcher_panel_find("identity"), &offered));
  EXPECT_TRUE(launcher_panel_available(launcher_panel_find("solar"), &offered));

  // The host's controls with a setting row bring the system panel.
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("system"), &offered));
  OstrelLauncherCHostFolderRow row{};
  OstrelLauncherCHostControls controls{};
  controls.folder_rows = &row;
  ostrel_launcher_set_host_controls(&controls);
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("system"), &offered)) << "no rows";
  // Changed without registering again, yet the next call sees it: the host controls are read
  // through the pointer given earlier. They must therefore stay alive while registered.
  controls.folder_row_count = 1;
  EXPECT_TRUE(launcher_panel_available(launcher_panel_find("system"), &offered));
  // Unregisters the two local structs before they go out of scope.
  ostrel_launcher_set_host_controls(nullptr);

  // Every stand-in draws without a back end.
  imgui_test::Headless ui;
  // Draws each row up to the end row, including those that would not be available.
  ui.frame([&] {
    for (const LauncherPanel* row = launcher_panels_all(); row->id; ++row) row->draw(&offered, nullptr);
  });
}
