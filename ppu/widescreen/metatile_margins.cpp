/*
 * Supplies tilemap words for BG1 and BG2 from level data in work RAM and ROM, for use beyond what
 * VRAM holds. Each configure call stores the profile and machine pointers in file statics, empties
 * the caches and compares the level data with VRAM around the camera. A layer that agrees is given
 * to the shadow together with world_provider, which answers by tile column and row through the
 * tile cache and the door test. The provider reads the same statics, so they must stay valid as
 * long as the shadow may call it.
 */
#include "ppu/widescreen/metatile_margins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/widescreen/ws_shadow.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/snes.h"

namespace {

constexpr int kCacheSlots = 4096;

const SnesMetatileProfile* s_profile = nullptr;
Snes* s_snes = nullptr;
const Ppu* s_ppu = nullptr;
const uint8_t* s_wram = nullptr;
uint16_t s_repeat_right = 0;
uint8_t s_source_canvas = 0;
// Holds key + 1, so that 0 marks an empty slot and key 0, the first BG1 tile, can still be cached.
uint32_t s_tile_keys[kCacheSlots];
uint16_t s_tile_values[kCacheSlots];
uint32_t s_door_keys[kCacheSlots];
uint8_t s_door_values[kCacheSlots];
bool s_prev_accepted = false;
uint32_t s_calls = 0;

// The top 12 bits of the product give 0 to 4095, so this shift and kCacheSlots must change
// together.
inline uint32_t slot_of(uint32_t key) { return (key * 0x9E3779B1u) >> 20; }

// Work-RAM offsets wrap at 16 bits.
inline uint8_t ram8(uint32_t offset) { return s_wram[offset & 0xFFFF]; }
inline uint16_t ram16(uint32_t offset) { return static_cast<uint16_t>(ram8(offset) | ram8(offset + 1) << 8); }

bool switch_on(const char* name, bool unset) {
  const char* v = getenv(name);
  return v ? v[0] != '0' : unset;
}

// Sums of at most 10 limit the world to 1024 tiles each way, which lets a column and a row fit the
// 10-bit fields of the tile cache key.
bool profile_ok(const SnesMetatileProfile& p) {
  return p.width_shift <= 5 && p.height_shift <= 5 && p.screen_shift <= 6 && p.metatile_shift <= 2 &&
         p.metatile_shift <= p.screen_shift && p.width_shift + p.screen_shift <= 10 &&
         p.height_shift + p.screen_shift <= 10;
}

inline int world_cols() { return 1 << (s_profile->width_shift + s_profile->screen_shift); }
inline int world_rows() { return 1 << (s_profile->height_shift + s_profile->screen_shift); }

// Tilemap word at world pixel (x, y): screen from the layout, metatile from
// the screen's table, word from the metatile's tiles in ROM.
uint16_t world_tile(int layer, int x, int y) {
  const SnesMetatileProfile& p = *s_profile;
  const SnesMetatileLayer& l = p.layers[layer];
  // Shifts are in tiles, and 3 more turn them into pixels. With c = 5 and d = 1, pixel (300, 40)
  // falls in screen 1, metatile 2 * 16 + 2 = 34 of that screen and tile 3 of that metatile; a
  // screen's table then takes 512 bytes and a metatile 8.
  const int c = p.screen_shift, d = p.metatile_shift, e = c - d;
  const uint32_t wmask = (1u << p.width_shift) - 1, hmask = (1u << p.height_shift) - 1;
  const uint32_t emask = (1u << e) - 1, dmask = (1u << d) - 1;
  const uint32_t screen_index = ((static_cast<uint32_t>(y >> (c + 3)) & hmask) << p.width_shift) |
                                (static_cast<uint32_t>(x >> (c + 3)) & wmask);
  const uint32_t screen = ram8(l.layout_offset + screen_index);
  const uint32_t meta_index =
      ((static_cast<uint32_t>(y >> (d + 3)) & emask) << e) | (static_cast<uint32_t>(x >> (d + 3)) & emask);
  const uint32_t metatile = ram16(l.metatile_offset + (screen << (2 * e + 1)) + 2 * meta_index);
  const uint16_t pointer = ram16(l.tile_pointer_offset);
  const uint8_t bank = ram8(l.tile_pointer_offset + 2);
  const uint32_t tile_index =
      ((static_cast<uint32_t>(y >> 3) & dmask) << d) | (static_cast<uint32_t>(x >> 3) & dmask);
  const uint32_t address = pointer + (metatile << (2 * d + 1)) + 2 * tile_index;
  Cart* cart = s_snes ? s_snes->cart : nullptr;
  const uint8_t lo = cart_read(cart, bank, static_cast<uint16_t>(address));
  const uint8_t hi = cart_read(cart, bank, static_cast<uint16_t>(address + 1));
  return static_cast<uint16_t>(lo | hi << 8);
}

// world_tile of a tile position, cached for this frame.
uint16_t source_tile(int layer, int column, int row) {
  column &= world_cols() - 1;
  row &= world_rows() - 1;
  const uint32_t key = static_cast<uint32_t>(column) | static_cast<uint32_t>(row) << 10 | (layer ? 1u << 20 : 0);
  const uint32_t slot = slot_of(key);
  if (s_tile_keys[slot] == key + 1) return s_tile_values[slot];
  const uint16_t word = world_tile(layer, column << 3, row << 3);
  s_tile_keys[slot] = key + 1;
  s_tile_values[slot] = word;
  return word;
}

// Whether the BG1 metatile holding pixel (x, y) is part of a door block.
bool paired_face(int x, int y) {
  const SnesMetatilePattern* pat = s_profile->door_pattern;
  if (!pat) return false;
  const int n = pat->width * pat->height;
  if (n > 64 || x < 0 || y < 0 || x >= world_cols() * 8 || y >= world_rows() * 8) return false;
  const int d = s_profile->metatile_shift;
  const int mx = x >> (d + 3), my = y >> (d + 3);
  const uint32_t key = static_cast<uint32_t>(mx) | static_cast<uint32_t>(my) << 16;
  const uint32_t slot = slot_of(key);
  if (s_door_keys[slot] == key + 1) return s_door_values[slot] != 0;

  auto answer = [&](bool v) {
    s_door_keys[slot] = key + 1;
    s_door_values[slot] = v;
    return v;
  };
  // Indices past the block would read outside it: such a pattern never matches.
  for (int i = 0; i < pat->pair_count; ++i)
    if (pat->pairs[i].a >= n || pat->pairs[i].b >= n) return answer(false);
  for (int i = 0; i < pat->mask_count; ++i)
    if (pat->masks[i].a >= n || pat->masks[i].b >= n) return answer(false);

  const int tx = mx << d, ty = my << d;
  // When both tiles of the first pair lie in the pattern's top row, the pair must hold in this
  // metatile's own top row too; a mismatch ends the search before any block is tried.
  if (pat->pair_count && pat->pairs[0].a < pat->width && pat->pairs[0].b < pat->width) {
    const SnesMetatilePair& q = pat->pairs[0];
    if (source_tile(0, tx + q.a, ty) != static_cast<uint16_t>(source_tile(0, tx + q.b, ty) ^ q.value))
      return answer(false);
  }
  auto block = [&](int top, int index) { return source_tile(0, tx + index % pat->width, top + index / pat->width); };
  // Rounded up to whole metatiles: height 7 with d = 1 gives 4 tops to try, this metatile's and
  // the three above. The block's left edge stays at this metatile.
  const int steps = (pat->height + (1 << d) - 1) >> d;
  for (int i = 0; i < steps; ++i) {
    const int top = (my - i) << d;
    if (top < 0 || top + pat->height > world_rows()) continue;
    bool match = true;
    for (int k = 0; k < pat->pair_count && match; ++k) {
      // Tile a must equal tile b with the bits of value flipped; 0x4000, the horizontal flip bit,
      // asks for a mirrored tile.
      const SnesMetatilePair& q = pat->pairs[k];
      match = static_cast<uint16_t>(block(top, q.b) ^ q.value) == block(top, q.a);
    }
    for (int k = 0; k < pat->mask_count && match; ++k) {
      const SnesMetatileMask& m = pat->masks[k];
      match = ((block(top, m.a) ^ block(top, m.b)) & m.mask) != 0;
    }
    if (match) return answer(true);
  }
  return answer(false);
}

// Returns 0 without a word, 1 for the position's own tile, 2 for a tile taken from beside a door,
// and 3 for a repeated BG1 column or a BG2 canvas tile.
int world_provider(void* context, int column, int row, uint16_t* word) {
  if (!s_profile || column < 0 || row < 0 || column >= world_cols() || row >= world_rows()) return 0;
  const int layer = context == &s_profile->layers[1] ? 1 : 0;
  if (layer == 1 && s_source_canvas) {
    *word = source_tile(1, column, row);
    return 3;
  }
  if (layer == 0 && s_repeat_right && column >= s_repeat_right / 8) {
    // Repeats the 32 columns before r: with r = 32, column 70 reads column 6. The limit of at
    // least 256 pixels keeps the result from going negative.
    const int r = s_repeat_right / 8;
    *word = source_tile(0, r + (column - r) % 32 - 32, row);
    return 3;
  }
  if (layer == 0 && paired_face(8 * column, 8 * row)) {
    // A door drawn as two faces: show the face on the camera's side.
    const int h = 8 << s_profile->metatile_shift;
    const bool left_face = paired_face(8 * column - h, 8 * row);
    const bool right_face = paired_face(8 * column + h, 8 * row);
    if (left_face || right_face) {
      const int camera_x = static_cast<int16_t>(ram16(s_profile->layers[0].camera_x_offset));
      // Compares the picture's centre with the seam between the faces. With 16-pixel metatiles at
      // 320 and 336 the seam is 336; camera 180 puts the centre at 308, so the left face stays and
      // column 42 of the right face reads column 44, past the door.
      const bool left = camera_x + 128 < ((8 * column) & ~(h - 1)) + (right_face ? h : 0);
      if (left_face && left) {
        if (column + h / 8 >= world_cols()) return 0;
        *word = source_tile(0, column + h / 8, row);
        return 2;
      }
      if (right_face && !left) {
        if (column - h / 8 < 0) return 0;
        *word = source_tile(0, column - h / 8, row);
        return 2;
      }
    }
  }
  *word = source_tile(layer, column, row);
  return 1;
}

// The map is two 32x32 screens side by side, and y wraps at 256: pixel (300, 40) is 5 + 0x400 +
// 0xA0 = 0x4A5 words from the base.
inline uint16_t vram_at(const Ppu* ppu, uint16_t base, int x, int y) {
  return ppu->vram[(base + ((x >> 3) & 31) + ((x & 256) << 2) + (((y >> 3) & 31) << 5)) & 0x7FFF];
}

// Whether the layer's world tiles agree with VRAM around the camera at (t, u).
bool layer_agrees(const Ppu* ppu, int layer, int t, int u) {
  const uint16_t base = s_profile->layers[layer].tilemap_base;
  uint16_t samples[12];
  int mismatches = 0;
  for (int k = 0; k < 12; ++k) {
    // The samples run down the picture in two diagonals, y starting again at u + 12 from the
    // seventh.
    const int x = t + 10 + 20 * k, y = u + 12 + 36 * k - (k >= 6 ? 216 : 0);
    samples[k] = vram_at(ppu, base, x, y);
    if (world_tile(layer, x, y) != samples[k]) ++mismatches;
  }
  if (mismatches > 1) return false;
  if (layer != 1 || s_source_canvas) return true;
  // A mostly uniform BG2 proves little: demand six agreeing tiles that differ
  // from the common one.
  int common = -1;
  for (int k = 0; k < 12 && common < 0; ++k) {
    int same = 0;
    for (int j = 0; j < 12; ++j) same += samples[j] == samples[k];
    if (same >= 10) common = samples[k];
  }
  if (common < 0) return true;
  int matches = 0;
  mismatches = 0;
  // Stops at the sixth match or the second mismatch; running out of tiles first refuses the layer,
  // so a wholly uniform BG2 is not accepted.
  for (int b = 0; b < 28; ++b)
    for (int a = 0; a < 32; ++a) {
      const int x = t + 4 + 8 * a, y = u + 4 + 8 * b;
      const uint16_t w = world_tile(1, x, y);
      if (w == common) continue;
      if (w == vram_at(ppu, base, x, y)) {
        if (++matches == 6) return true;
      } else if (++mismatches == 2) {
        return false;
      }
    }
  return false;
}

}  // namespace

void SnesMetatileConfigureMargins(Snes* snes, Ppu* ppu, const uint8_t* wram, const SnesMetatileProfile* profile,
                                  uint8_t enable, uint16_t bg1_repeat_right, uint8_t bg2_source_canvas) {
  if (!ppu || !profile || !profile_ok(*profile)) return;
  static const bool margins_on = switch_on("VARLUNE_WS_BG_MARGINS", true);
  static const bool debug = switch_on("VARLUNE_WS_BG_MARGINS_DEBUG", false);

  s_profile = profile;
  s_snes = snes;
  s_ppu = ppu;
  s_wram = wram;
  s_repeat_right = bg1_repeat_right % 8 == 0 && bg1_repeat_right >= 256 ? bg1_repeat_right : 0;
  s_source_canvas = bg2_source_canvas;

  const PpuRegisters& r = ppu->regs;
  // The mask keeps the mode and the size bits of BG1 and BG2, so a value below 8 means both use
  // 8x8 tiles.
  const bool scene = wram && snes && enable && margins_on && (r.bgmode & 0x37) < 8 &&
                     ((profile->mode_mask >> (r.bgmode & 7)) & 1) && r.bgsc[0] == profile->layers[0].expected_bgsc &&
                     r.bgsc[1] == profile->layers[1].expected_bgsc;
  // Level data in work RAM can change between calls, so no cached answer may outlive one.
  memset(s_tile_keys, 0, sizeof(s_tile_keys));
  memset(s_door_keys, 0, sizeof(s_door_keys));

  bool accepted[2] = {false, false};
  if (scene) {
    for (int i = 0; i < 2; ++i) {
      const SnesMetatileLayer& l = profile->layers[i];
      const int camera_x = static_cast<int16_t>(ram16(l.camera_x_offset));
      const int camera_y = ram16(l.camera_y_offset);
      // Finds the world position nearest the camera that fits the 9-bit scroll: scroll 5 with
      // camera 510 gives dx 7 and t 517, whose low 9 bits are 5.
      int dx = (r.bg_hofs[i] - camera_x) & 0x1FF;
      if (dx >= 256) dx -= 512;
      int dy = (r.bg_vofs[i] - (camera_y & 0xFF)) & 0xFF;
      if (dy >= 128) dy -= 256;
      const int t = camera_x + dx, u = camera_y + dy;
      if (t < 0 || u < 0 || !(ram8(l.tile_pointer_offset + 1) & 0x80)) continue;
      if (!layer_agrees(ppu, i, t, u)) continue;
      accepted[i] = true;
      WsShadowSetWorld(i, t, u);
      WsShadowSetScroll(i, r.bg_hofs[i], r.bg_vofs[i]);
      WsShadowSetWorldProvider(i, world_provider, const_cast<SnesMetatileLayer*>(&l), i == 0);
      WsShadowSetBlankTile(i, 0xFFFFFFFFu);
      WsShadowSetRespectGameWrites(i, 60);
    }
  }
  const bool any = accepted[0] || accepted[1];
  // Resets only on the change from some accepted layer to none; the frame call below runs either
  // way.
  if (!any && s_prev_accepted) WsShadowReset();
  s_prev_accepted = any;
  WsShadowFrame(ppu);

  if (debug && s_calls++ % 120 == 0)
    fprintf(stderr, "[metatile-bg] scene=%u layers=%u/%u\n", scene ? 1u : 0u, WsShadowLayerActive(0) ? 1u : 0u,
            WsShadowLayerActive(1) ? 1u : 0u);
}
