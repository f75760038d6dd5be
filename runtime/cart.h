// Cartridge: ROM image, battery RAM and at most one coprocessor. Neutral until
// cartridge loading lands.
#pragma once
#include <cstdint>

#include "runtime/state_stream.h"

struct Snes;

struct Cart {
  Snes* snes;
  uint8_t type;
  uint8_t* rom;
  uint32_t rom_size;
  uint8_t* ram;
  uint32_t ram_size;
};

Cart* cart_init(Snes* snes);
void cart_free(Cart* cart);
void cart_reset(Cart* cart);
void cart_saveload(Cart* cart, RtlStateStream* stream);
// Loads a ROM image into the machine's cartridge; false when it cannot be used.
bool snes_loadRom(Snes* snes, const uint8_t* data, uint32_t length);
// Direct pointer to the ROM byte at bank:address, or null.
uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t address);
