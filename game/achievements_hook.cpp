#include "game/achievements_hook.h"

#include "runtime/frame/beam_frame_driver.h"

void GorvAchievementsFrame() {}

void GorvAchievementsStateLoaded(int version) { snes_beam_frame_driver_state_loaded(version); }
