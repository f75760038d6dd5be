// World shadow of the background tilemaps for the widescreen margins.
#pragma once
#include <cstdint>

// Every VRAM word written through the data port (never for raster replay).
void WsShadowOnVramWrite(uint16_t address, uint16_t word);
