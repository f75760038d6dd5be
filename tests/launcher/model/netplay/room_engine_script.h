// A netplay engine a test scripts for the lobby room, its dialogs and chat:
// members, chat lines, the start and launch answers, and a log of what the
// launcher asked. Only the slots a test leaves in place are offered.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/netplay/netplay_callbacks.h"

namespace room_test {

// Stands in for the netplay engine in tests of the lobby room, its dialogs and chat. A test fills
// an Engine with answers and hands it to table(), whose callbacks find it again through the user
// pointer. Queries read the fields at the moment of the call, while requests write down their
// arguments, so one object is both script and log. Rows are built with member() and line(). The
// Engine has to outlive the table, and nothing is checked or clamped on the launcher's behalf.
struct Engine {
  std::vector<OstrelLauncherCNetplayMember> members;
  std::vector<OstrelLauncherCChatLine> chat;
  int32_t room_size = 2;
  int32_t is_host = 1;
  int32_t in_lobby = 1;
  int32_t spectator_table = 0, spectator_capacity = 0, first_spectator_seat = 0;
  int32_t host_may_spectate = 0;
  int32_t rollback = 1;
  int32_t delay = -1, prediction = -1;
  int32_t start_result = 0;
  int32_t match_starting = 0;
  OstrelLauncherCNetplayLaunch launch{};
  int32_t consumed = 0;
  int32_t host_result = 0;
  std::string hosted_name, hosted_endpoint, hosted_password;
  int32_t hosted_lan = -1, hosted_size = -1;
  std::string rewrite_port;  // the port the engine writes into the endpoint
  int32_t join_result = 0;
  std::string joined_id, joined_password;
  int32_t name_rejected = 0;
  int32_t connected = 0;
  int32_t chat_result = 0;
  std::vector<std::string> sent;
  std::vector<std::string> reports;  // "id|reason|note"
  int32_t report_result = 0;
  std::vector<std::string> calls;  // "move 0 1", "kick 2", "swap 1", "seat 3", "answer 0", "ready 1"
  int32_t move_result = 0;
  int32_t swap_pending = 0;
  std::string swap_name;
  int32_t swap_seat = -1;
  int32_t swap_state = 0;
  std::vector<OstrelLauncherCOfferedMod> plan;
  int32_t missing_mods = 0;
  std::string lobby_server;
  std::vector<OstrelLauncherCLobbyEntry> lobbies;
};

inline Engine& of(void* user) { return *static_cast<Engine*>(user); }

// The record starts zeroed and strncpy copies at most size - 1 bytes, so a long name is cut and
// still ends. Members are ready by default; a test that needs one who is not has to change the
// row.
inline OstrelLauncherCNetplayMember member(int32_t seat, const char* name, int32_t rtt = 0, bool local = false,
                                           bool host = false) {
  OstrelLauncherCNetplayMember r{};
  r.seat = seat;
  std::strncpy(r.name, name, sizeof(r.name) - 1);
  r.rtt_ms = rtt;
  r.local = local;
  r.host = host;
  r.ready = 1;
  return r;
}

// The message id follows from the sequence, so 5 gives "m5". Lines that share a sequence therefore
// share an id.
inline OstrelLauncherCChatLine line(const char* sender, const char* text, int32_t seq, const char* account = "",
                                    bool own = false, bool system = false) {
  OstrelLauncherCChatLine l{};
  std::strncpy(l.sender, sender, sizeof(l.sender) - 1);
  std::strncpy(l.text, text, sizeof(l.text) - 1);
  std::strncpy(l.account_id, account, sizeof(l.account_id) - 1);
  std::snprintf(l.message_id, sizeof(l.message_id), "m%d", seq);
  l.own = own;
  l.system = system;
  l.sequence = seq;
  return l;
}

// Only the address of engine is kept. Slots without an assignment stay null, which the launcher
// takes as not offered.
inline OstrelLauncherCNetplayCallbacks table(Engine* engine) {
  OstrelLauncherCNetplayCallbacks t{};
  t.user = engine;
  t.is_host = [](void* u) { return of(u).is_host; };
  t.in_lobby = [](void* u) { return of(u).in_lobby; };
  t.room_max_players = [](void* u) { return of(u).room_size; };
  t.member_count = [](void* u) { return int32_t(of(u).members.size()); };
  t.member_at = [](void* u, int32_t i, OstrelLauncherCNetplayMember* out) {
    Engine& e = of(u);
    // Both ends are checked, so a bad index is answered with 0 and leaves out untouched.
    if (i < 0 || i >= int32_t(e.members.size())) return 0;
    *out = e.members[size_t(i)];
    return 1;
  };
  t.spectator_table = [](void* u) { return of(u).spectator_table; };
  t.spectator_capacity = [](void* u) { return of(u).spectator_capacity; };
  t.first_spectator_seat = [](void* u, int32_t) { return of(u).first_spectator_seat; };
  t.host_may_spectate = [](void* u) { return of(u).host_may_spectate; };
  // The move is logged whatever the answer, so a refused one shows in calls too. The members do
  // not change places; a test that needs that edits the rows itself.
  t.move_member = [](void* u, int32_t from, int32_t to) {
    of(u).calls.push_back("move " + std::to_string(from) + " " + std::to_string(to));
    return of(u).move_result;
  };
  t.kick = [](void* u, int32_t seat) { of(u).calls.push_back("kick " + std::to_string(seat)); };
  t.request_seat = [](void* u, int32_t seat) {
    of(u).calls.push_back("seat " + std::to_string(seat));
    return 0;
  };
  t.request_swap = [](void* u, int32_t seat) {
    of(u).calls.push_back("swap " + std::to_string(seat));
    return 0;
  };
  // The request is reported on every poll while swap_pending is set, so the launcher has to cope
  // with seeing the same one again until it answers.
  t.incoming_swap = [](void* u, char* name, int32_t capacity, int32_t* seat) {
    Engine& e = of(u);
    if (!e.swap_pending) return 0;
    std::snprintf(name, size_t(capacity), "%s", e.swap_name.c_str());
    *seat = e.swap_seat;
    return 1;
  };
  t.answer_swap = [](void* u, int32_t accept) {
    of(u).calls.push_back("answer " + std::to_string(accept));
    // Either answer ends the request, so it is not offered a second time.
    of(u).swap_pending = 0;
  };
  t.swap_state = [](void* u) { return of(u).swap_state; };
  t.clear_swap_state = [](void* u) { of(u).swap_state = 0; };
  t.set_rollback_enabled = [](void* u, int32_t on) { of(u).rollback = on; };
  t.rollback_enabled = [](void* u) { return of(u).rollback; };
  // The value is stored as it comes, so any limit a test sees in delay or prediction was applied
  // by the launcher before the call.
  t.set_input_delay = [](void* u, int32_t frames) { of(u).delay = frames; };
  t.input_delay = [](void* u) { return of(u).delay; };
  t.set_input_prediction = [](void* u, int32_t frames) { of(u).prediction = frames; };
  t.input_prediction = [](void* u) { return of(u).prediction; };
  t.set_ready = [](void* u, int32_t ready) { of(u).calls.push_back("ready " + std::to_string(ready)); };
  t.missing_mod_count = [](void* u) { return of(u).missing_mods; };
  // Only the scripted result is returned. A successful start does not raise match_starting, so the
  // test sets that as a separate step.
  t.start_match = [](void* u, const OstrelLauncherCSettings*) { return of(u).start_result; };
  t.match_starting = [](void* u) { return of(u).match_starting; };
  // The record is handed out even when no match is starting, so the launcher has to ask
  // match_starting first.
  t.launch_record = [](void* u, OstrelLauncherCNetplayLaunch* out) {
    *out = of(u).launch;
    return 1;
  };
  // Taking the launch ends the starting state, so the same match is not launched twice. The
  // counter shows how often it was taken.
  t.launch_consumed = [](void* u) {
    ++of(u).consumed;
    of(u).match_starting = 0;
  };
  t.host_lobby = [](void* u, const char* name, char* endpoint, const char* password, const OstrelLauncherCSettings*,
                    int32_t lan, int32_t size) {
    Engine& e = of(u);
    e.hosted_name = name;
    // Copied before the port is rewritten below, so the log keeps the endpoint the launcher asked
    // for.
    e.hosted_endpoint = endpoint;
    e.hosted_password = password;
    e.hosted_lan = lan;
    e.hosted_size = size;
    // The endpoint is both input and output. The rewrite happens whatever host_result says.
    if (!e.rewrite_port.empty()) {
      char* colon = std::strrchr(endpoint, ':');
      if (colon) std::snprintf(colon + 1, size_t(96 - (colon + 1 - endpoint)), "%s", e.rewrite_port.c_str());
    }
    return e.host_result;
  };
  // id and password are copied into strings, so neither may be null; an absent password is passed
  // as empty text.
  t.join_lobby = [](void* u, const char* id, const char* password, const char*) {
    Engine& e = of(u);
    e.joined_id = id;
    e.joined_password = password;
    return e.join_result;
  };
  t.lobby_count = [](void* u) { return int32_t(of(u).lobbies.size()); };
  t.lobby_at = [](void* u, int32_t i, OstrelLauncherCLobbyEntry* out) {
    Engine& e = of(u);
    if (i < 0 || i >= int32_t(e.lobbies.size())) return 0;
    *out = e.lobbies[size_t(i)];
    return 1;
  };
  // The name itself is not looked at: while the flag is set, every name is refused.
  t.name_rejected = [](void* u, const char*) { return of(u).name_rejected; };
  t.set_player_name = [](void* u, const char* name) { of(u).calls.push_back(std::string("name ") + name); };
  t.is_connected = [](void* u) { return of(u).connected; };
  // The pointer leads into the stored string and is good only until the server is set again.
  t.lobby_server = [](void* u) { return of(u).lobby_server.c_str(); };
  t.set_lobby_server = [](void* u, const char* url) { of(u).lobby_server = url; };
  t.chat_send = [](void* u, const char* text) {
    // The text is logged before the result is given, so a refused message shows in sent as well.
    of(u).sent.push_back(text);
    return of(u).chat_result;
  };
  t.chat_count = [](void* u) { return int32_t(of(u).chat.size()); };
  t.chat_line = [](void* u, int32_t i, OstrelLauncherCChatLine* out) {
    Engine& e = of(u);
    if (i < 0 || i >= int32_t(e.chat.size())) return 0;
    *out = e.chat[size_t(i)];
    return 1;
  };
  t.report_messages = [](void* u, const char* const* ids, int32_t count, const char* reason, const char* note) {
    Engine& e = of(u);
    // Only the first id is logged, and with no ids that part stays empty, as in "|reason|note".
    // Failed reports are logged too.
    e.reports.push_back(std::string(count > 0 ? ids[0] : "") + "|" + reason + "|" + note);
    return e.report_result;
  };
  // The offered mods come from plan, in which a test places one row for each mod of the room.
  t.offered_mod_count = [](void* u) { return int32_t(of(u).plan.size()); };
  t.offered_mod_at = [](void* u, int32_t i, OstrelLauncherCOfferedMod* out) {
    Engine& e = of(u);
    if (i < 0 || i >= int32_t(e.plan.size())) return 0;
    *out = e.plan[size_t(i)];
    return 1;
  };
  return t;
}

}  // namespace room_test
