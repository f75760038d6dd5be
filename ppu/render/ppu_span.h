// Background span renderers: the layers of BG modes 0-3 and Mode 7 drawn a tile
// row at a time into the widened line buffers, and the sprite line merged in.
#pragma once
#include <cstdint>

struct Ppu;

// Screen 0 main, 1 sub. Fills that screen's line buffer (already cleared).
void PpuDrawBackgrounds(Ppu* ppu, int line, int screen);
// Brings the sprite line into the screen line: copy replaces cells, merge keeps
// the larger cell.
void PpuDrawSprites(Ppu* ppu, int line, int screen, bool copy);

// Layer drawers. `dst` is a line buffer (index 544 + x); a pixel is stored as
// tag + palette base + colour where the cell already there is below tag + base.
void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi,
                                   uint16_t lo, bool mosaic);
void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi,
                                   uint16_t lo, bool mosaic);
void PpuDrawBackground_2bpp(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi, uint16_t lo);
void PpuDrawBackground_2bpp_mosaic(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi,
                                   uint16_t lo);
void PpuDrawBackground_4bpp(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi, uint16_t lo);
void PpuDrawBackground_4bpp_mosaic(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi,
                                   uint16_t lo);
// 16x16 tiles, depth 2, 4 or 8.
void PpuDrawBackgroundBig(Ppu* ppu, uint16_t* dst, int line, int screen, int layer, uint16_t hi, uint16_t lo,
                          int depth, bool mosaic);
// Mode 1 widescreen layer capture of BG1 or BG2 (main screen, lines 1..224).
void PpuCaptureBackground_4bpp(Ppu* ppu, int line, int screen, int layer);
// Mode 2 offset-per-tile; draws into the screen's own line.
void PpuDrawBackground_4bpp_opt(Ppu* ppu, int line, int screen, int layer, uint16_t hi, uint16_t lo);

// First and last + 1 line-buffer index that a line clears and draws.
void ppu_renderedRange(const Ppu* ppu, int* first, int* end);
