// Metatile margins: BG1 and BG2 margins drawn from the game's own level data
// (a layout of screens, each a grid of metatiles whose tilemap words sit in
// ROM), installed as the world shadow's provider for each layer whose
// computation agrees with what the game put into VRAM.
#pragma once
#include <cstdint>

struct Snes;
struct Ppu;

// Work-RAM offsets are 16-bit.
struct SnesMetatileLayer {
  uint16_t layout_offset;         // screen-number bytes
  uint16_t metatile_offset;       // metatile numbers (u16) of all screens
  uint16_t tile_pointer_offset;   // 3-byte ROM pointer: address, then bank
  uint16_t camera_x_offset;       // i16
  uint16_t camera_y_offset;       // u16
  uint8_t expected_bgsc;
  uint8_t reserved;
  uint16_t tilemap_base;  // VRAM word address
};
static_assert(sizeof(SnesMetatileLayer) == 14);

struct SnesMetatilePair {
  uint8_t a, b;  // tile indices, row by row over the pattern block
  int16_t value;
};
struct SnesMetatileMask {
  uint8_t a, b;
  uint16_t mask;
};

// A door: a block of width x height tiles (at most 64) where every pair has
// tile[b] ^ value == tile[a] and every mask has (tile[a] ^ tile[b]) & mask != 0.
struct SnesMetatilePattern {
  uint8_t width, height, pair_count, mask_count;
  uint8_t reserved[4];
  const SnesMetatilePair* pairs;
  const SnesMetatileMask* masks;
};

struct SnesMetatileProfile {
  SnesMetatileLayer layers[2];  // BG1, BG2
  uint8_t width_shift;     // level width 2^n screens, n <= 5
  uint8_t height_shift;    // level height 2^n screens, n <= 5
  uint8_t screen_shift;    // screen 2^n tiles square, n <= 6; each shift plus this at most 10
  uint8_t metatile_shift;  // metatile 2^n tiles square, n <= 2 and <= screen shift
  uint8_t mode_mask;       // bit m: BG mode m allowed
  uint8_t reserved[7];
  const SnesMetatilePattern* door_pattern;  // null: none
};

// Once per frame: checks the scene, installs the provider for each layer that
// passes and runs the world shadow's frame. Does nothing at all for a null PPU
// or profile, or a profile that breaks a limit. BG1 repeat-right counts only
// as a multiple of 8 of at least 256.
void SnesMetatileConfigureMargins(Snes* snes, Ppu* ppu, const uint8_t* wram, const SnesMetatileProfile* profile,
                                  uint8_t enable, uint16_t bg1_repeat_right, uint8_t bg2_source_canvas);
