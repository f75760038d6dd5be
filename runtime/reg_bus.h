// Register bus for translated code. Neutral until it lands: the ROM pointer.
#pragma once
#include <cstdint>

struct Snes;

// Host pointer to the ROM byte at a 24-bit address.
uint8_t* RomPtr(uint32_t address24);

// The B bus of the hardware model (low byte of the address).
uint8_t snes_readBBus(Snes* snes, uint8_t address);
void snes_writeBBus(Snes* snes, uint8_t address, uint8_t value);

// Runs the APU through the catch-up debt the CPU has accumulated.
void snes_catchupApu(Snes* snes);
