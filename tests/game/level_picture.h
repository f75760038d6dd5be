// A level as the game keeps it, written by hand: per layer a 32 x 32 map of
// screens in work RAM, one block table for screen numbers 0..3 (block
// number = screen x 256 + block), 1,024 blocks of four tilemap words in the
// cartridge at $C1:8000, the layers' camera words, the PPU registers of a
// mode 1 picture, and VRAM holding what the game would have drawn there.
// Word of block k, tile t: 0x0400 + 4k + t, so every tile differs.
#pragma once
#include <cstdint>

#include "game/background_margins.h"
#include "game_machine.h"

namespace game_test {

constexpr uint32_t kBlockStream = 0xC18000;
constexpr uint32_t kBlockStreamOffset = 0x18000;

inline uint16_t block_word(int block, int tile) { return uint16_t(0x0400 + 4 * block + tile); }

// The block words in the cartridge image, where game_image leaves room.
inline std::vector<uint8_t> level_image(ImageCode with = {}) {
  std::vector<uint8_t> image = game_image(with);
  for (int k = 0; k < 1024; ++k)
    for (int t = 0; t < 4; ++t) {
      image[kBlockStreamOffset + 8 * k + 2 * t] = uint8_t(block_word(k, t));
      image[kBlockStreamOffset + 8 * k + 2 * t + 1] = uint8_t(block_word(k, t) >> 8);
    }
  return image;
}

struct LevelPicture {
  // Both layers look at (x, y) with the scroll registers equal to the camera.
  LevelPicture(int x, int y) {
    for (int layer = 0; layer < 2; ++layer) {
      memset(g_ram + row(layer).screen_map, 0, 1024);
      camera(layer, x, y);
    }
    for (int screen = 0; screen < 4; ++screen)
      for (int b = 0; b < 256; ++b) put16(0x2800 + (screen << 9) + 2 * b, uint16_t(screen * 256 + b));
    put16(0x00E7, uint16_t(kBlockStream));
    g_ram[0x00E9] = uint8_t(kBlockStream >> 16);
    PpuRegisters& r = g_ppu->regs;
    r.bgmode = 0x01;
    r.bgsc[0] = 0x51;
    r.bgsc[1] = 0x59;
  }
  static const GorvBackgroundLayer& row(int layer) { return kGorvBackgroundProfile.layers[layer]; }

  void screen(int layer, int screen_row, int screen_column, uint8_t number) {
    g_ram[row(layer).screen_map + (screen_row << 5 | screen_column)] = number;
  }
  // The camera words and the scroll registers that show them.
  void camera(int layer, int x, int y) {
    put16(row(layer).camera_x, uint16_t(x));
    put16(row(layer).camera_y, uint16_t(y));
    g_ppu->regs.bg_hofs[layer] = uint16_t(x & 0x3FF);
    g_ppu->regs.bg_vofs[layer] = uint16_t(y & 0x3FF);
  }
  // The word the game shows at world pixel (x, y) of a layer.
  static uint16_t world(int layer, int x, int y) {
    const int screen = g_ram[row(layer).screen_map + (((y >> 8) & 31) << 5 | ((x >> 8) & 31))];
    const int block = ((y >> 4) & 15) * 16 + ((x >> 4) & 15);
    return block_word((screen * 256 + block) & 1023, ((y >> 3) & 1) * 2 + ((x >> 3) & 1));
  }
  static uint16_t& vram(int layer, int x, int y) {
    return g_ppu->vram[(row(layer).tilemap_base + (((x >> 8) & 1) << 10 | ((y >> 3) & 31) << 5 | ((x >> 3) & 31))) &
                       0x7FFF];
  }
  // VRAM as the game draws it around the camera: the whole 64 x 32 tilemap.
  void draw(int layer) {
    const int x0 = get16(row(layer).camera_x) & ~7, y0 = get16(row(layer).camera_y) & ~7;
    for (int j = 0; j < 32; ++j)
      for (int i = 0; i < 64; ++i) vram(layer, x0 + 8 * i, y0 + 8 * j) = world(layer, x0 + 8 * i, y0 + 8 * j);
  }
};

}  // namespace game_test
