/*
 * Finds the sprites on one line and turns them into cells of the object line. A 128-bit set of
 * sprites comes from a per-thread table or a direct OAM scan and is rotated so that bit 0 is the
 * first sprite in priority. A forward walk culls by position, applies the sprite limit and builds
 * a list. A backward walk over that list fetches 8-pixel slivers, applies the sliver limit and
 * overwrites cells, so walk order decides what is dropped and what ends in front. Extra objects
 * are composed last, with the keys stored beside the pixels.
 */
#include "ppu/render/ppu_sprites.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/render/ppu_tiles.h"
#include "ppu/widescreen/ppu_ws_bands.h"
#include "ppu/widescreen/ppu_ws_sprites.h"

namespace {

// (width, height) small then large, by OBSEL bits 5-7.
constexpr uint8_t kSizes[8][4] = {
    {8, 8, 16, 16},   {8, 8, 32, 32},   {8, 8, 64, 64},   {16, 16, 32, 32},
    {16, 16, 64, 64}, {32, 32, 64, 64}, {16, 32, 32, 64}, {16, 32, 32, 32},
};

constexpr int kRangeLimit = 32;
constexpr int kSliverLimit = 34;

// "VARLUNE_WS_OBJ_EDGE_CLIP", read at the first sliver that needs it.
bool edge_clip_on() {
  static const bool on = [] {
    const char* v = getenv("VARLUNE_WS_OBJ_EDGE_CLIP");
    return !(v && v[0] == '0');
  }();
  return on;
}

// Which sprites touch each line (bit i: sprite i, before the rotation base),
// for the OAM and size settings they were found from. Lines of a frame mostly
// see the same OAM, so the table is rebuilt only when one of them differs;
// the table belongs to the thread and fits any PPU with the same contents.
struct SpriteLines {
  bool valid = false;
  uint8_t size_select = 0;  // OBSEL bits 5-7 and the object interlace bit
  uint16_t oam[256];
  uint8_t oam_high[32];
  uint64_t mask[256][2];
};

thread_local SpriteLines t_sprite_lines;
bool s_literal_scan = false;

void scan_sprites_on_line(const Ppu* ppu, int line, uint64_t out[2]) {
  const uint8_t* size = kSizes[ppu->regs.obsel >> 5];
  const int shift = (ppu->regs.setini & 2) ? 1 : 0;
  const int heights[2] = {size[1] >> shift, size[3] >> shift};
  out[0] = out[1] = 0;
  for (int i = 0; i < 128; ++i) {
    const unsigned y = ppu->oam[i * 2] >> 8;
    const int height = heights[(ppu->oam_high[i >> 2] >> (2 * (i & 3) + 1)) & 1];
    if (((line - 1 - y) & 0xFF) < static_cast<unsigned>(height)) out[i >> 6] |= uint64_t{1} << (i & 63);
  }
}

const uint64_t* sprites_on_line(const Ppu* ppu, int line) {
  SpriteLines& t = t_sprite_lines;
  const uint8_t size_select = static_cast<uint8_t>((ppu->regs.obsel & 0xE0) | (ppu->regs.setini & 2));
  // The whole OAM is compared, so a change of X or tile alone also rebuilds the masks.
  if (!t.valid || t.size_select != size_select || memcmp(t.oam, ppu->oam, sizeof t.oam) != 0 ||
      memcmp(t.oam_high, ppu->oam_high, sizeof t.oam_high) != 0) {
    t.valid = true;
    t.size_select = size_select;
    memcpy(t.oam, ppu->oam, sizeof t.oam);
    memcpy(t.oam_high, ppu->oam_high, sizeof t.oam_high);
    memset(t.mask, 0, sizeof t.mask);
    const uint8_t* size = kSizes[size_select >> 5];
    const int shift = (size_select & 2) ? 1 : 0;
    const int heights[2] = {size[1] >> shift, size[3] >> shift};
    for (int i = 0; i < 128; ++i) {
      const unsigned y = t.oam[i * 2] >> 8;
      const int height = heights[(t.oam_high[i >> 2] >> (2 * (i & 3) + 1)) & 1];
      for (int row = 0; row < height; ++row) t.mask[(y + 1 + row) & 0xFF][i >> 6] |= uint64_t{1} << (i & 63);
    }
  }
  return t.mask[line & 0xFF];
}

}  // namespace

void PpuSetLiteralSpriteScan(bool on) { s_literal_scan = on; }

void PpuEvaluateSprites(Ppu* ppu, int line, bool pixels) {
  const PpuRegisters& r = ppu->regs;
  const PpuWidescreenConfig& ws = ppu->ws;
  const uint8_t* size = kSizes[r.obsel >> 5];
  const bool obj_interlace = r.setini & 2;
  const bool unlimited = ppu->drawing_flags & 8;
  const bool wide = ws.extra != 0;
  const bool hud_always = ws.hud_flags & 0x80;
  const int s0 = (r.oamaddh & 0x80) ? (r.oamaddl & 0xFE) / 2 : 0;

  // Sprites on the line, as bits counted from the rotation base.
  uint64_t on_line[2];
  {
    uint64_t scanned[2];
    const uint64_t* by_index = scanned;
    if (s_literal_scan) scan_sprites_on_line(ppu, line, scanned);
    else by_index = sprites_on_line(ppu, line);
    // Rotates right by s0. For s0 = 70, half is 1 and rest is 6, so bit 0 is sprite 70 and bit 58
    // is sprite 0. A rest of 0 is handled apart because shifting 64 bits by 64 is undefined.
    const int half = s0 >> 6, rest = s0 & 63;
    const uint64_t lo = by_index[half], hi = by_index[half ^ 1];
    on_line[0] = rest ? (lo >> rest) | (hi << (64 - rest)) : lo;
    on_line[1] = rest ? (hi >> rest) | (lo << (64 - rest)) : hi;
  }

  // Listed sprites in OAM order from the rotation base, with their screen X;
  // HUD sprites stand against the edges and are judged by the render extents.
  uint8_t list[128];
  int16_t list_x[128];
  uint8_t list_hud[128];
  int listed = 0, in_range = 0;
  bool full = false;
  for (int word = 0; word < 2 && !full; ++word) {
    for (uint64_t bits = on_line[word]; bits; bits &= bits - 1) {
      const int i = (word * 64 + std::countr_zero(bits) + s0) & 0x7F;
      const uint16_t w0 = ppu->oam[i * 2];
      const int hi = (ppu->oam_high[i >> 2] >> ((i & 3) * 2)) & 3;
      const int width = size[(hi & 2) ? 2 : 0];
      const int x9 = (w0 & 0xFF) | ((hi & 1) << 8);
      const int wx = (x9 < 256 && !ws.full_x_on) ? x9 : PpuWsSpriteScreenX(ppu, i, x9);
      const bool hud = ws.hud_oam_line_limit && PpuWsIsHudSprite(ppu, i, w0 >> 8);
      const int x = hud ? PpuWsHudSpriteX(ppu, wx) : wx;
      const int left_limit = (hud && hud_always) ? ws.left_extent : ws.left_space;
      // X of exactly 256 lies off screen but still takes part in both limits, so it passes the two
      // culls below.
      const bool at256 = x9 == 0x100;
      if (x + width <= -left_limit && !at256) continue;
      if (x + width <= 0 && !at256 && !PpuWsLeftHintKeeps(ppu, i)) continue;
      // Counts by wx, not by the shifted HUD position, so moving a HUD sprite to an edge leaves
      // the limit as it was. Sprites wholly in the margins are not counted.
      if (at256 || (wx < 256 && wx + width > 0)) {
        if (!unlimited && in_range == kRangeLimit) {
          ppu->ports.range_over = 1;
          // In a wide line the walk goes on, because later sprites that lie only in a margin are
          // uncounted and may still be listed.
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
      list_hud[listed] = hud;
      ++listed;
    }
  }

  const bool extra = ppu->extra_objects != nullptr;
  if (listed) {
    const PpuOverlayCapture& cap = ppu->captures[4];
    // Capture rows count from 0 and lines from 1, hence y0 < line <= y1.
    const bool cap_line = ppu->overlay_pixels[4] && ppu->overlay_pitch[4] && cap.x0 < cap.x1 && cap.y0 < cap.y1 &&
                          cap.y0 < line && line <= cap.y1 && cap.oam_count;
    uint16_t* const obj = ppu->obj_line + kPpuLineOrigin;
    uint16_t* const cap_cells = ppu->capture_line[4] + kPpuLineOrigin;
    uint64_t* const keys = ppu->extra_keys + kPpuLineOrigin;
    const uint32_t name_base = ((r.obsel & 7) << 13);
    const uint32_t name_second = static_cast<uint32_t>(((r.obsel >> 3) & 3) + 1) << 12;
    // Sprites outside the HUD keep within a world clip band of the objects.
    int32_t clip_l = -kPpuLineOrigin, clip_r = kPpuLineCells - kPpuLineOrigin;
    const bool world_clip = PpuWorldClipBounds(ppu, 4, line, &clip_l, &clip_r);

    // From the last listed to the first, so that earlier sprites end in front.
    int counted = 0;
    bool stop = false;
    for (int j = listed - 1; j >= 0 && !stop; --j) {
      const int i = list[j];
      const int x = list_x[j];
      const bool hud = list_hud[j];
      const int left_limit = (hud && hud_always) ? ws.left_extent : ws.left_space;
      const int right_limit = (hud && hud_always) ? ws.right_extent : ws.right_space;
      const uint16_t w0 = ppu->oam[i * 2], w1 = ppu->oam[i * 2 + 1];
      const int hi = (ppu->oam_high[i >> 2] >> ((i & 3) * 2)) & 3;
      const bool large = hi & 2;
      const int width = size[large ? 2 : 0], height = size[large ? 3 : 1];
      const bool at256 = ((w0 & 0xFF) | ((hi & 1) << 8)) == 0x100;
      int row = (line - 1 - (w0 >> 8)) & 0xFF;
      // The line scan used halved heights, so the row is doubled here and the field picks one of
      // each pair of rows.
      if (obj_interlace) row = ((row << 1) | ppu->ports.interlace_field) ^ 1;
      // For a 16x32 sprite, row 3 becomes 12 and row 20 becomes 27, so both stay in their own
      // half.
      if (w1 & 0x8000) {
        // A tall sprite flips each square half on its own.
        if (height == width) row = height - 1 - row;
        else if (row < width) row = width - 1 - row;
        else row = 3 * width - 1 - row;
      }
      const uint32_t word_base = ((name_base + ((w1 & 0x100) ? name_second : 0)) & 0x7000) | (row & 7);
      // Priority goes to the top two bits, so a higher priority makes a larger cell, and the low
      // byte becomes the colour index from 128 up: priority 3 with palette 5 gives 0xE4D0, whose
      // low byte 0xD0 is 128 + 5 * 16.
      const uint16_t tag = static_cast<uint16_t>(
          ((((w1 >> 10) & 2) | ((w1 >> 6) & 0xC0)) << 8 | ((w1 >> 5) & 0x70)) ^ 0x2680);
      const bool hflip = w1 & 0x4000;
      const int tile = w1 & 0xFF;
      const int slivers = width / 8;
      const bool captured = cap_line && i >= cap.oam_first && i < cap.oam_first + cap.oam_count;
      const uint64_t key = uint64_t((i - s0) & 0x7F) << 32;
      // Columns this sprite may draw into.
      int lo = -kPpuLineOrigin, end = kPpuLineCells - kPpuLineOrigin;
      if (world_clip && !hud) {
        lo = std::max<int>(lo, clip_l);
        end = std::min<int>(end, clip_r);
      }
      for (int k = 0; k < slivers; ++k) {
        const int sx = x + 8 * k;
        const bool outside = sx <= -8 - left_limit || sx >= 256 + right_limit;
        if (!unlimited && (at256 || (sx >= -7 && sx <= 255))) {
          // Counting starts at the back, so the slivers lost are those of the front sprites: with
          // twenty 16-wide sprites on screen, the last 17 listed use up 34 and the first three
          // vanish.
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
        // The column wraps within a row of 16 tiles and the row within 16 rows: tile 0x1F with kk
        // 1 and row 8 gives 0x20, not 0x30.
        const uint32_t index = ((tile + kk) & 0x0F) | ((tile + 16 * (row >> 3)) & 0xF0);
        uint64_t px = ppu_tileRowPixels<4>(ppu->vram, index * 16 + word_base, hflip);
        if (!px) continue;
        // A still sprite that the left hints leave out stops at the screen's edge.
        int first = lo;
        if (sx < 0 && ws.left_hints_on && !((ws.left_hints[i >> 3] >> (i & 7)) & 1) && ppu->history.motion[i] == 0 &&
            edge_clip_on())
          first = std::max(first, 0);
        // The eight-cell write has no column test, capture or keys, so it serves only slivers that
        // lie wholly inside the limits and need neither.
        if (!captured && !extra && sx >= first && sx + 8 <= end) {
          ppu_setRow8(obj + sx, px, tag);
          continue;
        }
        for (int c = 0; c < 8; ++c, px >>= 8) {
          const unsigned color = static_cast<unsigned>(px & 0xFF);
          const int xx = sx + c;
          if (!color || xx < first || xx >= end) continue;
          const uint16_t cell = static_cast<uint16_t>(tag + color);
          if (captured && xx >= cap.x0 && xx < cap.x1) {
            cap_cells[xx] = cell;
            // An exclusive capture keeps the pixel out of the object line, leaving whatever a
            // sprite further back put there.
            if (cap.exclusive) continue;
          }
          obj[xx] = cell;
          if (extra) keys[xx] = key;
        }
      }
    }
  }

  if (extra && pixels &&
      PpuComposeExtraObjects(ppu->extra_objects, ppu->extra_object_count, line - 1, -kPpuLineOrigin, kPpuLineCells, s0,
                             ppu->obj_line, ppu->extra_pixels, ppu->extra_keys))
    ppu->sprites_on_line = 1;
}
