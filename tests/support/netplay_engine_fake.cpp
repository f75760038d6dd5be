/*
 * Plays the engine behind the launcher's netplay callbacks out of one global state that tests read
 * and write directly. The callback table leads to small slot functions over that state, and many
 * of them also log their name for tests to look up. Connecting, signing in, starting a match and
 * downloading a mod only arm something; the pump slot then moves it on, one step per call. A reset
 * replaces the whole state with sample rows, so it has to come before a test's own changes. The
 * hostile rows at the end carry unterminated text and extreme numbers.
 */
#include "support/netplay_engine_fake.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace netplay_fake {

namespace {

// reset assigns into this object and leaves its address alone, so a table taken before a reset
// keeps working after it.
State s_state;

// The user pointer is ignored: a slot reaches the same state whatever it is given.
State& S(void*) { return s_state; }

// Repeats are kept and the order is the call order, so a test can count calls as well as look for
// one.
void log(const char* slot) { s_state.calls.push_back(slot); }

// Taking the array by reference makes N its real size. Longer text is cut to N - 1 characters, and
// null gives an empty field.
template <size_t N>
void put(char (&field)[N], const char* text) {
  snprintf(field, N, "%s", text ? text : "");
}

// kRowCount asks for the true number of rows. Any other override is reported as it stands, so a
// test can announce 1000 rows over a list of 2 and see how the reader copes.
template <typename Row>
int32_t count(const std::vector<Row>& rows, int32_t override_count) {
  return override_count == kRowCount ? int32_t(rows.size()) : override_count;
}

// The bounds come from the real list and not from an overridden count, so an index beyond the rows
// returns 0 and leaves `out` untouched. The row is copied byte for byte, which also keeps text
// fields that have no terminator.
template <typename Row>
int32_t row_at(const std::vector<Row>& rows, int32_t index, Row* out) {
  if (!out || index < 0 || size_t(index) >= rows.size()) return 0;
  memcpy(out, &rows[size_t(index)], sizeof(Row));
  return 1;
}

// Online rows show only while connected; a scope other than online gets the LAN list. The empty
// list is static because a reference to it is returned and has to outlive the call.
const std::vector<OstrelLauncherCLobbyEntry>& scope_rows(const State& st) {
  static const std::vector<OstrelLauncherCLobbyEntry> none;
  if (st.browse_scope == kNetplayBrowseOnline) return st.connected ? st.online_lobbies : none;
  return st.lan_lobbies;
}

// Searches both lists whatever the browse scope is. The comparison is bounded by the field size
// because an id may fill its array without a terminator. The result points into the state's own
// list and lasts only until that list changes.
const OstrelLauncherCLobbyEntry* find_lobby(const State& st, const char* id) {
  for (const auto* rows : {&st.lan_lobbies, &st.online_lobbies})
    for (const OstrelLauncherCLobbyEntry& row : *rows)
      if (strncmp(row.id, id, sizeof(row.id)) == 0) return &row;
  return nullptr;
}

// The default name stands in until a player name has been set.
OstrelLauncherCNetplayMember local_member(const State& st, int32_t seat, bool host) {
  return member(seat, st.player_name.empty() ? st.default_player_name.c_str() : st.player_name.c_str(), 0, host,
                true);
}

// An empty string reaches the caller as null, meaning nothing is set. Otherwise the pointer refers
// to the state's own string and goes stale when that string is changed.
const char* text_or_null(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Slots, in table order.
const char* lobby_server(void* u) { return text_or_null(S(u).lobby_server); }
void set_lobby_server(void* u, const char* address) {
  log("set_lobby_server");
  S(u).lobby_server = address ? address : "";
}
// Drops an existing connection at once; pump decides later how the new attempt ends.
void connect(void* u) {
  log("connect");
  State& st = S(u);
  st.connecting = true;
  st.connected = false;
}
int32_t is_connected(void* u) { return S(u).connected; }
void pump(void* u) {
  State& st = S(u);
  ++st.pumps;
  // Counts down before testing: with connect_pumps at 3 the third pump settles the attempt, with 1
  // or 0 the first one does. The counter is used up, so a test that wants another slow attempt
  // sets it again.
  if (st.connecting && --st.connect_pumps <= 0) {
    st.connecting = false;
    st.connected = st.reachable;
  }
  if (st.account_state == kNetplaySigningIn && --st.sign_in_pumps <= 0)
    st.account_state = st.sign_in_fails ? kNetplaySignInFailed : kNetplaySignedIn;
  // A negative countdown means no start is pending, and 0 still has one pump to go. From 1, the
  // first pump leaves 0 and the second reaches -1 and fires, one pump later than a connect with
  // the same number.
  if (st.launch_countdown >= 0 && --st.launch_countdown < 0) {
    st.launch = OstrelLauncherCNetplayLaunch{};
    st.launch.valid = 1;
    // The seat is read when the match fires and not when it was requested, so a move made during
    // the countdown still counts.
    for (const OstrelLauncherCNetplayMember& m : st.members)
      if (m.local) st.launch.local_slot = m.seat;
    st.launch.session_id = 0x5EED;
    st.launch.input_delay = st.input_delay;
    st.match_starting = true;
  }
  // A download goes 0, 50, 100 and so ends on its second pump. Rows below 0 have not been started
  // and rows at 100 are done; both are passed over, so a finished row lowers the missing count
  // once.
  for (size_t i = 0; i < st.download_states.size(); ++i) {
    int32_t& d = st.download_states[i];
    if (d < 0 || d >= 100) continue;
    d = std::min(d + 50, 100);
    // The states and the plan are separate lists, so the index is checked against the plan as
    // well. The floor at 0 covers a test that marked rows as missing without setting the count.
    if (d >= 100 && i < st.plan.size()) {
      st.plan[i].installed = 1;
      st.missing_mods = std::max(st.missing_mods - 1, 0);
    }
  }
}
void set_player_name(void* u, const char* name) {
  log("set_player_name");
  S(u).player_name = name ? name : "";
}
const char* default_player_name(void* u) { return text_or_null(S(u).default_player_name); }
void request_lobby_list(void* u) {
  log("request_lobby_list");
  S(u).list_requested = true;
}
// Count and rows go through the same scope choice, so a change of scope or connection switches
// both together.
int32_t lobby_count(void* u) { return count(scope_rows(S(u)), S(u).lobby_count); }
int32_t lobby_at(void* u, int32_t i, OstrelLauncherCLobbyEntry* out) { return row_at(scope_rows(S(u)), i, out); }
// Without an address the buffer is left as it was. A longer address is cut to the capacity,
// terminator included.
int32_t local_address(void* u, char* out, int32_t capacity) {
  const std::string& a = S(u).local_address;
  if (a.empty() || !out || capacity <= 0) return 0;
  snprintf(out, size_t(capacity), "%s", a.c_str());
  return 1;
}
int32_t public_address(void* u, char* out, int32_t capacity) {
  const std::string& a = S(u).public_address;
  if (a.empty() || !out || capacity <= 0) return 0;
  snprintf(out, size_t(capacity), "%s", a.c_str());
  return 1;
}
// The request is recorded before host_result is looked at, so a test can inspect a refused attempt
// too. On success the local player takes seat 0 and the prepared guests are in the room at once,
// with the seats they were given.
int32_t host_lobby(void* u, const char* name, char* endpoint, const char* password, const OstrelLauncherCSettings*,
                   int32_t lan, int32_t room_size) {
  log("host_lobby");
  State& st = S(u);
  st.hosted_name = name ? name : "";
  // Reads up to the terminator or 96 bytes, whichever comes first.
  st.hosted_endpoint = endpoint ? std::string(endpoint, strnlen(endpoint, 96)) : "";
  st.hosted_password = password ? password : "";
  st.hosted_lan = lan;
  st.hosted_room_size = room_size;
  if (st.host_result != 0) return st.host_result;
  st.in_lobby = st.is_host = true;
  st.members = {local_member(st, 0, true)};
  for (const OstrelLauncherCNetplayMember& g : st.guests) st.members.push_back(g);
  return 0;
}
// The arguments are recorded first, then a forced join_result wins over the lookups. After that an
// unknown id gives -3 if it starts with `lan:` and -1 otherwise, and a wrong password gives -2.
// The room state changes only once these checks have passed.
int32_t join_lobby(void* u, const char* id, const char* password, const char* bind) {
  log("join_lobby");
  State& st = S(u);
  st.joined_id = id ? id : "";
  st.joined_password = password ? password : "";
  st.joined_bind = bind ? bind : "";
  if (st.join_result != 0) return st.join_result;
  const OstrelLauncherCLobbyEntry* row = find_lobby(st, st.joined_id.c_str());
  const bool lan = st.joined_id.rfind("lan:", 0) == 0;
  // With any_lan_address a `lan:` id needs no listed row, which lets a test join by a typed
  // address. There is no password to compare then, and the host is simply called "Host".
  if (!row && !(lan && st.any_lan_address)) return lan ? -3 : -1;
  if (row && row->password_required && st.joined_password != st.lobby_password) return -2;
  st.in_lobby = true;
  st.is_host = false;
  const std::string host = row ? std::string(row->name, strnlen(row->name, sizeof(row->name))) : "Host";
  // The room always starts with these two, host in seat 0 and local player in seat 1, whatever
  // player count the lobby row shows.
  st.members = {member(0, host.c_str(), 30, true), local_member(st, 1, false)};
  return 0;
}
// The prepared guests and the server chat are kept, so hosting again brings the same guests back.
void leave_lobby(void* u) {
  log("leave_lobby");
  State& st = S(u);
  st.in_lobby = st.is_host = false;
  st.members.clear();
  st.room_chat.clear();
}
int32_t in_lobby(void* u) { return S(u).in_lobby; }
int32_t is_host(void* u) { return S(u).is_host; }
int32_t member_count(void* u) { return count(S(u).members, S(u).member_count); }
int32_t member_at(void* u, int32_t i, OstrelLauncherCNetplayMember* out) { return row_at(S(u).members, i, out); }
// Only the seat number changes; the rows keep their order, so afterwards a member's index and seat
// can differ. With nobody in `from` the result is -1.
int32_t move_member(void* u, int32_t from, int32_t to) {
  log("move_member");
  for (OstrelLauncherCNetplayMember& m : S(u).members)
    if (m.seat == from) {
      m.seat = to;
      return 0;
    }
  return -1;
}
void set_ready(void*, int32_t) { log("set_ready"); }
// A negative launch_pumps accepts the start without arming the countdown, so the launcher sees
// success but no match follows from it. A refusal leaves the countdown as it was.
int32_t start_match(void* u, const OstrelLauncherCSettings*) {
  log("start_match");
  State& st = S(u);
  if (st.start_result == 0 && st.launch_pumps >= 0) st.launch_countdown = st.launch_pumps;
  return st.start_result;
}
int32_t match_starting(void* u) { return S(u).match_starting; }
// Lowers only the flag; the launch record stays valid and can still be read.
void launch_consumed(void* u) {
  log("launch_consumed");
  S(u).match_starting = false;
}
int32_t launch_record(void* u, OstrelLauncherCNetplayLaunch* out) {
  if (!out || !S(u).launch.valid) return 0;
  *out = S(u).launch;
  return 1;
}
int32_t host_address_at(void* u, int32_t i, OstrelLauncherCHostAddress* out) {
  return row_at(S(u).host_addresses, i, out);
}
// remove_if moves the remaining members forward and erase cuts off the tail. A seat nobody holds
// changes nothing.
void kick(void* u, int32_t seat) {
  log("kick");
  auto& m = S(u).members;
  m.erase(std::remove_if(m.begin(), m.end(), [&](const auto& x) { return x.seat == seat; }), m.end());
}
// Shows the oldest error until clear_error removes it, so several queued errors come up one after
// another. The pointer is good only up to that removal.
const char* last_error(void* u) { return S(u).errors.empty() ? nullptr : S(u).errors.front().c_str(); }
void clear_error(void* u) {
  log("clear_error");
  if (!S(u).errors.empty()) S(u).errors.pop_front();
}
int32_t input_delay(void* u) { return S(u).input_delay; }
void set_input_delay(void* u, int32_t frames) {
  log("set_input_delay");
  S(u).input_delay = frames;
}
int32_t settings_flag(void*) { return 0; }
int32_t room_max_players(void* u) { return S(u).room_max_players; }
int32_t rollback_enabled(void* u) { return S(u).rollback; }
void set_rollback_enabled(void* u, int32_t on) {
  log("set_rollback_enabled");
  S(u).rollback = on;
}
int32_t input_prediction(void* u) { return S(u).prediction; }
void set_input_prediction(void* u, int32_t frames) {
  log("set_input_prediction");
  S(u).prediction = frames;
}
int32_t multitap_analog(void*) { return 0; }
void set_multitap_analog(void*, int32_t) {}
int32_t is_connecting(void* u) { return S(u).connecting; }
void cancel_downloads(void*) {}
int32_t download_progress(void*) { return -1; }
int32_t transfer_error(void*, char*, int32_t) { return 0; }
int32_t lobby_kinds_supported(void*) { return 0; }
int32_t lobby_kind(void*) { return 0; }
void set_lobby_kind(void*, int32_t) {}
void lobby_mods_changed(void*) {}
int32_t offered_mod_count(void* u) { return int32_t(S(u).plan.size()); }
int32_t offered_mod_at(void* u, int32_t i, OstrelLauncherCOfferedMod* out) { return row_at(S(u).plan, i, out); }
int32_t missing_mod_count(void* u) { return S(u).missing_mods; }
// -1 means not started, and it is also the answer for a row the state list has not grown to yet.
int32_t download_state_of(const State& st, int32_t row) {
  return row >= 0 && size_t(row) < st.download_states.size() ? st.download_states[size_t(row)] : -1;
}
// Returns -1 for a row outside the plan or when downloads are unsupported, and -2 while that row
// is still running. A row at 100 may be started again from 0.
int32_t download_mod(void* u, int32_t row) {
  log("download_mod");
  State& st = S(u);
  if (!st.downloads_supported || row < 0 || size_t(row) >= st.plan.size()) return -1;
  // New entries begin at -1, because 0 would make untouched rows look like running downloads. The
  // resize has to come before the reference below is taken, as it may move the elements.
  if (st.download_states.size() < st.plan.size()) st.download_states.resize(st.plan.size(), -1);
  int32_t& d = st.download_states[size_t(row)];
  if (d >= 0 && d < 100) return -2;
  d = 0;
  return 0;
}
// Starts each row that is neither installed nor begun by way of download_mod, so the log shows
// `download_all` followed by one `download_mod` per started row.
int32_t download_all(void* u) {
  log("download_all");
  State& st = S(u);
  if (!st.downloads_supported) return -1;
  for (size_t i = 0; i < st.plan.size(); ++i)
    if (!st.plan[i].installed && download_state_of(st, int32_t(i)) < 0) download_mod(u, int32_t(i));
  return 0;
}
int32_t downloads_supported(void* u) { return S(u).downloads_supported; }
int32_t mod_download_state(void* u, int32_t row) { return download_state_of(S(u), row); }
// Only records the wish; the member list stays as it is until a test moves the seat.
int32_t request_seat(void* u, int32_t seat) {
  log("request_seat");
  S(u).seat_requests.push_back(seat);
  return S(u).request_result;
}
// An accepted request is left in state 1. pump does not touch it, so a test plays the other side
// by setting the outcome itself.
int32_t request_swap(void* u, int32_t seat) {
  log("request_swap");
  State& st = S(u);
  st.swap_requests.push_back(seat);
  if (st.request_result == 0) st.swap_state = 1;
  return st.request_result;
}
// Either output may be null and is then skipped.
int32_t incoming_swap(void* u, char* name, int32_t capacity, int32_t* seat) {
  const State& st = S(u);
  if (!st.incoming_swap) return 0;
  if (name && capacity > 0) snprintf(name, size_t(capacity), "%s", st.swap_from.c_str());
  if (seat) *seat = st.swap_from_seat;
  return 1;
}
// Keeps the answer for the test and withdraws the offer, so the next incoming_swap returns 0.
// Seats are not exchanged here.
void answer_swap(void* u, int32_t accept) {
  log("answer_swap");
  S(u).swap_answer = accept;
  S(u).incoming_swap = false;
}
int32_t swap_state(void* u) { return S(u).swap_state; }
void clear_swap_state(void* u) {
  log("clear_swap_state");
  S(u).swap_state = 0;
}
int32_t spectators_allowed(void*) { return 0; }
void set_spectators_allowed(void*, int32_t) {}
int32_t spectator_table(void* u) { return S(u).spectator_table; }
int32_t spectator_capacity(void* u) { return S(u).spectator_capacity; }
int32_t first_spectator_seat(void* u, int32_t) { return S(u).first_spectator_seat; }
// Offered every room frame, so kept out of the call log.
void offer_memory_card(void* u, int32_t has_card, int32_t offer) { S(u).card_offers.push_back({has_card, offer}); }
int32_t guest_cards_allowed(void* u) { return S(u).guest_cards; }
// Stores the request apart from the flag, so guest_cards_allowed goes on returning what the test
// set.
void set_guest_cards_allowed(void* u, int32_t on) {
  log("set_guest_cards_allowed");
  S(u).guest_card_sets.push_back(on);
}
int32_t chat_send(void* u, const char* text) {
  log("chat_send");
  State& st = S(u);
  // A forced chat_result is returned first; without one, sending outside a lobby gives -1.
  if (st.chat_result != 0 || !st.in_lobby) return st.chat_result ? st.chat_result : -1;
  const std::string& sender = st.player_name.empty() ? st.default_player_name : st.player_name;
  // Sequences follow the list size, so a room's first line is 1 when the chat is empty, and the
  // numbering begins again after leave_lobby.
  OstrelLauncherCChatLine line = chat(sender.c_str(), text, int32_t(st.room_chat.size()) + 1);
  line.own = 1;
  st.room_chat.push_back(line);
  return 0;
}
int32_t chat_count(void* u) { return count(S(u).room_chat, S(u).chat_count); }
int32_t chat_line(void* u, int32_t i, OstrelLauncherCChatLine* out) { return row_at(S(u).room_chat, i, out); }
int32_t host_may_spectate(void* u) { return S(u).host_may_spectate; }
int32_t online_count(void* u) { return count(S(u).online, S(u).online_count); }
int32_t online_player_at(void* u, int32_t i, OstrelLauncherCOnlinePlayer* out) { return row_at(S(u).online, i, out); }
int32_t server_chat_send(void* u, const char* text) {
  log("server_chat_send");
  State& st = S(u);
  // After reset the list holds two lines, so the first line sent gets sequence 3 and message id
  // "m3".
  OstrelLauncherCChatLine line = chat(st.player_name.c_str(), text, int32_t(st.server_chat.size()) + 1);
  line.own = 1;
  st.server_chat.push_back(line);
  return 0;
}
int32_t server_chat_count(void* u) { return count(S(u).server_chat, S(u).server_chat_count); }
int32_t server_chat_line(void* u, int32_t i, OstrelLauncherCChatLine* out) {
  return row_at(S(u).server_chat, i, out);
}
// The name itself picks the outcome: one that contains "rejected" is turned down, and null counts
// as accepted.
int32_t name_rejected(void*, const char* name) { return name && strstr(name, "rejected") != nullptr; }
int32_t sign_in_available(void* u) { return S(u).sign_in_available; }
// Leaves the account in the signing-in state; pump later settles it as signed in or failed,
// depending on sign_in_fails.
int32_t start_sign_in(void* u) {
  log("start_sign_in");
  State& st = S(u);
  if (!st.sign_in_available) return -1;
  st.account_state = kNetplaySigningIn;
  return 0;
}
int32_t account_state(void* u) { return S(u).account_state; }
// Gives an empty string when no name is set, unlike the two slots below, which give null.
const char* account_name(void* u) { return S(u).account_name.c_str(); }
const char* account_handle(void* u) { return text_or_null(S(u).account_handle); }
const char* sign_in_error(void* u) { return text_or_null(S(u).sign_in_error); }
void sign_out(void* u) {
  log("sign_out");
  S(u).account_state = kNetplaySignedOut;
}
int32_t set_account_name(void* u, const char* name) {
  log("set_account_name");
  S(u).account_name = name ? name : "";
  return 0;
}
int32_t report_messages(void*, const char* const*, int32_t, const char*, const char*) {
  log("report_messages");
  return 0;
}
// Replaces the whole list. The counter also rises when the same list is sent twice, which the
// stored text alone would not show.
void set_blocked_accounts(void* u, const char* ids) {
  log("set_blocked_accounts");
  S(u).blocked = ids ? ids : "";
  ++S(u).blocked_sends;
}
void set_browse_scope(void* u, int32_t scope) { S(u).browse_scope = scope; }
int32_t automatch_available(void* u) { return S(u).automatch_available; }
int32_t queue_count(void* u) { return int32_t(S(u).queues.size()); }
int32_t queue_at(void* u, int32_t i, OstrelLauncherCMatchQueue* out) { return row_at(S(u).queues, i, out); }
// The queue id is ignored. Once queued, the state stays so under pump until a test changes it or
// leave_queue is called.
int32_t join_queue(void* u, const char*) {
  log("join_queue");
  State& st = S(u);
  if (st.join_queue_result == 0) st.match_state = kNetplayMatchQueued;
  return st.join_queue_result;
}
void leave_queue(void* u) {
  log("leave_queue");
  S(u).match_state = kNetplayMatchIdle;
}
int32_t match_state(void* u) { return S(u).match_state; }
int32_t queue_seconds(void* u) { return S(u).queue_seconds; }
int32_t queue_waiting(void* u) { return S(u).queue_waiting; }
int32_t match_opponent(void*, OstrelLauncherCMatchOpponent*) { return 0; }
void answer_match(void* u, int32_t) { log("answer_match"); }
const char* matchmaking_status(void* u) { return text_or_null(S(u).matchmaking_status); }
int32_t connection_type_count(void*) { return 0; }
const char* connection_type_at(void*, int32_t, int32_t*) { return nullptr; }
int32_t connection_type(void*) { return 0; }
void set_connection_type(void*, int32_t) {}
int32_t default_room_size(void* u, int32_t) { return S(u).default_room_size; }
int32_t rollback_default(void* u, int32_t) { return S(u).rollback_default; }
int32_t accept_launch_record(void*, const char*, char* error, int32_t capacity) {
  if (error && capacity > 0) snprintf(error, size_t(capacity), "%s", "the fake engine takes no launch records");
  return -1;
}
void engine_switch_b(void*, int32_t) { log("engine_switch_b"); }
int32_t match_relay_text(void*, char*, int32_t) { return 0; }
void set_can_launch(void*, int32_t) {}
int32_t relay_error_flag(void* u) { return S(u).relay_error_flag; }
void engine_switch_a(void*, int32_t) { log("engine_switch_a"); }
const char* connection_type_label(void*) { return nullptr; }

}  // namespace

State& state() { return s_state; }

// Clears the call log, forced results and counters along with the rows. Anything a test sets up
// must come afterwards or it is lost.
void reset() {
  s_state = State{};
  State& st = s_state;
  // The `lan:` prefix matters, as join_lobby tells LAN ids from online ones by it.
  st.lan_lobbies = {lobby("lan:192.168.1.30:7777", "Kitchen TV", 1, 2, 3),
                    lobby("lan:192.168.1.31:7777", "Den", 2, 4, 5, true)};
  st.online_lobbies = {lobby("o-1", "Evening Races", 1, 4, 42), lobby("o-2", "Speedrun Practice", 3, 4, -1, true),
                       lobby("o-3", "Anyone", 1, 2, 0)};
  st.online_lobbies[0].country[0] = 'S', st.online_lobbies[0].country[1] = 'E';
  st.online_lobbies[2].latency_estimated = 1;
  st.online = {player("Fake Account", "acct-self", "SE"), player("Mira", "acct-mira", "FI"),
               player("Tobbe", "acct-tobbe", "NO")};
  st.online[0].self = 1;
  // Mira is shown as the host of the "Evening Races" lobby above, so the name set below has to
  // match that row for the two lists to agree.
  st.online[1].in_lobby = st.online[1].hosting = 1;
  put(st.online[1].lobby_name, "Evening Races");
  st.server_chat = {chat("Mira", "anyone up for a race?", 1, "acct-mira"), chat("", "Server restarts at 04:00.", 2)};
  st.server_chat[1].system = 1;
  OstrelLauncherCMatchQueue q{};
  put(q.id, "ranked");
  put(q.label, "Ranked");
  put(q.description, "One on one, best of three.");
  st.queues = {q};
  OstrelLauncherCHostAddress a{}, b{};
  put(a.address, "192.168.1.20");
  put(a.label, "Wi-Fi");
  put(b.address, "10.0.0.5");
  put(b.label, "Ethernet");
  st.host_addresses = {a, b};
}

// Slots that are not assigned here stay null. The table is returned by value, so a test can take a
// slot out of its own copy without affecting other tables.
OstrelLauncherCNetplayCallbacks table() {
  OstrelLauncherCNetplayCallbacks t{};
  t.user = &s_state;
  t.lobby_server = lobby_server;
  t.set_lobby_server = set_lobby_server;
  t.connect = connect;
  t.is_connected = is_connected;
  t.pump = pump;
  t.set_player_name = set_player_name;
  t.default_player_name = default_player_name;
  t.request_lobby_list = request_lobby_list;
  t.lobby_count = lobby_count;
  t.lobby_at = lobby_at;
  t.local_address = local_address;
  t.public_address = public_address;
  t.host_lobby = host_lobby;
  t.join_lobby = join_lobby;
  t.leave_lobby = leave_lobby;
  t.in_lobby = in_lobby;
  t.is_host = is_host;
  t.member_count = member_count;
  t.member_at = member_at;
  t.move_member = move_member;
  t.set_ready = set_ready;
  t.start_match = start_match;
  t.match_starting = match_starting;
  t.launch_consumed = launch_consumed;
  t.launch_record = launch_record;
  t.host_address_at = host_address_at;
  t.kick = kick;
  t.last_error = last_error;
  t.clear_error = clear_error;
  t.input_delay = input_delay;
  t.set_input_delay = set_input_delay;
  t.settings_flag_a = settings_flag;
  t.room_max_players = room_max_players;
  t.settings_flag_b = settings_flag;
  t.rollback_enabled = rollback_enabled;
  t.set_rollback_enabled = set_rollback_enabled;
  t.input_prediction = input_prediction;
  t.set_input_prediction = set_input_prediction;
  t.multitap_analog = multitap_analog;
  t.set_multitap_analog = set_multitap_analog;
  t.is_connecting = is_connecting;
  t.cancel_downloads = cancel_downloads;
  t.download_progress = download_progress;
  t.transfer_error = transfer_error;
  t.lobby_kinds_supported = lobby_kinds_supported;
  t.lobby_kind = lobby_kind;
  t.set_lobby_kind = set_lobby_kind;
  t.lobby_mods_changed = lobby_mods_changed;
  t.offered_mod_count = offered_mod_count;
  t.offered_mod_at = offered_mod_at;
  t.missing_mod_count = missing_mod_count;
  t.download_all = download_all;
  t.downloads_supported = downloads_supported;
  t.download_mod = download_mod;
  t.mod_download_state = mod_download_state;
  t.request_seat = request_seat;
  t.request_swap = request_swap;
  t.incoming_swap = incoming_swap;
  t.answer_swap = answer_swap;
  t.swap_state = swap_state;
  t.clear_swap_state = clear_swap_state;
  t.spectators_allowed = spectators_allowed;
  t.set_spectators_allowed = set_spectators_allowed;
  t.spectator_table = spectator_table;
  t.spectator_capacity = spectator_capacity;
  t.first_spectator_seat = first_spectator_seat;
  t.offer_memory_card = offer_memory_card;
  t.guest_cards_allowed = guest_cards_allowed;
  t.set_guest_cards_allowed = set_guest_cards_allowed;
  t.chat_send = chat_send;
  t.chat_count = chat_count;
  t.chat_line = chat_line;
  t.host_may_spectate = host_may_spectate;
  t.online_count = online_count;
  t.online_player_at = online_player_at;
  t.server_chat_send = server_chat_send;
  t.server_chat_count = server_chat_count;
  t.server_chat_line = server_chat_line;
  t.name_rejected = name_rejected;
  t.sign_in_available = sign_in_available;
  t.start_sign_in = start_sign_in;
  t.account_state = account_state;
  t.account_name = account_name;
  t.account_handle = account_handle;
  t.sign_in_error = sign_in_error;
  t.sign_out = sign_out;
  t.set_account_name = set_account_name;
  t.report_messages = report_messages;
  t.set_blocked_accounts = set_blocked_accounts;
  t.set_browse_scope = set_browse_scope;
  t.automatch_available = automatch_available;
  t.queue_count = queue_count;
  t.queue_at = queue_at;
  t.join_queue = join_queue;
  t.leave_queue = leave_queue;
  t.match_state = match_state;
  t.queue_seconds = queue_seconds;
  t.queue_waiting = queue_waiting;
  t.match_opponent = match_opponent;
  t.answer_match = answer_match;
  t.matchmaking_status = matchmaking_status;
  t.connection_type_count = connection_type_count;
  t.connection_type_at = connection_type_at;
  t.connection_type = connection_type;
  t.set_connection_type = set_connection_type;
  t.default_room_size = default_room_size;
  t.rollback_default = rollback_default;
  t.accept_launch_record = accept_launch_record;
  t.engine_switch_b = engine_switch_b;
  t.match_relay_text = match_relay_text;
  t.set_can_launch = set_can_launch;
  t.relay_error_flag = relay_error_flag;
  t.engine_switch_a = engine_switch_a;
  t.connection_type_label = connection_type_label;
  return t;
}

// Call it after reset, which would wipe these values, and before hosting, since host_lobby copies
// the guests into the room. With launch_pumps at 1 the match fires on the second pump after
// start_match.
void sample_room() {
  s_state.guests = {member(1, "Guest", 49)};
  s_state.launch_pumps = 1;
  s_state.rollback_default = 1;
  s_state.room_max_players = 2;
}

// Does not touch the missing count, so a test that puts uninstalled rows in the plan sets
// missing_mods itself.
OstrelLauncherCOfferedMod offered_mod(const char* package_id, const char* name, bool installed) {
  OstrelLauncherCOfferedMod row{};
  put(row.package_id, package_id);
  put(row.version, "1.0");
  put(row.display_name, name);
  row.installed = installed;
  return row;
}

// Needs the exact slot name and finds it anywhere in the log since the last reset, or since the
// test last emptied it.
bool called(const char* slot) {
  return std::find(s_state.calls.begin(), s_state.calls.end(), slot) != s_state.calls.end();
}

// Fields without a parameter stay zero, so a test that needs a country or spectator places sets
// them on the returned row.
OstrelLauncherCLobbyEntry lobby(const char* id, const char* name, int32_t players, int32_t capacity,
                                int32_t latency_ms, bool locked) {
  OstrelLauncherCLobbyEntry row{};
  put(row.id, id);
  put(row.name, name);
  row.players = players;
  row.capacity = capacity;
  row.latency_ms = latency_ms;
  row.password_required = locked;
  return row;
}

OstrelLauncherCOnlinePlayer player(const char* name, const char* account_id, const char* country) {
  OstrelLauncherCOnlinePlayer row{};
  put(row.name, name);
  put(row.account_id, account_id);
  put(row.country, country);
  return row;
}

// The message id comes from the sequence, 7 giving "m7". It is therefore unique only within one
// chat: a room line and a server line can share it.
OstrelLauncherCChatLine chat(const char* sender, const char* text, int32_t sequence, const char* account_id) {
  OstrelLauncherCChatLine row{};
  put(row.sender, sender);
  put(row.text, text);
  put(row.account_id, account_id);
  snprintf(row.message_id, sizeof(row.message_id), "m%d", sequence);
  row.sequence = sequence;
  return row;
}

// The account id comes from the first seat, 1 giving "acct-1". move_member changes only the seat,
// so the id stays with the player. Members start out ready.
OstrelLauncherCNetplayMember member(int32_t seat, const char* name, int32_t rtt_ms, bool host, bool local) {
  OstrelLauncherCNetplayMember row{};
  row.seat = seat;
  put(row.name, name);
  snprintf(row.account_id, sizeof(row.account_id), "acct-%d", seat);
  row.rtt_ms = rtt_ms;
  row.host = host;
  row.local = local;
  row.ready = 1;
  return row;
}

namespace {

// Fills the field to its last byte and leaves no terminator, so a reader has to stop at the field
// size. The pattern mixes printf directives with terminal control bytes, which do harm if the text
// is used as a format string or printed raw.
template <size_t N>
void flood(char (&field)[N]) {
  static const char kPattern[] = "%n\x1b[2J##%s%n\x07";
  // Subtracting 1 leaves the literal's own terminator out of the cycle. The pattern is 13 bytes
  // long, so index 13 starts again at its first character.
  for (size_t i = 0; i < N; ++i) field[i] = kPattern[i % (sizeof(kPattern) - 1)];
}

}  // namespace

// The caller picks the row by naming its type, since there is no argument to deduce it from. The
// numbers contradict each other on purpose: -1 players, a million places, and a million spectators
// where -1 fit.
template <>
OstrelLauncherCLobbyEntry hostile() {
  OstrelLauncherCLobbyEntry row{};
  flood(row.id);
  flood(row.name);
  flood(row.country);
  row.players = -1;
  row.capacity = 1000000;
  row.latency_ms = INT_MIN;
  row.kind = 1;
  row.password_required = 1;
  row.spectators_allowed = 1;
  row.spectator_places = -1;
  row.spectators_present = 1000000;
  return row;
}

template <>
OstrelLauncherCOnlinePlayer hostile() {
  OstrelLauncherCOnlinePlayer row{};
  flood(row.name);
  flood(row.account_id);
  flood(row.country);
  flood(row.lobby_name);
  row.in_lobby = 1;
  return row;
}

template <>
OstrelLauncherCChatLine hostile() {
  OstrelLauncherCChatLine row{};
  flood(row.sender);
  flood(row.message_id);
  flood(row.account_id);
  flood(row.text);
  // Adding 1 to this sequence overflows, which catches a reader that works out the next number
  // from it.
  row.sequence = INT_MAX;
  return row;
}

template <>
OstrelLauncherCNetplayMember hostile() {
  OstrelLauncherCNetplayMember row{};
  row.seat = 100;
  flood(row.name);
  flood(row.account_id);
  flood(row.country);
  flood(row.files);
  // INT_MIN has no positive counterpart in an int, so a reader that negates it or takes its
  // absolute value overflows.
  row.rtt_ms = INT_MIN;
  row.missing_mods = -1;
  row.missing_files = 1000000;
  return row;
}

}  // namespace netplay_fake
