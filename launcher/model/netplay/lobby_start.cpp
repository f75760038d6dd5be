/*
 * Starts a lobby match for the host and turns the engine's launch record into a launch request.
 * The start works in a chain: rollback is settled first, the delay follows from it and the slowest
 * peer, the prediction follows from the delay, and then the engine is asked to start. Taking the
 * launch is a separate step that checks the game copy, commits the lobby's mods and hands the
 * record to the settings, in that order.
 */
#include "launcher/model/netplay/lobby_start.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/game_image.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/netplay/netplay_model.h"
#include "mods/mod_provider.h"

namespace {

void set_status(LauncherModel* m, const char* text) { fixed_text_copy_utf8(m->np_status, sizeof(m->np_status), text); }

const char* media_noun(const LauncherModel* m) {
  return m->host.media_noun && *m->host.media_noun ? m->host.media_noun : "ROM";
}

}  // namespace

int32_t np_auto_input_delay(int64_t rtt_ms, bool rollback) {
  const int64_t c = std::max<int64_t>(rtt_ms, 0);
  // Rollback takes the delay from fixed steps: 49 ms gives 4 frames, 50 ms gives 5, and 200 ms or
  // more gives 10.
  if (rollback) {
    if (c < 50) return 4;
    if (c < 80) return 5;
    if (c < 120) return 7;
    if (c < 160) return 8;
    if (c < 200) return 9;
    return 10;
  }
  // The formula below would give 0 + 3 = 3 here, less than the 4 that a round trip of 1 ms gets.
  if (c == 0) return 4;
  // Round trip in frames at 60 per second, rounded up, plus 3: 100 ms is 6999 / 1000 = 6 frames
  // and a delay of 9, while 101 ms is 7 and 10. Capping at 17 frames keeps the sum at 20, the
  // largest delay allowed.
  const int64_t frames = (std::min<int64_t>(c, 60000) * 60 + 999) / 1000;
  return int32_t(std::min<int64_t>(frames, 17) + 3);
}

// A delay of 4 gives 8, one of 0 is raised to 2 and gives 6, and 20 is held at 16.
int32_t np_auto_prediction(int32_t delay) {
  return std::min(std::max(delay, kNetplayDelayMin) + 4, kNetplayPredictionMax);
}

int32_t np_lobby_max_peer_rtt_ms(const LauncherModel* model) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(model);
  if (!net || !net->member_count || !net->member_at) return 0;
  int32_t c = 0;
  bool any = false;
  const int32_t n = std::min(net->member_count(net->user), int32_t(256));
  for (int32_t i = 0; i < n; ++i) {
    OstrelLauncherCNetplayMember r{};
    if (!net->member_at(net->user, i, &r) || r.local) continue;
    // The first peer's value replaces the starting 0 instead of competing with it, so a room whose
    // peers all report -1 returns -1.
    c = any ? std::max(c, r.rtt_ms) : r.rtt_ms;
    any = true;
  }
  return any ? c : 0;
}

NpStartResult np_lobby_begin_match(LauncherModel* m) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net) return kNpStartRefused;
  // The engine's own state is read back after the request, because the delay and prediction below
  // must fit the mode it really uses.
  if (net->set_rollback_enabled) net->set_rollback_enabled(net->user, m->np_rollback ? 1 : 0);
  if (net->rollback_enabled) m->np_rollback = net->rollback_enabled(net->user) != 0;
  const int32_t c = np_lobby_max_peer_rtt_ms(m);
  if (!m->np_manual_delay && net->set_input_delay) {
    m->np_input_delay = np_auto_input_delay(c, m->np_rollback != 0);
    net->set_input_delay(net->user, m->np_input_delay);
  }
  if (m->np_rollback && !m->np_manual_prediction && net->set_input_prediction) {
    m->np_prediction = np_auto_prediction(m->np_input_delay);
    net->set_input_prediction(net->user, m->np_prediction);
  }
  // Ready is sent before the start request: 1 when no mods are missing or the engine cannot count
  // them, else 0.
  if (net->set_ready)
    net->set_ready(net->user, !net->missing_mod_count || net->missing_mod_count(net->user) == 0 ? 1 : 0);
  if (!net->start_match || net->start_match(net->user, &m->settings) != 0) {
    set_status(m, "Could not start lobby (need at least two players, or server rejected start).");
    return kNpStartRefused;
  }
  m->np_status[0] = 0;
  if (net->match_starting && net->match_starting(net->user)) return kNpStartLaunchWaiting;
  set_status(m, "Starting match…");
  return kNpStartStarted;
}

NpLaunchResult np_lobby_take_launch(LauncherModel* m, OstrelLauncherCNetplayLaunch* block) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (!net || !net->launch_record) return kNpLaunchNone;
  OstrelLauncherCNetplayLaunch launch{};
  if (!net->launch_record(net->user, &launch) || launch.valid == 0) return kNpLaunchNone;
  // Copied before the checks, so the caller has the block even when the launch is then refused.
  if (block) *block = launch;
  if (!launcher_model_can_launch(m)) {
    std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", media_noun(m));
    const std::string text = std::string("Cannot start: select your ") + media_noun(m) + " first.";
    set_status(m, text.c_str());
    if (net->launch_consumed) net->launch_consumed(net->user);
    return kNpLaunchNoRom;
  }
  const OstrelLauncherCModProvider* p = m->host.mod_provider;
  // Committed before the settings are touched, so a refusal leaves the earlier launch block in
  // them and requests nothing.
  if (p && p->commit_netplay && !p->commit_netplay(p->user_data, launcher_model_rom_path(m))) {
    const char* e = p->last_error ? p->last_error(p->user_data) : nullptr;
    fixed_text_copy_utf8(m->np_mod_message, sizeof(m->np_mod_message), e && *e ? e : "The mod operation failed.");
    const std::string text = std::string("Cannot start: ") +
                             (m->np_mod_message[0] ? m->np_mod_message
                                                   : "this lobby's mods could not be applied on this machine.");
    set_status(m, text.c_str());
    return kNpLaunchModsRefused;
  }
  // The settings hold the block as raw bytes; a size mismatch must stop the build, or the copy
  // would overrun or leave old bytes behind.
  static_assert(sizeof(launch) == sizeof(m->settings.netplay_launch));
  memcpy(m->settings.netplay_launch, &launch, sizeof(launch));
  if (net->launch_consumed) net->launch_consumed(net->user);
  m->np_launch_requested = 1;
  launcher_model_launch_request(m);
  return kNpLaunchTaken;
}
