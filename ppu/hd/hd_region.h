// CPU renderer of sealed HD Mode 7 frames: a rectangle of the frame drawn at
// an integer scale, the Mode 7 layer resampled from the frame's VRAM pictures
// and composed with the captured sprites, windows, colour math, brightness
// and overlay as the PPU composed the line.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ppu/hd/hd_frame.h"

// Composed results of one source line by window bits and colour index, and
// the last texel looked up. Zeroed storage is an empty cache; it empties
// itself whenever the source line (its record) changes. Zero it again before
// using it with another frame.
struct SnesHdSampleCache {
  const SnesHdLine* record;
  uint32_t generation;
  uint32_t texel_generation;
  int64_t texel_x, texel_y;
  uint8_t texel_index;
  uint32_t stamp[32 * 256];
  uint32_t value[32 * 256];
};

// Draws [x0, x0 + width) x [y0, y0 + height) of the frame scaled by `scale`
// (1..64) into `pixels` (0x00RRGGBB, `pitch` bytes per row).
bool SnesHdFrameRenderRegion(const SnesHdFrame* frame, uint32_t scale, uint32_t x0, uint32_t y0, uint32_t width,
                             uint32_t height, uint32_t* pixels, size_t pitch);
// One output sample at (X, Y) of the frame scaled by `scale`; `transform` is
// the frame transform of the sample's row; the cache may be null.
uint32_t SnesHdSample(const SnesHdFrame* frame, uint32_t scale, uint32_t x, uint32_t y,
                      const SnesHdLineTransform& transform, SnesHdSampleCache* cache);
// Texel coordinate from a fixed-point transform (texels x 256) at screen x `t`
// and sub-pixel (sub_x, sub_y) of `scale`; floor division throughout.
int64_t SnesHdCoordinate(int64_t base, int64_t dx, int64_t dy, int64_t t, int64_t sub_x, int64_t sub_y,
                         int64_t scale);
// BGR555 colour of a cell at a column of the record.
uint16_t SnesHdPixelColor(const SnesHdLine& record, uint32_t column, uint16_t cell);
