// Raster record and replay of PPU register writes.
#pragma once
#include <cstdint>

struct Ppu;

// Offers one entry to the recording field (it applies its own taking rules).
void ppu_rasterRecord(uint16_t reg_word, int beam_line, uint8_t value);
// Start of vertical blank: switches the recording field.
void ppu_rasterFieldBoundary();
// Machine reset: disarms recording.
void ppu_rasterReset();
