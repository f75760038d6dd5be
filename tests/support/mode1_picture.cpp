/*
 * Works out which palette entry a Mode 1 screen shows at one pixel, straight from the scene's
 * memories. The entry point asks for a pixel of each of the three layers and for the front sprite;
 * both lookups find a character and gather its bits from the planes. Colour number 0 means
 * transparent throughout, so the first opaque candidate in layer order wins, and index 0 is left
 * when there is none.
 */
#include "support/mode1_picture.h"

namespace {

// Plane pairs lie 8 words apart, the even plane in the low byte: at depth 4, planes 2 and 3 come
// from word + 8.
int plane_colour(const Mode1Scene& s, uint32_t word, int depth, int fx) {
  int c = 0;
  for (int p = 0; p < depth; ++p) {
    const uint16_t v = s.vram[(word + (p / 2) * 8) & 0x7FFF];
    c |= ((v >> ((p & 1 ? 8 : 0) + 7 - fx)) & 1) << p;
  }
  return c;
}

// Colour number of a background pixel; palette and priority through the pointers.
int bg_pixel(const Mode1Scene& s, int layer, int depth, int x, int y, int* palette, bool* priority) {
  x += s.hofs[layer];
  y += s.vofs[layer];
  const int sc = s.bgsc[layer];
  const int tx = (x >> 3) & 63, ty = (y >> 3) & 63;
  uint32_t addr = ((sc & 0xFC) << 8) + (ty & 31) * 32 + (tx & 31);
  if ((tx & 32) && (sc & 1)) addr += 0x400;
  // With both size bits set the lower screens start at 0x800, as 0x400 holds the right-hand one.
  if ((ty & 32) && (sc & 2)) addr += (sc & 1) ? 0x800 : 0x400;
  const uint16_t entry = s.vram[addr & 0x7FFF];
  int fx = x & 7, fy = y & 7;
  if (entry & 0x4000) fx = 7 - fx;
  if (entry & 0x8000) fy = 7 - fy;
  *palette = (entry >> 10) & 7;
  *priority = entry & 0x2000;
  return plane_colour(s, s.chr[layer] + (entry & 0x3FF) * depth * 4 + fy, depth, fx);
}

// The first sprite in OAM order with an opaque pixel at (x, line).
int sprite_pixel(const Mode1Scene& s, int x, int line, int* priority) {
  for (int i = 0; i < 128; ++i) {
    const uint16_t w0 = s.oam[2 * i], w1 = s.oam[2 * i + 1];
    const int hi = s.oam_high[i >> 2] >> ((i & 3) * 2);
    const int size = (hi & 2) ? 16 : 8;
    int sx = (w0 & 0xFF) | ((hi & 1) << 8);
    if (sx >= 256) sx -= 512;
    const int row = (line - 1 - (w0 >> 8)) & 0xFF;
    if (row >= size || x < sx || x >= sx + size) continue;
    int cx = x - sx, cy = row;
    if (w1 & 0x4000) cx = size - 1 - cx;
    if (w1 & 0x8000) cy = size - 1 - cy;
    const int tile = w1 & 0xFF;
    const int chr = ((tile + (cx >> 3)) & 0x0F) | ((tile + 16 * (cy >> 3)) & 0xF0);
    const int c = plane_colour(s, s.obj_chr + chr * 16 + (cy & 7), 4, cx & 7);
    if (!c) continue;
    *priority = (w1 >> 12) & 3;
    return 128 + ((w1 >> 9) & 7) * 16 + c;
  }
  return 0;
}

}  // namespace

// Front to back: the console's Mode 1 order without the BG3 priority bit.
int mode1_colour_index(const Mode1Scene& s, int x, int line) {
  int p1 = 0, p2 = 0, p3 = 0, sp = -1;
  bool h1 = false, h2 = false, h3 = false;
  const int c1 = bg_pixel(s, 0, 4, x, line, &p1, &h1);
  const int c2 = bg_pixel(s, 1, 4, x, line, &p2, &h2);
  const int c3 = bg_pixel(s, 2, 2, x, line, &p3, &h3);
  const int sp_c = sprite_pixel(s, x, line, &sp);
  const int i1 = c1 ? p1 * 16 + c1 : 0, i2 = c2 ? p2 * 16 + c2 : 0, i3 = c3 ? p3 * 4 + c3 : 0;
  if (sp_c && sp == 3) return sp_c;
  if (i1 && h1) return i1;
  if (i2 && h2) return i2;
  if (sp_c && sp == 2) return sp_c;
  if (i1) return i1;
  if (i2) return i2;
  if (sp_c && sp == 1) return sp_c;
  if (i3 && h3) return i3;
  if (sp_c) return sp_c;
  return i3;
}
