/*
 * Decodes level positions into tilemap words for BG1 and BG2 and hands that decoder to the world
 * shadow. Each frame the configure call stores the machine's pointers, empties the tile cache,
 * derives each layer's world position, samples the decoding against VRAM, optionally audits the
 * whole picture, and sets up the layers that passed before running the shadow's frame. The
 * provider callback reads the same static record as the checks, so it answers 0 until a configure
 * call has filled it and again after a reset.
 */
#include "game/background_margins.h"

#include <cstdlib>
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/widescreen/ws_shadow.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/snes.h"

const GorvBackgroundProfile kGorvBackgroundProfile = {
    {{0x2000, 0x2800, 0x00E7, 0x1DDF, 0x1DE1, 0x51, 0x5000}, {0x2400, 0x2800, 0x00E7, 0x1E2F, 0x1E31, 0x59, 0x5800}},
    5,
    5,
    5,
    1,
    0x02,
};

namespace {

constexpr int kCacheSlots = 4096;
constexpr int kSamples = 12;
// With 10 or more of the 12 samples equal, the layer counts as uniform and has to pass the
// stricter check.
constexpr int kUniformCount = 10;
constexpr int kUniformMatches = 6, kUniformMismatches = 2;
constexpr int kAuditMismatchesAllowed = 64;
constexpr int kRespectGameWritesFrames = 60;
constexpr int kPictureColumns = 32, kPictureRows = 28;

// The provider's context carries only the layer, so the machine it reads is kept here between
// calls. The pointers are borrowed: GorvBackgroundReset must run before their targets go away.
struct Margins {
  const GorvBackgroundProfile* profile;
  Snes* snes;
  const Ppu* ppu;
  const uint8_t* ram;
  bool configured;  // in the previous frame
  uint32_t tile_keys[kCacheSlots];  // key + 1, 0 empty
  uint16_t tile_values[kCacheSlots];
};
Margins s;

bool switch_on(const char* name) {
  const char* v = getenv(name);
  return !(v && v[0] == '0');
}

inline uint8_t ram8(uint32_t address) { return s.ram[address & 0xFFFF]; }
inline uint16_t ram16(uint32_t address) { return uint16_t(ram8(address) | ram8(address + 1) << 8); }

// Compares addresses, not contents: a layer must be passed as a reference into the current
// profile, since a copy of BG2's row would count as BG1.
inline int layer_index(const GorvBackgroundLayer& layer) { return &layer == &s.profile->layers[1] ? 1 : 0; }
inline int world_columns() { return 1 << (s.profile->screens_per_row_shift + s.profile->screen_shift); }
inline int world_rows() { return 1 << (s.profile->screen_rows_shift + s.profile->screen_shift); }

// The decoding wraps at the world's size, and so does the key.
uint16_t cached_tile(const GorvBackgroundLayer& layer, int column, int row) {
  column &= world_columns() - 1;
  row &= world_rows() - 1;
  // Column in bits 0 to 9, row in bits 10 to 19, layer in bit 20; this fits the profile's world of
  // 1024 x 1024 tiles, and a larger one would make keys overlap.
  const uint32_t key = uint32_t(column) | uint32_t(row) << 10 | (layer_index(layer) ? 1u << 20 : 0);
  // The top 12 bits of the product pick one of 4,096 slots. Colliding tiles simply replace each
  // other, as the full key is compared.
  const uint32_t slot = (key * 0x9E3779B1u) >> 20;
  if (s.tile_keys[slot] == key + 1) return s.tile_values[slot];
  const uint16_t word = gorv_background::world_tile(layer, column << 3, row << 3);
  s.tile_keys[slot] = key + 1;
  s.tile_values[slot] = word;
  return word;
}

// The map is two 32 x 32 halves side by side, the second 0x400 words on. For x = 300, y = 20 the
// cell is 1024 + 2 * 32 + 5 = 1093.
inline uint16_t vram_at(const GorvBackgroundLayer& layer, int x, int y) {
  const uint32_t cell = ((uint32_t(x) >> 8) & 1) << 10 | ((uint32_t(y) >> 3) & 31) << 5 | ((uint32_t(x) >> 3) & 31);
  return s.ppu->vram[(layer.tilemap_base + cell) & 0x7FFF];
}

// A uniform BG2 agrees with almost any decoding: it passes only on six
// agreeing tiles that are not the common word.
bool uniform_layer_agrees(const GorvBackgroundLayer& layer, int wx, int wy, uint16_t common) {
  int matches = 0, mismatches = 0;
  for (int j = 0; j < kPictureRows; ++j)
    for (int i = 0; i < kPictureColumns; ++i) {
      const int x = wx + 4 + 8 * i, y = wy + 4 + 8 * j;
      const uint16_t word = gorv_background::world_tile(layer, x, y);
      if (word == common) continue;
      if (word == vram_at(layer, x, y)) {
        if (++matches == kUniformMatches) return true;
      } else if (++mismatches == kUniformMismatches) {
        return false;
      }
    }
  return false;
}

// Every tile centre of the native picture against VRAM; false on the first
// mismatch past the allowance.
bool audit_layer(const GorvBackgroundLayer& layer, int wx, int wy) {
  // Of the 896 tiles compared, 64 may differ; the 65th fails the layer.
  int mismatches = 0;
  for (int j = 0; j < kPictureRows; ++j)
    for (int i = 0; i < kPictureColumns; ++i) {
      const int x = wx + 4 + 8 * i, y = wy + 4 + 8 * j;
      if (cached_tile(layer, x >> 3, y >> 3) != vram_at(layer, x, y) && ++mismatches > kAuditMismatchesAllowed)
        return false;
    }
  return true;
}

}  // namespace

// The scroll registers give the position only modulo 512 across and 256 down, so the signed
// shortest difference is added to the camera. With camera_x 0x205 and hofs 0x203, the masked
// difference is 510, which becomes -2, and wx is 0x203.
void GorvBackgroundScreenPosition(const GorvBackgroundLayer& layer, const uint8_t* wram, uint16_t hofs, uint16_t vofs,
                                  int* wx, int* wy) {
  const auto word = [wram](uint16_t a) { return int(wram[a] | wram[uint16_t(a + 1)] << 8); };
  const int camera_x = word(layer.camera_x), camera_y = word(layer.camera_y);
  int dx = (hofs - camera_x) & 0x1FF;
  if (dx >= 256) dx -= 512;
  int dy = (vofs - (camera_y & 0xFF)) & 0xFF;
  if (dy >= 128) dy -= 256;
  *wx = camera_x + dx;
  *wy = camera_y + dy;
}

namespace gorv_background {

int world_provider(void* context, int column, int row, uint16_t* word) {
  if (!s.profile || !context || !word) return 0;
  // Must come before the lookup, which wraps coordinates and would otherwise repeat the level's
  // opposite edge beyond its border.
  if (column < 0 || row < 0 || column >= world_columns() || row >= world_rows()) return 0;
  *word = cached_tile(*static_cast<const GorvBackgroundLayer*>(context), column, row);
  return 1;
}

// Walks from screen to block to tile to cartridge word. With the game's profile, x = 300, y = 20
// lies in screen column 1, row 0; in that screen it is block 1 * 16 + 2 = 18, read 36 bytes into
// the screen's 512-byte table; in that block it is tile 1, so the word sits at stream + number * 8
// + 2.
uint16_t world_tile(const GorvBackgroundLayer& layer, int x, int y) {
  if (!s.profile) return 0;
  const GorvBackgroundProfile& p = *s.profile;
  const int sx = p.screens_per_row_shift, sy = p.screen_rows_shift, sc = p.screen_shift, sb = p.block_shift;
  const int blocks = sc - sb;
  const uint32_t ux = uint32_t(x), uy = uint32_t(y);
  const uint32_t screen_x = (ux >> (sc + 3)) & ((1u << sx) - 1), screen_y = (uy >> (sc + 3)) & ((1u << sy) - 1);
  const uint32_t screen = ram8(layer.screen_map + (screen_y << sx | screen_x));
  const uint32_t block_mask = (1u << blocks) - 1;
  const uint32_t block = ((uy >> (sb + 3)) & block_mask) << blocks | ((ux >> (sb + 3)) & block_mask);
  const uint32_t number = ram16(layer.block_table + (screen << (2 * blocks + 1)) + 2 * block);
  const uint32_t tile_mask = (1u << sb) - 1;
  const uint32_t tile = ((uy >> 3) & tile_mask) << sb | ((ux >> 3) & tile_mask);
  const uint32_t address = ram16(layer.block_stream) + (number << (2 * sb + 1)) + 2 * tile;
  const uint8_t bank = ram8(layer.block_stream + 2);
  Cart* cart = s.snes ? s.snes->cart : nullptr;
  // The address is cut to 16 bits, so a block that runs past the end of the bank wraps inside it.
  const uint8_t low = cart_read(cart, bank, uint16_t(address)), high = cart_read(cart, bank, uint16_t(address + 1));
  return uint16_t(low | high << 8);
}

bool stream_valid(const GorvBackgroundLayer& layer, int wx, int wy) {
  if (!s.profile || wx < 0 || wy < 0) return false;
  const uint8_t bank = ram8(layer.block_stream + 2);
  // Rejects a stream pointer below bank 0xC0, and 0xC0:0000 itself, before any cartridge read is
  // made through it.
  if (bank < 0xC0 || (bank == 0xC0 && ram16(layer.block_stream) == 0)) return false;
  uint16_t samples[kSamples];
  int differing = 0;
  for (int k = 0; k < kSamples; ++k) {
    // The samples step 20 pixels across and cycle through six heights, staying within 230 x 192
    // pixels of the corner. One may differ; the second mismatch fails the layer.
    const int x = wx + 10 + 20 * k, y = wy + 12 + 36 * (k % 6);
    samples[k] = vram_at(layer, x, y);
    if (world_tile(layer, x, y) != samples[k] && ++differing > 1) return false;
  }
  if (layer_index(layer) == 0) return true;
  // Finds the most frequent sampled word, which the uniform check then ignores as evidence.
  int best = 0, best_count = 0;
  for (int k = 0; k < kSamples; ++k) {
    int count = 0;
    for (int j = 0; j < kSamples; ++j) count += samples[j] == samples[k];
    if (count > best_count) {
      best = k;
      best_count = count;
    }
  }
  return best_count < kUniformCount || uniform_layer_agrees(layer, wx, wy, samples[best]);
}

}  // namespace gorv_background

void GorvBackgroundConfigureMargins(Snes* snes, Ppu* ppu, const uint8_t* wram, const GorvBackgroundProfile* profile) {
  if (!snes || !ppu || !wram || !profile) return;
  // Both switches are read from the environment once, at the first call with valid arguments;
  // later changes have no effect.
  static const bool margins_on = switch_on("VARLUNE_WS_BG_MARGINS");
  static const bool audit_on = switch_on("VARLUNE_WS_BG_AUDIT");
  s.profile = profile;
  s.snes = snes;
  s.ppu = ppu;
  s.ram = wram;

  const PpuRegisters& r = ppu->regs;
  // The mask keeps the mode and the 16 x 16 tile bits of BG1 and BG2, because the decoding assumes
  // 8 x 8 tiles. A bgmode of 0x09 gives 1 and passes for mode 1, while 0x11 gives 17 and fails.
  bool qualifies = margins_on && (r.bgmode & 0x37) <= 7 && ((profile->mode_mask >> (r.bgmode & 7)) & 1) &&
                   r.bgsc[0] == uint8_t(profile->layers[0].screen_base) &&
                   r.bgsc[1] == uint8_t(profile->layers[1].screen_base);
  // Cached words hold for one frame only, since the work RAM they were decoded from may have
  // changed. This has to precede the audit, which already fills the cache.
  memset(s.tile_keys, 0, sizeof(s.tile_keys));

  int wx[2], wy[2];
  bool valid[2] = {false, false};
  if (qualifies) {
    for (int i = 0; i < 2; ++i) {
      GorvBackgroundScreenPosition(profile->layers[i], wram, r.bg_hofs[i], r.bg_vofs[i], &wx[i], &wy[i]);
      valid[i] = gorv_background::stream_valid(profile->layers[i], wx[i], wy[i]);
    }
    // BG2 is audited only once BG1 passed; a layer that fails its stream
    // checks is not configured anyway and does not fail the frame.
    for (int i = 0; audit_on && qualifies && i < 2; ++i)
      if (valid[i] && !audit_layer(profile->layers[i], wx[i], wy[i])) qualifies = false;
  }

  bool configured = false;
  for (int i = 0; qualifies && i < 2; ++i) {
    if (!valid[i]) continue;
    configured = true;
    WsShadowSetWorld(i, wx[i], wy[i]);
    WsShadowSetScroll(i, r.bg_hofs[i], r.bg_vofs[i]);
    // The shadow gets a pointer into the profile, not a copy, so the profile must outlive the
    // configuration; the provider only reads through it.
    WsShadowSetWorldProvider(i, gorv_background::world_provider,
                             const_cast<GorvBackgroundLayer*>(&profile->layers[i]), i == 0);
    WsShadowSetBlankTile(i, uint32_t(-1));
    WsShadowSetRespectGameWrites(i, kRespectGameWritesFrames);
  }
  // Runs only on the change from a configured frame to one with no layer configured, not on each
  // failing frame after it.
  if (!configured && s.configured) WsShadowReset();
  s.configured = configured;
  WsShadowFrame(ppu);
}

// Clearing the profile is what makes the provider and the decoder answer 0 before they touch the
// other pointers. The cache can stay, as the next configure call empties it.
void GorvBackgroundReset() {
  s.profile = nullptr;
  s.snes = nullptr;
  s.ppu = nullptr;
  s.ram = nullptr;
  s.configured = false;
}
