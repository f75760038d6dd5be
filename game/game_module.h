// The game module: this game's descriptor for the desktop host.
#pragma once
#include "host/game_host.h"

extern const SnesGameHost kGameHost;

// Moves the save root to saves/<first 16 hex digits of the image's SHA-256>,
// so that different images never share saves.
void GorvRomLoaded(const uint8_t* rom, uint32_t size);
