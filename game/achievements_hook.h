// The achievements client's part in the game's frame: a hook after every
// emulated frame and one after every snapshot load. Until the client exists
// the frame hook does nothing and the load hook only lets the beam frame
// driver apply the execution state it read.
#pragma once

void GorvAchievementsFrame();
// The game info's state-loaded slot.
void GorvAchievementsStateLoaded(int version);
