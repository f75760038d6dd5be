// One frame's copy of the lobby room, rebuilt from the engine whenever the
// room or its footer is drawn and never kept across frames: the seats by
// number, the spectator places, who is not ready or still has files to
// select, and what keeps the local player or the host from starting.
// Records the engine reports outside the room's seats are dropped. Main
// thread only.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_model.h"

constexpr int32_t kLobbySpectatorMax = 4;
// Member records read per snapshot at most, whatever count the engine gives.
constexpr int32_t kLobbyMemberScanMax = 256;

struct LobbySnapshot {
  OstrelLauncherCNetplayMember seats[8];
  bool seat_occupied[8];
  OstrelLauncherCNetplayMember spectators[kLobbySpectatorMax];
  bool spectator_occupied[kLobbySpectatorMax];
  int32_t seat_count;         // 2..8
  int32_t spectator_places;   // 0..4
  int32_t first_spectator_seat;
  int32_t seated;
  int32_t not_ready;
  char not_ready_names[160];
  int32_t needs_files;
  char needs_files_text[256];  // "name (labels)" joined by ", "
  int32_t local_missing_files;
  char local_missing_names[160];
  bool local_not_ready;
  bool is_host;
  bool two_console;
};

// The room's size as the engine, else the model, gives it (the engine's
// answer is kept as the model's room size).
int32_t np_lobby_room_size(LauncherModel* model);
void np_lobby_snapshot(LauncherModel* model, LobbySnapshot* out);
// The host's own record in the snapshot, or null.
const OstrelLauncherCNetplayMember* np_lobby_host_record(const LobbySnapshot& s, bool* in_spectators);

// Why the host's PLAY is not lit yet, or null when it may start.
const char* np_lobby_play_blocker(const LobbySnapshot& s);
