#include "overlays/replay.h"

static uint64_t s_state_loads = 0;

void SnesReplaySessionStateLoaded() { ++s_state_loads; }
uint64_t snes_replay_session_loads() { return s_state_loads; }
