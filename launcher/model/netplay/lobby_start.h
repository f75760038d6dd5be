// The host's start of a lobby match and every member's take of the launch
// block. The start fits the input delay (and, with rollback, the prediction)
// to the slowest peer's round trip unless the host set them by hand; the
// maths is whole numbers in 64 bits, so no round trip the engine reports can
// overflow it. A launch is taken only with a verified copy of the game and
// the lobby's mods set up; its block goes unchanged into the settings record.
// Failures are texts in the lobby status line. Main thread only.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_model.h"

constexpr int32_t kNetplayDelayMin = 2, kNetplayDelayMax = 20;
constexpr int32_t kNetplayPredictionMin = 2, kNetplayPredictionMax = 16;

// Frames of input delay for the largest peer round trip in milliseconds; an
// unknown (negative) round trip counts as 0.
int32_t np_auto_input_delay(int64_t rtt_ms, bool rollback);
// Rollback's prediction window for a delay: delay + 4 within 6..16.
int32_t np_auto_prediction(int32_t delay);
// The largest round trip over the members that fill and are not the local
// player; 0 without any.
int32_t np_lobby_max_peer_rtt_ms(const LauncherModel* model);

enum NpStartResult : int32_t {
  kNpStartRefused = 0,        // the status line says why
  kNpStartStarted = 1,        // "Starting match…"
  kNpStartLaunchWaiting = 2,  // the engine already has the launch block
};
// The host's PLAY up to the engine's answer (the caller takes a waiting launch).
NpStartResult np_lobby_begin_match(LauncherModel* model);

enum NpLaunchResult : int32_t {
  kNpLaunchNone = 0,          // no block, or the engine could not fill one
  kNpLaunchNoRom = 1,         // refused and acknowledged: no verified copy
  kNpLaunchModsRefused = 2,   // refused, not acknowledged: the mod commit failed
  kNpLaunchTaken = 3,         // copied, acknowledged, the launch requested
};
// Takes a pending launch; `block` (may be null) gets the engine's block.
NpLaunchResult np_lobby_take_launch(LauncherModel* model, OstrelLauncherCNetplayLaunch* block);
