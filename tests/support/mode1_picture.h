// The colour a Mode 1 screen shows at a pixel, computed from the video
// memories and the layer order alone (no BG3 priority bit, no windows, no
// colour math, no mosaic), for tests that compare a drawn picture with it.
#pragma once
#include <cstdint>

struct Mode1Scene {
  const uint16_t* vram;      // 32 Ki words
  const uint16_t* oam;       // 256 words: X | Y << 8, then the attribute word
  const uint8_t* oam_high;   // 32 bytes
  uint8_t bgsc[3];           // BG1SC..BG3SC
  uint32_t chr[3];           // character base of BG1..BG3 (words)
  uint16_t hofs[3], vofs[3];
  uint32_t obj_chr;          // sprite characters (words); sprites are 8x8 and 16x16
};

// CGRAM index shown at column `x` of picture line `line` (1..224).
int mode1_colour_index(const Mode1Scene& scene, int x, int line);
