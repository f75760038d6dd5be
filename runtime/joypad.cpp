#include "runtime/joypad.h"

static uint8_t g_jp_block[58];

void joypad_reset_state() {
  for (auto& b : g_jp_block) b = 0;
}
void joypad_saveload(RtlStateStream* stream) { rtl_sl(stream, g_jp_block, sizeof(g_jp_block)); }
