// Register bus and B bus. Neutral until the buses land.
#pragma once
#include <cstdint>

struct Snes;

uint8_t snes_readBBus(Snes* snes, uint8_t address);
void snes_writeBBus(Snes* snes, uint8_t address, uint8_t value);
