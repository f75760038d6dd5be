// The netplay dialogs' actions and the network settings file, the chat
// rules and the lobby settings values, against a scripted engine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "launcher/model/netplay/lobby_chat_state.h"
#include "launcher/model/netplay/lobby_files.h"
#include "launcher/model/netplay/match_settings.h"
#include "launcher/model/netplay/moderation.h"
#include "launcher/model/netplay/netplay_dialog_actions.h"
#include "launcher/model/netplay/network_settings.h"
#include "launcher/model/netplay/room_engine_script.h"
#include "mods/mod_provider.h"
#include "support/launcher_fixture.h"

namespace {

using room_test::line;

// Runs the netplay dialogs' actions on a model whose engine is the scripted room_test::Engine.
// SetUp moves the process into the fixture's directory, so relative paths such as saves/netplay
// land there, and wires engine_ through net_ into host_ before a test calls init(). A test then
// edits model fields, runs an action and compares the model, the written file and the engine's
// log. The moderation list, the host message, the files window and the lobby settings memory live
// outside the model, so TearDown clears them for the next test.
class Dialogs : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    // getcwd returns the buffer it was given on success and null when the path does not fit, so
    // comparing with cwd_ checks the call.
    ASSERT_EQ(getcwd(cwd_, sizeof(cwd_)), cwd_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // The table keeps a pointer to engine_, so later changes to engine_ reach the callbacks
    // without building the table again.
    net_ = room_test::table(&engine_);
    host_.netplay_offered = 1;
    host_.netplay = &net_;
    ostrel_moderation_reset();
  }
  void TearDown() override {
    ostrel_moderation_reset();
    np_host_lobby_message()[0] = 0;
    lobby_files_window() = LobbyFilesWindow{};
    np_lobby_settings_forget();
    // The next SetUp reads its way back from getcwd, so the process has to leave dir_ before then.
    ASSERT_EQ(chdir(cwd_), 0);
    ModelFixture::TearDown();
  }
  room_test::Engine engine_;
  OstrelLauncherCNetplayCallbacks net_{};
  char cwd_[1024] = {};
};

TEST_F(Dialogs, NetworkSettingsFileRoundTripsThroughAnAtomicStore) {
  LauncherModel& m = init();
  std::strcpy(m.np_lobby_server_url, "wss://lobby.example");
  std::strcpy(m.np_advertised_ip, "192.168.1.5");
  // With no preferred address, the advertised one is stored as preferred_ip.
  m.np_preferred_ip[0] = 0;
  std::strcpy(m.np_port, "7790");
  ASSERT_EQ(np_save_network_settings(&m), 1);
  // The whole text is compared, so the order of the keys and the last newline are part of the
  // format.
  EXPECT_EQ(read("saves/netplay/network settings"),
            "lobby_url=wss://lobby.example\npreferred_ip=192.168.1.5\npreferred_port=7790\n");
  struct stat st{};
  // On POSIX a backslash is an ordinary character in a file name, so a path built with the wrong
  // separator would create one oddly named folder.
  EXPECT_NE(stat("saves\\netplay", &st), 0) << "no folder named with a backslash";

}

TEST_F(Dialogs, PortTextsAndCreateLobbyGate) {
  // Valid ports are 1 to 65535 in ASCII digits. 0 and 65536 sit just outside, the twenty-digit
  // value catches a parser that overflows, and leading zeros are allowed.
  const struct {
    const char* text;
    bool valid;
  } ports[] = {{"0", false},   {"65536", false}, {"77a", false},          {"", false},
               {"65535", true}, {"1", true},     {"\xEF\xBC\x97", false}, {"99999999999999999999", false},
               {"-1", false},   {"007", true}};
  for (const auto& p : ports) EXPECT_EQ(np_port_text_valid(p.text), p.valid) << p.text;

  LauncherModel& m = init();
  std::strcpy(m.np_port, "65535");
  std::strcpy(m.np_advertised_ip, "10.0.0.2");
  EXPECT_TRUE(np_host_lobby_can_create(&m));
  // The address field can hold a status text in place of an address. None of these may be hosted
  // on, although the port is valid.
  for (const char* ip : {"Unavailable", "Detecting...", ""}) {
    std::strcpy(m.np_advertised_ip, ip);
    EXPECT_FALSE(np_host_lobby_can_create(&m)) << ip;
  }
}

TEST_F(Dialogs, HostLobbyCreateAndRefusals) {
  LauncherModel& m = init();
  m.np_hosting_lan = 1;
  std::strcpy(m.np_advertised_ip, "127.0.0.1");
  std::strcpy(m.np_port, "39411");
  std::strcpy(m.np_lobby_name, "Den");
  // The engine's -4 becomes a message that depends on np_hosting_lan: a LAN host is told to choose
  // another port, an online host to try again.
  engine_.host_result = -4;
  EXPECT_FALSE(np_host_lobby_create(&m));
  EXPECT_STREQ(np_host_lobby_message(), "Port 39411 is already in use. Choose a different port for this LAN lobby.");
  m.np_hosting_lan = 0;
  EXPECT_FALSE(np_host_lobby_create(&m));
  EXPECT_STREQ(np_host_lobby_message(), "No free UDP port near 39411. Try again.");

  // host_result is still -4 here, so the refusal of the name must show in the name's own message.
  engine_.name_rejected = 1;
  EXPECT_FALSE(np_host_lobby_create(&m));
  EXPECT_STREQ(m.np_lobby_name_message, "That lobby name can't be used. Please rename the lobby.");
  engine_.name_rejected = 0;

  engine_.host_result = 0;
  // The engine may move to another port by rewriting the endpoint buffer. The model has to read
  // its port back from there after the call.
  engine_.rewrite_port = "39412";
  m.np_hosting_lan = 1;
  m.np_host_room_size = 9;
  ASSERT_TRUE(np_host_lobby_create(&m));
  // The script logs the endpoint before it rewrites the port, so this shows what was asked (39411)
  // and np_port below what was granted (39412).
  EXPECT_EQ(engine_.hosted_endpoint, "127.0.0.1:39411");
  EXPECT_EQ(engine_.hosted_name, "Den");
  EXPECT_EQ(engine_.hosted_lan, 1);
  EXPECT_EQ(engine_.hosted_size, 2) << "clamped to the room the host may open";
  EXPECT_STREQ(m.np_port, "39412") << "the port the engine chose";
  EXPECT_STREQ(m.np_lobby_endpoint, "127.0.0.1:39412");
  EXPECT_EQ(m.np_lan_lobby, 1);
  EXPECT_STREQ(np_host_lobby_message(), "");
  // A successful create also stores the network settings, with the granted port.
  EXPECT_EQ(read("saves/netplay/network settings"), "lobby_url=\npreferred_ip=127.0.0.1\npreferred_port=39412\n");
}

TEST_F(Dialogs, PlayerNameRenamesOnlyTheDefaultLobbyName) {
  std::strcpy(settings_.netplay_name, "Ann");
  LauncherModel& m = init();
  ASSERT_STREQ(m.np_lobby_name, "Ann's Lobby");
  std::strcpy(m.np_player_name_edit, "Bea");
  m.np_player_name_open = 1;
  ASSERT_TRUE(np_player_name_save(&m));
  EXPECT_STREQ(m.np_lobby_name, "Bea's Lobby");
  EXPECT_STREQ(m.settings.netplay_name, "Bea");
  EXPECT_EQ(m.np_player_name_open, 0);

  // A lobby name that is not built from the old player name counts as the player's own and
  // survives a rename.
  std::strcpy(m.np_lobby_name, "Friday Race");
  std::strcpy(m.np_player_name_edit, "Cy");
  ASSERT_TRUE(np_player_name_save(&m));
  EXPECT_STREQ(m.np_lobby_name, "Friday Race");

  // On a refusal the dialog stays open with a message and the settings keep the last accepted
  // name.
  engine_.name_rejected = 1;
  std::strcpy(m.np_player_name_edit, "bad");
  m.np_player_name_open = 1;
  EXPECT_FALSE(np_player_name_save(&m));
  EXPECT_STREQ(m.np_player_name_message, "That name can't be used. Please pick another one.");
  EXPECT_EQ(m.np_player_name_open, 1);
  EXPECT_STREQ(m.settings.netplay_name, "Cy");
}

TEST_F(Dialogs, JoinDirectAndWithPassword) {
  LauncherModel& m = init();
  // Address and port are both required, so each is left empty in turn.
  m.np_direct_ip[0] = 0;
  std::strcpy(m.np_direct_port, "7777");
  EXPECT_FALSE(np_join_direct_can(&m));
  std::strcpy(m.np_direct_ip, "10.1.2.3");
  m.np_direct_port[0] = 0;
  EXPECT_FALSE(np_join_direct_can(&m));
  std::strcpy(m.np_direct_port, "7801");
  ASSERT_TRUE(np_join_direct(&m));
  // A direct join uses the lobby id "lan:" followed by address and port.
  EXPECT_EQ(engine_.joined_id, "lan:10.1.2.3:7801");
  EXPECT_STREQ(m.np_lobby_endpoint, "10.1.2.3:7801");
  EXPECT_EQ(m.np_lan_lobby, 1);
  engine_.join_result = -2;
  EXPECT_FALSE(np_join_direct(&m));
  EXPECT_STREQ(m.np_status, "Incorrect password.");

  OstrelLauncherCLobbyEntry row{};
  std::strcpy(row.id, "srv-1");
  row.capacity = 12;
  engine_.lobbies = {row};
  m.np_selected_lobby = 0;
  std::strcpy(m.np_join_password, "pw");
  // The same -3 gets a longer text from np_join_selected, which adds advice about the server list.
  engine_.join_result = -3;
  EXPECT_FALSE(np_join_lobby_with_password(&m));
  EXPECT_STREQ(m.np_status, "No LAN/Direct IP lobby at that address.");
  engine_.join_result = 0;
  m.np_dialogs.join_lobby = 1;
  ASSERT_TRUE(np_join_lobby_with_password(&m));
  EXPECT_EQ(engine_.joined_password, "pw");
  // The direct join above set this flag. The id "srv-1" has no "lan:" prefix, so joining it clears
  // the flag.
  EXPECT_EQ(m.np_lan_lobby, 0);
  // The row's capacity of 12 is lowered to 8.
  EXPECT_EQ(m.np_room_size, 8);
  EXPECT_EQ(m.np_dialogs.join_lobby, 0);
}

TEST_F(Dialogs, ReportSendsTheReasonKey) {
  LauncherModel& m = init();
  std::strcpy(m.np_report_message_id, "msg-7");
  std::strcpy(m.np_report_note, "rude");
  m.np_report_reason = 9;
  m.np_dialogs.report_message = 1;
  // A result other than 0 is a failure. The dialog stays open and keeps the message id and note,
  // so the second send needs no new input.
  engine_.report_result = 1;
  EXPECT_FALSE(np_report_send(&m));
  EXPECT_STREQ(m.np_report_error, "Could not send the report. Are you still connected?");
  EXPECT_EQ(m.np_dialogs.report_message, 1);
  engine_.report_result = 0;
  ASSERT_TRUE(np_report_send(&m));
  // The script logs the failed attempt too, so the last entry is the one that succeeded.
  EXPECT_EQ(engine_.reports.back(), "msg-7|harassment|rude");
  EXPECT_EQ(m.np_report_reason, 0);
  EXPECT_STREQ(m.np_status, "Report sent to the moderation queue.");
  m.np_report_message_id[0] = 0;
  EXPECT_FALSE(np_report_can_send(&m));
}

TEST_F(Dialogs, ChatRules) {
  EXPECT_EQ(np_chat_trimmed("   "), "");
  EXPECT_EQ(np_chat_trimmed("  hi there \t"), "hi there");
  ostrel_moderation_load(dir_.c_str());
  ostrel_moderation_set("acct-bad", "Bad", kModerationIgnored);
  // The player's own account is blocked on purpose: the own flag has to win over the list.
  ostrel_moderation_set("acct-me", "Me", kModerationBlocked);
  EXPECT_FALSE(np_chat_line_shown(line("Bad", "x", 1, "acct-bad")));
  EXPECT_TRUE(np_chat_line_shown(line("Me", "x", 2, "acct-me", true))) << "own lines stay";
  EXPECT_TRUE(np_chat_line_shown(line("", "notice", 3, "acct-bad", false, true))) << "system lines stay";
  EXPECT_TRUE(np_chat_line_shown(line("Ok", "x", 4, "acct-ok")));

  LauncherModel& m = init();
  engine_.chat = {line("Ok", "a", 5, "acct-ok"), line("Bad", "b", 6, "acct-bad")};
  EXPECT_TRUE(np_lobby_chat_unread(&m));
  m.np_lobby_chat_shown_seq = 6;
  EXPECT_FALSE(np_lobby_chat_unread(&m)) << "an ignored sender's newer line raises nothing";
  // The newest sequence is now 1 while the marker stands at 6. Without a restart of the marker, 1
  // > 6 would be false and the new room's lines would never count as unread.
  engine_.chat = {line("Ok", "new room", 1, "acct-ok")};
  EXPECT_TRUE(np_lobby_chat_unread(&m)) << "sequences going back start the marker over";
  m.np_lobby_chat_shown_seq = 1;
  EXPECT_FALSE(np_lobby_chat_unread(&m));
}

TEST_F(Dialogs, LobbySettingsValues) {
  char ip[64], port[16];
  // An endpoint without a port gets 7777.
  np_split_endpoint("192.168.0.9", ip, sizeof(ip), port, sizeof(port));
  EXPECT_STREQ(ip, "192.168.0.9");
  EXPECT_STREQ(port, "7777");
  // The address contains colons itself, so only the colon after the closing bracket separates the
  // port. The brackets stay in the address.
  np_split_endpoint("[::1]:7790", ip, sizeof(ip), port, sizeof(port));
  EXPECT_STREQ(ip, "[::1]");
  EXPECT_STREQ(port, "7790");

  // Delay is held to 2 through 20 and prediction to 2 through 16, so 25 gives 20 and 16 while 10
  // passes both unchanged.
  const struct {
    int64_t in;
    int32_t delay, prediction;
  } clamps[] = {{1, 2, 2}, {25, 20, 16}, {30, 20, 16}, {-5, 2, 2}, {2147483647, 20, 16}, {10, 10, 10}};
  for (const auto& c : clamps) {
    EXPECT_EQ(np_clamp_delay(c.in), c.delay) << c.in;
    EXPECT_EQ(np_clamp_prediction(c.in), c.prediction) << c.in;
  }

  LauncherModel& m = init();
  np_set_manual_delay(&m, 25);
  EXPECT_EQ(m.np_input_delay, 20);
  EXPECT_EQ(engine_.delay, 20);

  // Values read from the engine are clamped as well: 30 becomes 20 and 1 becomes 2.
  engine_.delay = 30;
  engine_.prediction = 1;
  np_lobby_settings_read(&m, false);
  EXPECT_EQ(m.np_input_delay, 20);
  EXPECT_EQ(m.np_prediction, 2);
  engine_.delay = 7;
  np_lobby_settings_read(&m, false);
  EXPECT_EQ(m.np_input_delay, 7) << "a guest follows every frame";
  engine_.delay = 9;
  // The guest reads above already count as this opening's read, so even the first read as host
  // keeps 7. Only np_lobby_settings_forget lets 9 through.
  np_lobby_settings_read(&m, true);
  EXPECT_EQ(m.np_input_delay, 7) << "the host reads once per opening";
  np_lobby_settings_forget();
  np_lobby_settings_read(&m, true);
  EXPECT_EQ(m.np_input_delay, 9);
}

TEST_F(Dialogs, CartridgeLibraryNeedsItsEntrySlot) {
  static OstrelLauncherCCartridgeLibrary library{};
  host_.cartridge_library = &library;
  // A library whose entry slot is null is treated as no library.
  EXPECT_EQ(np_cartridge_library(&init()), nullptr);
  library.entry = [](void*, int32_t, char*, int32_t, char*, int32_t, int32_t*) { return 0; };
  EXPECT_EQ(np_cartridge_library(&init()), &library);
}

// Two features that need one file (same label) list it once; the window
// opens again only for a longer signature.
TEST_F(Dialogs, MissingFilesListedOnceAndTheSignatureRule) {
  static OstrelLauncherCModProvider provider{};
  provider.resource_count = [](void*, const char*, const char*) { return 1; };
  provider.resource_get = [](void*, const char*, const char* feature, int, OstrelLauncherCModResource* r) {
    // The ids differ by feature (rom-a, rom-b) while the label is the same, so the single entry
    // expected below can only come from comparing labels.
    std::snprintf(r->id, sizeof(r->id), "rom-%s", feature);
    std::strcpy(r->label, "Other game ROM");
    r->required = 1;
    r->ready = 0;
    return 1;
  };
  host_.mod_provider = &provider;
  OstrelLauncherCOfferedMod row{};
  std::strcpy(row.package_id, "pack");
  std::strcpy(row.display_name, "Pack");
  std::strcpy(row.features, "a,b");
  row.installed = 1;
  engine_.plan = {row};
  LauncherModel& m = init();
  const std::vector<LobbyMissingFile> files = lobby_local_missing_files(&m);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(lobby_missing_files_signature(files), "pack/a/rom-a;");
  // Both known features lead to the same label, which is listed once. The part without a slash
  // adds nothing.
  EXPECT_EQ(lobby_files_labels(&m, "pack/a;pack/b;noslash"), "Other game ROM");

  lobby_files_window_update(files);
  EXPECT_TRUE(lobby_files_window().wants_open);
  // The test clears the request itself, as the window would after opening.
  lobby_files_window().wants_open = false;
  std::vector<LobbyMissingFile> swapped = files;
  swapped[0].feature_id = "b";
  // Index 4 is the letter after "rom-", so the signature becomes "pack/b/rom-b;", still 13
  // characters long.
  swapped[0].resource.id[4] = 'b';
  lobby_files_window_update(swapped);
  EXPECT_FALSE(lobby_files_window().wants_open) << "same length: no reopening";
  std::vector<LobbyMissingFile> grown = swapped;
  // A second entry doubles the signature to 26 characters, which asks for the window again.
  grown.push_back(files[0]);
  lobby_files_window_update(grown);
  EXPECT_TRUE(lobby_files_window().wants_open);
  // An empty list withdraws a request that has not been served yet.
  lobby_files_window_update({});
  EXPECT_FALSE(lobby_files_window().wants_open);
}

}  // namespace
