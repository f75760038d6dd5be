// The game's hook into the achievements client (game/achievements.h). The
// first frame starts the client (console "snes", the work-RAM reader, the
// game's version) unless GORV_ACHIEVEMENTS starts with '0', and registers its
// shutdown for the process's exit; every frame then drives it. A state load
// that changed the machine's state (not a run-ahead rollback) is reported on
// the next frame, after which unlocks count as casual.
#pragma once

void GorvAchievementsFrame();
// The game info's state-loaded slot: lets the beam frame driver apply the
// execution state it read, and flags the load for the next frame.
void GorvAchievementsStateLoaded(int version);

// Before the host moves the working folder to the executable's: a relative
// ZL_ACH_TEST list or ZL_ACH_TEST_LOG path becomes absolute, from the folder
// the program was started in, as the command line's paths do.
void GorvAchievementsPinPaths();

// Test seam: shuts the client down and forgets the hook's start, so that the
// next frame starts it again under the environment of that moment.
void GorvAchievementsHookReset();
