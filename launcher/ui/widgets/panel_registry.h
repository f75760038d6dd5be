// The panels of the Home, Settings and controller-configuration views: one
// fixed registry row per panel id, saying on which page and in which slot of
// its layout the panel goes, whether it is available for the current game
// and what draws it. Each console profile lists the ids of its three views
// (the model's profiles); the views look every id up here.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

enum LauncherPanelPage : int32_t { kPanelPageHome = 0, kPanelPageSettings = 1, kPanelPageController = 2 };

struct LauncherPanel {
  const char* id;
  int32_t page;  // LauncherPanelPage
  int32_t slot;  // 0, 1 or 2 of the page's layout
  bool (*available)(const LauncherModel* model);  // null: always
  void (*draw)(LauncherModel* model, const LauncherTheme* theme);
};

// The 12 rows, then one whose id is null.
const LauncherPanel* launcher_panels_all();
// The row whose id equals `id` exactly (case counts); null for none or null.
const LauncherPanel* launcher_panel_find(const char* id);
// False for a null row; true without a test; else the test's answer.
bool launcher_panel_available(const LauncherPanel* row, const LauncherModel* model);
