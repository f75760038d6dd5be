// Sprite evaluation and the sprite line of one visible line.
#pragma once
#include <cstdint>

struct Ppu;

// Evaluates the sprites on `line` (1..240): sets the range-over and time-over
// flags and the sprites-on-line flag, and, with `pixels`, draws the sprite line
// (already cleared) and the sprite capture line.
void PpuEvaluateSprites(Ppu* ppu, int line, bool pixels);
// Tests: true finds the sprites on each line by scanning OAM every time,
// false (the default) through the table kept until OAM or the sizes change.
void PpuSetLiteralSpriteScan(bool on);
