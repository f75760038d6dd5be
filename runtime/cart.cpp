#include "runtime/cart.h"

#include <cstdlib>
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
