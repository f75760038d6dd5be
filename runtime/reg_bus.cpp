/*
 * Resolves a 24-bit address to a cartridge ROM pointer, or null while no machine is loaded; B-bus
 * reads give 0 and writes are dropped.
 */
#include "runtime/reg_bus.h"

#include "runtime/cart.h"
#include "runtime/snes.h"

uint8_t* RomPtr(uint32_t address24) {
  if (!g_snes || !g_snes->cart) return nullptr;
  return cart_getRomPtr(g_snes->cart, uint8_t(address24 >> 16), uint16_t(address24));
}

uint8_t snes_readBBus(Snes* snes, uint8_t address) { return 0; }
void snes_writeBBus(Snes* snes, uint8_t address, uint8_t value) {}

// Neutral until the APU catch-up lands.
void snes_catchupApu(Snes* snes) {}
