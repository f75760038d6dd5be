// Small builders for background and sprite pictures in a PPU's memories, and a
// bound frame to draw into.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_fixture.h"

// Writes an 8x8 character whose every pixel has colour number `color`, at
// character word address `addr` with `depth` bits per pixel.
inline void ref_solid_char(Ppu* ppu, int addr, int depth, int color) {
  for (int row = 0; row < 8; ++row) {
    for (int p = 0; p < depth / 2; ++p) {
      const uint8_t lo = ((color >> (2 * p)) & 1) ? 0xFF : 0x00;
      const uint8_t hi = ((color >> (2 * p + 1)) & 1) ? 0xFF : 0x00;
      ppu->vram[(addr + row + 8 * p) & 0x7FFF] = static_cast<uint16_t>(lo | hi << 8);
    }
  }
}

// Fills a 32x32 tilemap at word `base` with one entry.
inline void ref_fill_map(Ppu* ppu, int base, uint16_t entry) {
  for (int i = 0; i < 1024; ++i) ppu->vram[(base + i) & 0x7FFF] = entry;
}

class RefTest : public PpuTest {
 protected:
  void SetUp() override {
    PpuTest::SetUp();
    ppu->regs.inidisp = 0x0F;
  }
  // Binds a frame `cols` pixels wide and 240 rows high, filled with `fill`.
  void bind(int cols, uint32_t fill = 0xDEADBEEF) {
    frame.assign(static_cast<size_t>(cols) * 240, fill);
    pitch_px = cols;
    PpuBeginDrawing(ppu, frame.data(), static_cast<uint32_t>(cols * 4), 0);
  }
  uint32_t px(int line, int col) const { return frame[static_cast<size_t>(line - 1) * pitch_px + col]; }
  // Pixel of screen x, through the left render extent.
  uint32_t at(int line, int x) const { return px(line, x + ppu->ws.left_extent); }

  std::vector<uint32_t> frame;
  int pitch_px = 0;
};
