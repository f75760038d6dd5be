// A machine's PPU with a bound 256 x 240 frame and helpers that put tiles,
// maps, palettes and sprites straight into its memories.
#pragma once
#include <cstdint>
#include <vector>

#include "ppu/render/ppu_render.h"
#include "ppu/ppu_fixture.h"

// A 5-bit component at full brightness.
inline uint32_t full8(int v) { return static_cast<uint32_t>(v << 3 | v >> 2); }
inline uint32_t rgb15(uint16_t c) { return full8(c & 31) << 16 | full8((c >> 5) & 31) << 8 | full8((c >> 10) & 31); }

class RenderTest : public PpuTest {
 protected:
  void SetUp() override {
    PpuTest::SetUp();
    frame.assign(256 * 240, 0xDEADBEEFu);
    PpuBeginDrawing(ppu, frame.data(), 256 * 4, 0);
    ppu->regs.inidisp = 0x0F;
    hide_sprites();
  }

  uint32_t px(int line, int x) const { return frame[(line - 1) * 256 + x]; }
  // The pixel that CGRAM entry `index` gives at full brightness.
  uint32_t cg(int index) const { return rgb15(ppu->cgram[index]); }
  void draw(int line) { PpuDrawVisibleLine(ppu, line, true, false); }

  // Character pixel of a `depth`-bit tile whose characters start at `base` (words).
  void char_pixel(uint32_t base, int depth, int tile, int x, int y, int colour) {
    const uint32_t word = base + tile * depth * 4 + (y & 7);
    for (int plane = 0; plane < depth; ++plane) {
      uint16_t& w = ppu->vram[(word + (plane / 2) * 8) & 0x7FFF];
      const int bit = (plane & 1 ? 8 : 0) + 7 - (x & 7);
      w = static_cast<uint16_t>((w & ~(1u << bit)) | (((colour >> plane) & 1u) << bit));
    }
  }
  void solid_char(uint32_t base, int depth, int tile, int colour) {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) char_pixel(base, depth, tile, x, y, colour);
  }
  // Every entry of a 32x32 map at `base` (words).
  void fill_map(uint32_t base, uint16_t entry) {
    for (int i = 0; i < 1024; ++i) ppu->vram[(base + i) & 0x7FFF] = entry;
  }
  void sprite(int index, int x9, int y, uint16_t attr, bool large = false) {
    ppu->oam[index * 2] = static_cast<uint16_t>((x9 & 0xFF) | (y & 0xFF) << 8);
    ppu->oam[index * 2 + 1] = attr;
    uint8_t& hi = ppu->oam_high[index >> 2];
    const int shift = (index & 3) * 2;
    hi = static_cast<uint8_t>((hi & ~(3 << shift)) | (((x9 >> 8) & 1) | (large ? 2 : 0)) << shift);
  }
  // Parks every sprite below the picture (small sprites are at most 32 high).
  void hide_sprites() {
    for (int i = 0; i < 128; ++i) sprite(i, 0, 0xE0, 0);
  }

  std::vector<uint32_t> frame;
};
