// The lobby room (view 7) and its footer: the seat tables with dragging,
// requests, swaps and kicks, the chat and cartridge side, the room's windows,
// and the start rules (the host's PLAY, every member's launch). Drawn only
// while netplay is on; every engine slot is tested before it is called.
// Process-wide: the seat-request decline deadline and the "Game ROM needed"
// dismissal outlive the room. Main thread only.
#pragma once
#include <imgui.h>

#include <cstdint>

#include "launcher/model/launcher_model.h"
#include "launcher/model/netplay/lobby_snapshot.h"
#include "launcher/ui/theme.h"

void draw_lobby(LauncherModel* model, const LauncherTheme* theme);
// The footer row at `origin` (its left edge and the buttons' top), `width` wide.
void draw_lobby_footer(LauncherModel* model, const LauncherTheme* theme, ImVec2 origin, float width);

// The host's PLAY; true when the engine accepted the start (a launch already
// waiting is taken at once).
bool np_lobby_start(LauncherModel* model);
// Takes a pending launch ("[dbg] netplay-launch ..." under the test driver).
void np_try_launch(LauncherModel* model);
void lobby_pick_game_rom(LauncherModel* model);

// Dropping seat `from` on seat `to` (global seat numbers), as the tables do.
void lobby_seat_drop(LauncherModel* model, const LobbySnapshot& snapshot, int32_t from, int32_t to);
// The incoming swap request of this frame: declined at once before the
// deadline, else the dialog opens. "Keep my seat" declines for 30 s.
void lobby_swap_keep_seat(LauncherModel* model);
// Seconds left of the decline deadline, 0 when none runs.
double lobby_decline_seconds_left();
// Back to a new process's room state (tests).
void lobby_room_reset();
