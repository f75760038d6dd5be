/*
 * Moves match settings between the model and the engine and splits a room endpoint for showing.
 * Edits are clamped, stored in the model and then sent if the engine has the setter. Reading goes
 * the other way, and a flag shared with the forget call limits the host to one read, so that later
 * frames do not overwrite edits in progress.
 */
#include "launcher/model/netplay/match_settings.h"

#include <algorithm>
#include <cstring>

#include "base/fixed_text.h"
#include "launcher/model/netplay/lobby_start.h"
#include "launcher/model/netplay/netplay_model.h"

namespace {
bool s_settings_read = false;
}

void np_split_endpoint(const char* endpoint, char* address, size_t address_size, char* port, size_t port_size) {
  const char* text = endpoint ? endpoint : "";
  // The last colon divides the text, so an IPv6 address keeps its own: "[::1]:7000" gives "[::1]"
  // and "7000".
  const char* colon = strrchr(text, ':');
  if (!colon) {
    fixed_text_copy_utf8(address, address_size, text);
    fixed_text_copy_utf8(port, port_size, "7777");
    return;
  }
  fixed_text_copy_utf8(address, address_size, text, size_t(colon - text));
  fixed_text_copy_utf8(port, port_size, colon + 1);
}

int32_t np_clamp_delay(int64_t frames) { return int32_t(std::clamp<int64_t>(frames, kNetplayDelayMin, kNetplayDelayMax)); }

int32_t np_clamp_prediction(int64_t frames) {
  return int32_t(std::clamp<int64_t>(frames, kNetplayPredictionMin, kNetplayPredictionMax));
}

// The clamped value is what both model and engine get: 0 becomes 2 and 30 becomes 20.
void np_set_manual_delay(LauncherModel* m, int64_t frames) {
  m->np_input_delay = np_clamp_delay(frames);
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (net && net->set_input_delay) net->set_input_delay(net->user, m->np_input_delay);
}

void np_set_manual_prediction(LauncherModel* m, int64_t frames) {
  m->np_prediction = np_clamp_prediction(frames);
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  if (net && net->set_input_prediction) net->set_input_prediction(net->user, m->np_prediction);
}

void np_lobby_settings_read(LauncherModel* m, bool is_host) {
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(m);
  // A missing callback table returns before the flag is set, so the host's first read can still
  // happen later.
  if (!net || (is_host && s_settings_read)) return;
  s_settings_read = true;
  if (net->input_delay) m->np_input_delay = np_clamp_delay(net->input_delay(net->user));
  if (net->input_prediction) m->np_prediction = np_clamp_prediction(net->input_prediction(net->user));
  if (net->rollback_enabled) m->np_rollback = net->rollback_enabled(net->user) != 0;
  if (m->np_lan_lobby) {
    // A LAN room clears both flags instead of keeping those of an earlier online room.
    m->np_settings_flag_a = m->np_settings_flag_b = 0;
  } else {
    if (net->settings_flag_a) m->np_settings_flag_a = net->settings_flag_a(net->user);
    if (net->settings_flag_b) m->np_settings_flag_b = net->settings_flag_b(net->user);
  }
}

void np_lobby_settings_forget() { s_settings_read = false; }

const OstrelLauncherCCartridgeLibrary* np_cartridge_library(const LauncherModel* m) {
  const OstrelLauncherCCartridgeLibrary* lib = m ? m->host.cartridge_library : nullptr;
  return lib && lib->entry ? lib : nullptr;
}
