// The game module of Gorvash: the descriptor the desktop host runs
// (`kGameHost`), the game info the runtime core calls (`kGameInfo`) and the
// callbacks they point to. Frames run on the exact-timing beam frame driver;
// the draw applies the widescreen policy first. Constant data and thin
// callbacks: nothing here allocates or starts a thread.
#pragma once
#include <cstdint>

#include "host/game_host.h"

extern const SnesGameHost kGameHost;
extern const SnesGameInfo kGameInfo;

// One emulated frame on beam timing, then the achievements hook.
void GameRunOneFrame();
// The widescreen frame policy, then the picture from the recorded raster lines.
uint8_t GameDrawPpuFrame();
// Both reset slots: the beam frame driver boots again.
void GameSessionReset();

// The achievements client's reader: copies `length` bytes of work RAM from
// `address` and answers `length`, or copies nothing and answers 0 when they
// do not all lie in the 128 KiB. `user` is ignored.
uint32_t ReadRam(uint32_t address, uint8_t* buffer, uint32_t length, void* user);
