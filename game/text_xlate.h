// Text translation runtime: what the PPU calls of it.
#pragma once
#include <cstdint>

// Every accepted VRAM write that is not a raster replay; marks the
// translation's VRAM patches for re-application while a translation is active.
void snes_text_xlate_on_vram_write_c(uint16_t vram_word_address);
