// The lobby room as its host sees it: one frame of the main screen (CPU side:
// new frame, header, both seat tables, the chat with its whole history, the
// footer with its own snapshot, render; fonts built, no back ends) over the
// fake engine holding 8 seats, 4 spectators and 1,000 chat lines. The room
// reads every member record and the whole history several times a frame.
// Target: under 4 ms a frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "launcher/model/game_image.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/netplay/moderation.h"
#include "launcher/ui/frame/main_frame.h"
#include "launcher/ui/theme.h"
#include "support/imgui_headless.h"
#include "support/netplay_engine_fake.h"

namespace {

constexpr int kSeats = 8, kSpectators = 4, kChatLines = 1000;

void fill_engine() {
  netplay_fake::reset();
  netplay_fake::State& st = netplay_fake::state();
  st.in_lobby = st.is_host = true;
  st.room_max_players = kSeats;
  st.spectator_table = 1;
  st.spectator_capacity = kSpectators;
  st.first_spectator_seat = kSeats;
  static const char* const kCountries[] = {"SE", "FI", "NO", "DE"};
  for (int i = 0; i < kSeats + kSpectators; ++i) {
    char name[32];
    snprintf(name, sizeof(name), i == 0 ? "Host" : "Player %d", i);
    OstrelLauncherCNetplayMember m = netplay_fake::member(i, name, i == 0 ? -1 : 20 + 7 * i, i == 0, i == 0);
    m.spectator = i >= kSeats;
    snprintf(m.country, sizeof(m.country), "%s", kCountries[i % 4]);
    st.members.push_back(m);
  }
  for (int i = 0; i < kChatLines; ++i) {
    char text[128], sender[32], account[32];
    snprintf(text, sizeof(text), "Line %d of the room's chat: who takes the left side this time?", i);
    snprintf(sender, sizeof(sender), "Player %d", 1 + i % 11);
    snprintf(account, sizeof(account), "acct-%d", 1 + i % 11);
    OstrelLauncherCChatLine line = netplay_fake::chat(sender, text, i + 1, account);
    line.system = i % 97 == 0;
    st.room_chat.push_back(line);
  }
}

void BM_LobbyRoomFrame(benchmark::State& state) {
  fill_engine();
  ostrel_moderation_reset();
  ostrel_moderation_set("acct-5", "", 1);
  OstrelLauncherCNetplayCallbacks table = netplay_fake::table();
  OstrelLauncherCHost host{};
  host.image_locked = 1;
  host.netplay_offered = 1;
  host.netplay = &table;
  OstrelLauncherCSettings settings{};
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), &settings, &host, nullptr);
  // A ready host: an image with nothing to check it against.
  char image[] = "/tmp/room_frame_XXXXXX";
  const int fd = mkstemp(image);
  if (fd >= 0) {
    const std::string bytes(4096, '\x5A');
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) state.SkipWithError("no image");
    close(fd);
    lm_adopt_rom(model.get(), image);
  }
  launcher_model_set_view(model.get(), kLauncherViewLobby);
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
  frame();
  if (model->view != kLauncherViewLobby || model->np_lobby_chat_shown_seq != kChatLines)
    state.SkipWithError("the lobby room is not showing its chat");
  for (auto _ : state) frame();
  g_th = nullptr;
  launcher_model_release(model.get());
  unlink(image);
}
BENCHMARK(BM_LobbyRoomFrame)->Unit(benchmark::kMillisecond);

}  // namespace
