/*
 * Keeps the controller state in one byte block that is reset and saved as a whole, with typed
 * accessors for its parts. s_unplugged sits outside that block, so a pad marked unplugged stays so
 * across a reset or a load.
 */
#include "runtime/joypad.h"

#include <cstring>

// Snapshot block: pads at 0, connected at 16, multitap at 24.
static uint8_t g_jp_block[58];
static uint8_t s_unplugged[8];

static uint16_t* pads() { return reinterpret_cast<uint16_t*>(g_jp_block); }
static uint8_t* connected() { return g_jp_block + 16; }
static uint8_t* multitap() { return g_jp_block + 24; }

// Each multitap adds three players: 2 with none, 5 with one, 8 with both.
int joypad_player_count() { return 8 - (multitap()[0] ? 0 : 3) - (multitap()[1] ? 0 : 3); }

void joypad_set_pad(unsigned n, uint16_t word) {
  if (n <= 7) pads()[n] = word & 0xFFF;
}
uint16_t joypad_get_pad(unsigned n) { return n < 8 ? pads()[n] : 0; }

void joypad_set_connected(unsigned n, bool on) {
  if (n > 7) return;
  s_unplugged[n] = !on;
  connected()[n] = on;
}
bool joypad_get_connected(unsigned n) { return n <= 7 && !s_unplugged[n]; }

void joypad_set_multitap(unsigned port, bool on) {
  if (port > 1 || multitap()[port] == on) return;
  multitap()[port] = on;
  // Counted after the change, so players a new tap brings in start connected, even if unplugged
  // earlier.
  for (int n = 0; n < joypad_player_count(); ++n) joypad_set_connected(unsigned(n), true);
}
bool joypad_get_multitap(unsigned port) { return port <= 1 && multitap()[port]; }

void joypad_reset_state() {
  uint8_t taps[2] = {multitap()[0], multitap()[1]};
  memset(g_jp_block, 0, sizeof(g_jp_block));
  multitap()[0] = taps[0];
  multitap()[1] = taps[1];
  for (int n = 0; n < joypad_player_count(); ++n) connected()[n] = !s_unplugged[n];
}

void joypad_input_updated(Snes* snes) {}

void joypad_saveload(RtlStateStream* stream) { rtl_sl(stream, g_jp_block, sizeof(g_jp_block)); }
