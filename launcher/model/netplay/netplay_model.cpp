/*
 * Feeds the lobby pages from the engine's callback table and turns the engine's answers into model
 * state and status text. The calls go through launcher_model_netplay, so without an offered table
 * counts are 0, rows are absent and page actions return at once. The row readers share count_of
 * and fill, and page actions such as np_join_selected and np_refresh_host_ip write the results
 * into the model. At start-up lm_netplay_return_to_lobby has to follow lm_netplay_room, because a
 * live lobby's rollback setting replaces the default. What was last sent as the blocked list is
 * kept outside the model, in s_blocked.
 */
#include "launcher/model/netplay/netplay_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/capture.h"
#include "launcher/model/netplay/moderation.h"
#include "launcher/model/util/udp_ports.h"

namespace {

// An input delay below this floor is replaced by the default of 6, not raised to 2.
constexpr int32_t kReturnDelayFloor = 2;
constexpr int32_t kReturnDelayDefault = 6;

void set_status(LauncherModel* m, const char* text) { fixed_text_copy_utf8(m->np_status, sizeof(m->np_status), text); }

// The slot comes in as a member pointer, so the null table, the empty slot and the negative answer
// are handled once for all the counts. An engine answer of -1 becomes 0, and a loop up to the
// count does not run.
int32_t count_of(const LauncherModel* m, int32_t (*const OstrelLauncherCNetplayCallbacks::*slot)(void*)) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net || !(net->*slot)) return 0;
  return std::max((net->*slot)(net->user), 0);
}

// Zero-fills the row, lets the engine fill it, and ends its texts whatever
// the engine wrote.
template <typename Row, typename Slot>
bool fill(const LauncherModel* m, Slot slot, int32_t index, Row* out) {
  // The row is cleared before the other guards, so a caller that ignores a false answer reads
  // zeros and empty texts, not the row it held before.
  if (!out) return false;
  *out = Row{};
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  // Only a negative index is stopped here; an index past the end is left to the engine, which
  // refuses it by answering 0.
  if (!net || !(net->*slot) || index < 0) return false;
  return (net->*slot)(net->user, index, out) != 0;
}

}  // namespace

const OstrelLauncherCNetplayCallbacks* launcher_model_netplay(const LauncherModel* model) {
  return model && model->host.netplay_offered ? model->host.netplay : nullptr;
}

void lm_netplay_defaults(LauncherModel* m) {
  OstrelLauncherCSettings& s = m->settings;
  // Cleared whether or not netplay is offered, so launch data that came in with the settings does
  // not outlive start-up.
  memset(s.netplay_launch, 0, sizeof(s.netplay_launch));
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  // A name already in the settings wins; the engine's default only fills an empty one.
  if (net && !s.netplay_name[0] && net->default_player_name)
    fixed_text_copy_utf8(s.netplay_name, sizeof(s.netplay_name), net->default_player_name(net->user));
  if (net && net->lobby_server)
    fixed_text_copy_utf8(m->np_lobby_server_url, sizeof(m->np_lobby_server_url), net->lobby_server(net->user));
  // Has to follow the name lines above, so that a default name reaches the lobby name too: "Ann"
  // gives "Ann's Lobby". With no name the lobby name is left as it was.
  if (s.netplay_name[0]) snprintf(m->np_lobby_name, sizeof(m->np_lobby_name), "%s's Lobby", s.netplay_name);
  fixed_text_copy(m->np_port, "7777");
  fixed_text_copy(m->np_direct_port, "7777");
  // A placeholder that equals no real address, so np_refresh_host_ip finds no match for it and
  // takes the first row.
  fixed_text_copy(m->np_advertised_ip, "Detecting...");
  fixed_text_copy(m->np_direct_ip, "127.0.0.1");
  // Row 0 is a real lobby, so "none selected" has to be negative.
  m->np_selected_lobby = -1;
}

void lm_netplay_room(LauncherModel* m) {
  // Both sizes start from the maximum of an online room (second argument 0); joining a lobby later
  // replaces np_room_size alone.
  m->np_host_room_size = launcher_model_netplay_room_max_players(m, 0);
  m->np_room_size = m->np_host_room_size;
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net || !net->rollback_default) return;
  // The default depends on the room size, which therefore has to be stored first. A negative
  // answer leaves np_rollback alone, 0 turns it off and 1 or more turns it on.
  const int32_t rollback = net->rollback_default(net->user, m->np_host_room_size);
  if (rollback >= 0) m->np_rollback = rollback > 0;
}

void lm_netplay_return_to_lobby(LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net || !m->host.netplay_launch_pending) return;
  m->view = kLauncherViewNetplay;
  m->np_list_requested = 1;
  // The LAN marks are dropped before the engine is asked about its lobby, so when that lobby has
  // ended the browser opens without an old endpoint.
  m->np_lan_lobby = 0;
  m->np_lobby_endpoint[0] = 0;
  if (!net->in_lobby || !net->in_lobby(net->user)) return;
  fixed_text_copy(m->np_lobby_endpoint, m->host.netplay_lobby_name);
  // The host's lobby name serves as the LAN endpoint here: a text marks the room as a LAN one, an
  // empty name as an online one.
  m->np_lan_lobby = m->np_lobby_endpoint[0] != 0;
  if (net->rollback_enabled) m->np_rollback = net->rollback_enabled(net->user) != 0;
  if (net->input_delay) {
    const int32_t delay = net->input_delay(net->user);
    // Answers of 0 or 1 become 6, while 2 and above are kept with no upper limit.
    m->np_input_delay = delay < kReturnDelayFloor ? kReturnDelayDefault : delay;
  }
}

void lm_netplay_view_changing(LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  const OstrelLauncherCCartridgeLibrary* library = m->host.cartridge_library;
  // A live lobby keeps its tab and chat marks across views. They are also kept when the engine
  // cannot tell, that is, without an in_lobby slot.
  if (!library || !library->view_hook || !net || !net->in_lobby || net->in_lobby(net->user) != 0) return;
  m->np_side_tab = kNetplaySideCartridges;
  // Both marks go back together, so neither keeps a sequence number from the room that ended.
  m->np_lobby_chat_shown_seq = 0;
  m->np_lobby_chat_previous_seq = 0;
}

int32_t launcher_model_netplay_lobby_count(const LauncherModel* model) {
  return count_of(model, &OstrelLauncherCNetplayCallbacks::lobby_count);
}

bool launcher_model_netplay_lobby_at(const LauncherModel* model, int32_t index, OstrelLauncherCLobbyEntry* out) {
  const bool filled = fill(model, &OstrelLauncherCNetplayCallbacks::lobby_at, index, out);
  // A null row is allowed and answers false. The texts are ended even when fill failed, which does
  // no harm on a cleared row.
  if (out) {
    fixed_text_end(out->id);
    fixed_text_end(out->name);
    fixed_text_end(out->country);
  }
  return filled;
}

int32_t launcher_model_netplay_member_count(const LauncherModel* model) {
  return count_of(model, &OstrelLauncherCNetplayCallbacks::member_count);
}

bool launcher_model_netplay_member_at(const LauncherModel* model, int32_t index, OstrelLauncherCNetplayMember* out) {
  const bool filled = fill(model, &OstrelLauncherCNetplayCallbacks::member_at, index, out);
  if (!out) return false;
  fixed_text_end(out->name);
  fixed_text_end(out->account_id);
  fixed_text_end(out->country);
  fixed_text_end(out->files);
  // The upper limit binds players only: seat 8 is refused for a player but accepted for a
  // spectator, and -1 is refused for both. The row keeps its contents on a refusal, so callers
  // have to go by the answer and not by the name.
  return filled && out->seat >= 0 && (out->spectator || out->seat < kNetplaySeatMax);
}

int32_t launcher_model_netplay_online_count(const LauncherModel* model) {
  return count_of(model, &OstrelLauncherCNetplayCallbacks::online_count);
}

bool launcher_model_netplay_online_at(const LauncherModel* model, int32_t index, OstrelLauncherCOnlinePlayer* out) {
  const bool filled = fill(model, &OstrelLauncherCNetplayCallbacks::online_player_at, index, out);
  if (out) {
    fixed_text_end(out->name);
    fixed_text_end(out->account_id);
    fixed_text_end(out->country);
    fixed_text_end(out->lobby_name);
  }
  return filled;
}

int32_t launcher_model_netplay_chat_count(const LauncherModel* model, bool server) {
  // The two chats are separate engine slots; an index below one count says nothing about the
  // other, so both calls need the same `server` value.
  return count_of(model, server ? &OstrelLauncherCNetplayCallbacks::server_chat_count
                                : &OstrelLauncherCNetplayCallbacks::chat_count);
}

bool launcher_model_netplay_chat_at(const LauncherModel* model, bool server, int32_t index,
                                    OstrelLauncherCChatLine* out) {
  const bool filled = fill(model,
                           server ? &OstrelLauncherCNetplayCallbacks::server_chat_line
                                  : &OstrelLauncherCNetplayCallbacks::chat_line,
                           index, out);
  if (out) {
    fixed_text_end(out->sender);
    fixed_text_end(out->message_id);
    fixed_text_end(out->account_id);
    fixed_text_end(out->text);
  }
  return filled;
}

void np_connect_and_list(LauncherModel* model) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(model);
  if (!net) return;
  // The name goes out before connect, so the engine already has it when the connection starts. An
  // empty name is not sent.
  if (net->set_player_name && model->settings.netplay_name[0])
    net->set_player_name(net->user, model->settings.netplay_name);
  // Both states are read once, before connect is called. The status text below goes by this
  // earlier answer, so it also appears while a connection was already under way.
  const bool connected = net->is_connected && net->is_connected(net->user);
  const bool connecting = net->is_connecting && net->is_connecting(net->user);
  if (!connected && !connecting && net->connect) net->connect(net->user);
  // Asked for even when the connection has only just been started.
  if (net->request_lobby_list) net->request_lobby_list(net->user);
  model->np_list_requested = 1;
  if (!connected) set_status(model, "Connecting to lobby server…");
}

void np_refresh_lobby_list(LauncherModel* model) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(model);
  if (!net) return;
  if (model->np_browse_mode == kNetplayBrowseLan) {
    // The scope has to be set before the request, or the list would be asked for under the former
    // scope.
    if (net->set_browse_scope) net->set_browse_scope(net->user, kNetplayBrowseLan);
    if (net->request_lobby_list) net->request_lobby_list(net->user);
    model->np_list_requested = 1;
    // LAN browsing does not go through np_connect_and_list, so a "Connecting" text from online
    // browsing would otherwise stay.
    model->np_status[0] = 0;
  } else {
    np_connect_and_list(model);
  }
  // The selection is a row index, and after a new list the same index may be another lobby.
  model->np_selected_lobby = -1;
}

void np_join_selected(LauncherModel* model) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(model);
  if (!net) return;
  if (model->np_selected_lobby < 0) return set_status(model, "Select a lobby from the server list.");
  OstrelLauncherCLobbyEntry row;
  // The row is read again at the moment of joining, since the list may have shrunk after it was
  // selected.
  if (!launcher_model_netplay_lobby_at(model, model->np_selected_lobby, &row))
    return set_status(model, "Selected lobby is no longer available.");
  // Nothing is joined yet. The field is emptied so that a password typed for another lobby is not
  // offered again.
  if (row.password_required) {
    model->np_join_password[0] = 0;
    model->np_dialogs.join_lobby = 1;
    return;
  }
  if (!net->join_lobby) return;
  char bind[32];
  // The bind text has to be ready before join_lobby, which takes it as an argument; without a port
  // the engine is not asked at all.
  if (launcher_udp_prepare_guest_bind(bind, sizeof(bind)) != 0)
    return set_status(model, "No free UDP port near 7778. Try again.");
  const int32_t result = net->join_lobby(net->user, row.id, "", bind);
  // Only -3 has a text of its own; any other nonzero result gets the general one.
  if (result == -3)
    return set_status(model, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  if (result != 0) return set_status(model, "Could not join lobby.");
  const bool lan = strncmp(row.id, "lan:", 4) == 0;
  // Also decides which room maximum stands in below when the row claims a capacity of 0 or 1. A
  // claim of 12 becomes 8, and 4 stays 4.
  model->np_lan_lobby = lan;
  // The endpoint is the id without its four-character prefix. An online lobby clears it, so the
  // endpoint of an earlier LAN room does not linger.
  fixed_text_copy(model->np_lobby_endpoint, lan ? row.id + 4 : "");
  // A room seats at most eight, whatever capacity a row claims.
  model->np_room_size = row.capacity > 1 ? std::min(row.capacity, kNetplaySeatMax)
                                         : launcher_model_netplay_room_max_players(model, lan);
}

void np_refresh_host_ip(LauncherModel* model) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(model);
  if (!net) return;
  int32_t& count = model->np_host_address_count;
  count = 0;
  // Ends at the engine's first refusal or when the model's array is full, so the writes below stay
  // inside it.
  for (int32_t i = 0; net->host_address_at && i < kLauncherHostAddressMax; ++i) {
    OstrelLauncherCHostAddress row{};
    if (!net->host_address_at(net->user, i, &row)) break;
    fixed_text_end(row.address);
    fixed_text_end(row.label);
    // An empty address is passed over without ending the loop.
    if (!row.address[0]) continue;
    const OstrelLauncherCHostAddress* listed = model->np_host_addresses;
    // Addresses are compared without their labels, so for a repeated address the first label
    // stays.
    if (std::any_of(listed, listed + count, [&](const auto& a) { return strcmp(a.address, row.address) == 0; }))
      continue;
    model->np_host_addresses[count++] = row;
  }
  // Also reached when the engine listed rows but each had an empty address.
  if (count == 0 && net->local_address) {
    OstrelLauncherCHostAddress row{};
    const bool filled = net->local_address(net->user, row.address, sizeof(row.address)) != 0;
    fixed_text_end(row.address);
    if (filled && row.address[0]) {
      fixed_text_copy(row.label, "Local network");
      model->np_host_addresses[count++] = row;
    }
  }
  if (count == 0) {
    // np_preferred_ip is left alone, so an earlier choice is picked again once its address is
    // back.
    fixed_text_copy(model->np_advertised_ip, "Unavailable");
    return;
  }
  const char* wanted = model->np_preferred_ip[0] ? model->np_preferred_ip : model->np_advertised_ip;
  // The first row stands unless the wanted address is in the list.
  const OstrelLauncherCHostAddress* chosen = model->np_host_addresses;
  for (int32_t i = 0; i < count; ++i)
    if (strcmp(model->np_host_addresses[i].address, wanted) == 0) chosen = &model->np_host_addresses[i];
  const std::string address = chosen->address;
  fixed_text_copy(model->np_advertised_ip, address.c_str());
  // The pick becomes the preference even when the wanted address was missing, and
  // np_network_settings_text then writes it out.
  fixed_text_copy(model->np_preferred_ip, address.c_str());
}

namespace {

struct ErrorText {
  const char* code;
  const char* text;
};

// These codes are looked up before launcher_model_relay_error_text and so win over it. Codes in
// kErrors come after it and are reached only when it has no text for them.
constexpr ErrorText kErrorsBeforeRelay[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing — have guests rejoin, then retry Play."},
};

constexpr ErrorText kErrors[] = {
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy ostrel-net-server main."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

template <size_t N>
const char* lookup(const ErrorText (&table)[N], const std::string& code) {
  for (const ErrorText& e : table)
    if (code == e.code) return e.text;
  // Null sends show_error on to its next source of texts.
  return nullptr;
}

// An engine text, bounded: a text the engine left unterminated is read no
// further than any field it could fill.
std::string engine_text(const char* text) { return text ? std::string(text, strnlen(text, 512)) : std::string(); }

void show_error(LauncherModel* m, const OstrelLauncherCNetplayCallbacks* net, const std::string& code) {
  if (code == "name_rejected") {
    fixed_text_copy(m->np_player_name_message, "That name can't be used. Please pick another one.");
    // The refused name is dropped, so np_connect_and_list does not send it again before the player
    // picks another.
    m->settings.netplay_name[0] = 0;
    m->np_player_name_open = 1;
    m->np_player_name_auto_opened = 1;
    return;
  }
  if (code == "lobby_name_rejected") {
    fixed_text_copy(m->np_lobby_name_message, "That lobby name can't be used. Please rename the lobby.");
    m->np_dialogs.host_lobby = 1;
    return;
  }
  if (const char* text = lookup(kErrorsBeforeRelay, code)) return set_status(m, text);
  const bool flag = net->relay_error_flag && net->relay_error_flag(net->user) != 0;
  if (const char* text = launcher_model_relay_error_text(code.c_str(), flag)) return set_status(m, text);
  if (const char* text = lookup(kErrors, code)) return set_status(m, text);
  std::string text;
  if (code == "cooldown") {
    const std::string status = engine_text(net->matchmaking_status ? net->matchmaking_status(net->user) : nullptr);
    text = "Matchmaking: " + (status.empty() ? std::string("Cooldown For Declining") : status);
  } else {
    // An unknown code is shown as it came: "abc" reads "Lobby error: abc".
    text = "Lobby error: " + code;
  }
  set_status(m, text.c_str());
}

// The flag is needed beside the text: an empty list equals the initial sent_list, yet still has to
// reach the engine once per connection.
struct BlockedMemory {
  std::string sent_list;
  bool sent = false;
};
BlockedMemory s_blocked;

}  // namespace

void np_ingest_last_error(LauncherModel* model) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(model);
  if (!net || !net->last_error) return;
  // Copied out of the engine's buffer, because show_error calls the engine again while it still
  // needs the code.
  const std::string code = engine_text(net->last_error(net->user));
  if (code.empty()) return;
  // Has to come before clear_error, as show_error still asks the engine for the relay flag and the
  // matchmaking status that go with the code.
  show_error(model, net, code);
  if (net->clear_error) net->clear_error(net->user);
}

void np_send_blocked_list(const LauncherModel* model) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(model);
  if (!net || !net->set_blocked_accounts) return;
  // Without an is_connected slot the engine counts as not connected and nothing is sent.
  if (!net->is_connected || !net->is_connected(net->user)) {
    s_blocked.sent = false;
    return;
  }
  // The first call only measures; one more byte leaves room for the terminator, and the resize
  // cuts it off again. A list of 20 characters gets 21 bytes and ends at 20.
  std::string list(ostrel_moderation_blocked_list(nullptr, 0) + 1, '\0');
  list.resize(ostrel_moderation_blocked_list(list.data(), list.size()));
  if (s_blocked.sent && list == s_blocked.sent_list) return;
  net->set_blocked_accounts(net->user, list.c_str());
  s_blocked.sent_list = std::move(list);
  s_blocked.sent = true;
}

void np_reset_blocked_list_memory() { s_blocked = BlockedMemory{}; }
