// Frame views: a small compositor that scales rectangles of pictures into
// one canvas (nearest neighbour) for a game module to hand back, for example
// as a player view's picture.
#pragma once
#include <cstdint>

struct SnesFrameViewItem {
  const uint32_t* pixels;  // 0x00RRGGBB
  uint64_t pitch;          // bytes
  int32_t source_width, source_height;
  int32_t src_x, src_y, src_w, src_h;
  int32_t dst_x, dst_y, dst_w, dst_h;
};

constexpr int kFrameViewsMaxSide = 16384;

// The canvas of width x height (each 1..16,384), cleared to 0, with the
// items drawn in order (later over earlier), each clipped to the canvas; a
// source sample outside its picture leaves the canvas pixel as it was. Null
// for a bad size, items missing for a non-zero count, an item with a size
// not above 0, no pixels or a pitch below its width x 4, or no memory. The
// canvas is the compositor's own and stays valid until the next call.
const uint32_t* SnesFrameViewsCompose(int width, int height, const SnesFrameViewItem* items, int count);
// Frees the canvas.
void SnesFrameViewsReset();
