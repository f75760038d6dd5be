/*
 * Scales rectangles of several pictures into one canvas on the CPU. A compose call checks the
 * whole item list first, then grows two buffers that live on between calls, clears the canvas and
 * draws the items one by one through a per-column lookup. The buffers are plain statics with no
 * lock, so calls must not overlap, and a returned pointer dies with the next compose or reset.
 */
#include "host/render/frame_views.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t* s_canvas = nullptr;
size_t s_canvas_pixels = 0;
// Per canvas column: the source column of the item being drawn, -1 outside it.
int32_t* s_columns = nullptr;
size_t s_columns_size = 0;

// Buffers never shrink here, so a smaller canvas reuses the larger block. When realloc fails, the
// old block and its recorded size both stay valid.
template <typename T>
bool grow(T** buffer, size_t* have, size_t need) {
  if (need <= *have) return true;
  void* p = realloc(*buffer, need * sizeof(T));
  if (!p) return false;
  *buffer = static_cast<T*>(p);
  *have = need;
  return true;
}

bool item_valid(const SnesFrameViewItem& it) {
  return it.pixels && it.source_width > 0 && it.source_height > 0 && it.src_w > 0 && it.src_h > 0 &&
         it.dst_w > 0 && it.dst_h > 0 && it.pitch >= uint64_t(it.source_width) * 4;
}

void draw_item(const SnesFrameViewItem& it, int width, int height) {
  // The destination clipped to the canvas, in 64 bits: rectangles may be huge.
  const int64_t x0 = it.dst_x < 0 ? 0 : it.dst_x;
  const int64_t y0 = it.dst_y < 0 ? 0 : it.dst_y;
  const int64_t x1 = int64_t(it.dst_x) + it.dst_w < width ? int64_t(it.dst_x) + it.dst_w : width;
  const int64_t y1 = int64_t(it.dst_y) + it.dst_h < height ? int64_t(it.dst_y) + it.dst_h : height;
  if (x0 >= x1 || y0 >= y1) return;
  for (int64_t k = x0; k < x1; ++k) {
    // Truncating division picks the column: with src_w 2, dst_w 4 and src_x 0, offsets 0 to 3 give
    // columns 0, 0, 1, 1.
    const int64_t col = (k - it.dst_x) * it.src_w / it.dst_w + it.src_x;
    s_columns[k] = col >= 0 && col < it.source_width ? int32_t(col) : -1;
  }
  const uint8_t* base = reinterpret_cast<const uint8_t*>(it.pixels);
  for (int64_t j = y0; j < y1; ++j) {
    const int64_t row = (j - it.dst_y) * it.src_h / it.dst_h + it.src_y;
    if (row < 0 || row >= it.source_height) continue;
    const uint32_t* src = reinterpret_cast<const uint32_t*>(base + uint64_t(row) * it.pitch);
    uint32_t* dst = s_canvas + size_t(j) * size_t(width);
    for (int64_t k = x0; k < x1; ++k) {
      const int32_t col = s_columns[k];
      if (col >= 0) dst[k] = src[col];
    }
  }
}

}  // namespace

const uint32_t* SnesFrameViewsCompose(int width, int height, const SnesFrameViewItem* items, int count) {
  if (width < 1 || width > kFrameViewsMaxSide || height < 1 || height > kFrameViewsMaxSide) return nullptr;
  if (count < 0 || (count > 0 && !items)) return nullptr;
  // Checking the list before touching the canvas means a bad item leaves the previous picture
  // intact.
  for (int i = 0; i < count; ++i)
    if (!item_valid(items[i])) return nullptr;
  const size_t pixels = size_t(width) * size_t(height);
  if (!grow(&s_canvas, &s_canvas_pixels, pixels) || !grow(&s_columns, &s_columns_size, size_t(width))) return nullptr;
  memset(s_canvas, 0, pixels * sizeof(uint32_t));
  for (int i = 0; i < count; ++i) draw_item(items[i], width, height);
  return s_canvas;
}

void SnesFrameViewsReset() {
  free(s_canvas);
  s_canvas = nullptr;
  s_canvas_pixels = 0;
  free(s_columns);
  s_columns = nullptr;
  s_columns_size = 0;
}
