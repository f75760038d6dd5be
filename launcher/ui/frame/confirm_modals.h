// The main frame's confirmation dialogs. Each is open exactly while its
// model flag is set (a model operation sets it), is centred on the main
// viewport, and ends through the model operation its buttons call; none
// keeps state of its own.
#pragma once

struct LauncherModel;
struct LauncherTheme;

void draw_bios_switch_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_bios_play_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_pgo_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_fmv_timing_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_skip_launcher_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_restore_defaults_modal(LauncherModel* model, const LauncherTheme* theme);
void draw_save_import_modal(LauncherModel* model, const LauncherTheme* theme);
