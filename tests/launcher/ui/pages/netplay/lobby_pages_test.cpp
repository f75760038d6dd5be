// The lobby pages drawn in the main frame without back ends, over the fake
// engine: the mode cards, sign-in, the lobby browser's rows, status upkeep,
// first visit, the header's name button, the footer's actions, the player
// menu with the moderation list, the room switch, and hostile answers.
#include "launcher/ui/pages/netplay/lobby_pages.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "launcher/model/netplay/moderation.h"
#include "launcher/model/netplay/netplay_model.h"
#include "launcher/ui/media/emoji.h"
#include "support/netplay_engine_fake.h"
#include "launcher/ui/frame/frame_fixture.h"

namespace {

using netplay_fake::state;

// Runs the whole launcher frame over a fake engine. Tests set the engine's answers through
// state(), draw, and compare the model, the recorded calls and the text. Clicks are aimed at what
// the previous frame drew, so a frame has to come before a click.
class Lobby : public frame_test::Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    // The working directory belongs to the process. It is saved first and restored in TearDown,
    // and in between relative paths such as saves/netplay land in the test's own directory.
    ASSERT_NE(getcwd(cwd_, sizeof(cwd_)), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // The fake, the pages, the moderation list and the emoji sheet keep their state outside the
    // fixture. Without these resets, things done once per process would already be done when the
    // next test starts.
    netplay_fake::reset();
    np_lobby_pages_reset();
    np_reset_blocked_list_memory();
    ostrel_moderation_reset();
    emoji_reset();
    table_ = netplay_fake::table();
    host_.netplay_offered = 1;
    host_.netplay = &table_;
    host_.player_count_override = 2;
  }
  void TearDown() override {
    ostrel_moderation_reset();
    np_reset_blocked_list_memory();
    EXPECT_EQ(chdir(cwd_), 0);
    Frame::TearDown();
  }
  // The browse mode is set before the view, so the first frame of the browser already draws the
  // right list. Tests that change host or settings values do so before calling this.
  LauncherModel& start(int32_t view, int32_t mode = kNetplayBrowseLan) {
    LauncherModel& model = init();
    model.np_browse_mode = mode;
    launcher_model_set_view(&model, view);
    return model;
  }
  // Sets account and connection together, so a test can begin connected without going through the
  // sign-in and connect steps.
  void sign_in() {
    state().account_state = kNetplaySignedIn;
    state().connected = true;
  }
  // One frame; the texts ImGui logged while drawing it (widget texts; the
  // mode cards draw theirs straight, read them with drawn_text()). The log
  // ends with the first window that is no child (the launcher's own, or a
  // popup inside it) and goes to the clipboard, which keeps it here.
  std::string logged() {
    // Static because the clipboard callback is a lambda without captures, which can reach a static
    // but not a local. It is emptied on each call, and the caller gets a copy.
    static std::string s_log;
    s_log.clear();
    ui_.io().SetClipboardTextFn = [](void*, const char* text) { s_log = text; };
    ImGui::NewFrame();
    ImGui::LogToClipboard();
    draw_ui(&m(), &theme_, int32_t(ui_.io().DisplaySize.x), 0);
    // The log may already have ended inside draw_ui(), when the window closed.
    if (ImGui::GetCurrentContext()->LogEnabled) ImGui::LogFinish();
    ImGui::Render();
    return s_log;
  }
  // Where the last frame drew the glyphs of `part` (its first one's centre);
  // x -1 when it drew none.
  static ImVec2 text_at(const std::string& part) {
    const ImFont* font = ImGui::GetFont();
    std::string text;
    std::vector<ImVec2> at;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data && l < data->CmdListsCount; ++l) {
      const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
      // A glyph is a quad of four vertices, with i and i + 2 at opposite corners. A hit skips the
      // whole quad, 3 here and 1 in the loop header. Anything else moves on by one vertex, so
      // shapes between the texts cannot shift the search out of step for good.
      for (int i = 0; i + 3 < v.Size; ++i) {
        const ImFontGlyph* g = glyph_at(font, v[i].uv, v[i + 2].uv);
        // Leaving out characters beyond ASCII keeps one byte of text for each entry of at, so an
        // offset found in text is also an index into at.
        if (!g || g->Codepoint > 127) continue;
        text += char(g->Codepoint);
        at.push_back(ImVec2((v[i].pos.x + v[i + 2].pos.x) / 2, (v[i].pos.y + v[i + 2].pos.y) / 2));
        i += 3;
      }
    }
    // A space draws no glyph, so it is missing from the collected text too. "LAN / Direct IP" is
    // looked up as "LAN/DirectIP".
    std::string bare;
    for (char c : part)
      if (c != ' ') bare += c;
    // The first match in drawing order wins. A text that appears twice yields the place that was
    // drawn earlier.
    const size_t found = text.find(bare);
    return found == std::string::npos ? ImVec2(-1, -1) : at[found];
  }
  // Moves, presses and releases in separate frames, since ImGui works out hovering and clicks from
  // the input of one frame to the next.
  void right_click(ImVec2 at) {
    ui_.io().MousePos = at;
    frame();
    ui_.io().MouseDown[1] = true;
    frame();
    ui_.io().MouseDown[1] = false;
    frame();
    frame();  // a popup shows from its second frame on
  }
  static bool has_text(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  OstrelLauncherCNetplayCallbacks table_{};
  char cwd_[4096] = {};
};

TEST_F(Lobby, AnAllNullTableShowsTheEmptyStatesAndCallsNothing) {
  // Only the user value: the fake would log any slot it answered.
  table_ = OstrelLauncherCNetplayCallbacks{};
  // The host already points at table_, so overwriting its contents before start() is enough.
  table_.user = &state();
  LauncherModel& model = start(kLauncherViewNetplayMode);
  frames(2);
  EXPECT_TRUE(has(drawn_text(), "Online play is not available in this build."));
  launcher_model_set_view(&model, kLauncherViewNetplay);
  const std::string browser = logged();
  EXPECT_EQ(model.view, kLauncherViewNetplay);
  EXPECT_TRUE(has_text(browser, "No lobbies yet - host one.")) << browser;
  EXPECT_TRUE(state().calls.empty());
}

TEST_F(Lobby, LobbyRowsShowTheirCellsAsText) {
  auto& rows = state().lan_lobbies;
  rows.clear();
  const std::string ninety(90, 'N');
  struct Row {
    OstrelLauncherCLobbyEntry row;
    const char* shown;
  };
  // Pairs a row with the text it must show. The row with the ninety-letter name has null there, as
  // its text is cut and is checked separately below.
  std::vector<Row> cases = {
      {netplay_fake::lobby("lan:a:1", "Plain", 1, 4, 42), "42 ms"},
      {netplay_fake::lobby("lan:b:1", "Guess", 2, 2, 0), "~0 ms"},
      {netplay_fake::lobby("lan:c:1", "Far", 3, 8, -1), "—"},
      {netplay_fake::lobby("lan:d:1", "Den", 1, 2, 5, true), "Den  [locked]"},
      {netplay_fake::lobby("lan:e:1", "Two TVs", 1, 2, 5, true), "Two TVs  [VIV-Evav] [locked]"},
      {netplay_fake::lobby("lan:f:1", "One TV", 1, 2, 5), "One TV  [VIV-Evav]"},
      {netplay_fake::lobby("lan:g:1", "", 1, 2, 5), "Unnamed lobby"},
      {netplay_fake::lobby("lan:h:1", "%n%s ##x", 1, 2, 5), "%n%s ##x"},
      {netplay_fake::lobby("lan:i:1", ninety.c_str(), 1, 2, 5, true), nullptr},
      {netplay_fake::lobby("lan:j:1", "Watchers", 3, 4, 5), "2/3"},
  };
  // Turns a latency of 0 into "~0 ms". A latency of -1 in the next row shows a dash instead of a
  // number.
  cases[1].row.latency_estimated = 1;
  cases[4].row.kind = cases[5].row.kind = 1;
  // Adds the spectators to the cell: 2 present of 3 places reads "2/3", apart from the players' 3
  // of 4.
  cases[9].row.spectators_allowed = 1;
  cases[9].row.spectator_places = 3;
  cases[9].row.spectators_present = 2;
  snprintf(cases[3].row.country, sizeof(cases[3].row.country), "se");
  snprintf(cases[0].row.country, sizeof(cases[0].row.country), "1A");
  // The rows are copied into the engine, so the changes to cases have to be made before this.
  for (const Row& c : cases) rows.push_back(c.row);
  start(kLauncherViewNetplay);
  frame();
  const std::string text = logged();
  for (const Row& c : cases)
    if (c.shown) {
      EXPECT_TRUE(has_text(text, c.shown)) << c.shown << "\n" << text;
    }
  EXPECT_TRUE(has_text(text, "3/8")) << "players of capacity";
  // 90 letters, 2 spaces and "[lo" make 95, so the "c" of "[locked]" would be the 96th character.
  EXPECT_TRUE(has_text(text, ninety + "  [lo")) << "cut to 95 characters";
  EXPECT_FALSE(has_text(text, ninety + "  [loc"));
  // The entry holds "se"; the code is put into capitals for display.
  EXPECT_TRUE(has_text(text, "[SE]")) << "no flag sheet: the code in brackets";
  EXPECT_FALSE(has_text(text, "[1A]")) << "a code with a non-letter draws nothing";
  EXPECT_FALSE(has_text(text, "No lobbies yet"));
}

TEST_F(Lobby, ConnectingBecomesCouldNotReachOnTheFirstFrameTheEngineGivesUp) {
  state().account_state = kNetplaySignedIn;
  state().reachable = false;
  LauncherModel& model = start(kLauncherViewNetplay, kNetplayBrowseOnline);
  // Stands for a connect attempt already under way, the line that the failure has to replace.
  fixed_text_copy(model.np_status, "Connecting to lobby server…");
  frame();
  EXPECT_STREQ(model.np_status, "Could not reach lobby server.");
  EXPECT_TRUE(netplay_fake::called("connect"));
  EXPECT_TRUE(has(drawn_text(), "Could not reach lobby server."));

  // A server that answers clears the line once connected.
  netplay_fake::reset();
  // The reset also dropped the sign-in, so it is set again before the server starts to answer.
  state().account_state = kNetplaySignedIn;
  // The connection needs two steps of the engine, one a frame: after the first the status still
  // says connecting, after the second it is cleared.
  state().connect_pumps = 2;
  model.np_list_requested = 0;
  frame();
  EXPECT_STREQ(model.np_status, "Connecting to lobby server…") << "still connecting";
  frame();
  EXPECT_STREQ(model.np_status, "");
  EXPECT_TRUE(has_text(logged(), "Evening Races")) << "the online rows once connected";
}

TEST_F(Lobby, FirstVisitReadsTheNetworkSettingsAndSetsTheEngineOncePerProcess) {
  // Relative to the test's own directory, since SetUp changed into it.
  ASSERT_EQ(system("mkdir -p saves/netplay"), 0);
  // The lines cover a CRLF ending, a line without "=", an empty value followed by a good one, and
  // an unknown key. The last line has 10 + 400 = 410 characters, so it must not replace the first
  // lobby_url.
  write("saves/netplay/network settings",
        "lobby_url=wss://lobby.example\r\nnonsense\npreferred_ip=10.0.0.5\npreferred_port=\nother=1\n"
        "preferred_port=7800\n" + std::string("lobby_url=") + std::string(400, 'x') + "\n");
  LauncherModel& model = start(kLauncherViewNetplay);
  frame();
  EXPECT_EQ(state().lobby_server, "wss://lobby.example") << "a line over 319 characters is no line";
  EXPECT_STREQ(model.np_port, "7800") << "an empty value is ignored";
  EXPECT_STREQ(model.np_advertised_ip, "10.0.0.5") << "the preferred address, listed by the engine";
  EXPECT_EQ(model.np_host_address_count, 2);
  // Picks the two switches out of all recorded calls, to check that they ran once and in this
  // order.
  std::vector<std::string> switches;
  for (const std::string& c : state().calls)
    if (c.rfind("engine_switch", 0) == 0) switches.push_back(c);
  EXPECT_EQ(switches, (std::vector<std::string>{"engine_switch_a", "engine_switch_b"}));

  // Leaves the browser and comes back within the same process. With the calls cleared, any repeat
  // of the first-visit work would show.
  state().calls.clear();
  launcher_model_set_view(&model, kLauncherViewNetplayMode);
  frame();
  launcher_model_set_view(&model, kLauncherViewNetplay);
  frame();
  EXPECT_FALSE(netplay_fake::called("set_lobby_server"));
  EXPECT_FALSE(netplay_fake::called("engine_switch_a"));
}

TEST_F(Lobby, TheModeCardsAndSignInLeadToTheBrowser) {
  LauncherModel& model = start(kLauncherViewNetplayMode);
  frame();
  EXPECT_TRUE(has(drawn_text(), "Find players on the lobby server."));
  // The place comes from the frame just drawn; text_at() would otherwise return -1, -1 and the
  // click would miss.
  click(text_at("LAN / Direct IP"));
  EXPECT_EQ(model.view, kLauncherViewNetplay);
  EXPECT_EQ(model.np_browse_mode, kNetplayBrowseLan);

  launcher_model_set_view(&model, kLauncherViewNetplayMode);
  frame();
  click(text_at("Online Netplay"));
  EXPECT_EQ(model.view, kLauncherViewSignIn) << "signed out";
  frame();
  click(text_at("Sign in with Discord"));
  EXPECT_TRUE(netplay_fake::called("start_sign_in"));
  const std::string waiting = logged();
  EXPECT_TRUE(has_text(waiting, "Waiting for Discord…"));
  EXPECT_FALSE(has_text(waiting, "Retry Discord Sign In"));
  // One frame that claims to last eleven seconds stands in for the wait. The normal step is put
  // back right after, so later frames do not jump ahead too.
  ui_.io().DeltaTime = 11;  // past the ten seconds
  frame();
  ui_.io().DeltaTime = 1.0f / 60;
  EXPECT_TRUE(has_text(logged(), "Retry Discord Sign In"));
  // The sign-in finishes in the next frame, and the page then moves on without a click.
  state().sign_in_pumps = 1;
  frame();
  EXPECT_EQ(model.view, kLauncherViewNetplay) << "signed in: on to the browser";
  EXPECT_EQ(model.np_browse_mode, kNetplayBrowseOnline);
  frame();
  EXPECT_TRUE(netplay_fake::called("connect"));
}

TEST_F(Lobby, WhileASavedSignInIsCheckedTheOnlineCardWaits) {
  state().account_state = kNetplaySigningIn;
  // Far more steps than the test draws, so the check stays unfinished until the state is set by
  // hand.
  state().sign_in_pumps = 1000;
  LauncherModel& model = start(kLauncherViewNetplayMode);
  EXPECT_TRUE(has_text(logged(), "Checking your saved sign-in…"));
  click(text_at("Online Netplay"));
  EXPECT_EQ(model.view, kLauncherViewNetplayMode) << "disabled while the check is fresh";
  // A six-second frame is enough for the check to count as slow, which changes the message.
  ui_.io().DeltaTime = 6;
  frame();
  ui_.io().DeltaTime = 1.0f / 60;
  EXPECT_TRUE(has_text(logged(), "Still checking your saved sign-in. Online play requires sign-in."));
  state().account_state = kNetplaySignInFailed;
  state().sign_in_error = "denied";
  EXPECT_TRUE(has_text(logged(), "Not signed in — denied"));
}

TEST_F(Lobby, JoinOnALockedRowAsksForThePasswordAndAnOpenRowJoins) {
  LauncherModel& model = start(kLauncherViewNetplay);
  frames(2);
  // The Join button is found by column: 54 pixels in from the list's right edge. The row comes
  // from the height of the lobby's name, so the two clicks differ in y alone.
  const float join_x = child("netplay_lobbies")->Rect().Max.x - 54;
  click(ImVec2(join_x, text_at("Den").y));
  EXPECT_TRUE(model.np_dialogs.join_lobby) << "Join Lobby opens";
  EXPECT_FALSE(netplay_fake::called("join_lobby"));
  // Closed by hand, since an open dialog would take the click meant for the next row.
  model.np_dialogs.join_lobby = 0;
  click(ImVec2(join_x, text_at("Kitchen TV").y));
  // The id handed to the engine keeps its "lan:" prefix, while the endpoint kept in the model is
  // the address and port without it.
  EXPECT_EQ(state().joined_id, "lan:192.168.1.30:7777");
  EXPECT_TRUE(model.np_lan_lobby);
  EXPECT_STREQ(model.np_lobby_endpoint, "192.168.1.30:7777");
  // The join itself does not switch the view; the next frame does, on finding the engine in a
  // lobby.
  frame();
  EXPECT_EQ(model.view, kLauncherViewLobby) << "in a lobby: the room";
}

TEST_F(Lobby, TheRoomSwitchFollowsTheEngine) {
  LauncherModel& model = start(kLauncherViewNetplay);
  state().in_lobby = true;
  frame();
  EXPECT_EQ(model.view, kLauncherViewLobby);
  EXPECT_TRUE(has_text(logged(), "LOBBY")) << "no mod provider: the header says LOBBY";
  state().in_lobby = false;
  // Sets what a room leaves behind, so the frame that notices the player is out has something to
  // clear: the LAN flag and the room's two dialogs.
  model.np_lan_lobby = 1;
  model.np_dialogs.lobby_settings = model.np_dialogs.lobby_mods = 1;
  model.np_list_requested = 1;
  frame();
  EXPECT_EQ(model.view, kLauncherViewNetplay);
  EXPECT_FALSE(model.np_lan_lobby || model.np_dialogs.lobby_settings || model.np_dialogs.lobby_mods);

  // Without the engine's in-lobby answer the LAN-lobby flag stands in.
  table_.in_lobby = nullptr;
  model.np_lan_lobby = 1;
  frame();
  EXPECT_EQ(model.view, kLauncherViewLobby);
}

TEST_F(Lobby, ThePlayerNameButtonShowsTheNameWholeUnderAFixedId) {
  // Used as a plain label, this name would lose everything from "##" on; used as a format, "%n"
  // would be interpreted.
  fixed_text_copy(settings_.netplay_name, "Ann##x %n");
  LauncherModel& model = start(kLauncherViewNetplayMode);
  frame();
  EXPECT_TRUE(has(drawn_text(), "Ann##x %n"));
  click(ImVec2(R() - 286 + 85, header_y() + 17));
  EXPECT_TRUE(model.np_player_name_open);
  EXPECT_STREQ(model.np_player_name_edit, "Ann##x %n");

  // Forty letters are wider than the button. Some of them must appear but never the full run,
  // which shows a cut and not an overflow.
  const std::string wide(40, 'W');
  fixed_text_copy(model.settings.netplay_name, wide.c_str());
  frame();
  EXPECT_TRUE(has(drawn_text(), "WWWW"));
  EXPECT_FALSE(has(drawn_text(), wide)) << "cut to the button";

  // Signed in, the account's name takes precedence over the one in the settings.
  sign_in();
  state().account_name = "Signed Ann";
  frame();
  EXPECT_TRUE(has(drawn_text(), "Signed Ann")) << "the account's name first";

  // No name at all: the button asks for one, and the browser opens the
  // dialog by itself once a run.
  netplay_fake::reset();
  // Empties the engine's default name as well as the setting, as either would serve as a player
  // name.
  state().default_player_name.clear();
  settings_.netplay_name[0] = 0;
  LauncherModel& nameless = start(kLauncherViewNetplay);
  frame();
  EXPECT_TRUE(has(drawn_text(), "Set player name"));
  EXPECT_TRUE(nameless.np_player_name_open && nameless.np_player_name_auto_opened);
  // Closing the dialog leaves np_player_name_auto_opened set, and that is what stops the next
  // frame from opening it again.
  nameless.np_player_name_open = 0;
  frame();
  EXPECT_FALSE(nameless.np_player_name_open) << "once";
}

TEST_F(Lobby, FooterActions) {
  LauncherModel& model = start(kLauncherViewNetplay);
  frame();
  // Left edge, width and click height of the footer. The left-hand buttons are reached by adding
  // up widths and gaps: 95 is the middle of the first 190, then 190 + 12 + 85 is the middle of the
  // next 170. The right-hand button is measured back from the far edge.
  const float F = footer_left(), W = R() - F, Y = footer_y() + 23;
  click(ImVec2(F + 95, Y));
  EXPECT_TRUE(model.np_dialogs.host_lobby);
  EXPECT_TRUE(model.np_hosting_lan);
  EXPECT_STREQ(model.np_lobby_name, "Fake Player's Lobby");
  // Each dialog is modal: closed again before the next click.
  model.np_dialogs.host_lobby = 0;
  frame();
  click(ImVec2(F + 190 + 12 + 85, Y));
  EXPECT_TRUE(model.np_dialogs.network_settings);
  EXPECT_STREQ(model.np_lobby_server_url, "wss://lobby.fake.test");
  model.np_dialogs.network_settings = 0;
  frame();
  // The browser asks for the list by itself on entry, so the record is emptied to make sure the
  // request comes from the click.
  state().calls.clear();
  click(ImVec2(F + 190 + 12 + 170 + 12 + 60, Y));
  EXPECT_TRUE(netplay_fake::called("request_lobby_list")) << "Refresh";
  EXPECT_TRUE(has(drawn_text(), "Join Direct"));
  click(ImVec2(F + W - 95, Y));
  EXPECT_TRUE(model.np_dialogs.join_direct);
  model.np_dialogs.join_direct = 0;
  frame();

  // Online, the right-hand button queues for a match.
  sign_in();
  model.np_browse_mode = kNetplayBrowseOnline;
  struct Case {
    int32_t join_result;
    int queues;
    const char* status;
    bool dialog;
  };
  // One queue that accepts puts the player in it. Result 3 is a refusal and leaves a message. With
  // two queues the click opens the dialog to choose from, and nothing is queued yet.
  const Case cases[] = {{0, 1, "", false}, {3, 1, "Could not join the automatch queue.", false}, {0, 2, "", true}};
  for (const Case& c : cases) {
    // The cases share one model, so match state, dialog and status go back to their starting
    // values each time.
    state().match_state = kNetplayMatchIdle;
    state().join_queue_result = c.join_result;
    state().queues.resize(size_t(c.queues));
    model.np_dialogs.automatch = 0;
    fixed_text_copy(model.np_status, "");
    frame();
    click(ImVec2(F + W - 95, Y));
    EXPECT_STREQ(model.np_status, c.status) << c.join_result << " " << c.queues;
    EXPECT_EQ(model.np_dialogs.automatch != 0, c.dialog);
    EXPECT_EQ(state().match_state, c.join_result == 0 && !c.dialog ? kNetplayMatchQueued : kNetplayMatchIdle);
    model.np_dialogs.automatch = 0;
    frame();
  }
  state().match_state = kNetplayMatchQueued;
  // 65 seconds are shown as minutes and seconds, 1:05.
  state().queue_seconds = 65;
  state().queue_waiting = 3;
  frame();
  EXPECT_TRUE(has(drawn_text(), "Queued 1:05"));
  EXPECT_TRUE(has(drawn_text(), "3 waiting"));
  click(ImVec2(F + W - 95, Y));
  EXPECT_EQ(state().match_state, kNetplayMatchIdle) << "queued: a click leaves";

  // Narrow: one button holds the actions.
  resize(700, 880);
  frame();
  EXPECT_TRUE(has(drawn_text(), "Actions"));
  EXPECT_FALSE(has(drawn_text(), "Network Settings"));
}

TEST_F(Lobby, HostingWithoutANameAsksForOne) {
  LauncherModel& model = start(kLauncherViewNetplay);
  frame();
  model.settings.netplay_name[0] = 0;
  model.np_player_name_open = 0;
  // Marks the automatic opening as used up. If the dialog opens now, the click on the host button
  // did it.
  model.np_player_name_auto_opened = 1;
  click(ImVec2(footer_left() + 95, footer_y() + 23));
  EXPECT_FALSE(model.np_dialogs.host_lobby);
  EXPECT_TRUE(model.np_player_name_open) << "no name: the Player Name dialog";
}

TEST_F(Lobby, BlockingFromTheMenuWritesTheListAndIgnoredAndBlockedRemovesIt) {
  ostrel_moderation_load(dir_.c_str());
  sign_in();
  LauncherModel& model = start(kLauncherViewNetplay, kNetplayBrowseOnline);
  frames(2);
  EXPECT_TRUE(has_text(logged(), "PLAYERS ONLINE"));
  EXPECT_TRUE(has(drawn_text(), "(you)"));
  right_click(text_at("Mira"));
  EXPECT_TRUE(has(drawn_text(), "Block Player"));
  click(text_at("Block Player"));
  EXPECT_TRUE(ostrel_moderation_is_blocked("acct-mira"));
  const std::string saved = read("moderation.ini");
  // The comment lines, a blank line, the section and its entry.
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 13 + 3) << saved;
  EXPECT_TRUE(has_text(saved, "\n[blocked]\nacct-mira = Mira\n")) << saved;
  frame();
  EXPECT_FALSE(has(drawn_text(), "Mira")) << "blocked: left out of the list";
  EXPECT_EQ(state().blocked, "acct-mira") << "the matchmaker is told";
  // The number of sends so far. Dropping the connection and coming back must add exactly one, so
  // the list is sent on reconnecting and not in every frame.
  const int32_t sends = state().blocked_sends;
  state().connected = false;
  frame();
  state().connected = true;
  frame();
  EXPECT_EQ(state().blocked_sends, sends + 1) << "again after a reconnect";

  right_click(text_at("Tobbe"));
  click(text_at("Ignore Player"));
  frame();
  EXPECT_TRUE(has(drawn_text(), "(ignored)"));
  right_click(text_at("Tobbe"));
  click(text_at("Moderation list..."));
  EXPECT_TRUE(model.np_dialogs.moderation);
  const std::string list = logged();
  EXPECT_TRUE(has_text(list, "Mira") && has_text(list, "Blocked") && has_text(list, "Ignored")) << list;
  frame();
  // Mira and Tobbe both have a Remove button, and the first one drawn is clicked. After that the
  // same text finds the entry that is left.
  click(text_at("Remove"));
  EXPECT_EQ(ostrel_moderation_count(), 1);
  click(text_at("Remove"));
  EXPECT_EQ(ostrel_moderation_count(), 0);
  frames(2);
  EXPECT_TRUE(has(drawn_text(), "Nobody is ignored or blocked."));
  // The heading goes along with its last entry, so the saved file has no empty section.
  EXPECT_EQ(read("moderation.ini").find("\n[blocked]\n"), std::string::npos);
  click(text_at("Close"));
  EXPECT_FALSE(model.np_dialogs.moderation);
}

TEST_F(Lobby, AllOfAFullBlockedListReachesTheEngine) {
  ostrel_moderation_load((dir_ + "absent").c_str());  // no file written 512 times
  for (int i = 0; i < kModerationMax; ++i) {
    const std::string n = std::to_string(i);
    // Pads the number with "b" to 39 characters, so the ids are long but differ: entry 0 ends in
    // "b0", entry 511 in "b511".
    ostrel_moderation_set((std::string(39 - n.size(), 'b') + n).c_str(), "", kModerationBlocked);
  }
  sign_in();
  start(kLauncherViewNetplay, kNetplayBrowseOnline);
  frame();
  const std::string& sent = state().blocked;
  EXPECT_EQ(std::count(sent.begin(), sent.end(), ';'), kModerationMax - 1);
  // 512 ids of 39 characters with 511 separators make 20,479, one less than 512 * 40. A shorter
  // text would mean the list was cut on its way.
  EXPECT_EQ(sent.size(), size_t(kModerationMax) * 40 - 1);
  // The last id arrives whole: 36 times "b" and then 511.
  EXPECT_EQ(sent.substr(sent.size() - 39), std::string(36, 'b') + "511");
}

TEST_F(Lobby, ASignedOutPlayerHasNoEntriesToOffer) {
  sign_in();
  // Empties the account id of Mira's entry before the first frame. Moderation goes by account id,
  // so the menu has nothing to act on and explains that.
  state().online[1].account_id[0] = 0;
  start(kLauncherViewNetplay, kNetplayBrowseOnline);
  frames(2);
  right_click(text_at("Mira"));
  EXPECT_TRUE(has(drawn_text(), "Signed-out players cannot be ignored:"));
  EXPECT_FALSE(has(drawn_text(), "Block Player"));
}

TEST_F(Lobby, HostileAnswersAreDrawnAsTextAndNothingIsReadPastARecord) {
  sign_in();
  auto& st = state();
  // One record in each list, while the counts below claim -1, 0 or a million.
  st.online_lobbies = {netplay_fake::hostile<OstrelLauncherCLobbyEntry>()};
  st.online = {netplay_fake::hostile<OstrelLauncherCOnlinePlayer>()};
  st.server_chat = {netplay_fake::hostile<OstrelLauncherCChatLine>()};
  st.members = {netplay_fake::hostile<OstrelLauncherCNetplayMember>()};
  LauncherModel& model = start(kLauncherViewNetplay, kNetplayBrowseOnline);
  const int32_t counts[] = {-1, 0, 1000000};
  for (int32_t n : counts) {
    st.lobby_count = st.online_count = st.server_chat_count = st.member_count = n;
    const std::string text = logged();
    EXPECT_EQ(model.view, kLauncherViewNetplay);
    if (n > 0) {
      EXPECT_TRUE(has_text(text, "%n")) << "drawn as text";
      // The record's own player numbers are shown as they stand, even when they make no sense.
      EXPECT_TRUE(has_text(text, "-1/1000000"));
    } else {
      // A negative count is treated like an empty list.
      EXPECT_TRUE(has_text(text, "No lobbies yet - host one."));
    }
  }
  // Draws the mode page over the same answers, with the count still at a million. There is nothing
  // to compare; the frames have to complete.
  launcher_model_set_view(&model, kLauncherViewNetplayMode);
  frames(2);
}

}  // namespace
