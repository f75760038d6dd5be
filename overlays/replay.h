// Replay session: what the runtime tells it.
#pragma once
#include <cstdint>

// Counts one snapshot load for the replay session.
void SnesReplaySessionStateLoaded();
uint64_t snes_replay_session_loads();
