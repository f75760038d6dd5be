// Sprite evaluation and the sprite line of one visible line.
#pragma once
#include <cstdint>

struct Ppu;

// Evaluates the sprites on `line` (1..240): sets the range-over and time-over
// flags and the sprites-on-line flag, and, with `pixels`, draws the sprite line
// (already cleared) and the sprite capture line.
void PpuEvaluateSprites(Ppu* ppu, int line, bool pixels);
