// The desktop's modal dialogs through zenity: an open-file dialog and message
// boxes. They are shown only on a real display (SDL_VIDEODRIVER neither
// "dummy" nor "offscreen", DISPLAY or WAYLAND_DISPLAY set) with zenity on
// the PATH, so that nothing waits for a click nobody can give.
#pragma once
#include <cstddef>

bool platform_display_available();

// Full path of the first executable `name` in the absolute folders of PATH
// (empty and relative entries are skipped); false when there is none or it
// does not fit.
bool platform_find_program(const char* name, char* buffer, size_t size);

// One filter of the open dialog: a label and patterns split by ';'.
struct PlatformFileFilter {
  const char* label;
  const char* patterns;
};

// 1 with the chosen file's path; 0 when the dialog is not shown, cancelled,
// or answers with anything but one path that fits.
int platform_pick_file(const char* title, const PlatformFileFilter* filters, int count, char* buffer, size_t size);

enum PlatformBoxKind { kPlatformBoxError, kPlatformBoxWarning, kPlatformBoxInfo };

// Shows `text` and waits for the player; false when no box could be shown.
bool platform_message_box(PlatformBoxKind kind, const char* title, const char* text);
