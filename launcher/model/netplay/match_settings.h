// The Lobby Settings window's values: the room address split for showing,
// the match settings read back from the engine (every frame for a guest,
// once per opening for the host) and the host's edits, clamped to the
// engine's ranges before they are stored and sent. Also the cartridge
// library of a room, usable only with its `entry` slot. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_model.h"

// The endpoint "address:port" at its last ':'; without one the whole text is
// the address and the port is "7777".
void np_split_endpoint(const char* endpoint, char* address, size_t address_size, char* port, size_t port_size);

int32_t np_clamp_delay(int64_t frames);       // 2..20
int32_t np_clamp_prediction(int64_t frames);  // 2..16
void np_set_manual_delay(LauncherModel* model, int64_t frames);
void np_set_manual_prediction(LauncherModel* model, int64_t frames);

// Reads the engine's delay, prediction and rollback (and the two flags of a
// room that is not LAN/Direct IP) when a guest looks, or the host opens the
// window; `np_lobby_settings_forget` makes the next opening read again.
void np_lobby_settings_read(LauncherModel* model, bool is_host);
void np_lobby_settings_forget();

// The host's cartridge library when it has its `entry` slot, else null.
const OstrelLauncherCCartridgeLibrary* np_cartridge_library(const LauncherModel* model);
