// The desktop's modal dialogs through zenity (or kdialog for the file
// dialogs when there is no zenity): file and folder dialogs and message
// boxes. They are shown only on a real display (SDL_VIDEODRIVER neither
// "dummy" nor "offscreen", DISPLAY or WAYLAND_DISPLAY set) with the helper on
// the PATH, so that nothing waits for a click nobody can give. The helper is
// started from an argument vector, never through a shell.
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

enum PlatformPickKind { kPlatformPickOpen, kPlatformPickSave, kPlatformPickFolder, kPlatformPickMany };

// One file dialog: open one file, name a file to save, choose a folder, or
// open several files (their paths one a line). `start` (null or empty: none)
// is the file or folder it opens at. 1 with the answer stored; 0 when the
// player cancelled or the answer does not fit (nothing stored); -1 for an
// unusable buffer; -2 when no dialog could be shown: no display, no helper,
// or one that failed or answered something that is not a path.
int platform_pick(PlatformPickKind kind, const char* title, const PlatformFileFilter* filters, int count,
                  const char* start, char* buffer, size_t size);

enum PlatformBoxKind { kPlatformBoxError, kPlatformBoxWarning, kPlatformBoxInfo };

// Shows `text` and waits for the player; false when no box could be shown.
bool platform_message_box(PlatformBoxKind kind, const char* title, const char* text);
