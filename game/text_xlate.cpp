#include "game/text_xlate.h"

// Neutral until the text translation runtime lands: no translation is active.
void snes_text_xlate_on_vram_write_c(uint16_t vram_word_address) {}
