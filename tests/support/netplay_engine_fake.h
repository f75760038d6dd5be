// An in-process netplay engine for tests, the benchmarks and the launcher's
// test host with "--netplay fake". One record of state answers every slot of
// the table; a test changes the state between frames and reads back what the
// launcher asked (the call log, the last arguments). Fill operations copy
// the stored records byte for byte, so a record made with full, unterminated
// texts crosses as it is. State is per process: reset it in each fixture.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "launcher/model/netplay/netplay_callbacks.h"

namespace netplay_fake {

// A count slot answers its rows' number unless an override is set.
constexpr int32_t kRowCount = INT32_MIN;

struct State {
  // Identity and server.
  std::string default_player_name = "Fake Player";
  std::string lobby_server = "wss://lobby.fake.test";
  std::string player_name;  // the last set_player_name

  // Connection to the lobby server: connect() starts an attempt that
  // settles after `connect_pumps` pumps, connected when `reachable`.
  bool connected = false, connecting = false, reachable = true;
  int32_t connect_pumps = 1;
  int32_t browse_scope = 0;  // the last set_browse_scope
  bool list_requested = false;

  // Sign-in: start_sign_in() signs in after `sign_in_pumps` pumps (or fails
  // with `sign_in_error` when `sign_in_fails`).
  bool sign_in_available = true;
  int32_t account_state = kNetplaySignedOut;
  std::string account_name = "Fake Account", account_handle = "fake", sign_in_error;
  int32_t sign_in_pumps = 30;
  bool sign_in_fails = false;

  // Lobby lists by scope, the players online and the server chat.
  std::vector<OstrelLauncherCLobbyEntry> lan_lobbies, online_lobbies;
  std::vector<OstrelLauncherCOnlinePlayer> online;
  std::vector<OstrelLauncherCChatLine> server_chat;
  int32_t lobby_count = kRowCount, online_count = kRowCount, server_chat_count = kRowCount;

  // The room: members with their round-trip times and its chat. Hosting
  // seats the local player (seat 0) and then `guests`; joining seats the
  // lobby's host (seat 0) and the local player (seat 1).
  bool in_lobby = false, is_host = false;
  std::vector<OstrelLauncherCNetplayMember> members, guests;
  std::vector<OstrelLauncherCChatLine> room_chat;
  int32_t member_count = kRowCount, chat_count = kRowCount;
  int32_t host_result = 0, join_result = 0, chat_result = 0;
  bool any_lan_address = false;  // join "lan:" any address, not only listed rows
  std::string lobby_password = "secret";
  std::string hosted_name, hosted_endpoint, hosted_password, joined_id, joined_password, joined_bind;
  int32_t hosted_lan = -1, hosted_room_size = 0;
  int32_t room_max_players = 4, default_room_size = 0, rollback_default = -1;
  int32_t input_delay = 2, prediction = 0, rollback = 1, start_result = 0;
  bool match_starting = false;
  OstrelLauncherCNetplayLaunch launch{};

  // The room's spectator table, seat swaps and the start's launch: a
  // start that the engine accepts settles after `launch_pumps` pumps (off
  // when below 0) into a valid launch block with the delay then in force.
  int32_t spectator_table = 0, spectator_capacity = 0, first_spectator_seat = 0, host_may_spectate = 0;
  int32_t swap_state = 0, request_result = -1;
  bool incoming_swap = false;
  std::string swap_from;
  int32_t swap_from_seat = -1, swap_answer = -1;
  std::vector<int32_t> seat_requests, swap_requests;
  int32_t launch_pumps = -1, launch_countdown = -1;

  // Memory cards: whether guests may bring one, and what the launcher sent
  // (offer_memory_card as {has_card, offer}, set_guest_cards_allowed).
  int32_t guest_cards = 1;
  std::vector<std::pair<int32_t, int32_t>> card_offers;
  std::vector<int32_t> guest_card_sets;

  // The room's mod plan and the downloads of its rows (-1 none, 0..99, 100
  // done, -2 failed); a download started moves 50 a pump.
  std::vector<OstrelLauncherCOfferedMod> plan;
  std::vector<int32_t> download_states;
  int32_t missing_mods = 0;
  bool downloads_supported = false;

  // Addresses this machine can host on.
  std::vector<OstrelLauncherCHostAddress> host_addresses;
  std::string local_address = "192.168.1.20", public_address = "203.0.113.7";

  // Matchmaking.
  bool automatch_available = true;
  std::vector<OstrelLauncherCMatchQueue> queues;
  int32_t match_state = kNetplayMatchIdle, queue_seconds = 0, queue_waiting = 0, join_queue_result = 0;
  std::string matchmaking_status;

  // Error codes on request: last_error answers the first, clear_error drops it.
  std::deque<std::string> errors;
  int32_t relay_error_flag = 0;

  // What the launcher sent.
  std::string blocked;  // the last set_blocked_accounts
  int32_t blocked_sends = 0;
  std::vector<std::string> calls;  // slot names in call order (pump and the per-row fills left out)
  int32_t pumps = 0;
};

State& state();
// Back to the sample state: two LAN lobbies (one locked), three online
// lobbies, three players online, two server chat lines, one queue, two
// host addresses; signed out; not connected.
void reset();
// Every slot the launcher calls, over state().
OstrelLauncherCNetplayCallbacks table();
// The sample room of the test host: a guest at 49 ms joins a hosted lobby,
// rollback is the engine's default, and an accepted start settles into a
// launch block one pump later.
void sample_room();
// Whether the launcher called `slot` since the last reset.
bool called(const char* slot);

// Row builders with the fields tests name.
OstrelLauncherCLobbyEntry lobby(const char* id, const char* name, int32_t players, int32_t capacity,
                                int32_t latency_ms, bool locked = false);
OstrelLauncherCOnlinePlayer player(const char* name, const char* account_id, const char* country = "");
OstrelLauncherCChatLine chat(const char* sender, const char* text, int32_t sequence, const char* account_id = "");
OstrelLauncherCNetplayMember member(int32_t seat, const char* name, int32_t rtt_ms, bool host = false,
                                    bool local = false);
OstrelLauncherCOfferedMod offered_mod(const char* package_id, const char* name, bool installed);
// A record whose every text field is full to its last byte, no NUL, made of
// "%n", escape bytes and "##".
template <typename Row>
Row hostile();

}  // namespace netplay_fake
