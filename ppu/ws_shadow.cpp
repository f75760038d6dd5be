#include "ppu/ws_shadow.h"

// Neutral until the world shadow lands: no layer is ever active.
void WsShadowOnVramWrite(uint16_t address, uint16_t word) {}
