// Views 0 (Home), 1 (Settings) and 2 (Controller) of the main frame: each
// places the panels its console profile lists, by the fixed rules of its
// layout, taking each panel's drawing from the panel registry. Drawn inside
// the main frame's scrolling body.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct LauncherPanel;

// The registry row of `id` when the view's list (null-terminated, or null)
// holds it and the row is available for the model; else null.
const LauncherPanel* dashboard_panel_lookup(const char* const* list, const char* id, const LauncherModel* model);

// Home: narrow (below 820 logical pixels) stacks the panels, wide puts the
// game panel in a 400-wide left column.
void draw_home_view(LauncherModel* model, const LauncherTheme* theme, int32_t logical_width);
// Settings: the tabbed form for "psx", else video and audio side by side
// when both columns are at least the widest row wide, hotkeys below.
void draw_settings_view(LauncherModel* model, const LauncherTheme* theme);
void draw_controller_view(LauncherModel* model, const LauncherTheme* theme);

// The width one Settings column needs for two columns to be used.
float settings_two_column_min_width(const LauncherTheme* theme);

// Hand-over to the panels, rewritten every frame they apply to.
extern bool g_game_fill_h;
extern bool g_save_fill_h;
extern bool g_settings_two_col;
