// Controller ports and multitap. Neutral until the joypad ports land.
#pragma once
#include <cstdint>

#include "runtime/state_stream.h"

struct Snes;

void joypad_reset_state();
void joypad_saveload(RtlStateStream* stream);
