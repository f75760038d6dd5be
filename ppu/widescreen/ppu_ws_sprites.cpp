/*
 * Works out where sprites stand on the widened line and draws caller-supplied objects among them.
 * A sprite's 9-bit OAM X is first resolved to a signed screen X, and HUD sprites can then be moved
 * by a separate mapping. The history update feeds on that same screen X and keeps one motion
 * counter per sprite, which the left-hint test reads, so the update has to see the frame's lines
 * in rising order. Extra objects are composed straight into the caller's cell, pixel and key
 * lines.
 */
#include "ppu/widescreen/ppu_ws_sprites.h"

#include <cstdlib>

#include "ppu/ppu.h"

namespace {

inline bool bit_of(const uint8_t* bits, int i) { return (bits[i >> 3] >> (i & 7)) & 1; }

inline bool in_range(int i, uint8_t first, uint8_t count) { return count && i >= first && i < first + count; }

// Leaves X out, so a sprite that moves sideways keeps its identity, while a change of Y, size or
// the second OAM word makes it a new one.
uint32_t identity(const Ppu* ppu, int i) {
  const uint32_t y = ppu->oam[2 * i] >> 8;
  const uint32_t size = (ppu->oam_high[i >> 2] >> ((i & 3) * 2 + 1)) & 1;
  return uint32_t{ppu->oam[2 * i + 1]} << 8 | y | size << 24;
}

}  // namespace

int PpuWsSpriteX9(const Ppu* ppu, int index) {
  const int hi = (ppu->oam_high[index >> 2] >> ((index & 3) * 2)) & 1;
  return (ppu->oam[2 * index] & 0xFF) | hi << 8;
}

int PpuWsSpriteScreenX(const Ppu* ppu, int index, int x9) {
  const PpuWidescreenConfig& ws = ppu->ws;
  // The full X counts only while its low 9 bits still equal OAM's X; otherwise the 9-bit rules
  // below decide.
  if (ws.full_x_on && bit_of(ws.full_x_valid, index) && (ws.full_x[index] & 0x1FF) == x9) return ws.full_x[index];
  // With right_space 64, X 330 lies past the margin and becomes -182, while 300 could be either
  // 300 or -212.
  if (x9 >= 256 + ws.right_space) return x9 - 512;
  if (x9 < 256) return x9;
  // In the right margin: kept there unless the right hints say otherwise.
  if (!ws.right_hints_on || bit_of(ws.right_hints, index)) return x9;
  return x9 - 512;
}

bool PpuWsIsHudSprite(const Ppu* ppu, int index, int y) {
  const PpuWidescreenConfig& ws = ppu->ws;
  if (!ws.hud_oam_line_limit || !(y < ws.hud_oam_line_limit || y >= 224)) return false;
  return in_range(index, ws.hud_oam1_first, ws.hud_oam1_count) || in_range(index, ws.hud_oam2_first, ws.hud_oam2_count);
}

int PpuWsHudSpriteX(const Ppu* ppu, int x) {
  const PpuWidescreenConfig& ws = ppu->ws;
  if (x < 0 || x > 255) return x;
  const bool always = ws.hud_flags & 0x80;
  if (x < ws.hud_left) return x - (always ? ws.left_extent : ws.left_space);
  if (x >= ws.hud_right) return x + (always ? ws.right_extent : ws.right_space);
  return x + (ws.extra - ws.left_extent);
}

bool PpuWsLeftHintKeeps(const Ppu* ppu, int index) {
  const PpuWidescreenConfig& ws = ppu->ws;
  if (!ws.left_hints_on || bit_of(ws.left_hints, index)) return true;
  return ppu->history.on && ppu->history.motion[index] != 0;
}

void PpuUpdateWidescreenOamHistory(Ppu* ppu, int line) {
  if (!ppu) return;
  PpuWsOamHistory& h = ppu->history;
  // Runs once per frame, on the first call or when the line number falls back; repeated or later
  // lines only record last_line.
  const bool run = h.last_line == 0xFFFF || line < h.last_line || (line == 0 && h.last_line != 0);
  h.last_line = static_cast<uint16_t>(line);
  if (!run) return;
  for (int i = 0; i < 128; ++i) {
    const int x = PpuWsSpriteScreenX(ppu, i, PpuWsSpriteX9(ppu, i));
    const uint32_t id = identity(ppu, i);
    if (bit_of(h.seen, i) && h.last_identity[i] == id) {
      const int moved = std::abs(x - h.last_x[i]);
      // A step of 1 to 31 pixels sets 4; standing still or a bigger jump counts down, so the
      // sprite counts as moving for three more updates.
      if (moved >= 1 && moved <= 31)
        h.motion[i] = 4;
      else if (h.motion[i])
        --h.motion[i];
    } else {
      h.motion[i] = 0;
      h.seen[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
    }
    h.last_x[i] = static_cast<int16_t>(x);
    h.last_identity[i] = id;
  }
}

bool PpuComposeExtraObjects(const PpuExtraObject* objects, uint32_t count, int row, int first_x, int span,
                            int first_sprite, uint16_t* sprite_cells, int16_t* sprite_pixels, uint64_t* sprite_keys) {
  if (!objects || !sprite_cells || !sprite_pixels || !sprite_keys || span <= 0) return false;
  bool wrote = false;
  for (uint32_t k = 0; k < count; ++k) {
    const PpuExtraObject& o = objects[k];
    const int64_t oy = int64_t{row} - o.y;
    if (!o.pixels || o.order == 0 || o.priority > 3 || o.order_slot < 0 || o.pitch < o.width || oy < 0 ||
        oy >= o.height)
      continue;
    // OAM distance from first_sprite ranks first, then order: slot 5 with first_sprite 120 gives
    // 13.
    const uint64_t key = uint64_t((o.order_slot - first_sprite) & 0x7F) << 32 | o.order;
    const uint16_t cell = static_cast<uint16_t>(o.priority << 14 | (o.color_math ? 0x24C0 : 0x2680));
    const int16_t* src = o.pixels + oy * o.pitch;
    // Only the columns that fall inside the line.
    int64_t j0 = int64_t{first_x} - o.x, j1 = int64_t{first_x} + span - o.x;
    if (j0 < 0) j0 = 0;
    if (j1 > o.width) j1 = o.width;
    for (int64_t j = j0; j < j1; ++j) {
      const int16_t px = src[j];
      const int64_t idx = o.x + j - first_x;
      // Only pixels with the top bit set are drawn, and an equal key leaves the earlier pixel in
      // place.
      if (px >= 0 || key >= sprite_keys[idx]) continue;
      sprite_keys[idx] = key;
      sprite_pixels[idx] = px;
      sprite_cells[idx] = cell;
      wrote = true;
    }
  }
  return wrote;
}
