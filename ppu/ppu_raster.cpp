#include "ppu/ppu_raster.h"

// Neutral until raster record and replay land: nothing is ever armed.
void ppu_rasterRecord(uint16_t reg_word, int beam_line, uint8_t value) {}
void ppu_rasterFieldBoundary() {}
void ppu_rasterReset() {}
