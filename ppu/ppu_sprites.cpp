/*
 * Finds the sprites that cross one scanline, applies the per-line limits and writes the pixels of
 * the survivors into the PPU's sprite line. A first pass marks sprites by Y, a second lists them
 * from the rotation base with their screen X, and the last walks that list backwards, counting and
 * decoding 8-pixel slivers. Pixels inside a slot 4 capture go to a separate line, as well or
 * instead. The range and time flags are only ever raised here; ppu_lineZeroWork clears them.
 */
#include "ppu/ppu_sprites.h"

#include <bit>

#include "ppu/ppu.h"
#include "ppu/ppu_tiles.h"

namespace {

// (width, height) small then large, by OBSEL bits 5-7.
constexpr uint8_t kSizes[8][4] = {
    {8, 8, 16, 16},   {8, 8, 32, 32},   {8, 8, 64, 64},   {16, 16, 32, 32},
    {16, 16, 64, 64}, {32, 32, 64, 64}, {16, 32, 32, 64}, {16, 32, 32, 32},
};

constexpr int kRangeLimit = 32;
constexpr int kSliverLimit = 34;

}  // namespace

// Nine bits cannot tell the right margin from the far left, so a stored full X wins when its low
// nine bits agree. Otherwise, with 48 columns on the right, x9 = 300 stays 300 unless hints are on
// and this sprite's bit is clear, which gives -212; x9 = 504 is past 304 and becomes -8.
int PpuSpriteScreenX(const Ppu* ppu, int index, int x9) {
  const PpuWidescreenConfig& ws = ppu->ws;
  if (ws.full_x_on && ((ws.full_x_valid[index >> 3] >> (index & 7)) & 1) && (ws.full_x[index] & 0x1FF) == x9)
    return ws.full_x[index];
  if (x9 >= 256 + ws.right_space) return x9 - 512;
  if (x9 < 256) return x9;
  if (!ws.right_hints_on || ((ws.right_hints[index >> 3] >> (index & 7)) & 1)) return x9;
  return x9 - 512;
}

void PpuEvaluateSprites(Ppu* ppu, int line, bool pixels) {
  const PpuRegisters& r = ppu->regs;
  const PpuWidescreenConfig& ws = ppu->ws;
  const uint8_t* size = kSizes[r.obsel >> 5];
  const bool obj_interlace = r.setini & 2;
  const bool unlimited = ppu->drawing_flags & 8;
  const bool wide = ws.extra != 0;
  const int left_limit = ws.left_space, right_limit = ws.right_space;
  const int s0 = (r.oamaddh & 0x80) ? (r.oamaddl & 0xFE) / 2 : 0;

  // Sprites on the line, as bits counted from the rotation base.
  const int row_heights[2] = {size[1] >> (obj_interlace ? 1 : 0), size[3] >> (obj_interlace ? 1 : 0)};
  uint64_t on_line[2] = {0, 0};
  for (int i = 0; i < 128; i += 4) {
    const unsigned high = ppu->oam_high[i >> 2];
    for (int j = 0; j < 4; ++j) {
      const unsigned y = ppu->oam[(i + j) * 2] >> 8;
      if (((line - 1 - y) & 0xFF) < static_cast<unsigned>(row_heights[(high >> (2 * j + 1)) & 1])) {
        const int pos = (i + j - s0) & 0x7F;
        on_line[pos >> 6] |= uint64_t{1} << (pos & 63);
      }
    }
  }

  // Listed sprites in OAM order from the rotation base, with their screen X.
  uint8_t list[128];
  int16_t list_x[128];
  int listed = 0, in_range = 0;
  bool full = false;
  for (int word = 0; word < 2 && !full; ++word) {
    for (uint64_t bits = on_line[word]; bits; bits &= bits - 1) {
      const int i = (word * 64 + std::countr_zero(bits) + s0) & 0x7F;
      const uint16_t w0 = ppu->oam[i * 2];
      const int hi = (ppu->oam_high[i >> 2] >> ((i & 3) * 2)) & 3;
      const int width = size[(hi & 2) ? 2 : 0];
      const int x9 = (w0 & 0xFF) | ((hi & 1) << 8);
      const int x = PpuSpriteScreenX(ppu, i, x9);
      const bool at256 = x9 == 0x100;
      if (x + width <= -left_limit && !at256) continue;
      // Only sprites touching the 256-column picture use up the limit of 32; margin sprites are
      // listed free of it. X = 256 counts as well, although it lies off the picture.
      if (at256 || (x < 256 && x + width > 0)) {
        if (!unlimited && in_range == kRangeLimit) {
          ppu->ports.range_over = 1;
          if (!wide) {
            full = true;
            break;
          }
          continue;
        }
        ++in_range;
      }
      list[listed] = static_cast<uint8_t>(i);
      list_x[listed] = static_cast<int16_t>(x);
      ++listed;
    }
  }
  if (!listed) return;

  const PpuOverlayCapture& cap = ppu->captures[4];
  const bool cap_line = ppu->overlay_pixels[4] && ppu->overlay_pitch[4] && cap.x0 < cap.x1 && cap.y0 < cap.y1 &&
                        cap.y0 < line && line <= cap.y1 && cap.oam_count;
  uint16_t* const obj = ppu->obj_line + kPpuLineOrigin;
  uint16_t* const cap_cells = ppu->capture_line[4] + kPpuLineOrigin;
  const uint32_t name_base = ((r.obsel & 7) << 13);
  const uint32_t name_second = static_cast<uint32_t>(((r.obsel >> 3) & 3) + 1) << 12;

  // From the last listed to the first, so that earlier sprites end in front.
  int counted = 0;
  bool stop = false;
  for (int j = listed - 1; j >= 0 && !stop; --j) {
    const int i = list[j];
    const int x = list_x[j];
    const uint16_t w0 = ppu->oam[i * 2], w1 = ppu->oam[i * 2 + 1];
    const int hi = (ppu->oam_high[i >> 2] >> ((i & 3) * 2)) & 3;
    const bool large = hi & 2;
    const int width = size[large ? 2 : 0], height = size[large ? 3 : 1];
    const bool at256 = ((w0 & 0xFF) | ((hi & 1) << 8)) == 0x100;
    int row = (line - 1 - (w0 >> 8)) & 0xFF;
    if (obj_interlace) row = ((row << 1) | ppu->ports.interlace_field) ^ 1;
    if (w1 & 0x8000) {
      // A tall sprite flips each square half on its own.
      if (height == width) row = height - 1 - row;
      else if (row < width) row = width - 1 - row;
      else row = 3 * width - 1 - row;
    }
    const uint32_t word_base = ((name_base + ((w1 & 0x100) ? name_second : 0)) & 0x7000) | (row & 7);
    // The low byte becomes the CGRAM index, 128 + 16 * palette + colour, and the top nibble 4 *
    // priority + 2, which the compositor compares. Priority 2 with palette 5 gives 0xA4D0; bits
    // 8-11 are 4 there and 6 for palettes 0-3.
    const uint16_t tag = static_cast<uint16_t>(
        ((((w1 >> 10) & 2) | ((w1 >> 6) & 0xC0)) << 8 | ((w1 >> 5) & 0x70)) ^ 0x2680);
    const bool hflip = w1 & 0x4000;
    const int tile = w1 & 0xFF;
    const int slivers = width / 8;
    const bool captured = cap_line && i >= cap.oam_first && i < cap.oam_first + cap.oam_count;
    for (int k = 0; k < slivers; ++k) {
      const int sx = x + 8 * k;
      const bool outside = sx <= -8 - left_limit || sx >= 256 + right_limit;
      if (!unlimited && (at256 || (sx >= -7 && sx <= 255))) {
        // Counting starts at the last listed sprite, so when the slivers run out it is the front
        // sprites that lose theirs.
        if (counted == kSliverLimit) {
          ppu->ports.time_over = 1;
          if (!wide) {
            stop = true;
            break;
          }
          continue;
        }
        ++counted;
      }
      if (outside) continue;
      ppu->sprites_on_line = 1;
      if (!pixels) continue;
      const int kk = hflip ? slivers - 1 - k : k;
      // Column and row wrap separately within the 16 by 16 tile table: tile 0x1F plus one column
      // is 0x10, not 0x20.
      const uint32_t index = ((tile + kk) & 0x0F) | ((tile + 16 * (row >> 3)) & 0xF0);
      uint64_t px = ppu_tileRowPixels<4>(ppu->vram, index * 16 + word_base, hflip);
      if (!px) continue;
      if (!captured && sx >= -kPpuLineOrigin && sx + 8 <= kPpuLineCells - kPpuLineOrigin) {
        ppu_setRow8(obj + sx, px, tag);
        continue;
      }
      for (int c = 0; c < 8; ++c, px >>= 8) {
        const unsigned color = static_cast<unsigned>(px & 0xFF);
        const int xx = sx + c;
        if (!color || xx < -kPpuLineOrigin || xx >= kPpuLineCells - kPpuLineOrigin) continue;
        const uint16_t cell = static_cast<uint16_t>(tag + color);
        if (captured && xx >= cap.x0 && xx < cap.x1) {
          cap_cells[xx] = cell;
          // An exclusive capture leaves the sprite line as it was, so the pixel shows only in the
          // overlay.
          if (cap.exclusive) continue;
        }
        obj[xx] = cell;
      }
    }
  }
}
