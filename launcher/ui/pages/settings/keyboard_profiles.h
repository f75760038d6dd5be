// Named keyboard profiles under a keyboard binding grid: the chooser with
// Load, Save as, Rename and Delete, their three dialogs, the validated name
// field, "Load from file" for any keybinds INI file, and the status notes.
// The binding store keeps the profiles (one INI file each, per console); this
// page keeps only the listed names, the selection and the last result, shared
// by every seat. Launcher thread only.
#pragma once
#include <cstdint>

#include "launcher/model/input/kb_profiles.h"

struct LauncherModel;
struct LauncherTheme;

constexpr int32_t kKbProfileListed = 64;

struct KbProfilesState {
  char names[kKbProfileListed][kKbpNameSize];
  int32_t count;
  char selected[kKbpNameSize];  // "Default" stands for the built-in profile
  char in_use[kKbpNameSize];    // empty: the keys match no saved profile
  int32_t seat;                 // -1 before the first read
  uint32_t stamp;
  bool dirty;
  char name_field[kKbpNameSize];
  bool save_open, rename_open, delete_open;
  char status[200];
  bool status_failed;
  double status_until;
  bool file_loaded;
  double file_until;
};
extern KbProfilesState g_kb_profiles;
// Back to the state of a fresh start (tests, and a new model).
void kb_profiles_reset();

// Seats are 0-based here; the store's calls take them from 1.
void draw_kb_profile_row(LauncherModel* model, const LauncherTheme& theme, int32_t seat);
void draw_kb_load_file_button(LauncherModel* model, int32_t seat);
void draw_kb_profile_notes(const LauncherTheme& theme);
void kb_profile_read(LauncherModel* model, int32_t seat);
// The name field of the Save and Rename dialogs; true when the trimmed name in
// `out` may be confirmed. Renaming (replacing not allowed) does not count the
// selected profile as a conflict.
bool kb_profile_name_box(const LauncherTheme& theme, const char* field_id, char (&out)[kKbpNameSize],
                         const char* conflict_message, bool replacing_allowed);
// The name rules of the field: the trimmed candidate in `name`, the message
// shown under it and whether it may be confirmed.
bool kb_profile_name_verdict(const char* typed, const char* conflict_message, bool replacing_allowed,
                             char (&name)[kKbpNameSize], const char** message);
// What the buttons and dialogs do: each sets the status line (3 s) and marks
// the list to be read again. Save replaces a listed profile of that name
// (ignoring case) under its listed spelling.
void kb_profile_load_selected(LauncherModel* model, int32_t seat);
void kb_profile_save(LauncherModel* model, int32_t seat, const char* typed);
void kb_profile_rename(LauncherModel* model, const char* typed);
void kb_profile_delete(LauncherModel* model);
// The "Load from file" pick's continuation.
void kb_profile_load_file(LauncherModel* model, int32_t seat, const char* path);
// The status line for a profile operation's code; code 0 names the profile
// with the verb of `done` ("Profile saved").
void kb_profile_status_text(int32_t code, const char* done, const char* name, char* out, size_t size);
