// Keyboard profiles: one player's keys saved under a name the player
// chooses, one small INI file per profile in a folder per console, reached
// only through a console's keyboard adapter. The adapters of the NES,
// Vavazir, Game Boy, N64 and the consoles on keybinds.ini live here; the
// PlayStation family's are its binding store's.
//
// Profile folder: the adapter's folder variable, else
// $OSTREL_UI_KEYBOARD_PROFILES_DIR/<id>, else <config>/<sub-folder> with the
// adapter's sub-folder or "ostrel-ui/keyboard-profiles/<id>", where <config>
// is $XDG_CONFIG_HOME, else $HOME/.config; none without either.
//
// A profile is written to "<name>.ini.tmp" (never through a link), synced,
// renamed over "<name>.ini" and the folder synced, so a reader sees the old
// profile or the new one. Launcher thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/input/kb_adapter.h"
#include "launcher/model/launcher_model.h"

// Results of the profile operations.
enum OvuKbpStatus : int32_t {
  kKbpDone = 0,
  kKbpInvalidName = 1,
  kKbpReservedName = 2,  // "Default"
  kKbpExists = 3,
  kKbpNoSuchProfile = 4,
  kKbpNotAProfile = 5,
  kKbpFailed = 6,
};

constexpr int32_t kKbpNameSize = 33;  // 32 characters and the NUL
constexpr int32_t kKbpListMax = 128;
constexpr size_t kKbpPathSize = 1024;

extern const OvuKbAdapter kKbNes;
extern const OvuKbAdapter kKbVavazir;
extern const OvuKbAdapter kKbGb;
extern const OvuKbAdapter kKbGbc;

// The console's adapter and its binding file (the dispatcher's, else the
// adapter's default); null without a model or profile, or when the host
// owns the bindings. The N64 and generic adapters are rebuilt at each call.
const OvuKbAdapter* kb_adapter(const LauncherModel* model, const char** binding_path);

// 1 with the folder in `out`, else 0 and `out` empty.
int ovu_kbp_dir(const OvuKbAdapter* adapter, char* out, size_t size);
// 0 valid, 1 invalid, 2 the reserved "Default".
int ovu_kbp_check_name(const char* name);
// "Default" first, then the folder's profiles in order; the count.
int ovu_kbp_list(const char* folder, char (*out)[kKbpNameSize], int capacity);
int ovu_kbp_save_as(const OvuKbAdapter* adapter, const char* folder, const char* name, const char* binding_path,
                    int player, int overwrite);
int ovu_kbp_load(const OvuKbAdapter* adapter, const char* folder, const char* name, const char* binding_path,
                 int player);
// Any file (an import): 1 loaded, 0 not.
int ovu_kbp_load_file(const OvuKbAdapter* adapter, const char* binding_path, int player, const char* file);
int ovu_kbp_rename(const char* folder, const char* old_name, const char* new_name);
int ovu_kbp_delete(const char* folder, const char* name);
// The profile whose keys the player has now ("Default" included): 1 with its
// name in `out`, else 0 and `out` empty. Answers are cached until a change.
int ovu_kbp_in_use(const OvuKbAdapter* adapter, const char* folder, const char* binding_path, int player, char* out,
                   size_t size);
void ovu_kbp_invalidate();
// FNV-1a over the player's keys, row by row and slot by slot, 4 bytes each.
uint32_t ovu_kbp_keys_hash(const OvuKbAdapter* adapter, const char* binding_path, int player);

// The dispatcher's entry points; players are 1..8.
int launcher_binds_kb_profiles_supported(const LauncherModel* model, int32_t player);
const char* launcher_binds_kb_profiles_dir(const LauncherModel* model);
int launcher_binds_kb_profile_list(const LauncherModel* model, char (*out)[kKbpNameSize], int capacity);
int launcher_binds_kb_profile_in_use(const LauncherModel* model, int32_t player, char* out, size_t size);
uint32_t launcher_binds_kb_keys_stamp(const LauncherModel* model, int32_t player);
int launcher_binds_kb_profile_save_as(LauncherModel* model, int32_t player, const char* name, int overwrite);
int launcher_binds_kb_profile_load(LauncherModel* model, int32_t player, const char* name);
int launcher_binds_kb_profile_rename(LauncherModel* model, const char* old_name, const char* new_name);
int launcher_binds_kb_profile_delete(LauncherModel* model, const char* name);
int launcher_binds_load_keyboard_file(LauncherModel* model, int32_t player, const char* file);
