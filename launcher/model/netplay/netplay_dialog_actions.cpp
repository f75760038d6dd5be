/*
 * Carries out what the netplay dialogs ask for: saving the player name and lobby server, hosting,
 * joining by row, by address or by queue, and reporting a chat message. An action checks its
 * inputs, calls the engine through the callback table, and writes the model's room and dialog
 * fields once the engine has accepted. On a refusal the dialog stays open and the reason goes into
 * a message field, so the player can correct the input and retry. Hosting and the two lobby joins
 * also settle a UDP port before they call the engine. Hosting keeps its message in one static
 * buffer here, while joins and queues use the model's status text.
 */
#include "launcher/model/netplay/netplay_dialog_actions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/fixed_text.h"
#include "launcher/model/image/discs.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/netplay/netplay_model.h"
#include "launcher/model/netplay/network_settings.h"
#include "launcher/model/util/udp_ports.h"

namespace {

// Taking the field by array reference makes the compiler supply its size, so the bound follows the
// declaration; a plain pointer does not compile here.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
  fixed_text_copy_utf8(field, N, text.c_str(), text.size());
}

void set_status(LauncherModel* m, const std::string& text) { put(m->np_status, text); }

// Holds the last hosting failure until another replaces it or the dialog closes; a retry alone
// does not clear it.
char s_host_message[160];

void host_message(const std::string& text) { fixed_text_copy_utf8(s_host_message, sizeof(s_host_message), text.c_str()); }

// The disc note the model gives, or `fallback`.
std::string disc_note(const LauncherModel* m, const char* fallback) {
  char text[256] = {};
  int32_t refused = 0;
  const char* note = launcher_model_disc_note(m, text, sizeof(text), &refused);
  return note && *note ? std::string(note) : std::string(fallback);
}

// Copies at once because engine texts are borrowed only until the next call. Null becomes an empty
// string, and at most 512 bytes are read.
std::string engine_text(const char* text) { return text ? std::string(text, strnlen(text, 512)) : std::string(); }

// Both recognises and builds the automatic lobby name, so the comparison in np_player_name_save
// depends on this exact wording.
std::string default_lobby_name(const char* player) { return std::string(player) + "'s Lobby"; }

// The room size the join took: the row's capacity when it names one.
int32_t joined_room_size(const LauncherModel* m, int32_t capacity, bool lan) {
  // A row with capacity 4 gives 4 and one with 12 gives 8; 0 or 1 counts as not named, and the
  // model's limit is used.
  return capacity >= 2 ? std::min(capacity, 8) : launcher_model_netplay_room_max_players(m, lan);
}

// The endpoint is what follows the four-character prefix; an online id clears it, so none stays
// behind from an earlier LAN lobby.
void enter_lan(LauncherModel* m, const char* id) {
  const bool lan = strncmp(id, "lan:", 4) == 0;
  m->np_lan_lobby = lan;
  fixed_text_copy(m->np_lobby_endpoint, lan ? id + 4 : "");
}

}  // namespace

// A missing engine or slot reads as signed out, which sends np_player_name_save down its local
// branch.
bool np_signed_in(const LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  return net && net->account_state && net->account_state(net->user) == kNetplaySignedIn;
}

bool np_player_name_save(LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net || !m->np_player_name_edit[0]) return false;
  const char* rejected = "That name can't be used. Please pick another one.";
  if (net->name_rejected && net->name_rejected(net->user, m->np_player_name_edit)) {
    put(m->np_player_name_message, rejected);
    return false;
  }
  // For a signed-in player the name goes to the account and the engine, and the locally stored
  // netplay name stays as it was.
  if (np_signed_in(m)) {
    if (net->set_account_name && net->set_account_name(net->user, m->np_player_name_edit) != 0) {
      put(m->np_player_name_message, rejected);
      return false;
    }
    if (net->set_player_name) net->set_player_name(net->user, m->np_player_name_edit);
  } else {
    // Must be built before the stored name is overwritten below. Going from "Ana" to "Bo" turns
    // "Ana's Lobby" or an empty lobby name into "Bo's Lobby", while a name the player typed is
    // kept.
    const std::string old_default = default_lobby_name(m->settings.netplay_name);
    if (!m->np_lobby_name[0] || old_default == m->np_lobby_name)
      put(m->np_lobby_name, default_lobby_name(m->np_player_name_edit));
    fixed_text_copy(m->settings.netplay_name, m->np_player_name_edit);
    if (net->set_player_name) net->set_player_name(net->user, m->settings.netplay_name);
  }
  m->np_player_name_open = 0;
  m->np_player_name_message[0] = 0;
  return true;
}

bool np_network_settings_save(LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net || !m->np_lobby_server_url[0]) return false;
  // The engine gets the new address before np_connect_and_list runs, so that the connection is
  // made to the server just entered.
  if (net->set_lobby_server) net->set_lobby_server(net->user, m->np_lobby_server_url);
  np_save_network_settings(m);
  np_connect_and_list(m);
  m->np_dialogs.network_settings = 0;
  return true;
}

void np_network_settings_cancel(LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  // Drops the edit by reading the address back from the engine; without an engine or that slot the
  // field ends up empty.
  put(m->np_lobby_server_url, engine_text(net && net->lobby_server ? net->lobby_server(net->user) : nullptr));
  m->np_dialogs.network_settings = 0;
}

char* np_host_lobby_message() { return s_host_message; }

int32_t np_host_room_max(const LauncherModel* m) {
  return std::min(launcher_model_netplay_room_max_players(m, m->np_hosting_lan), 8);
}

bool np_host_lobby_can_create(const LauncherModel* m) {
  const char* ip = m->np_advertised_ip;
  // The address field can also hold these two placeholder texts, which are not addresses and would
  // otherwise end up in the endpoint. The comparison is exact, so it must match the wording that
  // is stored.
  return np_port_text_valid(m->np_port) && ip[0] && strcmp(ip, "Unavailable") != 0 &&
         strcmp(ip, "Detecting...") != 0 && launcher_model_netplay_disc_ok(m);
}

void np_host_choose_address(LauncherModel* m, int32_t index) {
  if (index < 0 || index >= m->np_host_address_count) return;
  fixed_text_copy(m->np_advertised_ip, m->np_host_addresses[index].address);
  fixed_text_copy(m->np_preferred_ip, m->np_host_addresses[index].address);
  np_save_network_settings(m);
}

// Clearing the message here keeps an old failure from showing when the dialog is opened again.
void np_host_lobby_close(LauncherModel* m) {
  s_host_message[0] = 0;
  m->np_dialogs.host_lobby = 0;
}

// Does not rely on np_host_lobby_can_create: an empty port or address gets a default, and the disc
// is checked again.
bool np_host_lobby_create(LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return false;
  if (m->np_lobby_name[0] && net->name_rejected && net->name_rejected(net->user, m->np_lobby_name)) {
    put(m->np_lobby_name_message, "That lobby name can't be used. Please rename the lobby.");
    return false;
  }
  if (!launcher_model_netplay_disc_ok(m)) {
    host_message(disc_note(m, "Disc TOC not valid for netplay."));
    return false;
  }
  if (!net->host_lobby) return false;
  const bool lan = m->np_hosting_lan != 0;
  if (!lan) np_connect_and_list(m);
  const std::string port_text = m->np_port[0] ? m->np_port : "7777";
  char endpoint[96];
  std::snprintf(endpoint, sizeof(endpoint), "%s:%s", m->np_advertised_ip[0] ? m->np_advertised_ip : "127.0.0.1",
                port_text.c_str());
  const int port = launcher_endpoint_port(endpoint);
  // Both texts are prepared early because the same failure can be found twice, by the local port
  // check and by the engine's -4.
  const std::string lan_taken = "Port " + port_text + " is already in use. Choose a different port for this LAN lobby.";
  const std::string none_free = "No free UDP port near " + port_text + ". Try again.";
  if (lan) {
    // A LAN lobby keeps exactly the port entered and fails when it is taken; an online one may
    // move to another.
    if (!launcher_udp_port_available(port)) {
      host_message(lan_taken);
      return false;
    }
  } else {
    const int free_port = launcher_udp_find_free_port(port, kLauncherGuestPortCount);
    // The endpoint is rewritten only when the port moved: if 7777 was asked for and 7779 found,
    // its port becomes 7779. A negative result or a failed rewrite ends the attempt.
    if (free_port < 0 || (free_port != port && launcher_endpoint_set_port(endpoint, sizeof(endpoint), free_port) != 0)) {
      host_message(none_free);
      return false;
    }
  }
  const std::string name = m->np_lobby_name[0] ? m->np_lobby_name : "Netplay Lobby";
  // The inner max keeps the upper bound from falling below 2, since std::clamp is undefined with
  // crossed bounds. With a room limit of 1, a wanted size of 5 becomes 2.
  const int32_t size = std::clamp(m->np_host_room_size, 2, std::max(np_host_room_max(m), 2));
  m->np_host_room_size = size;
  if (net->set_rollback_enabled) net->set_rollback_enabled(net->user, m->np_rollback ? 1 : 0);
  if (net->set_input_prediction) net->set_input_prediction(net->user, m->np_prediction);
  if (net->set_input_delay) net->set_input_delay(net->user, m->np_input_delay);
  const int32_t result = net->host_lobby(net->user, name.c_str(), endpoint, m->np_host_password, &m->settings,
                                         lan ? 1 : 0, size);
  // The engine may have rewritten the buffer, so it is ended again before being read as text.
  endpoint[sizeof(endpoint) - 1] = 0;
  if (result == -4) {
    host_message(lan ? lan_taken : none_free);
    return false;
  }
  if (result != 0) {
    host_message("Could not create lobby.");
    return false;
  }
  // Takes the port from the endpoint as hosted, not as typed, so the saved setting and the field
  // show the one in use. The last colon is the one that precedes the port.
  const char* colon = strrchr(endpoint, ':');
  fixed_text_copy(m->np_port, colon ? colon + 1 : "");
  fixed_text_copy(m->np_lobby_endpoint, endpoint);
  fixed_text_copy(m->np_preferred_ip, m->np_advertised_ip);
  np_save_network_settings(m);
  m->np_room_size = size;
  // A lobby hosted as online still counts as LAN when the engine reports no server connection or
  // cannot tell.
  m->np_lan_lobby = lan || !net->is_connected || net->is_connected(net->user) == 0;
  np_host_lobby_close(m);
  return true;
}

bool np_join_lobby_with_password(LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  OstrelLauncherCLobbyEntry row;
  if (!net || !net->join_lobby || !launcher_model_netplay_lobby_at(m, m->np_selected_lobby, &row)) return false;
  char bind[32];
  // The guest's own UDP endpoint is settled first because the join call takes it as an argument.
  if (launcher_udp_prepare_guest_bind(bind, sizeof(bind)) != 0) {
    set_status(m, "No free UDP port near 7778. Try again.");
    return false;
  }
  const int32_t result = net->join_lobby(net->user, row.id, m->np_join_password, bind);
  if (result != 0) {
    set_status(m, result == -3   ? "No LAN/Direct IP lobby at that address."
                  : result == -2 ? "Incorrect password."
                                 : "Could not join lobby.");
    return false;
  }
  // Has to come before the room size, which reads the LAN flag set here.
  enter_lan(m, row.id);
  m->np_room_size = joined_room_size(m, row.capacity, m->np_lan_lobby);
  m->np_status[0] = 0;
  m->np_dialogs.join_lobby = 0;
  return true;
}

bool np_join_direct_can(const LauncherModel* m) { return m->np_direct_ip[0] && np_port_text_valid(m->np_direct_port); }

bool np_join_direct(LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net || !net->join_lobby || !np_join_direct_can(m)) return false;
  char id[96];
  std::snprintf(id, sizeof(id), "lan:%s:%s", m->np_direct_ip[0] ? m->np_direct_ip : "127.0.0.1",
                m->np_direct_port[0] ? m->np_direct_port : "7777");
  char bind[32];
  if (launcher_udp_prepare_guest_bind(bind, sizeof(bind)) != 0) {
    set_status(m, "No free UDP port near 7778. Try again.");
    return false;
  }
  const int32_t result = net->join_lobby(net->user, id, m->np_join_password, bind);
  if (result != 0) {
    set_status(m, result == -3 ? "No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                                 "forwarded, and the firewall allows the game port."
                  : result == -2 ? "Incorrect password."
                                 : "Could not join (lobby full, already started, or game/version mismatch).");
    return false;
  }
  enter_lan(m, id);
  // A typed address has no lobby row and so no capacity, which leaves the model's LAN limit as the
  // room size.
  m->np_room_size = launcher_model_netplay_room_max_players(m, 1);
  m->np_status[0] = 0;
  m->np_dialogs.join_direct = 0;
  return true;
}

bool np_join_queue(LauncherModel* m, const char* queue_id) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net || !net->join_queue) return false;
  if (net->join_queue(net->user, queue_id ? queue_id : "") != 0) {
    // The engine's own explanation is preferred; the fixed sentence covers a missing slot and a
    // null or empty text.
    const std::string status = engine_text(net->matchmaking_status ? net->matchmaking_status(net->user) : nullptr);
    set_status(m, status.empty() ? "Could not join the automatch queue." : status);
    return false;
  }
  m->np_status[0] = 0;
  return true;
}

// Rows are chosen by index, so reordering them changes what a stored index means. Row 0 is also
// the fallback for an index out of range.
const NpReportReason kNpReportReasons[kNpReportReasonCount] = {
    {"Harassment", "harassment"},       {"Hate speech", "hate_speech"}, {"Threats", "threats"},
    {"Sexual content", "sexual_content"}, {"Spam", "spam"},             {"Cheating claim", "cheating_claim"},
    {"Something else", "other"},
};

// Repairs the model as well as answering, so a stored -1 becomes 0 and the result can index the
// table.
int32_t np_report_reason(LauncherModel* m) {
  if (m->np_report_reason < 0 || m->np_report_reason >= kNpReportReasonCount) m->np_report_reason = 0;
  return m->np_report_reason;
}

bool np_report_can_send(const LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  return net && net->report_messages && m->np_report_message_id[0];
}

bool np_report_send(LauncherModel* m) {
  // Also covers a null engine and a missing slot, which is why neither is tested again below.
  if (!np_report_can_send(m)) return false;
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  // The slot takes a list of ids; this dialog reports one message, hence an array of one and a
  // count of 1.
  const char* ids[1] = {m->np_report_message_id};
  const int32_t reason = np_report_reason(m);
  if (net->report_messages(net->user, ids, 1, kNpReportReasons[reason].key, m->np_report_note) != 0) {
    put(m->np_report_error, "Could not send the report. Are you still connected?");
    return false;
  }
  m->np_dialogs.report_message = 0;
  set_status(m, "Report sent to the moderation queue.");
  return true;
}
