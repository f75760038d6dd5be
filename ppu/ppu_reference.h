// Per-pixel reference renderer: draws the lines the span renderer leaves out.
#pragma once

struct Ppu;

// Draws visible line `line` (1..240) into row line - 1 of the bound frame.
void ppu_draw_whole_line_legacy(Ppu* ppu, int line);
