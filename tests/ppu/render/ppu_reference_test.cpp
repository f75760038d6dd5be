#include "ppu/render/ppu_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ppu/ref_fixture.h"

namespace {

constexpr int O = kPpuLineOrigin;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

void PrintTo(const Rgb& c, std::ostream* os) { *os << "(" << c.r << "," << c.g << "," << c.b << ")"; }

Rgb resolve(Ppu* ppu, int x, int line, int sub, int* layer = nullptr) {
  Rgb c{};
  const int l = ppu_resolve_pixel(ppu, x, line, sub, &c.r, &c.g, &c.b);
  if (layer) *layer = l;
  return c;
}

}  // namespace

// Mode 1: BG1 (4 bpp) and BG3 (2 bpp) cover the line with colour 1, each in its
// own palette so that the winner is known by its colour.
class RefMode1 : public RefTest {
 protected:
  void SetUp() override {
    RefTest::SetUp();
    ppu->regs.bgmode = 1;
    ppu->regs.bgsc[0] = 0x10;  // map at 0x1000
    ppu->regs.bgsc[2] = 0x14;  // map at 0x1400
    ppu->regs.bg12nba = 0x02;  // BG1 characters at 0x2000
    ppu->regs.bg34nba = 0x03;  // BG3 characters at 0x3000
    ref_solid_char(ppu, 0x2000 + 16, 4, 1);
    ref_solid_char(ppu, 0x3000 + 8, 2, 1);
    ref_fill_map(ppu, 0x1000, 0x2000 | 1 << 10 | 1);  // priority 1, palette 1: CGRAM 17
    ref_fill_map(ppu, 0x1400, 0x2000 | 2 << 10 | 1);  // priority 1, palette 2: CGRAM 9
    ppu->cgram[0] = 0x0001;
    ppu->cgram[17] = 0x0011;
    ppu->cgram[9] = 0x0009;
    ppu->cgram[130] = 0x0082;  // OBJ palette 0
    ppu->cgram[194] = 0x00C2;  // OBJ palette 4
    ppu->regs.tm = 0x15;
    std::fill(std::begin(ppu->obj_line), std::end(ppu->obj_line), uint16_t{0x0500});
  }
};

TEST_F(RefMode1, Bg3PriorityBitSearchesBg3First) {
  ppu->obj_line[O + 10] = 0xE682;  // OBJ priority 3, palette 0
  int layer = -1;
  EXPECT_EQ(resolve(ppu, 10, 5, 0, &layer), (Rgb{2, 4, 0}));  // the sprite
  EXPECT_EQ(layer, 6);
  EXPECT_EQ(resolve(ppu, 11, 5, 0, &layer), (Rgb{17, 0, 0}));  // BG1 priority 1 before BG3
  EXPECT_EQ(layer, 0);

  ppu->regs.bgmode = 9;
  EXPECT_EQ(resolve(ppu, 10, 5, 0, &layer), (Rgb{9, 0, 0}));
  EXPECT_EQ(layer, 2);
  // Without its priority bit BG3 falls back behind BG1.
  ref_fill_map(ppu, 0x1400, 2 << 10 | 1);
  EXPECT_EQ(resolve(ppu, 10, 5, 0, &layer), (Rgb{2, 4, 0}));
  EXPECT_EQ(resolve(ppu, 11, 5, 0, &layer), (Rgb{17, 0, 0}));

  // Layers off the screen, or masked by their window, are skipped.
  ppu->regs.tm = 0x04;
  EXPECT_EQ(resolve(ppu, 11, 5, 0, &layer), (Rgb{9, 0, 0}));
  ppu->regs.tmw = 0x04;
  ppu->regs.w34sel = 0x02;
  ppu->regs.wh[0] = 0;
  ppu->regs.wh[1] = 20;
  EXPECT_EQ(resolve(ppu, 11, 5, 0, &layer), (Rgb{1, 0, 0}));
  EXPECT_EQ(layer, 5);
  EXPECT_EQ(resolve(ppu, 21, 5, 0, &layer), (Rgb{9, 0, 0}));
}

TEST_F(RefMode1, ObjPalettes0To3NeverTakeColourMath) {
  bind(256);
  ppu->regs.tm = 0x10;
  ppu->regs.cgadsub = 0x3F;  // add on every layer
  ppu->regs.fixed_color = 0x0004;
  ppu->obj_line[O + 10] = 0x2682;  // palette 0: CGRAM 130
  ppu->obj_line[O + 11] = 0x24C2;  // palette 4: CGRAM 194
  ppu_draw_whole_line_legacy(ppu, 5);
  // Red 2 without math; red 2 + 4 with it (brightness 15: 5 bits to 8 by the table).
  EXPECT_EQ(at(5, 10) >> 16, 0x10u);
  EXPECT_EQ(at(5, 11) >> 16, 0x31u);
  EXPECT_EQ(at(5, 12) >> 16, 0x29u);  // backdrop red 1 + 4 = 5
}

TEST_F(RefMode1, ColourMathAndClipping) {
  bind(256);
  ppu->regs.tm = 0x01;
  ppu->regs.ts = 0x04;
  ppu->cgram[17] = 20;  // red 20
  ppu->cgram[9] = 20;
  struct Case {
    uint8_t cgwsel, cgadsub;
    uint16_t fixed;
    bool sub_on;
    int red;  // 5-bit result
  };
  const Case cases[] = {
      {0x02, 0x01, 0, true, 31},         // add the sub screen: clamped
      {0x02, 0x41, 0, true, 20},         // half
      {0x02, 0xC1, 0, true, 0},          // subtract, half
      {0x02, 0x41, 7, false, 27},        // a transparent sub screen: the fixed colour, never halved
      {0x00, 0x41, 8, true, 14},         // the fixed colour halved
      {0xC2, 0x41, 0, true, 20},         // clipped to black, the sub screen added without halving
      {0x32, 0x01, 0, true, 20},         // math prevented everywhere
      {0x02, 0x02, 0, true, 20},         // BG1 does not take math
  };
  for (const Case& c : cases) {
    ppu->regs.cgwsel = c.cgwsel;
    ppu->regs.cgadsub = c.cgadsub;
    ppu->regs.fixed_color = c.fixed;
    ppu->regs.ts = c.sub_on ? 0x04 : 0x00;
    ppu_draw_whole_line_legacy(ppu, 5);
    const int v = c.red;
    const uint32_t want = static_cast<uint32_t>(((2 * v * 15 + 15) / 30) << 3 | ((2 * v * 15 + 15) / 120));
    EXPECT_EQ(at(5, 100) >> 16, want) << std::hex << int(c.cgwsel) << " " << int(c.cgadsub);
  }
}

TEST_F(RefMode1, BrightnessAndForcedBlankAcrossTheWidenedLine) {
  PpuSetExtraSpace(ppu, 64);
  PpuSetExtraSideSpace(ppu, 32, 32, 0);  // shown margins narrower than the rendered ones
  bind(384);
  ppu->regs.tm = 0x01;
  ppu->cgram[17] = 0x7FFF;
  ppu_draw_whole_line_legacy(ppu, 7);
  EXPECT_EQ(at(7, -32), 0xFFFFFFu);
  EXPECT_EQ(at(7, 287), 0xFFFFFFu);
  // Columns outside the side spaces hold no stale pixels.
  EXPECT_EQ(px(7, 0), 0u);
  EXPECT_EQ(px(7, 383), 0u);
  EXPECT_EQ(px(8, 0), 0xDEADBEEFu);  // other rows untouched

  ppu->regs.inidisp = 0x00;  // brightness 0
  ppu_draw_whole_line_legacy(ppu, 7);
  EXPECT_EQ(at(7, 0), 0u);

  std::vector<uint32_t> hires(384 * 240, 0xDEADBEEF);
  ASSERT_TRUE(PpuBindHiresSurface(ppu, hires.data(), 384 * 4));
  ppu->regs.setini = 0x08;
  ppu->regs.inidisp = 0x8F;
  std::fill(frame.begin(), frame.end(), 0xDEADBEEF);
  ppu_draw_whole_line_legacy(ppu, 7);
  for (int col = 0; col < 384; ++col) {
    EXPECT_EQ(px(7, col), 0u) << col;
    EXPECT_EQ(hires[6 * 384 + col], 0u) << col;
  }
  EXPECT_TRUE(PpuHiresLine(ppu, 7));
}

TEST_F(RefMode1, OverlayRowsAreCleared) {
  bind(256);
  std::vector<uint32_t> overlay(320 * 240, 0xDEADBEEF);
  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 2, overlay.data(), 1280));
  ppu_draw_whole_line_legacy(ppu, 3);
  EXPECT_EQ(overlay[2 * 320], 0u);
  EXPECT_EQ(overlay[2 * 320 + 319], 0u);
  EXPECT_EQ(overlay[3 * 320], 0xDEADBEEFu);
}

TEST_F(RefMode1, AnchorBandSplitsThePicture) {
  PpuSetExtraSpace(ppu, 16);
  ppu->regs.tm = 0x01;
  // Column c of the BG1 map carries palette c & 7 so positions are visible.
  for (int i = 0; i < 1024; ++i) ppu->vram[0x1000 + i] = static_cast<uint16_t>((i & 7) << 10 | 1);
  for (int p = 0; p < 8; ++p) ppu->cgram[16 * p + 1] = static_cast<uint16_t>(p + 2);
  PpuSetWidescreenLayerAnchorBand(ppu, 0, 1, 10, 40, 200);
  // Red of the picture column sampled; the backdrop has red 1.
  auto col = [](int c) { return ((c >> 3) & 7) + 2; };
  auto red = [&](int x) { return resolve(ppu, x, 5, 0).r; };
  EXPECT_EQ(red(-16), col(0));
  EXPECT_EQ(red(23), col(39));
  EXPECT_EQ(red(24), 1);  // the gap left of d is transparent
  EXPECT_EQ(red(40), col(40));
  EXPECT_EQ(red(210), 1);  // and the gap right of e
  EXPECT_EQ(red(216), col(200));
  // Outside the band's lines the picture continues plainly.
  EXPECT_EQ(resolve(ppu, 24, 20, 0).r, col(24));
}

TEST_F(RefTest, Mode0PaletteBlocksPerLayer) {
  ppu->regs.bgmode = 0;
  for (int layer = 0; layer < 4; ++layer) {
    ppu->regs.bgsc[layer] = static_cast<uint8_t>(0x10 + 4 * layer);
    ref_fill_map(ppu, 0x1000 + 0x400 * layer, 3 << 10 | 1);
  }
  ppu->regs.bg12nba = 0x22;
  ppu->regs.bg34nba = 0x22;
  ref_solid_char(ppu, 0x2000 + 8, 2, 2);
  for (int layer = 0; layer < 4; ++layer) {
    ppu->cgram[32 * layer + 12 + 2] = static_cast<uint16_t>(layer + 1);
    ppu->regs.tm = static_cast<uint8_t>(1 << layer);
    int l = -1;
    EXPECT_EQ(resolve(ppu, 0, 1, 0, &l).r, layer + 1);
    EXPECT_EQ(l, layer);
  }
}

TEST_F(RefTest, DirectColourFor8BitBackgrounds) {
  ppu->regs.bgmode = 4;
  ppu->regs.bgsc[0] = 0x10;
  ppu->regs.bg12nba = 0x02;
  ref_solid_char(ppu, 0x2000 + 32 * 3, 8, 0xB5);  // 10 110 101
  ref_fill_map(ppu, 0x1000, 5 << 10 | 3);         // palette bits 101
  ppu->regs.tm = 0x01;
  ppu->cgram[0xB5] = 0x1234;
  EXPECT_EQ(resolve(ppu, 3, 2, 0), (Rgb{0x1234 & 31, (0x1234 >> 5) & 31, 0x1234 >> 10}));
  ppu->regs.cgwsel = 0x01;
  EXPECT_EQ(resolve(ppu, 3, 2, 0), (Rgb{5 << 2 | 1 << 1, 6 << 2 | 0 << 1, 2 << 3 | 1 << 2}));
}

// Mode 7 with a plane whose every tile is tile 1 (colour 5), tile 0 colour 9.
class RefMode7 : public RefTest {
 protected:
  void SetUp() override {
    RefTest::SetUp();
    ppu->regs.bgmode = 7;
    ppu->regs.tm = 0x01;
    for (int i = 0; i < 128 * 128; ++i) ppu->vram[i] = static_cast<uint16_t>((ppu->vram[i] & 0xFF00) | 1);
    for (int i = 0; i < 64; ++i) {
      ppu->vram[i] = static_cast<uint16_t>((ppu->vram[i] & 0x00FF) | 9 << 8);
      ppu->vram[64 + i] = static_cast<uint16_t>((ppu->vram[64 + i] & 0x00FF) | 5 << 8);
    }
    ppu->regs.m7a = 0x100;
    ppu->regs.m7d = 0x100;
    ppu->cgram[5] = 5;
    ppu->cgram[9] = 9;
    ppu->cgram[0] = 1;
  }
};

TEST_F(RefMode7, ClipRulesOutsideThePlane) {
  ppu->regs.m7hofs = static_cast<uint16_t>(1000);  // columns 1000.. leave the 1,024 plane at x = 24
  EXPECT_EQ(resolve(ppu, 0, 1, 0).r, 5);
  EXPECT_EQ(resolve(ppu, 30, 1, 0).r, 5);  // wraps
  ppu->regs.m7sel = 0x80;
  EXPECT_EQ(resolve(ppu, 23, 1, 0).r, 5);
  EXPECT_EQ(resolve(ppu, 24, 1, 0).r, 1);  // transparent: the backdrop
  ppu->regs.m7sel = 0xC0;
  EXPECT_EQ(resolve(ppu, 24, 1, 0).r, 9);  // tile 0

  // The scroll difference is clipped to 10 bits with bit 13 as its sign.
  struct Case {
    int hofs, m7x, want;
  };
  for (const Case c : {Case{0x1FFF, 0, -1}, {1024, 0, 0}, {0x0FFF, 0x1000, 1023}, {5, 5, 0}}) {
    ppu->regs.m7sel = 0x80;
    ppu->regs.m7hofs = static_cast<uint16_t>(c.hofs);
    ppu->regs.m7x = static_cast<uint16_t>(c.m7x);
    ppu_mode7_set_line(ppu, 0);
    const int cx = (c.m7x & 0x1000) ? (c.m7x & 0x1FFF) - 0x2000 : c.m7x;
    EXPECT_EQ(ppu->m7_base_x, ((0x100 * c.want) & ~63) + (cx << 8)) << c.hofs << " " << c.m7x;
  }
}

TEST_F(RefMode7, ExtbgAndObjectsByClass) {
  ppu->regs.setini = 0x40;
  ppu->regs.tm = 0x13;
  std::fill(std::begin(ppu->obj_line), std::end(ppu->obj_line), uint16_t{0x0500});
  for (int i = 0; i < 64; ++i) ppu->vram[64 + i] = static_cast<uint16_t>((ppu->vram[64 + i] & 0x00FF) | 0x85 << 8);
  ppu->cgram[0x85] = 0x1F;
  int layer = -1;
  EXPECT_EQ(resolve(ppu, 3, 1, 0, &layer).r, 5);  // BG2 priority 1 over BG1
  EXPECT_EQ(layer, 1);
  ppu->obj_line[O + 3] = 0x6682;  // OBJ priority 1 is behind BG2 priority 1
  ppu->cgram[0x82] = 3;
  EXPECT_EQ(resolve(ppu, 3, 1, 0, &layer).r, 5);
  ppu->obj_line[O + 3] = 0xA682;  // priority 2 is in front
  EXPECT_EQ(resolve(ppu, 3, 1, 0, &layer).r, 3);
  EXPECT_EQ(layer, 6);
  ppu->regs.tm = 0x11;  // BG2 off: OBJ priority 1 beats BG1
  ppu->obj_line[O + 3] = 0x6682;
  EXPECT_EQ(resolve(ppu, 3, 1, 0, &layer).r, 3);
  ppu->obj_line[O + 3] = 0x2682;
  EXPECT_EQ(resolve(ppu, 3, 1, 0, &layer).r, 31);
  EXPECT_EQ(layer, 0);
}

TEST_F(RefTest, Mode5LineFeedsTheHiresSurface) {
  bind(256);
  std::vector<uint32_t> hires(256 * 240, 0xDEADBEEF);
  ASSERT_TRUE(PpuBindHiresSurface(ppu, hires.data(), 1024));
  ppu->regs.bgmode = 5;
  ppu->regs.bgsc[0] = 0x10;
  ppu->regs.bg12nba = 0x02;
  // 16-pixel tiles: characters 0 and 1 side by side; even columns colour 1, odd colour 2.
  for (int row = 0; row < 8; ++row) {
    ppu->vram[0x2000 + row] = 0x55AA;  // plane 0 1010..., plane 1 0101...
    ppu->vram[0x2000 + 16 + row] = 0x55AA;
  }
  ref_fill_map(ppu, 0x1000, 0);
  ppu->regs.tm = 0x01;
  ppu->regs.ts = 0x01;
  ppu->cgram[1] = 1;
  ppu->cgram[2] = 2;
  ppu_draw_whole_line_legacy(ppu, 240);
  EXPECT_TRUE(PpuHiresLine(ppu, 240));
  EXPECT_TRUE(PpuHiresFrame(ppu));
  EXPECT_EQ(ppu->hires.line_flags[0], 1);
  // The main screen samples odd hi-res columns, the sub screen even ones.
  const uint32_t c1 = ((2 * 1 * 15 + 15) / 30) << 3 | ((2 * 1 * 15 + 15) / 120);
  const uint32_t c2 = ((2 * 2 * 15 + 15) / 30) << 3 | ((2 * 2 * 15 + 15) / 120);
  EXPECT_EQ(at(240, 10), c2 << 16);
  EXPECT_EQ(hires[239 * 256 + 10], c1 << 16);

  // A plain Mode 1 line leaves the surface alone.
  PpuBeginDrawing(ppu, frame.data(), 1024, 0);
  ppu->regs.bgmode = 1;
  ppu_draw_whole_line_legacy(ppu, 20);
  EXPECT_FALSE(PpuHiresLine(ppu, 20));
  EXPECT_FALSE(PpuHiresFrame(ppu));
  EXPECT_EQ(hires[19 * 256], 0xDEADBEEFu);
}

// Pseudo hi-res: the sub screen's half of each pixel pair takes colour math
// with the roles swapped (the sub screen the source, the main screen the
// addend, the fixed colour instead of it without CGWSEL bit 1).
TEST_F(RefTest, PseudoHiresSubHalfTakesColourMathWithTheScreensSwapped) {
  bind(256);
  std::vector<uint32_t> hires(256 * 240, 0xDEADBEEF);
  ASSERT_TRUE(PpuBindHiresSurface(ppu, hires.data(), 1024));
  PpuRegisters& r = ppu->regs;
  r.bgmode = 1;
  r.setini = 0x08;
  r.bgsc[0] = 0x10;
  r.bgsc[1] = 0x14;
  r.bg12nba = 0x22;
  ref_solid_char(ppu, 0x2000 + 16, 4, 1);
  ref_solid_char(ppu, 0x2000 + 32, 4, 2);
  ref_fill_map(ppu, 0x1000, 1);
  ref_fill_map(ppu, 0x1400, 2);
  r.tm = 0x01;  // BG1 on the main screen, BG2 on the sub screen
  r.ts = 0x02;
  ppu->cgram[1] = 10 | 3 << 5;  // main: red 10, green 3
  ppu->cgram[2] = 4 | 6 << 5;   // sub: red 4, green 6
  r.fixed_color = 2 | 1 << 10;  // red 2, blue 1
  auto rgb = [](int cr, int cg, int cb) {
    auto b = [](int v) { return uint32_t(((2 * v * 15 + 15) / 30) << 3 | ((2 * v * 15 + 15) / 120)); };
    return b(cr) << 16 | b(cg) << 8 | b(cb);
  };
  const struct {
    const char* what;
    uint8_t cgwsel, cgadsub;
    uint32_t main_half, sub_half;
  } cases[] = {
      {"no math", 0x02, 0x00, rgb(10, 3, 0), rgb(4, 6, 0)},
      {"add the other screen", 0x02, 0x01, rgb(14, 9, 0), rgb(14, 9, 0)},
      {"add the other screen, half", 0x02, 0x41, rgb(7, 4, 0), rgb(7, 4, 0)},
      {"subtract the other screen", 0x02, 0x81, rgb(6, 0, 0), rgb(0, 3, 0)},
      {"add the fixed colour", 0x00, 0x01, rgb(12, 3, 1), rgb(6, 6, 1)},
      {"clip to black, add the other screen", 0xC2, 0x01, rgb(4, 6, 0), rgb(10, 3, 0)},
  };
  for (const auto& c : cases) {
    r.cgwsel = c.cgwsel;
    r.cgadsub = c.cgadsub;
    ppu_draw_whole_line_legacy(ppu, 30);
    EXPECT_EQ(px(30, 40), c.main_half) << c.what;
    EXPECT_EQ(hires[29 * 256 + 40], c.sub_half) << c.what;
  }
}

TEST_F(RefTest, WindowsCombineAndReachThroughTheMargins) {
  PpuRegisters& r = ppu->regs;
  r.wh[0] = 0;
  r.wh[1] = 255;
  r.wh[2] = 100;
  r.wh[3] = 120;
  r.w12sel = 0x02;  // BG1: window 1
  EXPECT_TRUE(ppu_window_contains(ppu, 0, 0));
  EXPECT_FALSE(ppu_window_contains(ppu, 0, -1));
  PpuSetExtraSpace(ppu, 64);
  EXPECT_TRUE(ppu_window_contains(ppu, 0, -64));
  EXPECT_TRUE(ppu_window_contains(ppu, 0, 319));
  r.w12sel = 0x03;  // inverted
  EXPECT_FALSE(ppu_window_contains(ppu, 0, 319));

  r.wh[0] = 10;
  r.wh[1] = 5;  // empty window; inverted it covers everything
  EXPECT_TRUE(ppu_window_contains(ppu, 0, 7));
  r.w12sel = 0x02;
  EXPECT_FALSE(ppu_window_contains(ppu, 0, 7));

  // Both windows on the colour window with each logic.
  r.wh[0] = 50;
  r.wh[1] = 110;
  r.wobjsel = 0xA0;
  struct Case {
    int logic;
    bool at60, at105, at115, at200;
  };
  for (const Case c : {Case{0, true, true, true, false}, {1, false, true, false, false},
                       {2, true, false, true, false}, {3, false, true, false, true}}) {
    r.wobjlog = static_cast<uint8_t>(c.logic << 2);
    EXPECT_EQ(ppu_window_contains(ppu, 5, 60), c.at60) << c.logic;
    EXPECT_EQ(ppu_window_contains(ppu, 5, 105), c.at105) << c.logic;
    EXPECT_EQ(ppu_window_contains(ppu, 5, 115), c.at115) << c.logic;
    EXPECT_EQ(ppu_window_contains(ppu, 5, 200), c.at200) << c.logic;
  }
  EXPECT_FALSE(ppu_window_contains(ppu, 4, 60));  // objects have no window enabled
}

// The line drawer walks characters a row at a time; the per-pixel resolve
// fetches each pixel alone. Both must agree on random pictures of every mode.
TEST_F(RefTest, DrawnLineAgreesWithPixelResolve) {
  PpuSetExtraSpace(ppu, 40);
  bind(256 + 80);
  uint32_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (auto& w : ppu->vram) w = static_cast<uint16_t>(rnd());
  for (auto& c : ppu->cgram) c = static_cast<uint16_t>(rnd() & 0x7FFF);
  for (int i = 0; i < kPpuLineCells; ++i) ppu->obj_line[i] = (rnd() & 3) ? 0x0500 : static_cast<uint16_t>(rnd());
  PpuRegisters& r = ppu->regs;
  for (int round = 0; round < 60; ++round) {
    r.bgmode = static_cast<uint8_t>(rnd());
    r.mosaic = static_cast<uint8_t>((rnd() & 1) ? rnd() : 0);
    for (int l = 0; l < 4; ++l) {
      r.bgsc[l] = static_cast<uint8_t>(rnd());
      r.bg_hofs[l] = static_cast<uint16_t>(rnd() & 0x3FF);
      r.bg_vofs[l] = static_cast<uint16_t>(rnd() & 0x3FF);
    }
    r.bg12nba = static_cast<uint8_t>(rnd());
    r.bg34nba = static_cast<uint8_t>(rnd());
    r.tm = static_cast<uint8_t>(rnd());
    r.tmw = static_cast<uint8_t>(rnd());
    r.w12sel = static_cast<uint8_t>(rnd());
    r.w34sel = static_cast<uint8_t>(rnd());
    r.wobjsel = static_cast<uint8_t>(rnd() & 0x0F);
    for (auto& e : r.wh) e = static_cast<uint8_t>(rnd());
    r.setini = static_cast<uint8_t>(rnd() & 0x41);
    r.m7sel = static_cast<uint8_t>(rnd());
    r.m7a = static_cast<int16_t>(rnd());
    r.m7b = static_cast<int16_t>(rnd());
    r.m7c = static_cast<int16_t>(rnd());
    r.m7d = static_cast<int16_t>(rnd());
    r.m7hofs = static_cast<uint16_t>(rnd() & 0x1FFF);
    r.m7vofs = static_cast<uint16_t>(rnd() & 0x1FFF);
    r.cgadsub = 0;
    r.cgwsel = static_cast<uint8_t>(rnd() & 1);
    const int line = 1 + static_cast<int>(rnd() % 224);
    ppu_draw_whole_line_legacy(ppu, line);
    for (int x = -40; x < 296; ++x) {
      int cr = 0, cg = 0, cb = 0;
      ppu_resolve_pixel(ppu, x, line, 0, &cr, &cg, &cb);
      auto b8 = [](int v) { return static_cast<uint32_t>(((2 * v * 15 + 15) / 30) << 3 | (2 * v * 15 + 15) / 120); };
      ASSERT_EQ(at(line, x), b8(cr) << 16 | b8(cg) << 8 | b8(cb))
          << "round " << round << " mode " << (r.bgmode & 7) << " x " << x;
    }
  }
}
