// The desktop's own file and folder dialogs for the launcher, with fixed
// titles, a filter text built from the patterns and an extension check after
// the dialog (it may still let the player pick any file). Patterns are texts
// such as "*.sfc" or the catch-alls "*" and "*.*".
//
// The "try" calls answer -1 for an unusable buffer (nothing opened), 0 when
// nothing was chosen, the choice was refused or does not fit the buffer, 1
// with the path stored, and -2 when no desktop dialog could be shown (no
// display, no helper, or one that failed): the caller then offers its own
// browser. The buffer is emptied first in every case. The plain calls answer
// true only for a stored path. Main thread only; the dialogs block.
#pragma once
#include <cstddef>

bool launcher_native_file_picker_available();

bool launcher_pick_rom(char* buffer, size_t size);
int launcher_try_pick_folder(const char* title, char* buffer, size_t size);
bool launcher_pick_folder(const char* title, char* buffer, size_t size);
int launcher_try_pick_folder_in(const char* title, const char* default_folder, char* buffer, size_t size);
int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* buffer, size_t size);
bool launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                        char* buffer, size_t size);
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* default_path,
                                char* buffer, size_t size);
bool launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* default_path,
                             char* buffer, size_t size);

// The readable summary of the patterns (".sfc, .smc (other filenames also
// shown)", "Any file"), at most 511 characters, cut at a character boundary.
void launcher_file_types_text(const char* const* patterns, int count, char* out, size_t size);

// Whether `name`'s extension is one the patterns accept (a catch-all accepts
// every name; only "*.ext" patterns accept by extension).
bool launcher_file_type_accepted(const char* name, const char* const* patterns, int count);

// Runs the picker self-test when OSTREL_UI_PICKER_SELFTEST asks for it (set,
// not empty, "0" or "false"); true when it ran.
bool launcher_file_picker_selftest();

// Where the refusal notice goes; null restores the desktop's message box.
using LauncherPickerNoticeHook = void (*)(const char* title, const char* text);
void launcher_pickers_set_notice_hook(LauncherPickerNoticeHook hook);
