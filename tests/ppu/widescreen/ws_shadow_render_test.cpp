// The span renderers take margin tiles from the world shadow: 8x8 and 16x16
// tiles, mosaic and Mode 2 offset-per-tile, never for detached lines.
#include <gtest/gtest.h>

#include <vector>

#include "ppu/widescreen/ws_shadow.h"
#include "ppu/render_fixture.h"

namespace {

constexpr uint32_t kMap = 0x1000;  // BG1SC 0x10: 32 x 32
constexpr uint32_t kChr = 0x2000;  // BG12NBA 0x02
// Tilemap entries: the picture's (colour 1, palette 0), the shadow's left and
// right margin tiles (colours 2 and 3, palettes 2 and 3). Every character of a
// 16x16 tile has the same colour.
constexpr uint16_t kVramEntry = 0x0000;
constexpr uint16_t kLeftEntry = 0x0800 | 32;
constexpr uint16_t kRightEntry = 0x0C00 | 64;
constexpr int kVramIndex = 1, kLeftIndex = 2 * 16 + 2, kRightIndex = 3 * 16 + 3;
constexpr int kWorldX = 1024;

class ShadowRenderTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    WsShadowReset();
    WsShadowUseVram(0);
    WsShadowSetBlankTile(0, 0x10000);
    WsShadowSetRetainHistory(0, 0);
    WsShadowSetRespectGameWrites(0, 0);
    for (int n = 0; n < 96; ++n) solid_char(kChr, 4, n, 1 + (n >> 5));
    fill_map(kMap, kVramEntry);
    for (int i = 0; i < 256; ++i) ppu->cgram[i] = static_cast<uint16_t>(i * 97 + 5);
    PpuRegisters& r = ppu->regs;
    r.bgsc[0] = 0x10;
    r.bg12nba = 0x02;
    r.tm = 0x01;
    r.bg_hofs[0] = 3;
    PpuSetExtraSpace(ppu, 64);
    cols = 256 + ppu->ws.left_extent + ppu->ws.right_extent;
    frame.assign(static_cast<size_t>(cols) * 240, 0);
    PpuBeginDrawing(ppu, frame.data(), static_cast<uint32_t>(cols * 4), 0);
  }
  void TearDown() override {
    WsShadowReset();
    WsShadowUseVram(0);
    RenderTest::TearDown();
  }
  uint32_t at(int line, int x) const { return frame[static_cast<size_t>(line - 1) * cols + x + ppu->ws.left_extent]; }

  // The world under the camera, with cells on both sides of what the frame
  // captures (32 columns of 8x8 tiles, 17 of 16x16 ones).
  void shadow() {
    const int x = kWorldX + ppu->regs.bg_hofs[0];
    WsShadowSetWorld(0, x, 0);
    WsShadowSetScroll(0, ppu->regs.bg_hofs[0], 0);
    WsShadowFrame(ppu);
    const int s = (ppu->regs.bgmode & 0x10) ? 4 : 3;
    for (int row = 0; row < 40; ++row) {
      for (int col = (x - 80) >> s; col < kWorldX >> s; ++col) WsShadowForceTile(0, col, row, kLeftEntry);
      for (int col = ((x + 256) >> s) + 1; col <= (x + 330) >> s; ++col) WsShadowForceTile(0, col, row, kRightEntry);
    }
  }

  int cols = 256;
};

TEST_F(ShadowRenderTest, MarginsShowTheShadowInEveryDrawer) {
  struct Case {
    const char* name;
    uint8_t bgmode, mosaic;
  };
  const Case cases[] = {
      {"8x8", 0x01, 0x00},         {"8x8 mosaic", 0x01, 0x11}, {"16x16", 0x11, 0x00},
      {"16x16 mosaic", 0x11, 0x11}, {"mode 2", 0x02, 0x00},     {"mode 2 16x16", 0x12, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ppu->regs.bgmode = c.bgmode;
    ppu->regs.mosaic = c.mosaic;
    shadow();
    draw(20);
    for (int x : {-64, -40, -12}) EXPECT_EQ(at(20, x), cg(kLeftIndex)) << x;
    for (int x : {0, 100, 255}) EXPECT_EQ(at(20, x), cg(kVramIndex)) << x;
    for (int x : {280, 300, 319}) EXPECT_EQ(at(20, x), cg(kRightIndex)) << x;

    // A detached line draws a copy of some PPU: the shadow is not its world.
    ++s_detached_line_depth;
    draw(21);
    --s_detached_line_depth;
    for (int x : {-64, 0, 319}) EXPECT_EQ(at(21, x), cg(kVramIndex)) << x;
  }
}

TEST_F(ShadowRenderTest, MosaicDrawerKeepsTheViewportInset) {
  PpuSetWidescreenLineEnhancer(ppu, [](Ppu*, int, int, void*) {}, nullptr);
  PpuSetWidescreenLayerViewportInset(ppu, 0, 16, 24);
  ppu->regs.bgmode = 0x01;
  for (uint8_t mosaic : {0x00, 0x11}) {
    ppu->regs.mosaic = mosaic;
    draw(30);
    for (int x : {-10, 0, 15, 232, 300}) EXPECT_EQ(at(30, x), cg(0)) << int(mosaic) << " " << x;
    for (int x : {16, 100, 231}) EXPECT_EQ(at(30, x), cg(kVramIndex)) << int(mosaic) << " " << x;
  }
}

}  // namespace
