/*
 * Paints shapes and text straight into the caller's 32-bit pixel buffers and scales finished
 * pictures onto a destination. Outlines and font dots end in snes_ovl_fill_rect, which does their
 * clipping, while discs and badges test each pixel themselves. Shapes overwrite what lies under
 * them whatever alpha their colour has; blending happens in snes_ovl_blit_panel_rect.
 * snes_ovl_blit_panel only works out a centred rectangle and hands it to that function. Nothing is
 * kept between calls, so the order of drawing alone decides what ends up on top.
 */
#include "overlays/overlay_draw.h"

#include <cstddef>

// clang-format off
const uint8_t FONT8[59 * 8] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // space
    0x0C, 0x1E, 0x1E, 0x0C, 0x0C, 0x00, 0x0C, 0x00,  // !
    0x1B, 0x1B, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00,  // "
    0x36, 0x36, 0x7F, 0x36, 0x7F, 0x36, 0x36, 0x00,  // #
    0x0C, 0x3E, 0x03, 0x1E, 0x60, 0x1F, 0x0C, 0x00,  // $
    0x63, 0x33, 0x18, 0x0C, 0x06, 0x33, 0x31, 0x00,  // %
    0x1C, 0x36, 0x1C, 0x6E, 0x3B, 0x33, 0x6E, 0x00,  // &
    0x06, 0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00,  // '
    0x18, 0x0C, 0x06, 0x06, 0x06, 0x0C, 0x18, 0x00,  // (
    0x06, 0x0C, 0x18, 0x18, 0x18, 0x0C, 0x06, 0x00,  // )
    0x00, 0x66, 0x3C, 0xFF, 0x3C, 0x66, 0x00, 0x00,  // *
    0x00, 0x0C, 0x0C, 0x3F, 0x0C, 0x0C, 0x00, 0x00,  // +
    0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x06,  // ,
    0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x00,  // -
    0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C, 0x00,  // .
    0x60, 0x30, 0x18, 0x0C, 0x06, 0x03, 0x01, 0x00,  // /
    0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00,  // 0
    0x0C, 0x0E, 0x0C, 0x0C, 0x0C, 0x0C, 0x3F, 0x00,  // 1
    0x1E, 0x33, 0x30, 0x1C, 0x06, 0x33, 0x3F, 0x00,  // 2
    0x1E, 0x33, 0x30, 0x1C, 0x30, 0x33, 0x1E, 0x00,  // 3
    0x38, 0x3C, 0x36, 0x33, 0x7F, 0x30, 0x78, 0x00,  // 4
    0x3F, 0x03, 0x1F, 0x30, 0x30, 0x33, 0x1E, 0x00,  // 5
    0x1C, 0x06, 0x03, 0x1F, 0x33, 0x33, 0x1E, 0x00,  // 6
    0x3F, 0x33, 0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x00,  // 7
    0x1E, 0x33, 0x33, 0x1E, 0x33, 0x33, 0x1E, 0x00,  // 8
    0x1E, 0x33, 0x33, 0x3E, 0x30, 0x18, 0x0E, 0x00,  // 9
    0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00, 0x00,  // :
    0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x06, 0x00,  // ;
    0x18, 0x0C, 0x06, 0x03, 0x06, 0x0C, 0x18, 0x00,  // <
    0x00, 0x00, 0x3F, 0x00, 0x3F, 0x00, 0x00, 0x00,  // =
    0x06, 0x0C, 0x18, 0x30, 0x18, 0x0C, 0x06, 0x00,  // >
    0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00,  // ?
    0x3E, 0x63, 0x7B, 0x7B, 0x3B, 0x03, 0x1E, 0x00,  // @
    0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00,  // A
    0x3F, 0x66, 0x66, 0x3E, 0x66, 0x66, 0x3F, 0x00,  // B
    0x3C, 0x66, 0x03, 0x03, 0x03, 0x66, 0x3C, 0x00,  // C
    0x1F, 0x36, 0x66, 0x66, 0x66, 0x36, 0x1F, 0x00,  // D
    0x7F, 0x46, 0x16, 0x1E, 0x16, 0x46, 0x7F, 0x00,  // E
    0x7F, 0x46, 0x16, 0x1E, 0x16, 0x06, 0x0F, 0x00,  // F
    0x3C, 0x66, 0x03, 0x03, 0x73, 0x66, 0x7C, 0x00,  // G
    0x33, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x33, 0x00,  // H
    0x1E, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00,  // I
    0x78, 0x30, 0x30, 0x30, 0x33, 0x33, 0x1E, 0x00,  // J
    0x67, 0x66, 0x36, 0x1E, 0x36, 0x66, 0x67, 0x00,  // K
    0x0F, 0x06, 0x06, 0x06, 0x46, 0x66, 0x7F, 0x00,  // L
    0x63, 0x77, 0x7F, 0x7F, 0x6B, 0x63, 0x63, 0x00,  // M
    0x63, 0x67, 0x6F, 0x7B, 0x73, 0x63, 0x63, 0x00,  // N
    0x1C, 0x36, 0x63, 0x63, 0x63, 0x36, 0x1C, 0x00,  // O
    0x3F, 0x66, 0x66, 0x3E, 0x06, 0x06, 0x0F, 0x00,  // P
    0x1E, 0x33, 0x33, 0x33, 0x3B, 0x1E, 0x38, 0x00,  // Q
    0x3F, 0x66, 0x66, 0x3E, 0x36, 0x66, 0x67, 0x00,  // R
    0x1E, 0x33, 0x07, 0x0E, 0x38, 0x33, 0x1E, 0x00,  // S
    0x3F, 0x2D, 0x0C, 0x0C, 0x0C, 0x0C, 0x1E, 0x00,  // T
    0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x3F, 0x00,  // U
    0x33, 0x33, 0x33, 0x33, 0x33, 0x1E, 0x0C, 0x00,  // V
    0x63, 0x63, 0x63, 0x6B, 0x7F, 0x77, 0x63, 0x00,  // W
    0x63, 0x63, 0x36, 0x1C, 0x1C, 0x36, 0x63, 0x00,  // X
    0x33, 0x33, 0x33, 0x1E, 0x0C, 0x0C, 0x1E, 0x00,  // Y
    0x7F, 0x63, 0x31, 0x18, 0x4C, 0x66, 0x7F, 0x00,  // Z
};
// clang-format on

namespace {

// The unsigned casts fold two tests into one: -1 becomes 4294967295, which is not below the width,
// so negative coordinates fail the same comparison as large ones.
inline bool inside(int x, int y, int width, int height) { return unsigned(x) < unsigned(width) && unsigned(y) < unsigned(height); }

inline void put(uint32_t* pixels, int width, int height, int x, int y, uint32_t colour) {
  if (inside(x, y, width, height)) pixels[size_t(y) * width + x] = colour;
}

// Folds lower case first, then replaces what the table lacks, so the index stays within 0..58. 'a'
// (97) becomes 65, glyph 33, which starts at byte 264.
const uint8_t* glyph(int ch) {
  if (ch >= 'a' && ch <= 'z') ch -= 'a' - 'A';
  if (ch < 32 || ch > 90) ch = '?';
  return FONT8 + (ch - 32) * 8;
}

}  // namespace

void snes_ovl_fill_rect(uint32_t* pixels, int width, int height, int x, int y, int w, int h, uint32_t colour) {
  if (!pixels || w <= 0 || h <= 0) return;
  // Clipped in 64 bits so that huge rectangles cannot wrap.
  const int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  // The far edges are exclusive. With x = -3, w = 10 and width = 100 the columns run from 0 to 6;
  // a rectangle wholly outside gives x1 <= x0 and the loops do nothing.
  const int64_t x1 = int64_t(x) + w < width ? int64_t(x) + w : width;
  const int64_t y1 = int64_t(y) + h < height ? int64_t(y) + h : height;
  for (int64_t row = y0; row < y1; ++row)
    for (int64_t col = x0; col < x1; ++col) pixels[size_t(row) * width + size_t(col)] = colour;
}

// Four one-pixel rectangles drawn inside w x h. The corners are painted twice, which does not show
// because a fill replaces pixels instead of blending.
void snes_ovl_stroke_rect(uint32_t* pixels, int width, int height, int x, int y, int w, int h, uint32_t colour) {
  if (!pixels) return;
  if (w > 0) {
    snes_ovl_fill_rect(pixels, width, height, x, y, w, 1, colour);
    snes_ovl_fill_rect(pixels, width, height, x, int(int64_t(y) + h - 1), w, 1, colour);
  }
  if (h > 0) {
    snes_ovl_fill_rect(pixels, width, height, x, y, 1, h, colour);
    snes_ovl_fill_rect(pixels, width, height, int(int64_t(x) + w - 1), y, 1, h, colour);
  }
}

void snes_ovl_fill_disc(uint32_t* pixels, int width, int height, int cx, int cy, int r, uint32_t colour) {
  if (!pixels || r < 0) return;
  // Squared distances avoid a root. With r = 2 the offset (2, 0) gives 4 and is painted, (2, 1)
  // gives 5 and is not; r = 0 paints the centre alone.
  const int64_t rr = int64_t(r) * r;
  for (int64_t dy = -r; dy <= r; ++dy) {
    const int64_t py = cy + dy;
    if (py < 0 || py >= height) continue;
    for (int64_t dx = -r; dx <= r; ++dx) {
      const int64_t px = cx + dx;
      if (px >= 0 && px < width && dx * dx + dy * dy <= rr) pixels[size_t(py) * width + size_t(px)] = colour;
    }
  }
}

void snes_ovl_draw_char(uint32_t* pixels, int width, int height, int x, int y, int ch, uint32_t colour, int scale) {
  if (!pixels || scale <= 0) return;
  // Only set bits are painted, so the background shows through the rest of the cell. The lowest
  // bit is the leftmost column: 0x0C, the top row of '!', sets columns 2 and 3.
  const uint8_t* rows = glyph(ch);
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 8; ++col)
      if (rows[row] >> col & 1)
        snes_ovl_fill_rect(pixels, width, height, int(x + int64_t(col) * scale), int(y + int64_t(row) * scale), scale,
                           scale, colour);
}

void snes_ovl_draw_text(uint32_t* pixels, int width, int height, int x, int y, const char* text, uint32_t colour,
                        int scale) {
  if (!pixels || !text || scale <= 0) return;
  // The pen is 64-bit so that a long string cannot overflow it. There is no line breaking: a line
  // feed is drawn as '?' like other codes outside the font.
  int64_t pen = x;
  for (const char* p = text; *p; ++p, pen += int64_t(8) * scale) {
    if (pen >= width) break;  // nothing further can land inside
    // Skips characters that end left of the picture. At scale 2 a cell is 16 wide: pen -16 is
    // skipped, pen -15 still shows its last column. The byte cast below keeps codes above 127
    // positive.
    if (pen + int64_t(8) * scale > 0)
      snes_ovl_draw_char(pixels, width, height, int(pen), y, uint8_t(*p), colour, scale);
  }
}

void snes_ovl_draw_button(uint32_t* pixels, int width, int height, int x, int y, int glyph_code, uint32_t colour) {
  if (!pixels) return;
  // 82 is 9 * 9 + 1, so this disc has radius 9 around (x + 9, y + 9) and spans the 19 pixels from
  // x to x + 18. The second disc, of radius 8, covers all but the rim, so it has to come after
  // this one and before the letter.
  for (int dy = -9; dy <= 9; ++dy)
    for (int dx = -9; dx <= 9; ++dx)
      if (dx * dx + dy * dy < 82) put(pixels, width, height, x + 9 + dx, y + 9 + dy, colour);
  for (int dy = -8; dy <= 8; ++dy)
    for (int dx = -8; dx <= 8; ++dx)
      if (dx * dx + dy * dy < 65) put(pixels, width, height, x + 9 + dx, y + 9 + dy, 0xFF171B25u);
  snes_ovl_draw_char(pixels, width, height, x + 5, y + 5, glyph_code, colour, 1);
}

void snes_ovl_blit_panel(uint32_t* dst, int dst_pitch, int dst_width, int dst_height, const uint32_t* src,
                         int src_width, int src_height) {
  if (dst_width <= 0 || dst_height <= 0 || src_width <= 0 || src_height <= 0) return;
  // Compares the aspect ratios by cross-multiplying, without fractions. A 400 x 300 source in 1920
  // x 1080 gives e = 432000, less than 1920 * 300 = 576000, so the height limits: f = 1440, g =
  // 1080, placed at (240, 0). A side that rounds down to 0 draws nothing.
  const int64_t e = int64_t(dst_height) * src_width;
  int64_t f = int64_t(dst_width) * src_height < e ? dst_width : e / src_height;
  int64_t g = int64_t(src_height) * f / src_width;
  if (g > dst_height) {
    g = dst_height;
    f = e / src_height;
  }
  snes_ovl_blit_panel_rect(dst, dst_pitch, dst_width, dst_height, src, src_width, src_height,
                           int((dst_width - f) / 2), int((dst_height - g) / 2), int(f), int(g));
}

void snes_ovl_blit_panel_rect(uint32_t* dst, int dst_pitch, int dst_width, int dst_height, const uint32_t* src,
                              int src_width, int src_height, int x, int y, int w, int h) {
  if (h <= 0 || w <= 0 || src_height <= 0 || src_width <= 0 || dst_height <= 0 || dst_width <= 0 || dst_pitch <= 0 ||
      !dst || !src)
    return;
  for (int i = 0; i < h; ++i) {
    const int64_t dy = int64_t(y) + i;
    if (dy < 0 || dy >= dst_height) continue;
    // Source rows are chosen from i, before clipping, so a rectangle partly outside shows the
    // matching part of the picture, not a squeezed one. Two rows stretched to four are read as 0,
    // 0, 1, 1.
    const uint32_t* src_row = src + size_t(int64_t(src_height) * i / h) * src_width;
    // The destination pitch is in bytes, hence the step through a byte pointer; the source has
    // packed rows and is stepped in pixels.
    auto* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(dy) * dst_pitch);
    for (int j = 0; j < w; ++j) {
      const int64_t dx = int64_t(x) + j;
      if (dx < 0 || dx >= dst_width) continue;
      const uint32_t s = src_row[int64_t(src_width) * j / w];
      const uint32_t a = s >> 24;
      if (a == 0) continue;
      if (a == 255) {
        out[dx] = s;
        continue;
      }
      const uint32_t d = out[dx];
      uint32_t result = 0xFF000000u;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t sc = s >> shift & 0xFF, dc = d >> shift & 0xFF;
        // Blends one channel and rounds down: source 200 at alpha 128 over 100 gives (25600 +
        // 12700) / 255 = 150. The destination's own alpha is ignored and the result is opaque.
        result |= ((sc * a + dc * (255 - a)) / 255) << shift;
      }
      out[dx] = result;
    }
  }
}

// The destination's size is not passed, so nothing is clipped here: the caller must make sure that
// h rows exist and that w * 4 bytes fit in dst_pitch. Alpha is copied with the pixel, not blended.
void snes_ovl_upscale_frame(uint32_t* dst, int dst_pitch, int w, int h, const uint32_t* src, int src_pitch,
                            int src_width, int src_height) {
  if (src_height <= 0 || src_width <= 0 || h <= 0 || w <= 0 || dst_pitch <= 0 || src_pitch <= 0 || !dst || !src)
    return;
  for (int i = 0; i < h; ++i) {
    const auto* in = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(src) +
                                                       size_t(int64_t(src_height) * i / h) * src_pitch);
    auto* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + size_t(i) * dst_pitch);
    for (int j = 0; j < w; ++j) out[j] = in[int64_t(src_width) * j / w];
  }
}
