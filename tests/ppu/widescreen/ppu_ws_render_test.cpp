// The span renderer with widescreen margins: tilemap continuation, bands that
// fill the margins, the HUD, anchored layers, sprites and extra objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ppu/render/ppu_span.h"
#include "ppu/render/ppu_window.h"
#include "ppu/widescreen/ppu_ws_bands.h"
#include "ppu/render_fixture.h"
#include "support/fresh_process.h"

namespace {

constexpr uint32_t kMap1 = 0x1000;  // BG1SC 0x11: 64 x 32 map
constexpr uint32_t kMap3 = 0x1800;  // BG3SC 0x19: 64 x 32 map
constexpr uint32_t kChr = 0x2000;   // 4 bpp, BG12NBA 0x22
constexpr uint32_t kChr3 = 0x3000;  // 2 bpp, BG34NBA 0x03
constexpr uint32_t kObjChr = 0x4000;

class WideTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    PpuRegisters& r = ppu->regs;
    r.bgmode = 1;
    r.bgsc[0] = 0x11;
    r.bgsc[2] = 0x19;
    r.bg12nba = 0x22;
    r.bg34nba = 0x03;
    r.obsel = 0x02;
    r.tm = 0x01;
    ppu->cgram[0] = 0;
    // BG1: map column c (0..63) shows a solid tile whose colour names c.
    for (int k = 1; k < 16; ++k) solid_char(kChr, 4, k, k);
    for (int row = 0; row < 32; ++row) {
      for (int c = 0; c < 64; ++c) {
        const int pal = c / 15, colour = c % 15 + 1;
        ppu->vram[kMap1 + (c & 32 ? 1024 : 0) + row * 32 + (c & 31)] = static_cast<uint16_t>(pal << 10 | colour);
        ppu->cgram[16 * pal + colour] = static_cast<uint16_t>(c + 1);
      }
    }
  }
  void wide(int extra) {
    PpuSetExtraSpace(ppu, static_cast<uint16_t>(extra));
    cols = 256 + ppu->ws.left_extent + ppu->ws.right_extent;
    frame.assign(static_cast<size_t>(cols) * 240, 0xDEADBEEFu);
    PpuBeginDrawing(ppu, frame.data(), static_cast<uint32_t>(cols * 4), 0);
  }
  uint32_t at(int line, int x) const { return frame[static_cast<size_t>(line - 1) * cols + x + ppu->ws.left_extent]; }
  // The pixel that BG1 source column u (scroll included) shows.
  uint32_t bg1(int u) const { return rgb15(static_cast<uint16_t>(((u & 511) >> 3) + 1)); }

  int cols = 256;
};

}  // namespace

TEST_F(WideTest, MapContinuesIntoBothMargins) {
  wide(64);
  EXPECT_EQ(cols, 384);
  ppu->regs.bg_hofs[0] = 100;
  draw(20);
  for (int x : {-64, -1, 0, 255, 256, 319}) EXPECT_EQ(at(20, x), bg1(x + 100)) << x;

  // A window from 0 to 255 reaches through both margins.
  ppu->regs.tmw = 0x01;
  ppu->regs.w12sel = 0x02;
  ppu->regs.wh[0] = 0;
  ppu->regs.wh[1] = 255;
  PpuRunList list;
  PpuWindows_CalcWithExtra(&list, ppu, 0, 20, 64, 64);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.edge[0], -64);
  EXPECT_EQ(list.edge[1], 320);
  EXPECT_EQ(list.inside, 1);
  draw(20);
  for (int x : {-64, 0, 319}) EXPECT_EQ(at(20, x), 0u) << x;
}

TEST_F(WideTest, ShownMarginsNarrowerThanRenderedOnesAreBlack) {
  wide(64);
  PpuSetExtraSideSpace(ppu, 16, 32, 0);
  draw(20);
  EXPECT_EQ(at(20, -17), 0u);
  EXPECT_EQ(at(20, -16), bg1(-16));
  EXPECT_EQ(at(20, 287), bg1(287));
  EXPECT_EQ(at(20, 288), 0u);
  EXPECT_EQ(at(20, 319), 0u);
}

TEST_F(WideTest, BandsFillTheMargins) {
  constexpr int kNone = -1000;
  struct Case {
    const char* name;
    void (*set)(Ppu*);
    int x, source;  // screen x shows BG1 source column `source`, or the backdrop (kNone)
  };
  const Case cases[] = {
      {"clamp", [](Ppu* p) { PpuSetWidescreenLayerClamp(p, 1); }, -5, kNone},
      {"mirror left", [](Ppu* p) { PpuSetWidescreenLayerMirror(p, 1); }, -9, 9},
      {"mirror right", [](Ppu* p) { PpuSetWidescreenLayerMirror(p, 1); }, 260, 250},
      {"repeat", [](Ppu* p) { PpuSetWidescreenLayerRepeat(p, 1); }, -9, 247},
      {"repeat band", [](Ppu* p) { PpuSetWidescreenLayerRepeatBand(p, 0, 10, 30); }, 300, 44},
      {"repeat band off its lines", [](Ppu* p) { PpuSetWidescreenLayerRepeatBand(p, 0, 21, 30); }, 300, 300},
      {"stretch band", [](Ppu* p) { PpuSetWidescreenLayerStretchBand(p, 0, 10, 30); }, -64, 0},
      {"stretch band far right", [](Ppu* p) { PpuSetWidescreenLayerStretchBand(p, 0, 10, 30); }, 319, 255},
      {"elastic", [](Ppu* p) {
         const PpuElasticSegment seg[1] = {{0, 128, -64, 128}};
         PpuSetWidescreenLayerElasticBand(p, 0, 10, 30, seg, 1);
       }, -64, 0},
      {"world mirror", [](Ppu* p) { PpuSetWidescreenLayerWorldMirrorBand(p, 0, 10, 30, 10, 1000); }, 5, 14},
      {"world repeat", [](Ppu* p) { PpuSetWidescreenLayerWorldRepeatBand(p, 0, 10, 30, 100, 200, 16); }, 99, 115},
      {"world clip", [](Ppu* p) { PpuSetWidescreenLayerWorldClipBand(p, 0, 10, 30, 0, 0, 300); }, 299, 299},
      {"world clip end", [](Ppu* p) { PpuSetWidescreenLayerWorldClipBand(p, 0, 10, 30, 0, 0, 300); }, 300, kNone},
      {"margin gap", [](Ppu* p) { PpuSetWidescreenLayerMarginGap(p, 0, 40, 8); }, -1, -41},
      {"margin gap right", [](Ppu* p) { PpuSetWidescreenLayerMarginGap(p, 0, 40, 8); }, 256, 264},
      {"anchor", [](Ppu* p) { PpuSetWidescreenLayerAnchorBand(p, 0, 10, 30, 40, 200); }, -64, 0},
      {"anchor right", [](Ppu* p) { PpuSetWidescreenLayerAnchorBand(p, 0, 10, 30, 40, 200); }, 319, 255},
  };
  for (const Case& c : cases) {
    wide(64);
    c.set(ppu);
    draw(20);
    EXPECT_EQ(at(20, c.x), c.source == kNone ? 0u : bg1(c.source)) << c.name;
  }
}

TEST_F(WideTest, HudSplitMovesBg3PartsToTheEdges) {
  wide(64);
  PpuRegisters& r = ppu->regs;
  r.tm = 0x04;
  // BG3: map column c carries 2 bpp palette c & 7 with colour 1.
  solid_char(kChr3, 2, 1, 1);
  for (int c = 0; c < 64; ++c) {
    ppu->vram[kMap3 + (c & 32 ? 1024 : 0) + (c & 31)] = static_cast<uint16_t>((c & 7) << 10 | 1);
    for (int row = 1; row < 32; ++row) ppu->vram[kMap3 + (c & 32 ? 1024 : 0) + row * 32 + (c & 31)] = 0;
  }
  for (int p = 0; p < 8; ++p) ppu->cgram[4 * p + 1] = static_cast<uint16_t>(0x20 + p);
  auto bg3 = [&](int u) { return rgb15(static_cast<uint16_t>(0x20 + ((u >> 3) & 7))); };
  PpuSetWidescreenHudSplit(ppu, 8, 32, 224);

  PpuRunList runs;
  int16_t offsets[kPpuMaxRuns] = {};
  PpuWindows_Clear(&runs, ppu, 2, 5);
  ASSERT_TRUE(PpuWsApplyBg3HudSplit(ppu, 5, &runs, offsets));
  const int edges[6] = {-64, -32, 32, 224, 288, 320};
  const int offs[5] = {64, 0, 0, 0, -64};
  ASSERT_EQ(runs.count, 5);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(runs.edge[i], edges[i]) << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(offsets[i], offs[i]) << i;
  EXPECT_FALSE(PpuWsApplyBg3HudSplit(ppu, 8, &runs, offsets));  // not above the split line

  draw(5);  // a HUD row: picture columns 0..31 at the left edge, 224..255 at the right
  EXPECT_EQ(at(5, -64), bg3(0));
  EXPECT_EQ(at(5, -33), bg3(31));
  EXPECT_EQ(at(5, 288), bg3(224));
  EXPECT_EQ(at(5, 319), bg3(255));
}

TEST_F(WideTest, SpritesInTheMargins) {
  wide(64);
  PpuRegisters& r = ppu->regs;
  r.tm = 0x10;
  solid_char(kObjChr, 4, 0, 1);
  ppu->cgram[129] = 0x7FFF;
  const uint32_t white = rgb15(0x7FFF);
  sprite(0, 0x130, 19, 0x3000);  // 304: inside the right margin
  sprite(1, 0x1D0, 19, 0x3000);  // -48: in the left margin
  sprite(2, 0x150, 19, 0x3000);  // 336: past the right margin, so -176: gone
  draw(20);
  EXPECT_EQ(at(20, 304), white);
  EXPECT_EQ(at(20, -48), white);
  EXPECT_EQ(at(20, -41), white);
  EXPECT_EQ(at(20, -49), 0u);

  // Right hints move an unhinted sprite out of the right margin.
  uint8_t hints[16] = {};
  PpuWsSetOamRightHints(ppu, hints);
  draw(20);
  EXPECT_EQ(at(20, 304), 0u);
  hints[0] = 0x01;
  PpuWsSetOamRightHints(ppu, hints);

  // Left hints drop a still sprite in the left margin; a moving one stays.
  PpuWsSetOamLeftHints(ppu, hints);
  draw(20);
  EXPECT_EQ(at(20, -48), 0u);
  EXPECT_EQ(at(20, 304), white);
  ppu->history.motion[1] = 3;
  draw(20);
  EXPECT_EQ(at(20, -48), white);

  // A full-X override places a sprite anywhere in the rendered line.
  PpuWsSetOamFullX(ppu, 1, -60);
  sprite(1, -60 & 0x1FF, 19, 0x3000);
  PpuWsEnableOamFullX(ppu, 1);
  draw(20);
  EXPECT_EQ(at(20, -60), white);
}

TEST_F(WideTest, StillSpritesAreClippedAtTheEdgeWithLeftHints) {
  wide(64);
  ppu->regs.tm = 0x10;
  solid_char(kObjChr, 4, 0, 1);
  solid_char(kObjChr, 4, 1, 1);
  ppu->cgram[129] = 0x7FFF;
  sprite(0, 0x1F8, 19, 0x3000, true);  // 16 wide at x = -8
  uint8_t hints[16] = {};
  PpuWsSetOamLeftHints(ppu, hints);
  draw(20);
  EXPECT_EQ(at(20, -1), 0u);
  EXPECT_EQ(at(20, 0), rgb15(0x7FFF));
  ppu->history.motion[0] = 1;
  draw(20);
  EXPECT_EQ(at(20, -1), rgb15(0x7FFF));
}

TEST_F(WideTest, HudSpritesStandAgainstTheEdges) {
  wide(64);
  PpuSetExtraSideSpace(ppu, 32, 32, 0);
  PpuRegisters& r = ppu->regs;
  r.tm = 0x10;
  solid_char(kObjChr, 4, 0, 1);
  ppu->cgram[129] = 0x7FFF;
  sprite(3, 10, 9, 0x3000);
  sprite(4, 240, 9, 0x3000);
  PpuSetWsHudOamBand(ppu, 40, 64, 192);
  PpuSetWsHudOamShiftRange(ppu, 3, 2);
  draw(10);
  EXPECT_EQ(at(10, 10 - 32), rgb15(0x7FFF));
  EXPECT_EQ(at(10, 240 + 32), rgb15(0x7FFF));
  // Always visible: moved by the render extents and shown beyond the side spaces.
  PpuSetWidescreenHudAlwaysVisible(ppu, 1);
  draw(10);
  EXPECT_EQ(at(10, 10 - 64), rgb15(0x7FFF));
  EXPECT_EQ(at(10, 240 + 64), rgb15(0x7FFF));
  EXPECT_EQ(at(10, -40), 0u);  // nothing else beyond the side spaces
}

TEST_F(WideTest, ExtraObjectsJoinTheSpriteLine) {
  wide(64);
  ppu->regs.tm = 0x11;
  std::vector<int16_t> art(4, static_cast<int16_t>(0x8000 | 0x03E0));
  PpuExtraObject o{};
  o.x = -60;
  o.y = 9;  // row 9 is line 10
  o.width = 4;
  o.height = 1;
  o.pitch = 4;
  o.priority = 3;
  o.order_slot = 0;
  o.order = 1;
  o.pixels = art.data();
  PpuSetExtraObjects(ppu, &o, 1);
  draw(10);
  EXPECT_EQ(at(10, -60), rgb15(0x03E0));
  EXPECT_EQ(at(10, -57), rgb15(0x03E0));
  EXPECT_EQ(at(10, -56), bg1(-56));
  EXPECT_TRUE(ppu->sprites_on_line);
  draw(11);
  EXPECT_EQ(at(11, -60), bg1(-60));
}

TEST_F(WideTest, LayerCaptureInModes1And2) {
  PpuRegisters& r = ppu->regs;
  ASSERT_EQ(PpuSetMode2LayerCapture(ppu, 0), 1);
  r.bg_hofs[0] = 16;
  draw(7);
  const uint8_t* cap = PpuGetMode2LayerCapture(ppu) + 6 * 256;
  const uint8_t* pal = PpuGetMode2Bg1Palette(ppu) + 6 * 256;
  // Source column 16 is map column 2: palette 0, colour 3.
  EXPECT_EQ(cap[0], 3);
  EXPECT_EQ(pal[0], 0);
  // Map column 20 (screen 144) has palette 1, colour 6.
  EXPECT_EQ(cap[144], 16 + 6);
  EXPECT_EQ(pal[144], 16);

  r.bgmode = 2;
  r.bg_hofs[0] = 0;
  draw(8);
  cap = PpuGetMode2LayerCapture(ppu) + 7 * 256;
  EXPECT_EQ(cap[0], 1);
  EXPECT_EQ(cap[255], 16 * 2 + 2);  // map column 31
}

// The switch is read once per process; this case runs in its own.
TEST_F(WideTest, EdgeClipSwitchOff) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_WS_OBJ_EDGE_CLIP", "0", 1);
    wide(64);
    ppu->regs.tm = 0x10;
    solid_char(kObjChr, 4, 0, 1);
    solid_char(kObjChr, 4, 1, 1);
    ppu->cgram[129] = 0x7FFF;
    sprite(0, 0x1F8, 19, 0x3000, true);
    uint8_t hints[16] = {};
    PpuWsSetOamLeftHints(ppu, hints);
    draw(20);
    EXPECT_EQ(at(20, -1), rgb15(0x7FFF));
  });
}
