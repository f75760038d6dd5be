// Visible-line renderer: turns the PPU state into one line of the bound frame.
#pragma once

struct Ppu;

// Line 1..240. Without draw, or with this thread's pixels off, only the state
// of the line (sprite evaluation and its flags) is produced.
void PpuDrawVisibleLine(Ppu* ppu, int line, bool draw, bool live);
