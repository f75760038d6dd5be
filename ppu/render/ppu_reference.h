// Per-pixel reference renderer: draws the lines the span renderer leaves out
// (BG modes 4-6, Mode 7 with EXTBG or direct colour, pseudo hi-res with a
// hi-res surface) by resolving every pixel through the mode's layer order.
#pragma once
#include <cstdint>

struct Ppu;

// Draws visible line `line` (1..240) into row line - 1 of the bound frame:
// screen x from -left side space to 255 + right side space at column
// x + left render extent; the rest of the rendered row and the bound overlay
// rows are cleared.
void ppu_draw_whole_line_legacy(Ppu* ppu, int line);

// Colour (5-bit channels) of screen x on `line` for the main (sub = 0) or sub
// screen, before colour math and brightness. Returns the layer: 0-4, 5 for the
// backdrop, 6 for an object pixel of OBJ palettes 0-3.
int ppu_resolve_pixel(Ppu* ppu, int x, int line, int sub, int* r, int* g, int* b);

// The combined window of window layer 0-5 (BG1-BG4, objects, colour window) at x.
bool ppu_window_contains(const Ppu* ppu, int layer, int x);

// Mode 7 colour indices of screen x in [x_from, x_to) on the line whose row
// bases were last set in the PPU, for BG1 or (bg2) the EXTBG BG2 mosaic.
void ppu_mode7_row(Ppu* ppu, int x_from, int x_to, int bg2, uint8_t* out);
// Sets the Mode 7 row bases of `line` in the PPU.
void ppu_mode7_set_line(Ppu* ppu, int line);
