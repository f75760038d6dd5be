// Sprites in the widescreen margins: where each sprite stands in the widened
// line, HUD placement, left hints with the per-frame motion history, and the
// caller-supplied extra objects composed into the sprite line.
#pragma once
#include <cstdint>

struct Ppu;
struct PpuExtraObject;

// 9-bit OAM X of sprite `index` (low table byte and the high-table bit).
int PpuWsSpriteX9(const Ppu* ppu, int index);
// Widescreen X of a sprite whose 9-bit OAM X is `x9`.
int PpuWsSpriteScreenX(const Ppu* ppu, int index, int x9);
// HUD sprites (by Y and OAM range) and the X they are moved to.
bool PpuWsIsHudSprite(const Ppu* ppu, int index, int y);
int PpuWsHudSpriteX(const Ppu* ppu, int x);
// For a sprite wholly left of the screen that reaches into the shown margin:
// whether the left hints keep it on the line.
bool PpuWsLeftHintKeeps(const Ppu* ppu, int index);

// Composes the objects' row `row` into the sprite cell, pixel and key lines
// (index 0 = screen x `first_x`, `span` columns); lower keys are in front.
bool PpuComposeExtraObjects(const PpuExtraObject* objects, uint32_t count, int row, int first_x, int span,
                            int first_sprite, uint16_t* sprite_cells, int16_t* sprite_pixels, uint64_t* sprite_keys);
