#include "ppu/ppu_render.h"

// Neutral until the line renderer lands.
void PpuDrawVisibleLine(Ppu* ppu, int line, bool draw, bool live) {}
