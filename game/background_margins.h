// Background margins of the game: the world-tile provider that tells the
// PPU's world shadow, for any tile of the level, which tilemap word the game
// would have written there. It decodes the level layout (256 x 256 screens of
// 16 x 16 blocks of 8 x 8 tiles) from work RAM and the cartridge, checks each
// frame that the decoding agrees with what the game put into video memory,
// and only then configures the shadow layers; a frame that fails the checks
// clears them, so stale margins never outlive a scene. It only reads the
// guest. Game thread, between frames.
#pragma once
#include <cstdint>

struct Snes;
struct Ppu;

// One background layer's tables; work-RAM addresses are 16-bit (bank $7E).
struct GorvBackgroundLayer {
  uint16_t screen_map;      // 32 x 32 screen numbers, 0 = no screen
  uint16_t block_table;     // 256 block numbers (16-bit) per screen number
  uint16_t block_stream;    // 24-bit pointer to the blocks' tilemap words in the cartridge
  uint16_t camera_x;        // the layer's camera words
  uint16_t camera_y;
  uint16_t screen_base;     // the BGnSC value the layer must have (low byte)
  uint16_t tilemap_base;    // VRAM word address of the 64 x 32 tilemap
};

struct GorvBackgroundProfile {
  GorvBackgroundLayer layers[2];  // BG1, BG2
  // Powers of two: screens per row, screen rows, screen size in tiles, block size in tiles.
  uint8_t screens_per_row_shift, screen_rows_shift, screen_shift, block_shift;
  uint8_t mode_mask;  // bit n: BG mode n accepted
};

extern const GorvBackgroundProfile kGorvBackgroundProfile;

// Once per frame: checks, configures or clears the shadow layers, then runs
// the shadow's frame. Does nothing when an argument is null.
void GorvBackgroundConfigureMargins(Snes* snes, Ppu* ppu, const uint8_t* wram, const GorvBackgroundProfile* profile);

// Forgets the machine of the last call (before that machine goes away).
void GorvBackgroundReset();

// The world position of the picture's top-left pixel for layer 0 or 1: the
// camera words corrected by the game's scroll registers.
void GorvBackgroundScreenPosition(const GorvBackgroundLayer& layer, const uint8_t* wram, uint16_t hofs, uint16_t vofs,
                                  int* wx, int* wy);

// What the shadow and the checks use, over the pointers of the last
// GorvBackgroundConfigureMargins call.
namespace gorv_background {
// The WsShadowWorldProvider: `context` is the layer's row of the profile.
// 0 outside the world (the word untouched), else 1 with the word.
int world_provider(void* context, int column, int row, uint16_t* word);
uint16_t world_tile(const GorvBackgroundLayer& layer, int x, int y);
bool stream_valid(const GorvBackgroundLayer& layer, int wx, int wy);
}  // namespace gorv_background
