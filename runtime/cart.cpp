/*
 * Manages the life of the cartridge object, which owns its malloc-family ROM and RAM buffers:
 * loading swaps in a private copy of the image, and freeing releases both buffers with the object.
 */
#include "runtime/cart.h"

#include "runtime/snes.h"

#include <cstdlib>
#include <cstring>
#include <new>

Cart* cart_init(Snes* snes) {
  Cart* cart = new (std::nothrow) Cart{};
  if (cart) cart->snes = snes;
  return cart;
}
void cart_free(Cart* cart) {
  if (!cart) return;
  free(cart->rom);
  free(cart->ram);
  delete cart;
}
void cart_reset(Cart* cart) {}
void cart_saveload(Cart* cart, RtlStateStream* stream) {
  if (cart->ram_size) rtl_sl(stream, cart->ram, cart->ram_size);
}
uint8_t* cart_getRomPtr(Cart* cart, uint8_t bank, uint16_t address) { return nullptr; }

// Neutral loader: keeps a copy of the image as a plain LoROM board without battery RAM.
bool snes_loadRom(Snes* snes, const uint8_t* data, uint32_t length) {
  if (!snes || !snes->cart || !data || !length) return false;
  uint8_t* rom = static_cast<uint8_t*>(malloc(length));
  if (!rom) return false;
  memcpy(rom, data, length);
  Cart* cart = snes->cart;
  // The old image goes only after the copy exists, so a failed allocation leaves the previous ROM
  // in place.
  free(cart->rom);
  cart->rom = rom;
  cart->rom_size = length;
  cart->type = 1;
  return true;
}
