// The SYSTEM and INPUT cards of the Settings view ("system" and "input"
// panels), also the System and Input cards of the PlayStation page: the
// host's system files, the console-key switch, the host's folder rows, the
// BIOS choice with the playback optimisation, and the multitap and stylus
// switches. Also the BIOS picker other pages open. Every change goes through
// the model's operations; the cards keep nothing between frames.
#pragma once
#include <string>
#include <vector>

#include "launcher/ui/pickers/file_browser.h"

struct LauncherModel;
struct LauncherTheme;

void draw_system_controls(LauncherModel* model, const LauncherTheme& theme);
void draw_input_controls(LauncherModel* model, const LauncherTheme& theme);
// The registry's frames of the two cards.
void panel_system_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme* theme);

// An open-file request for a BIOS ("Select BIOS file" for a null or empty
// title); the pick goes to launcher_model_request_bios_path.
void request_bios_picker(LauncherModel* model, const char* title, bool embedded);

// "Select..." of system file `index`: an open-file request titled with its
// label, its patterns, starting at its path; the pick goes to the host.
void request_system_file_picker(LauncherModel* model, int index);

// A system file's pattern text split at ',' and ';', blanks and tabs trimmed,
// empty pieces dropped; {"*"} when nothing remains.
std::vector<std::string> system_file_patterns(const char* text);

// A picked host folder row: kept when it fits the row's buffer, then the
// host's game image for the row (when it names one) becomes the model's.
void system_folder_row_picked(LauncherModel* model, int row, const char* path);

// Where the settings pages send their pick requests (ui_pick unless a test
// replaces it; null restores it).
using SettingsPickHook = void (*)(LauncherModel* model, PickRequest request);
void settings_pages_set_pick_hook(SettingsPickHook hook);
void settings_pages_pick(LauncherModel* model, PickRequest request);
