// The model's side of netplay against a scripted engine: guarded rows, the
// join of the selected lobby, the host addresses, the engine's error codes
// and the blocked list handed to the matchmaker.
#include "launcher/model/netplay/netplay_model.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "launcher/model/netplay/moderation.h"
#include "support/launcher_fixture.h"

namespace {

// What the engine answers and what it was asked.
struct Engine {
  // The slots read these fields at the moment of the call, so a test can change an answer between
  // two steps without a new init().
  std::vector<OstrelLauncherCLobbyEntry> lobbies;
  std::vector<bool> lobby_fills;  // per row; absent rows fill
  int32_t lobby_count = -2;       // -2: the rows' count
  std::vector<OstrelLauncherCNetplayMember> members;
  std::vector<OstrelLauncherCHostAddress> addresses;
  // Null makes the slot report failure. An empty string is a success with no text, which the model
  // has to handle on its own.
  const char* local = nullptr;
  int32_t join_result = 0;
  std::string joined_id, joined_password, joined_bind;
  std::string error;
  int32_t cleared = 0;
  int32_t relay_flag = 0;
  const char* matchmaking = nullptr;
  int32_t connected = 1;
  std::vector<std::string> blocked_sent;
  int32_t connecting = 0;
  std::vector<std::string> asked;  // the listing steps, in order
  // Raised by of() for each slot that runs, so 0 proves that the model asked nothing.
  int32_t calls = 0;
};

// Every slot in table() reaches the engine through here, which is what makes the call counter
// complete. A new slot has to do the same.
Engine& of(void* user) {
  Engine& e = *static_cast<Engine*>(user);
  ++e.calls;
  return e;
}

// Lambdas without captures convert to plain C function pointers, so the engine travels in user and
// must outlive the table. Slots not assigned here stay null.
OstrelLauncherCNetplayCallbacks table(Engine* engine) {
  OstrelLauncherCNetplayCallbacks t{};
  t.user = engine;
  t.lobby_count = [](void* u) {
    Engine& e = of(u);
    // The separate count lets a test report a number that disagrees with the rows, such as -1 or
    // INT_MIN.
    return e.lobby_count == -2 ? int32_t(e.lobbies.size()) : e.lobby_count;
  };
  t.lobby_at = [](void* u, int32_t i, OstrelLauncherCLobbyEntry* out) {
    Engine& e = of(u);
    // A row can be refused although it was counted, like a lobby that closed after the list was
    // drawn. Negative indexes have to be stopped by the model before they get here.
    if (i >= int32_t(e.lobbies.size()) || (i < int32_t(e.lobby_fills.size()) && !e.lobby_fills[i])) return 0;
    *out = e.lobbies[i];
    return 1;
  };
  t.member_count = [](void* u) { return int32_t(of(u).members.size()); };
  t.member_at = [](void* u, int32_t i, OstrelLauncherCNetplayMember* out) {
    Engine& e = of(u);
    if (i >= int32_t(e.members.size())) return 0;
    *out = e.members[i];
    return 1;
  };
  t.join_lobby = [](void* u, const char* id, const char* password, const char* bind) {
    Engine& e = of(u);
    e.joined_id = id;
    e.joined_password = password;
    e.joined_bind = bind;
    return e.join_result;
  };
  t.host_address_at = [](void* u, int32_t i, OstrelLauncherCHostAddress* out) {
    Engine& e = of(u);
    if (i >= int32_t(e.addresses.size())) return 0;
    *out = e.addresses[i];
    return 1;
  };
  t.local_address = [](void* u, char* out, int32_t capacity) {
    Engine& e = of(u);
    if (!e.local) return 0;
    snprintf(out, size_t(capacity), "%s", e.local);
    return 1;
  };
  // The pointer leads into e.error, which clear_error empties. The model has to use or copy the
  // code before it clears it.
  t.last_error = [](void* u) { return of(u).error.c_str(); };
  t.clear_error = [](void* u) {
    Engine& e = of(u);
    e.error.clear();
    ++e.cleared;
  };
  t.relay_error_flag = [](void* u) { return of(u).relay_flag; };
  t.matchmaking_status = [](void* u) { return of(u).matchmaking; };
  t.is_connected = [](void* u) { return of(u).connected; };
  t.set_blocked_accounts = [](void* u, const char* ids) { of(u).blocked_sent.push_back(ids); };
  t.is_connecting = [](void* u) { return of(u).connecting; };
  // The listing slots below write to one log, so a test can compare their order as well as their
  // presence.
  t.connect = [](void* u) { of(u).asked.push_back("connect"); };
  t.request_lobby_list = [](void* u) { of(u).asked.push_back("list"); };
  t.set_browse_scope = [](void* u, int32_t scope) { of(u).asked.push_back("scope " + std::to_string(scope)); };
  t.set_player_name = [](void* u, const char* name) { of(u).asked.push_back(std::string("name ") + name); };
  return t;
}

// Fields not set here stay zero or empty. An id starting with "lan:" is what makes a row a LAN
// lobby to the model.
OstrelLauncherCLobbyEntry lobby(const char* id, int32_t capacity, int32_t password = 0) {
  OstrelLauncherCLobbyEntry row{};
  snprintf(row.id, sizeof(row.id), "%s", id);
  row.capacity = capacity;
  row.password_required = password;
  return row;
}

OstrelLauncherCNetplayMember member(int32_t seat, int32_t spectator = 0) {
  OstrelLauncherCNetplayMember row{};
  row.seat = seat;
  row.spectator = spectator;
  snprintf(row.name, sizeof(row.name), "seat %d", seat);
  return row;
}

class Netplay : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    launcher_test::ModelFixture::SetUp();
    // The model remembers the last blocked list it sent outside the fixture. Without this reset an
    // equal list from another test would count as already sent.
    np_reset_blocked_list_memory();
    ostrel_moderation_reset();
    table_ = table(&engine_);
    host_.netplay_offered = 1;
    host_.netplay = &table_;
    // This is the online room size the tests expect when a lobby gives no usable capacity.
    host_.player_count_override = 2;
  }
  void TearDown() override {
    ostrel_moderation_reset();
    np_reset_blocked_list_memory();
    launcher_test::ModelFixture::TearDown();
  }
  Engine engine_;
  OstrelLauncherCNetplayCallbacks table_{};
};

TEST_F(Netplay, OffOrEmptyTableCallsNothing) {
  // The table stays connected, so only the netplay_offered flag keeps the model from calling it.
  host_.netplay_offered = 0;
  LauncherModel& off = init();
  engine_.lobbies = {lobby("a", 2)};
  off.np_selected_lobby = 0;
  np_join_selected(&off);
  np_refresh_host_ip(&off);
  np_ingest_last_error(&off);
  np_send_blocked_list(&off);
  OstrelLauncherCLobbyEntry row;
  EXPECT_FALSE(launcher_model_netplay_lobby_at(&off, 0, &row));
  EXPECT_EQ(launcher_model_netplay_lobby_count(&off), 0);
  EXPECT_EQ(launcher_model_netplay(&off), nullptr);
  EXPECT_EQ(engine_.calls, 0);
  EXPECT_STREQ(off.np_status, "");

  // Every slot is null here, so the model has to test each one before the call and fall back to a
  // default.
  const OstrelLauncherCNetplayCallbacks empty{};
  host_.netplay_offered = 1;
  host_.netplay = &empty;
  LauncherModel& bare = init();
  EXPECT_EQ(bare.np_room_size, 2);
  EXPECT_EQ(launcher_model_netplay_lobby_count(&bare), 0);
  EXPECT_EQ(launcher_model_netplay_member_count(&bare), 0);
  EXPECT_EQ(launcher_model_netplay_chat_count(&bare, true), 0);
  OstrelLauncherCChatLine line;
  EXPECT_FALSE(launcher_model_netplay_chat_at(&bare, false, 0, &line));
  np_refresh_host_ip(&bare);
  // Neither the address list nor the single local address can be asked, which leaves the
  // placeholder text.
  EXPECT_STREQ(bare.np_advertised_ip, "Unavailable");
  np_ingest_last_error(&bare);
  np_send_blocked_list(&bare);
  np_join_selected(&bare);
  EXPECT_STREQ(bare.np_status, "Select a lobby from the server list.");
}

TEST_F(Netplay, RowsAreEndedInsideTheirFieldsAndBadSeatsLeftOut) {
  OstrelLauncherCLobbyEntry full;
  // No byte of the row is zero, so strlen would run past each field unless the model ends it. A
  // length of size - 1 shows that only the last byte was given up.
  memset(&full, 'A', sizeof(full));
  engine_.lobbies = {full};
  OstrelLauncherCNetplayMember spill;
  memset(&spill, '%', sizeof(spill));
  // memset also overwrote the numbers, so seat and spectator are put back to make this a valid
  // player whose only oddity is its text.
  spill.seat = 1;
  spill.spectator = 0;
  // Of these seven rows 0, the spectator at 8 and the spilled row at 1 remain. Players at -1, 8,
  // 100 and INT_MIN are dropped because seats run from 0 to 7.
  engine_.members = {member(0), member(-1), member(8), member(100), member(8, 1), spill, member(INT_MIN)};
  LauncherModel& m = init();
  OstrelLauncherCLobbyEntry row;
  ASSERT_TRUE(launcher_model_netplay_lobby_at(&m, 0, &row));
  EXPECT_EQ(strlen(row.id), sizeof(row.id) - 1);
  EXPECT_EQ(strlen(row.name), sizeof(row.name) - 1);
  EXPECT_EQ(strlen(row.country), sizeof(row.country) - 1);
  // row still holds the text of index 0, so the empty id below proves that a failed call clears
  // it.
  EXPECT_FALSE(launcher_model_netplay_lobby_at(&m, 1, &row));
  EXPECT_STREQ(row.id, "") << "a row not filled reads as empty";
  EXPECT_FALSE(launcher_model_netplay_lobby_at(&m, -1, &row));

  std::vector<int32_t> seats;
  for (int32_t i = 0; i < launcher_model_netplay_member_count(&m); ++i) {
    OstrelLauncherCNetplayMember who;
    // The count includes the dropped rows, so a caller has to skip a refused index and go on.
    // Stopping at the first refusal would lose the later members.
    if (!launcher_model_netplay_member_at(&m, i, &who)) continue;
    seats.push_back(who.seat);
    EXPECT_LT(strlen(who.name), sizeof(who.name));
    EXPECT_LT(strlen(who.files), sizeof(who.files));
  }
  EXPECT_EQ(seats, (std::vector<int32_t>{0, 8, 1})) << "players seated at -1, 8 or 100 are ignored; spectators keep theirs";

  for (int32_t count : {-1, INT_MIN}) {
    engine_.lobby_count = count;
    EXPECT_EQ(launcher_model_netplay_lobby_count(&m), 0) << count;
  }
}

TEST_F(Netplay, JoiningTheSelectedRow) {
  engine_.lobbies = {lobby("lan:10.0.0.2:7777", 4), lobby("srv-1", 1), lobby("srv-2", 3, 1), lobby("gone", 2),
                     lobby("huge", 1000000)};
  // Row 3 is counted but cannot be read, which is how a lobby disappears between the listing and
  // the join.
  engine_.lobby_fills = {true, true, true, false, true};
  LauncherModel& m = init();
  m.np_selected_lobby = -1;
  np_join_selected(&m);
  EXPECT_STREQ(m.np_status, "Select a lobby from the server list.");

  m.np_selected_lobby = 3;
  np_join_selected(&m);
  EXPECT_STREQ(m.np_status, "Selected lobby is no longer available.");
  EXPECT_EQ(engine_.joined_id, "");

  // A password left from an earlier attempt must not be offered for this lobby, so opening the
  // dialog has to empty the field.
  fixed_text_copy(m.np_join_password, "old");
  m.np_selected_lobby = 2;
  np_join_selected(&m);
  EXPECT_TRUE(m.np_dialogs.join_lobby) << "a locked row asks for its password first";
  EXPECT_STREQ(m.np_join_password, "");
  EXPECT_EQ(engine_.joined_id, "");

  m.np_status[0] = 0;
  m.np_selected_lobby = 0;
  np_join_selected(&m);
  EXPECT_EQ(engine_.joined_id, "lan:10.0.0.2:7777");
  EXPECT_EQ(engine_.joined_password, "");
  // rfind with position 0 tests for the prefix alone. The join binds to all interfaces, and the
  // port after the colon is left open here.
  EXPECT_EQ(engine_.joined_bind.rfind("0.0.0.0:", 0), 0u) << engine_.joined_bind;
  EXPECT_TRUE(m.np_lan_lobby);
  // The endpoint is the id without its "lan:" prefix.
  EXPECT_STREQ(m.np_lobby_endpoint, "10.0.0.2:7777");
  EXPECT_EQ(m.np_room_size, 4);
  EXPECT_STREQ(m.np_status, "");

  // The LAN flag and the endpoint still hold the previous join's values, so an online join has to
  // clear both.
  m.np_selected_lobby = 1;
  np_join_selected(&m);
  EXPECT_FALSE(m.np_lan_lobby);
  EXPECT_STREQ(m.np_lobby_endpoint, "");
  EXPECT_EQ(m.np_room_size, 2) << "capacity 1: the online room size";
  m.np_selected_lobby = 4;
  np_join_selected(&m);
  EXPECT_EQ(m.np_room_size, 8) << "no room seats more than eight";

  // This path sends no password, so -2 gets the general text here, not "Incorrect password." as in
  // the password dialog. The 7 stands for any other code.
  const struct {
    int32_t result;
    const char* status;
  } refusals[] = {
      {-3, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list."},
      {-2, "Could not join lobby."},
      {7, "Could not join lobby."},
  };
  for (const auto& r : refusals) {
    engine_.join_result = r.result;
    // The selected row has no "lan:" prefix, so a join that went through would set this to 0. That
    // it stays 1 shows the state is written only after success.
    m.np_lan_lobby = 1;
    np_join_selected(&m);
    EXPECT_STREQ(m.np_status, r.status) << r.result;
    EXPECT_TRUE(m.np_lan_lobby) << "a refused join changes no lobby state";
  }
}

TEST_F(Netplay, RefreshConnectsOnlyWhenNeitherConnectedNorConnecting) {
  LauncherModel& m = init();
  m.np_selected_lobby = 3;
  m.np_browse_mode = kNetplayBrowseLan;
  fixed_text_copy(m.np_status, "old");
  np_refresh_lobby_list(&m);
  // LAN browsing sends the scope and asks for the list, with neither a name nor a connect.
  EXPECT_EQ(engine_.asked, (std::vector<std::string>{"scope 1", "list"}));
  EXPECT_STREQ(m.np_status, "");
  EXPECT_EQ(m.np_selected_lobby, -1);
  EXPECT_TRUE(m.np_list_requested);

  // Online, the name goes out first and the list is requested in every case, even before the
  // connection stands. Only the first case may connect; a second connect during an attempt would
  // be wrong. When connected, the status line is left as it was.
  const struct {
    int32_t connected, connecting;
    std::vector<std::string> asked;
    const char* status;
  } cases[] = {
      {0, 0, {"name Ann", "connect", "list"}, "Connecting to lobby server…"},
      {0, 1, {"name Ann", "list"}, "Connecting to lobby server…"},
      {1, 0, {"name Ann", "list"}, "kept"},
  };
  fixed_text_copy(m.settings.netplay_name, "Ann");
  m.np_browse_mode = kNetplayBrowseOnline;
  for (const auto& c : cases) {
    // Each case needs an empty log, as the whole order is compared.
    engine_.asked.clear();
    engine_.connected = c.connected;
    engine_.connecting = c.connecting;
    fixed_text_copy(m.np_status, "kept");
    m.np_list_requested = 0;
    m.np_selected_lobby = 2;
    np_refresh_lobby_list(&m);
    EXPECT_EQ(engine_.asked, c.asked) << c.connected << c.connecting;
    EXPECT_STREQ(m.np_status, c.status);
    EXPECT_TRUE(m.np_list_requested);
    EXPECT_EQ(m.np_selected_lobby, -1);
  }
}

OstrelLauncherCHostAddress address(const char* a, const char* label = "eth0") {
  OstrelLauncherCHostAddress row{};
  snprintf(row.address, sizeof(row.address), "%s", a);
  snprintf(row.label, sizeof(row.label), "%s", label);
  return row;
}

TEST_F(Netplay, HostAddressesPreferTheChosenOne) {
  OstrelLauncherCHostAddress spill;
  memset(&spill, 'x', sizeof(spill));
  engine_.addresses = {address("10.0.0.1"), address(""), address("10.0.0.1"), address("192.168.1.9"), spill};
  LauncherModel& m = init();
  fixed_text_copy(m.np_preferred_ip, "192.168.1.9");
  np_refresh_host_ip(&m);
  ASSERT_EQ(m.np_host_address_count, 3) << "empty and repeated addresses are skipped";
  EXPECT_STREQ(m.np_host_addresses[1].address, "192.168.1.9");
  // Text without an end is cut to 63 characters plus the terminator.
  EXPECT_EQ(strlen(m.np_host_addresses[2].address), 63u);
  EXPECT_EQ(strlen(m.np_host_addresses[2].label), 63u);
  EXPECT_STREQ(m.np_advertised_ip, "192.168.1.9");

  m.np_preferred_ip[0] = 0;
  // This address is not in the list and no preference is set, so the first row is taken and also
  // becomes the preference.
  fixed_text_copy(m.np_advertised_ip, "172.16.0.5");
  np_refresh_host_ip(&m);
  EXPECT_STREQ(m.np_advertised_ip, "10.0.0.1") << "an address no longer listed gives way to the first";
  EXPECT_STREQ(m.np_preferred_ip, "10.0.0.1");

  // The single local address is asked only as a fallback for an empty list, and it gets a label of
  // its own.
  engine_.addresses.clear();
  engine_.local = "10.1.1.1";
  np_refresh_host_ip(&m);
  ASSERT_EQ(m.np_host_address_count, 1);
  EXPECT_STREQ(m.np_host_addresses[0].label, "Local network");
  EXPECT_STREQ(m.np_advertised_ip, "10.1.1.1");
  // The slot reports success with an empty text, which counts as no address.
  engine_.local = "";
  np_refresh_host_ip(&m);
  EXPECT_STREQ(m.np_advertised_ip, "Unavailable");
}

TEST_F(Netplay, EngineErrorCodesBecomeText) {
  LauncherModel& m = init();
  // For a cooldown the engine's own matchmaking text is shown if there is one, else words made
  // from the code. Unknown codes are shown as they come. The "%n%s%n" row checks that a code is
  // never used as a format string, where it would read arguments that do not exist.
  const struct {
    const char* code;
    int32_t relay_flag;
    const char* matchmaking;
    const char* status;
  } cases[] = {
      {"need_players", 0, nullptr, "Need two players before starting."},
      {"relay_unavailable", 1, nullptr,
       "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show connected "
       "and remove any spectators."},
      {"host_relay_spectators", 0, nullptr,
       "A match carried by the host can't include spectators. Remove them and press Play again."},
      {"version_mismatch", 0, nullptr, "Game version does not match the lobby."},
      {"cooldown", 0, "declined 3 offers", "Matchmaking: declined 3 offers"},
      {"cooldown", 0, "", "Matchmaking: Cooldown For Declining"},
      {"xyz", 0, nullptr, "Lobby error: xyz"},
      {"%n%s%n", 0, nullptr, "Lobby error: %n%s%n"},
  };
  int32_t cleared = 0;
  for (const auto& c : cases) {
    engine_.error = c.code;
    engine_.relay_flag = c.relay_flag;
    engine_.matchmaking = c.matchmaking;
    np_ingest_last_error(&m);
    EXPECT_STREQ(m.np_status, c.status) << c.code;
    // Each code is cleared exactly once; left in place, it would be reported again on the next
    // poll.
    EXPECT_EQ(engine_.cleared, ++cleared) << c.code;
  }
  engine_.error = std::string(400, 'e');
  np_ingest_last_error(&m);
  EXPECT_EQ(strlen(m.np_status), sizeof(m.np_status) - 1) << "cut to the status line";

  fixed_text_copy(m.np_status, "kept");
  engine_.error.clear();
  np_ingest_last_error(&m);
  EXPECT_STREQ(m.np_status, "kept");
  // The one extra clear belongs to the 400 character code above. The empty one adds none.
  EXPECT_EQ(engine_.cleared, cleared + 1) << "no code, nothing cleared";

  // A rejected player name is removed from the settings and the name dialog opens by itself. The
  // text goes to that dialog, so the status line keeps "kept".
  fixed_text_copy(m.settings.netplay_name, "Bad Name");
  engine_.error = "name_rejected";
  np_ingest_last_error(&m);
  EXPECT_STREQ(m.np_player_name_message, "That name can't be used. Please pick another one.");
  EXPECT_STREQ(m.settings.netplay_name, "");
  EXPECT_TRUE(m.np_player_name_open && m.np_player_name_auto_opened);
  EXPECT_STREQ(m.np_status, "kept");
  engine_.error = "lobby_name_rejected";
  np_ingest_last_error(&m);
  EXPECT_STREQ(m.np_lobby_name_message, "That lobby name can't be used. Please rename the lobby.");
  EXPECT_TRUE(m.np_dialogs.host_lobby);
}

TEST_F(Netplay, EveryBlockedIdReachesTheMatchmaker) {
  ostrel_moderation_load((dir_ + "absent").c_str());
  std::string all;
  for (int i = 0; i < kModerationMax; ++i) {
    std::string id = std::to_string(i);
    // Each id is padded to 39 characters, so number 7 becomes 38 times k and a 7. With its
    // separator every id takes 40 characters in the list.
    id = std::string(39 - id.size(), 'k') + id;
    // Every 64th account, starting with 0, is only ignored. Those must be absent from the list,
    // which holds the blocked ones in the order they were added.
    ostrel_moderation_set(id.c_str(), "", i % 64 == 0 ? kModerationIgnored : kModerationBlocked);
    if (i % 64) all += (all.empty() ? "" : ";") + id;
  }
  LauncherModel& m = init();
  np_send_blocked_list(&m);
  ASSERT_EQ(engine_.blocked_sent.size(), 1u);
  EXPECT_EQ(engine_.blocked_sent[0], all);
  EXPECT_GT(all.size(), 10496u);

  np_send_blocked_list(&m);
  EXPECT_EQ(engine_.blocked_sent.size(), 1u) << "unchanged while connected";
  engine_.connected = 0;
  // This call lets the model notice the lost connection and forget what it sent. Across this call
  // and the next the total rises by one.
  np_send_blocked_list(&m);
  engine_.connected = 1;
  np_send_blocked_list(&m);
  EXPECT_EQ(engine_.blocked_sent.size(), 2u) << "sent again after a reconnect";
  // This is account 0, until now only ignored. Blocking it changes the list, and as the oldest
  // entry it comes first: 39 characters and the separator.
  ostrel_moderation_set(std::string(38, 'k').append("0").c_str(), nullptr, kModerationBlocked);
  np_send_blocked_list(&m);
  ASSERT_EQ(engine_.blocked_sent.size(), 3u) << "sent when it changed";
  EXPECT_EQ(engine_.blocked_sent[2].substr(0, 40), std::string(38, 'k') + "0;");
}

}  // namespace
