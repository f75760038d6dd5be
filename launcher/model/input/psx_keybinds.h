// Keyboard bindings of the PlayStation family: five players of 24 inputs
// (buttons, d-pad, both sticks), each with a primary and an alternate key, in
// one INI file that the game's own runtime also reads and regenerates; and
// one player's keys as a keyboard profile file. Every operation with a path
// loads the store on first use and writes the file after each change; a null
// or empty path keeps the store in memory. Players are 0..4, inputs 0..23;
// others are ignored (0 from getters). Launcher thread only.
#pragma once
#include <cstdint>

#include "launcher/model/input/kb_adapter.h"

constexpr int kPsxKbPlayers = 5;
constexpr int kPsxKbInputs = 24;

// The inputs' key names in file order ("up", "down", ..., "rs_right").
extern const char* const kPsxKbKeyName[kPsxKbInputs];

// Installs the host's default primary keys, 24 per player, for `players`
// 1..5 (codes outside 1..511 count as unbound); then only those players'
// keys are written, key by key, and the rest of the file is left alone.
// Anything else removes them. The store loads again on its next use.
void ovu_psx_binds_host_defaults(const int32_t* codes, int players);

void ovu_psx_binds_init(const char* path);
int32_t ovu_psx_binds_get(const char* path, int player, int input);
void ovu_psx_binds_set(const char* path, int player, int input, int32_t code);
// Slot 1 is the alternate, any other slot the primary. A non-zero code that
// the input's other slot holds is cleared there first.
int32_t ovu_psx_binds_get_slot(const char* path, int player, int input, int slot);
void ovu_psx_binds_set_slot(const char* path, int player, int input, int slot, int32_t code);
void ovu_psx_binds_save(const char* path);
// Primary keys to the player's defaults, alternates unbound.
void ovu_psx_binds_reset(const char* path, int player);
int32_t ovu_psx_binds_default_key(int player, int input, int slot);
int ovu_psx_binds_is_default(const char* path, int player);
// 1 when the file binds a weighted input and holds every primary key of the
// players with host defaults (all five without) as the store has it.
int ovu_psx_binds_check_saved(const char* path);

// Profiles: 1 on success. A profile's own player section is used, else its
// [player1]; one that binds no weighted input is refused.
int ovu_psx_binds_save_profile(const char* path, int player, const char* profile_path);
int ovu_psx_binds_load_profile(const char* path, int player, const char* profile_path);
int ovu_psx_binds_matches_profile(const char* path, int player, const char* profile_path);

// The keyboard-profile adapter of "psx" or "ps2"; null for any other id.
const OvuKbAdapter* ovu_psx_kb_adapter(const char* console_id);

// Key names: 0 "None", 513..517 "Mouse1".."Mouse5", else SDL's name or
// "None"; reading also takes "lalt", "ralt", "lmb", "mmb", "rmb".
const char* psx_kb_scancode_to_name(int32_t code);
int32_t psx_kb_name_to_scancode(const char* name);
