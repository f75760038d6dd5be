// The game module: this game's descriptor for the desktop host.
#pragma once
#include "host/game_host.h"

extern const SnesGameHost kGameHost;

// An image that is not the supported dump (its SHA-256 without a copier
// header differs) saves under saves/<first 16 hex digits of that digest>,
// so that it never overwrites the game's own saves.
void GorvRomLoaded(const uint8_t* rom, uint32_t size);
