/*
 * Rebuilds a view of the lobby from the engine's callbacks and derives from it what holds up the
 * start. The build settles the room size and the spectator range first, because member records are
 * then sorted into places within those bounds. A second pass over the filled seats counts players
 * and collects names. The host lookup and the play blocker work on a finished snapshot and ask the
 * engine nothing.
 */
#include "launcher/model/netplay/lobby_snapshot.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/netplay/lobby_files.h"
#include "launcher/model/netplay/netplay_model.h"

namespace {

// Appends `part` after `separator` (none before the first) while it fits
// whole at a character boundary.
template <size_t N>
void append(char (&out)[N], const char* separator, const std::string& part) {
  // Joined in a separate string first, since `out` is both the text to extend and the target of
  // the copy.
  std::string text = out;
  if (!text.empty()) text += separator;
  text += part;
  fixed_text_copy_utf8(out, N, text.c_str());
}

}  // namespace

// An engine answer counts from 2 up; otherwise the size kept in the model is used, then the
// model's maximum for a LAN or other lobby. The stored size is capped at 8 but the returned one is
// not, so a caller must bound it before it indexes seats.
int32_t np_lobby_room_size(LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (net && net->room_max_players) {
    const int32_t size = net->room_max_players(net->user);
    if (size > 1) {
      m->np_room_size = std::min(size, 8);
      return size;
    }
  }
  if (m->np_room_size > 0) return m->np_room_size;
  return launcher_model_netplay_room_max_players(m, m->np_lan_lobby);
}

void np_lobby_snapshot(LauncherModel* m, LobbySnapshot* out) {
  if (!out) return;
  *out = LobbySnapshot{};
  LobbySnapshot& s = *out;
  // Set before the early return, so a snapshot taken without engine callbacks still has a seat
  // count within 2..8.
  s.seat_count = 2;
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return;
  s.is_host = net->is_host && net->is_host(net->user) != 0;
  const int32_t members = std::min(launcher_model_netplay_member_count(m), kLobbyMemberScanMax);
  const int32_t size = np_lobby_room_size(m);
  s.seat_count = std::clamp(size, 2, 8);
  if (net->spectator_table && net->spectator_table(net->user)) {
    s.spectator_places = net->spectator_capacity ? std::clamp(net->spectator_capacity(net->user), 0, 4) : 0;
    s.first_spectator_seat = net->first_spectator_seat ? net->first_spectator_seat(net->user, 0) : 0;
    if (s.first_spectator_seat <= 0) s.spectator_places = 0;
  }
  for (int32_t i = 0; i < members; ++i) {
    OstrelLauncherCNetplayMember r;
    if (!launcher_model_netplay_member_at(m, i, &r)) continue;
    if (r.spectator) {
      // Widened to 64 bits so that no pair of seat numbers overflows. With a first spectator seat
      // of 8, seat 9 goes to place 1.
      const int64_t place = int64_t(r.seat) - s.first_spectator_seat;
      // The first named record keeps its place; one with an empty name leaves it open to a later
      // record.
      if (place < 0 || place >= s.spectator_places || s.spectator_occupied[place]) continue;
      s.spectators[place] = r;
      s.spectator_occupied[place] = r.name[0] != 0;
    } else if (r.seat >= 0 && r.seat < 8 && !s.seat_occupied[r.seat]) {
      s.seats[r.seat] = r;
      s.seat_occupied[r.seat] = r.name[0] != 0;
    }
  }
  for (int32_t seat = 0; seat < s.seat_count; ++seat) {
    if (!s.seat_occupied[seat]) continue;
    ++s.seated;
    const OstrelLauncherCNetplayMember& r = s.seats[seat];
    // The host counts as seated but is not waited for.
    if (r.host) continue;
    // Players who report missing mods are left out here; the check below counts them as not ready.
    if (r.readiness_reported && !r.local && r.missing_mods == 0 && r.missing_files >= 1) {
      ++s.needs_files;
      append(s.needs_files_text, ", ", std::string(r.name) + " (" + lobby_files_labels(m, r.files) + ")");
    }
    if (!r.ready || (r.readiness_reported && r.missing_mods >= 1)) {
      ++s.not_ready;
      append(s.not_ready_names, ", ", r.name);
    }
  }
  const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(m);
  s.local_missing_files = int32_t(missing.size());
  for (const LobbyMissingFile& f : missing) append(s.local_missing_names, ", ", f.resource.label);
  s.local_not_ready = !launcher_model_can_launch(m);
  if (size > 3)
    s.two_console = net->lobby_kind ? net->lobby_kind(net->user) == 1
                                    : net->lobby_kinds_supported && net->lobby_kinds_supported(net->user) != 0;
}

// Seats are searched before spectator places. The result points into `s` and must not outlive it.
const OstrelLauncherCNetplayMember* np_lobby_host_record(const LobbySnapshot& s, bool* in_spectators) {
  if (in_spectators) *in_spectators = false;
  for (int32_t i = 0; i < 8; ++i)
    if (s.seat_occupied[i] && s.seats[i].host) return &s.seats[i];
  for (int32_t i = 0; i < kLobbySpectatorMax; ++i)
    if (s.spectator_occupied[i] && s.spectators[i].host) {
      if (in_spectators) *in_spectators = true;
      return &s.spectators[i];
    }
  return nullptr;
}

// The order decides which text shows when several apply: a host alone in the room without a game
// copy is told to wait for a player first.
const char* np_lobby_play_blocker(const LobbySnapshot& s) {
  if (s.seated < 2) return "Waiting for another player to join";
  if (s.local_not_ready) return "Select your copy of the game first";
  if (s.local_missing_files > 0) return "Select the files this lobby's mods need first";
  if (s.not_ready > 0) return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
  if (s.needs_files > 0) return "Waiting for every player to select the files this lobby's mods need";
  return nullptr;
}
