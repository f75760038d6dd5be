// The Memory Card Manager window, drawn by the backend loop over the main
// frame while the manager is open: its size and header, the backup-folder
// section, the two panes side by side, the status line and the four small
// dialogs the panes raise (save details, save and delete confirmations,
// unsaved changes). Closing it, or the launcher, with an unsaved draft asks
// first. Nothing is written without a confirmation or that question's answer.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// One frame; nothing while the manager is closed.
void draw_memcard_window(LauncherModel* model, const LauncherTheme* theme);

// The launcher is asked to close: true when an unsaved draft withholds the
// close (the window then asks what to do with it).
bool memcard_window_hold_close();
// True once after the question let a withheld close go ahead.
bool memcard_window_take_exit_ready();
