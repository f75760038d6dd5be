// Images and levels laid out where the game module looks, for its tests and
// benchmarks: a 128 KiB HiROM image with the game's expected instructions at
// the hooked sites (each byte at address AND 0x3FFFFF) and a main loop that
// moves the object camera 8 pixels to the right per frame and then calls the
// spawner's site; and a level as the game keeps it, written by hand: per
// layer a 32 x 32 map of screens in work RAM, one block table for screen
// numbers 0..3 (block number = screen x 256 + block), 1,024 blocks of four
// tilemap words in the cartridge at $C1:8000, the layers' camera words, the
// PPU registers of a mode 1 picture, and VRAM holding what the game would
// have drawn there. Word of block k, tile t: 0x0400 + 4k + t, so every tile
// differs.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "game/background_margins.h"
#include "ppu/ppu.h"
#include "runtime/state/guest_call.h"
#include "support/rom_builder.h"

namespace game_test {

// Offsets of the guest code the hooks check.
constexpr uint32_t kPieceSites[4] = {0x3F6B, 0x3FDF, 0x404D, 0x40C7};
constexpr uint32_t kVisibleSites[3] = {0x3C7F, 0x3CAB, 0x3CD1};
constexpr uint32_t kCullSite = 0x100F9, kShotSite = 0x15027, kSpawnerSite = 0x134AC;
// A routine that loads -64 and runs into the first sprite-piece compare,
// then stores A at $30: LDA #$FFC0; CMP #$010F; STA $30; RTS.
constexpr uint32_t kPieceProbe = 0xC03F68;

inline void put16(uint32_t address, uint16_t value) {
  g_ram[address & 0x1FFFF] = uint8_t(value);
  g_ram[(address + 1) & 0x1FFFF] = uint8_t(value >> 8);
}
inline uint16_t get16(uint32_t address) { return uint16_t(g_ram[address] | g_ram[address + 1] << 8); }

// Which parts of the game's code the image holds.
struct ImageCode {
  bool sprites = true, shots = true, cull = true;
};

inline std::vector<uint8_t> game_image(ImageCode with = {}) {
  using enum Am;
  RomBuilder rom(RomMap::kHiRom, 0x20000);
  if (with.sprites) {
    for (uint32_t at : kPieceSites) rom.put_offset(at, {0xC9, 0x0F, 0x01});
    rom.put_offset(0x3C7F, {0xC9, 0x00, 0x02});
    rom.put_offset(0x3CAB, {0xC9, 0x40, 0x01});
    rom.put_offset(0x3CD1, {0xC9, 0x80, 0x01});
    rom.put_offset(0x3CE5, {0xA2, 0x81, 0x86, 0x0E});
    rom.put_offset(0x3F68, {0xA9, 0xC0, 0xFF});
    rom.put_offset(0x3F6E, {0x85, 0x30, 0x60});
  }
  if (with.shots) rom.put_offset(kShotSite, {0x29, 0x00, 0xFF});
  if (with.cull) rom.put_offset(kCullSite, {0x69, 0x48, 0x00, 0xC9, 0x90, 0x01});
  rom.put_offset(kSpawnerSite, {0x6B});  // RTL
  Asm code(0x008000);
  code.sei().clc().xce().rep(0x10).ldx(Imm, 0x1FFF).txs().sep(0x30);
  code.lda(Imm, 0x81).sta(Abs, 0x4200).cli();
  code.label("main").wai().rep(0x20).lda(Abs, 0x1DC5).sta(Abs, 0x1DDF).clc().adc(Imm, 8).sta(Abs, 0x1DC5);
  code.sep(0x20).jsl(0xC134AC).bra("main");
  code.label("nmi").rti();
  return rom.reset(0x8000).nmi(uint16_t(code.address_of("nmi"))).code(code).build();
}

// Where the level's block words lie.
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
