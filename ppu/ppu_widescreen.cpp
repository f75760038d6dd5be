#include "ppu/ppu_widescreen.h"

// Neutral until sprite placement lands.
void PpuUpdateWidescreenOamHistory(Ppu* ppu, int line) {}
