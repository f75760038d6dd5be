// Gamepad profiles and the pads of the players: a player on a gamepad is
// tied to one physical pad by its SDL joystick GUID, and the launcher keeps
// per GUID the pad's name, whether the player chose it, its deadzone and (on
// the SNES) its button mapping, so a pad brings its layout back when it is
// plugged in again. The SNES keeps them as "[Controller.<GUID>]" sections of
// config.ini; the PlayStation family and the N64 in their gamepad stores
// ("input.ini" beside the binding file). The passes that match players to
// the connected pads run on every pass of the launcher loop and are
// idempotent.
//
// Players are 1..8 unless an index (0..7) is named. Every operation does
// nothing for another console, a player out of range, a player who is not on
// a gamepad where that is needed, or a missing GUID. Launcher thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/input/launcher_gamepads.h"
#include "launcher/model/launcher_model.h"

// "Controller …" and the GUID's last 8 characters, "Controller <GUID>" for a
// shorter one, "Controller" without one; in a buffer shared by all calls.
const char* launcher_binds_pad_fallback_name(const char* guid);
// One key of the GUID's "[Controller.<GUID>]" section in config.ini: 1 when
// its value is not empty.
int snes_profile_get(const char* guid, const char* key, char* out, size_t size);

int launcher_binds_snes_profile_exists(const LauncherModel* model, int32_t player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int32_t player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int32_t player);
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int32_t player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int32_t player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherGamepadInfo* pads, int32_t count);

void launcher_binds_hydrate_psx_pad_names(LauncherModel* model);
void launcher_binds_sync_psx_pad_sources(LauncherModel* model, const LauncherGamepadInfo* pads, int32_t count);
void launcher_binds_prepare_psx_launch(LauncherModel* model, const LauncherGamepadInfo* pads, int32_t count);
// Index 0..7 (clamped).
void launcher_binds_apply_psx_pad_profile(LauncherModel* model, int32_t player_index);
void launcher_binds_save_psx_gamepad(LauncherModel* model, int32_t player);
void launcher_binds_rename_psx_gamepad(LauncherModel* model, int32_t player, const char* name);
void launcher_binds_delete_psx_gamepad(LauncherModel* model, int32_t player);
// The PlayStation pad store's remembered pads, whatever the console.
int launcher_binds_psx_known_count();
int launcher_binds_psx_known_at(int index, char* guid, size_t guid_size, char* name, size_t name_size);
int launcher_binds_psx_name_is_custom(const char* guid);

void launcher_binds_save_n64_gamepad(LauncherModel* model, int32_t player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int32_t player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int32_t player);
