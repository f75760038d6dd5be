// The lobby room's windows: Lobby Settings (the room's address and the match
// settings, the host's to change, a guest's to read), Lobby Mods (the host
// picks the lobby's mods; a guest sees the plan and fetches what is
// missing), "Mod files needed" (files from the player's own copies of other
// games that the enabled mods need), and the cartridge panel of a host that
// offers a Game Boy cartridge library. Every engine, provider and library
// slot is tested before it is called; a library without `entry` draws
// nothing. Main thread only.
#pragma once
#include <cstddef>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/theme.h"

void draw_lobby_settings_window(LauncherModel* model, const LauncherTheme* theme);
void draw_lobby_mods_window(LauncherModel* model, const LauncherTheme* theme);
// Checked every room frame while Lobby Mods is closed and the player is ready.
void draw_mod_files_needed(LauncherModel* model, const LauncherTheme* theme);
void draw_cartridge_library(LauncherModel* model, bool always_open);
// A read-only field whose text can be selected and copied.
void np_copyable_readonly_input(const char* id, char* text, size_t capacity, const LauncherTheme* theme);
// Forgets the public address asked for this run (tests).
void lobby_settings_reset();
