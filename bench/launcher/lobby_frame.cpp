// The lobby browser as an online player sees it: one frame of the main
// screen (CPU side: new frame, header, the lobby table, the players online,
// the server chat's place and the footer, render; fonts built, no back ends)
// over the fake engine holding 500 lobbies, 200 players online and 100
// server chat lines. Target: under 4 ms a frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/model/netplay/moderation.h"
#include "launcher/ui/frame/main_frame.h"
#include "launcher/ui/pages/netplay/lobby_pages.h"
#include "launcher/ui/theme.h"
#include "support/imgui_headless.h"
#include "support/netplay_engine_fake.h"

namespace {

// Times drawing the lobby browser on the CPU against an engine held in memory. fill_engine puts
// fixed rows into the fake's global state, which the launcher model reaches through the callback
// table on the host. The benchmark opens the online lobby view, draws one untimed frame to check
// that the list was requested, then times further frames over the same data. The ImGui context and
// g_th have to be in place before the first of these frames.
constexpr int kLobbies = 500, kPlayers = 200, kChatLines = 100;

void fill_engine() {
  netplay_fake::reset();
  netplay_fake::State& st = netplay_fake::state();
  st.account_state = kNetplaySignedIn;
  st.connected = true;
  st.online_lobbies.clear();
  st.online.clear();
  st.server_chat.clear();
  // Six entries, to match the i % 6 used below. Two of them are not plain two-letter codes, so the
  // tables meet such rows too.
  static const char* const kCountries[] = {"SE", "FI", "NO", "DE", "", "1A"};
  for (int i = 0; i < kLobbies; ++i) {
    char id[16], name[64];
    snprintf(id, sizeof(id), "o-%d", i);
    snprintf(name, sizeof(name), "Lobby number %d of the evening", i);
    // Different divisors mix the cases: lobby 0 gets -1, lobby 1 gets 21, and the other values
    // stay within 20 to 109.
    OstrelLauncherCLobbyEntry row = netplay_fake::lobby(id, name, 1 + i % 3, 4, i % 7 == 0 ? -1 : 20 + i % 90, i % 5 == 0);
    row.kind = i % 11 == 0;
    row.latency_estimated = i % 4 == 0;
    row.spectators_allowed = i % 2;
    row.spectator_places = 4;
    snprintf(row.country, sizeof(row.country), "%s", kCountries[i % 6]);
    st.online_lobbies.push_back(row);
  }
  for (int i = 0; i < kPlayers; ++i) {
    char name[32], account[32];
    snprintf(name, sizeof(name), "Player %d", i);
    snprintf(account, sizeof(account), "acct-%d", i);
    OstrelLauncherCOnlinePlayer p = netplay_fake::player(name, account, kCountries[i % 6]);
    p.self = i == 0;
    p.in_lobby = i % 3 == 0;
    // A multiple of 6 is also a multiple of 3, so a hosting player is in a lobby too; player 3 is
    // in one without hosting.
    p.hosting = i % 6 == 0;
    snprintf(p.lobby_name, sizeof(p.lobby_name), "Lobby number %d", i);
    st.online.push_back(p);
  }
  for (int i = 0; i < kChatLines; ++i) {
    char text[96];
    snprintf(text, sizeof(text), "Line %d of the server chat, about a race later tonight.", i);
    st.server_chat.push_back(netplay_fake::chat("Player 3", text, i + 1, "acct-3"));
  }
}

void BM_LobbyBrowserFrame(benchmark::State& state) {
  fill_engine();
  ostrel_moderation_reset();
  // Marks ten accounts, acct-1, acct-21 and so on to acct-181. Starting at 1 leaves out player 0,
  // the one flagged as self.
  for (int i = 1; i < kPlayers; i += 20) ostrel_moderation_set(("acct-" + std::to_string(i)).c_str(), "", 1 + i % 2);
  OstrelLauncherCNetplayCallbacks table = netplay_fake::table();
  OstrelLauncherCHost host{};
  host.image_locked = 1;
  host.netplay_offered = 1;
  host.netplay = &table;
  OstrelLauncherCSettings settings{};
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), &settings, &host, nullptr);
  model->np_browse_mode = kNetplayBrowseOnline;
  launcher_model_set_view(model.get(), kLauncherViewNetplay);
  imgui_test::Headless ui(1600, 1000);
  LauncherTheme theme;
  launcher_theme_for_game(&theme, nullptr);
  g_th = &theme;
  auto frame = [&] {
    ImGui::NewFrame();
    draw_ui(model.get(), &theme, 1600, 1000);
    ImGui::Render();
  };
  frame();
  if (model->view != kLauncherViewNetplay || !netplay_fake::state().list_requested)
    state.SkipWithError("the lobby browser is not showing");
  for (auto _ : state) frame();
  // g_th points at the local theme, so it is cleared before that goes out of scope.
  g_th = nullptr;
  launcher_model_release(model.get());
}
BENCHMARK(BM_LobbyBrowserFrame)->Unit(benchmark::kMillisecond);

}  // namespace
