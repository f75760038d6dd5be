// Controller ports and multitap. Neutral until the joypad ports land: the
// host-side pad words, connection flags and multitap settings only.
#pragma once
#include <cstdint>

#include "runtime/state_stream.h"

struct Snes;

int joypad_player_count();
void joypad_set_pad(unsigned n, uint16_t word);
uint16_t joypad_get_pad(unsigned n);
void joypad_set_connected(unsigned n, bool on);
bool joypad_get_connected(unsigned n);
void joypad_set_multitap(unsigned port, bool on);
bool joypad_get_multitap(unsigned port);
void joypad_reset_state();
void joypad_input_updated(Snes* snes);
void joypad_saveload(RtlStateStream* stream);
