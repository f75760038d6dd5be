/*
 * Checks the PPU's line renderer by poking registers, VRAM, palette and sprites directly, drawing
 * single lines, and comparing the output with expected colours. A fixture gives the tests shared
 * map and character addresses, and a test then builds its scene, calls draw(line) and reads back
 * px(line, x), with cg(index) as the expected colour of a palette entry. Table-driven tests reuse
 * one Ppu across their cases, so a register or VRAM word that a case doesn't rewrite carries over
 * to the next. Other tests watch the overflow flags, the window run lists, the overlay surfaces,
 * and the counters that tell which path handled a line; counters are compared as differences from
 * a value read beforehand.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ppu/render/ppu_window.h"
#include "ppu/render_fixture.h"
#include "runtime/dispatch/execution_mode.h"
#include "support/fresh_process.h"

namespace {

// VRAM layout of these tests (word addresses).
constexpr uint32_t kMap[4] = {0x1000, 0x1400, 0x1800, 0x1C00};  // BGnSC 0x10, 0x14, 0x18, 0x1C
constexpr uint32_t kChr12 = 0x2000;                              // BG12NBA 0x22
constexpr uint32_t kChr34 = 0x3000;                              // BG34NBA 0x33
constexpr uint32_t kObjChr = 0x4000;                             // OBSEL name base 2

class SpanTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    PpuRegisters& r = ppu->regs;
    // The map register holds the high byte of the word address, so 0x1400 becomes 0x14. This works
    // because the low byte of each kMap entry is zero.
    for (int i = 0; i < 4; ++i) r.bgsc[i] = static_cast<uint8_t>(kMap[i] >> 8);
    r.bg12nba = 0x22;
    r.bg34nba = 0x33;
    r.obsel = 0x02;
    // The backdrop is a dark grey (red, green and blue all 3), so a pixel that falls through to it
    // can be told from black.
    ppu->cgram[0] = 0x0C63;
  }
  // Mode 1: BG1 and BG2 solid across the line (BG1 palette 0, BG2 palette 1).
  void solid_bg12() {
    // Both layers use colour 1 of character 1. Map word 0x0001 selects palette 0 and so CGRAM
    // entry 1, while 0x0401 has palette 1 in bits 10-12 and selects entry 17. Tests recolour the
    // layers through those two entries.
    ppu->regs.bgmode = 1;
    solid_char(kChr12, 4, 1, 1);
    fill_map(kMap[0], 0x0001);
    fill_map(kMap[1], 0x0401);
  }
};

struct BrightnessCase {
  uint8_t brightness;
  uint16_t colour;
  uint32_t pixel;
};

TEST_F(SpanTest, BrightnessScalesColours) {
  // Colours hold red in the low five bits and pixels hold it in the top byte, hence 0x001F gives
  // 0xFF0000. The half-brightness case pins the rounding: full green at brightness 8 must be 0x8C
  // (140), which is five-bit level 17 widened as 17 << 3 | 17 >> 2, and not 255 * 8 / 15 = 136.
  const BrightnessCase cases[] = {
      {15, 0x7FFF, 0xFFFFFF}, {0, 0x7FFF, 0x000000}, {15, 0x001F, 0xFF0000}, {15, 0x7C00, 0x0000FF},
      {8, 0x03E0, 0x008C00}};
  for (const BrightnessCase& c : cases) {
    ppu->cgram[0] = c.colour;
    ppu->regs.inidisp = c.brightness;
    draw(10);
    EXPECT_EQ(px(10, 0), c.pixel) << int(c.brightness);
    EXPECT_EQ(px(10, 255), c.pixel) << int(c.brightness);
  }
}

// The colours are plain red levels from 0 to 31: main goes to BG1's palette entry, sub to BG2's,
// and fixed to the fixed colour. A ts of 0x02 puts BG2 on the sub screen, and 0x00 leaves the sub
// screen empty.
struct MathCase {
  const char* name;
  uint8_t cgwsel, cgadsub, ts;
  uint16_t main, sub, fixed;
  uint32_t pixel;
};

TEST_F(SpanTest, ColourMathClampsHalvesAndClips) {
  // In cgadsub, 0x80 subtracts, 0x40 halves and the low bits pick layers. Adding gives 20 + 20 =
  // 40, clamped to 31, or 20 when halved. With an empty sub screen, 20 - 5 = 15 stays unhalved
  // although the half bit is set, but choosing the fixed colour outright does halve: (20 + 10) / 2
  // = 15. A clipped main pixel counts as 0, so 0 + 20 stays 20. The last case enables math for BG2
  // while BG1 is showing, so nothing changes.
  const MathCase cases[] = {
      {"add clamps", 0x02, 0x01, 0x02, 20, 20, 0, 0xFF0000},
      {"half add", 0x02, 0x41, 0x02, 20, 20, 0, full8(20) << 16},
      {"subtract floors at 0", 0x02, 0x81, 0x02, 5, 20, 0, 0},
      {"transparent sub: fixed colour, not halved", 0x02, 0xC1, 0x00, 20, 20, 5, full8(15) << 16},
      {"half add of the fixed colour", 0x00, 0x41, 0x00, 20, 0, 10, full8(15) << 16},
      {"clip to black, then the sub colour unhalved", 0xC2, 0x41, 0x02, 20, 20, 0, full8(20) << 16},
      {"math only on enabled layers", 0x02, 0x02, 0x02, 20, 20, 0, full8(20) << 16},
  };
  solid_bg12();
  for (const MathCase& c : cases) {
    PpuRegisters& r = ppu->regs;
    r.tm = 0x01;
    r.ts = c.ts;
    r.cgwsel = c.cgwsel;
    r.cgadsub = c.cgadsub;
    r.fixed_color = c.fixed;
    ppu->cgram[1] = c.main;
    ppu->cgram[17] = c.sub;
    draw(20);
    EXPECT_EQ(px(20, 0), c.pixel) << c.name;
    EXPECT_EQ(px(20, 200), c.pixel) << c.name;
  }
}

// Mode 0 gives each layer its own block of 32 palette entries, so BG3 colours start at 0x40 and
// BG4 colours at 0x60. x 0 lies where both layers are solid, x 200 where BG3 shows transparent
// character 0.
TEST_F(SpanTest, Mode0Bg4KeepsItsPlaceAndTakesItsOwnMathBit) {
  PpuRegisters& r = ppu->regs;
  r.bgmode = 0;
  r.tm = 0x0C;
  solid_char(kChr34, 2, 1, 1);
  solid_char(kChr34, 2, 2, 2);
  fill_map(kMap[3], 0x0001);  // BG4 everywhere
  fill_map(kMap[2], 0x0000);  // BG3 only in its first 16 columns
  for (int row = 0; row < 32; ++row)
    for (int col = 0; col < 16; ++col) ppu->vram[kMap[2] + row * 32 + col] = 0x0002;
  ppu->cgram[0x42] = 0x7C00;  // BG3 palette block, colour 2
  ppu->cgram[0x61] = 10;      // BG4 palette block, colour 1
  draw(10);
  EXPECT_EQ(px(10, 0), cg(0x42)) << "BG3 in front of BG4 at equal priority";
  EXPECT_EQ(px(10, 200), cg(0x61));

  // BG4's red of 10 plus the fixed 5 gives the expected 15, without halving.
  r.fixed_color = 5;
  r.cgadsub = 0x08;  // BG4's bit
  draw(10);
  EXPECT_EQ(px(10, 200), full8(15) << 16);
  r.cgadsub = 0x02;  // BG2's bit leaves BG4 alone
  draw(10);
  EXPECT_EQ(px(10, 200), cg(0x61));
}

// With bit 3 of bgmode set, BG3 tiles that have the priority bit cover even priority 3 sprites.
// With it clear, the same tiles still cover priority 0 sprites but lie behind priorities 1 and 3.
TEST_F(SpanTest, Mode1Bg3PriorityBit) {
  struct Case {
    uint8_t bgmode;
    int sprite_priority;
    bool bg3_shows;
  };
  const Case cases[] = {{0x09, 3, true}, {0x01, 3, false}, {0x01, 1, false}, {0x01, 0, true}};
  PpuRegisters& r = ppu->regs;
  r.tm = 0x14;
  solid_char(kChr34, 2, 1, 1);
  fill_map(kMap[2], 0x2001);  // priority tiles
  solid_char(kObjChr, 4, 0, 1);
  ppu->cgram[1] = 0x001F;
  ppu->cgram[129] = 0x03E0;
  for (const Case& c : cases) {
    r.bgmode = c.bgmode;
    sprite(0, 100, 9, static_cast<uint16_t>(c.sprite_priority << 12));
    draw(10);
    EXPECT_EQ(px(10, 100), c.bg3_shows ? cg(1) : cg(129)) << int(c.bgmode) << " " << c.sprite_priority;
    EXPECT_EQ(px(10, 0), cg(1));
  }
}

// Sprite 0 covers x 100-107 and sprite 1 covers 104-111, so x 104 is contested and x 110 belongs
// to sprite 1 alone. Sprite palettes start at entry 128, which makes colour 1 of palettes 0 and 1
// entries 129 and 145.
TEST_F(SpanTest, SpriteOrderFollowsOamIndexFromTheRotationBase) {
  PpuRegisters& r = ppu->regs;
  r.tm = 0x10;
  solid_char(kObjChr, 4, 0, 1);
  ppu->cgram[129] = 0x001F;
  ppu->cgram[145] = 0x03E0;
  sprite(0, 100, 9, 0x0000);  // priority 0, palette 0
  sprite(1, 104, 9, 0x3200);  // priority 3, palette 1
  draw(10);
  EXPECT_EQ(px(10, 100), cg(129));
  EXPECT_EQ(px(10, 104), cg(129)) << "lower index in front whatever the priority";
  EXPECT_EQ(px(10, 110), cg(145));

  // The top bit of oamaddh turns rotation on. Each sprite takes two words in this address, so word
  // 2 means sprite 1, which then wins the overlap.
  r.oamaddh = 0x80;
  r.oamaddl = 0x02;  // rotation base: sprite 1
  draw(10);
  EXPECT_EQ(px(10, 104), cg(145));
}

TEST_F(SpanTest, ThirtyThreeSpritesSetRangeOverAndDropTheLast) {
  ppu->regs.tm = 0x10;
  solid_char(kObjChr, 4, 0, 1);
  ppu->cgram[129] = 0x001F;
  // These 32 sprites share x 0 and use up the line's sprite limit. At one sliver each they stay
  // under the 34-sliver limit, so range_over is raised without time_over.
  for (int i = 0; i < 32; ++i) sprite(i, 0, 9, 0);
  sprite(32, 100, 9, 0);
  draw(10);
  EXPECT_EQ(ppu->ports.range_over, 1);
  EXPECT_EQ(ppu->ports.time_over, 0);
  EXPECT_EQ(px(10, 100), cg(0));
  EXPECT_EQ(px(10, 0), cg(129));

  // Cleared by hand so that the check after the next draw can't pass or fail on the flag left by
  // the first one.
  ppu->ports.range_over = 0;
  PpuBeginDrawing(ppu, frame.data(), 256 * 4, 8);  // limits lifted
  draw(10);
  EXPECT_EQ(ppu->ports.range_over, 0);
  EXPECT_EQ(px(10, 100), cg(129));
}

TEST_F(SpanTest, SpritesAtX256CountEightSliversAndDrawNothing) {
  PpuRegisters& r = ppu->regs;
  r.tm = 0x10;
  r.obsel = 0x02 | (2 << 5);  // 8x8 and 64x64
  solid_char(kObjChr, 4, 0, 1);
  ppu->cgram[129] = 0x001F;
  // X 0x100 is -256 as a nine-bit signed position, so a 64-pixel sprite ends well left of the
  // screen. It still costs its eight slivers, which is what pushes sprite 0 over the limit.
  for (int i = 1; i <= 4; ++i) sprite(i, 0x100, 9, 0, true);
  sprite(0, 50, 9, 0);
  sprite(5, 80, 9, 0);
  sprite(6, 90, 9, 0);
  // Drawn from the last listed: 6 and 5 (2 slivers), 4..1 (32), then sprite 0 is the 35th.
  draw(10);
  EXPECT_EQ(ppu->ports.time_over, 1);
  EXPECT_EQ(px(10, 80), cg(129));
  EXPECT_EQ(px(10, 90), cg(129));
  EXPECT_EQ(px(10, 50), cg(0));
  EXPECT_EQ(px(10, 0), cg(0)) << "the X 256 sprites draw nothing";

  ppu->ports.time_over = 0;
  sprite(4, 0, 0xE0, 0);
  draw(10);
  EXPECT_EQ(ppu->ports.time_over, 0);
  EXPECT_EQ(px(10, 50), cg(129));
}

TEST_F(SpanTest, TallSpriteFlipsEachSquareOnItsOwn) {
  PpuRegisters& r = ppu->regs;
  r.tm = 0x10;
  r.obsel = 0x02 | (6 << 5);  // 16x32 small
  // Source rows: 15 is colour 5, 31 is colour 9, the rest colour 1.
  for (int y = 0; y < 32; ++y) {
    const int colour = y == 15 ? 5 : y == 31 ? 9 : 1;
    // Character numbers advance by 16 for each row of 8 pixels, so pixel (8, 15) belongs to
    // character 1 + 16 = 17.
    for (int x = 0; x < 16; ++x) char_pixel(kObjChr, 4, (x >> 3) + 16 * (y >> 3), x, y, colour);
  }
  // Multiplying by 0x0421 puts c into red, green and blue alike, giving each index its own grey so
  // a wrong index shows up as a wrong pixel.
  for (int c = 1; c < 16; ++c) ppu->cgram[128 + c] = static_cast<uint16_t>(c * 0x0421);
  const std::pair<int, int> plain[] = {{0, 1}, {15, 5}, {16, 1}, {31, 9}};
  // A vertical flip mirrors the two 16x16 halves in place instead of swapping them: row 0 shows
  // source row 15 and row 16 shows source row 31. Flipping the whole sprite would put colour 9 in
  // row 0.
  const std::pair<int, int> flipped[] = {{0, 5}, {15, 1}, {16, 9}, {31, 1}};
  sprite(0, 100, 9, 0x0000);
  for (auto [row, colour] : plain) {
    draw(10 + row);
    EXPECT_EQ(px(10 + row, 108), cg(128 + colour)) << "row " << row;
  }
  sprite(0, 100, 9, 0x8000);
  for (auto [row, colour] : flipped) {
    draw(10 + row);
    EXPECT_EQ(px(10 + row, 108), cg(128 + colour)) << "flipped row " << row;
  }
}

TEST_F(SpanTest, WindowsEmptyInvertedAndXnor) {
  struct Case {
    const char* name;
    uint8_t w12sel;
    uint8_t wh[4];
    uint8_t wbglog;
    std::vector<std::pair<int, bool>> visible;
  };
  // Masking hides BG1 where the combined window is true, and both edges belong to the window, so
  // 10 and 20 are hidden while 9 and 21 show. XNOR is true where the two windows agree: x 5 lies
  // in neither and is hidden, while x 15 lies in one and shows.
  const std::vector<Case> cases = {
      {"left above right covers nothing", 0x02, {10, 5, 0, 0}, 0, {{0, true}, {7, true}, {255, true}}},
      {"inverted it covers everything", 0x03, {10, 5, 0, 0}, 0, {{0, false}, {7, false}, {255, false}}},
      {"plain window", 0x02, {10, 20, 0, 0}, 0, {{9, true}, {10, false}, {20, false}, {21, true}}},
      {"xnor of disjoint windows",
       0x0A,
       {10, 20, 100, 120},
       3,
       {{5, false}, {15, true}, {50, false}, {110, true}, {200, false}}},
  };
  solid_bg12();
  PpuRegisters& r = ppu->regs;
  r.tm = 0x01;
  r.tmw = 0x01;
  ppu->cgram[1] = 0x7FFF;
  for (const Case& c : cases) {
    r.w12sel = c.w12sel;
    for (int i = 0; i < 4; ++i) r.wh[i] = c.wh[i];
    r.wbglog = c.wbglog;
    draw(10);
    for (auto [x, visible] : c.visible) EXPECT_EQ(px(10, x), visible ? cg(1) : cg(0)) << c.name << " x " << x;
  }
}

// A run list cuts the line into half-open runs: run i spans edge[i] to edge[i + 1], and bit i of
// inside marks it as covered. Inclusive right edges 20 and 30 therefore appear as 21 and 31, and
// count runs need count + 1 edges.
TEST_F(SpanTest, WindowRunListsSplitAtTheEdges) {
  PpuRegisters& r = ppu->regs;
  r.w12sel = 0x0A;
  r.wh[0] = 10;
  r.wh[1] = 20;
  r.wh[2] = 15;
  r.wh[3] = 30;
  r.wbglog = 1;  // AND
  PpuRunList list;
  PpuWindows_CalcWithExtra(&list, ppu, 0, 10, 0, 0);
  ASSERT_EQ(list.count, 5);
  const int edges[] = {0, 10, 15, 21, 31, 256};
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(list.edge[i], edges[i]);
  EXPECT_EQ(list.inside, 0x04) << "only [15, 21) lies inside both";
  // A right edge of 255 becomes 256, the end of the line, and must not produce an empty third run.
  // The runs are [0, 10) and [10, 256), with bit 1 set for the second.
  r.wh[1] = 255;
  r.w12sel = 0x02;
  PpuWindows_CalcWithExtra(&list, ppu, 0, 10, 0, 0);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.edge[2], 256);
  EXPECT_EQ(list.inside, 0x02);
}

TEST_F(SpanTest, Mode7OutsideThePlane) {
  PpuRegisters& r = ppu->regs;
  r.bgmode = 7;
  r.tm = 0x01;
  r.m7a = 0x100;
  r.m7d = 0x100;
  r.m7vofs = 1000;  // line 30 maps to row 1030, past the plane
  // Mode 7 keeps the map in the low byte of each word and the pixels in the high byte. This fill
  // writes whole words, so it has to come before the pixel loop, whose values repeat map entry 1
  // in their low byte.
  for (int i = 0; i < 0x4000; ++i) ppu->vram[i] = 0x0001;  // every map entry: tile 1
  for (int i = 0; i < 64; ++i) {
    ppu->vram[i] = 0x0701;       // tile 0 pixels: colour 7
    ppu->vram[64 + i] = 0x0301;  // tile 1 pixels: colour 3
  }
  ppu->cgram[3] = 0x001F;
  ppu->cgram[7] = 0x7C00;
  const struct {
    uint8_t m7sel;
    int inside, outside;
  } cases[] = {{0x00, 3, 3}, {0x80, 3, 0}, {0xC0, 3, 7}};
  for (const auto& c : cases) {
    r.m7sel = c.m7sel;
    draw(10);
    draw(30);
    EXPECT_EQ(px(10, 40), cg(c.inside)) << int(c.m7sel);
    EXPECT_EQ(px(30, 40), cg(c.outside)) << int(c.m7sel);
  }
}

TEST_F(SpanTest, Mode2OffsetPerTileBitsSelectTheLayer) {
  PpuRegisters& r = ppu->regs;
  r.bgmode = 2;
  solid_char(kChr12, 4, 1, 1);
  solid_char(kChr12, 4, 2, 2);
  fill_map(kMap[0], 0x0001);
  fill_map(kMap[1], 0x0401);
  for (int row = 0; row < 32; ++row) {
    // Column 5 differs from the rest of the map, so its colour reveals which scroll was used.
    // Scroll 8 puts column 6 on screen tile 5, while an entry that overrides the scroll with 0
    // brings column 5 there.
    ppu->vram[kMap[0] + row * 32 + 5] = 0x0002;
    ppu->vram[kMap[1] + row * 32 + 5] = 0x0402;
  }
  r.bg_hofs[0] = r.bg_hofs[1] = 8;  // screen tile 5 normally shows map column 6
  for (int i = 1; i <= 18; ++i) ppu->cgram[i] = static_cast<uint16_t>(i * 0x0421);
  fill_map(kMap[2], 0x0000);
  // Bit 13 of the entry applies it to BG1 and bit 14 to BG2. The layers are drawn one at a time
  // below so that neither hides the other.
  const struct {
    uint16_t h;
    int bg1, bg2;
  } cases[] = {{0x0000, 1, 17}, {0x2000, 2, 17}, {0x4000, 1, 18}, {0x6000, 2, 18}};
  for (const auto& c : cases) {
    ppu->vram[kMap[2] + 4] = c.h;  // H entry of BG3 column 4 drives screen tile 5
    r.tm = 0x01;
    draw(10);
    EXPECT_EQ(px(10, 40), cg(c.bg1)) << std::hex << c.h;
    EXPECT_EQ(px(10, 32), cg(2)) << "tile 4 keeps the layer's scroll";
    r.tm = 0x02;
    draw(10);
    EXPECT_EQ(px(10, 40), cg(c.bg2)) << std::hex << c.h;
  }
}

TEST_F(SpanTest, Mode5GoesToTheFallbackAndIsReportedOnce) {
  // The note is expected once for two lines of the same kind, so the test needs a process in which
  // no earlier test has already caused it. Both lines still count as reference lines.
  GORVASH_IN_FRESH_PROCESS({
    ppu->regs.bgmode = 5;
    const uint64_t reference = s_reference_lines, span = s_span_lines;
    const uint32_t notes = varlune_execution_fallback_count();
    testing::internal::CaptureStderr();
    ppu_runLine(ppu, 1);
    ppu_runLine(ppu, 2);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string note = "[frame] counted reference fallback: mode=5 extbg=0 pseudo_hires=0\n";
    const size_t first = err.find(note);
    ASSERT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(note, first + 1), std::string::npos);
    EXPECT_EQ(varlune_execution_fallback_count(), notes + 1);
    EXPECT_EQ(s_reference_lines, reference + 2);
    EXPECT_EQ(s_span_lines, span);
  });
}

TEST_F(SpanTest, DirectColourLinesGoToTheFallback) {
  struct Case {
    uint8_t bgmode, cgwsel, setini;
    bool fallback;
  };
  // Bit 0 of cgwsel asks for direct colour, which sends modes 3 and 7 to the fallback. The last
  // case gets there through bit 6 of setini instead, and the second is the control that must stay
  // on the span path.
  const Case cases[] = {{3, 0x01, 0, true}, {3, 0x00, 0, false}, {7, 0x01, 0, true}, {7, 0, 0x40, true}};
  PpuRegisters& r = ppu->regs;
  r.tm = 0x01;
  solid_char(kChr12, 8, 1, 1);
  fill_map(kMap[0], 0x0001);
  ppu->cgram[1] = 0x7FFF;
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    r.bgmode = c.bgmode;
    r.cgwsel = c.cgwsel;
    r.setini = c.setini;
    const uint64_t reference = s_reference_lines, span = s_span_lines;
    draw(10);
    EXPECT_EQ(s_reference_lines - reference, c.fallback ? 1u : 0u) << int(c.bgmode) << " " << int(c.cgwsel);
    EXPECT_EQ(s_span_lines - span, c.fallback ? 0u : 1u);
    if (c.bgmode == 3 && !c.fallback) {
      EXPECT_EQ(px(10, 0), cg(1));
    }
  }
  // Ends the capture begun before the loop and drops the text, which keeps fallback notes out of
  // the test output.
  testing::internal::GetCapturedStderr();
}

TEST_F(SpanTest, StateOnlyLineSetsRangeOverAndWritesNothing) {
  ppu->regs.tm = 0x10;
  for (int i = 0; i < 33; ++i) sprite(i, i, 9, 0);
  const uint64_t state = s_state_lines, span = s_span_lines;
  ppu_runLineState(ppu, 10);
  EXPECT_EQ(ppu->ports.range_over, 1);
  EXPECT_EQ(s_state_lines, state + 1);
  EXPECT_EQ(s_span_lines, span);
  // 0xDEADBEEF is the expected value of a frame pixel that nothing has drawn to. ASSERT stops at
  // the first mismatch instead of reporting up to 256 of them.
  for (int x = 0; x < 256; ++x) ASSERT_EQ(px(10, x), 0xDEADBEEFu);
}

TEST_F(SpanTest, ForcedBlankIsBlackAndSkipsSprites) {
  ppu->regs.tm = 0x10;
  // Bit 7 blanks the screen while brightness stays at 15, so the black comes from the blank bit
  // alone. With 33 sprites on the line, a sprite evaluation would have raised range_over.
  ppu->regs.inidisp = 0x8F;
  for (int i = 0; i < 33; ++i) sprite(i, i, 9, 0);
  draw(10);
  EXPECT_EQ(ppu->ports.range_over, 0);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(px(10, x), 0u);
}

TEST_F(SpanTest, MosaicTakesEachBlocksFirstPixel) {
  PpuRegisters& r = ppu->regs;
  r.bgmode = 1;
  r.tm = 0x01;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) char_pixel(kChr12, 4, 1, x, y, 1 + x + (y & 1) * 8);
  fill_map(kMap[0], 0x0001);
  for (int i = 1; i < 16; ++i) ppu->cgram[i] = static_cast<uint16_t>(i * 0x0421);
  r.mosaic = 0x31;  // size 4, BG1
  draw(9);  // the rows of lines 9-12 are row 9, an odd row
  // With 4-pixel blocks, x 5 takes the pixel at x 4, which in an odd row is colour 1 + 4 + 8 = 13.
  // Without mosaic it would be 14, as the last check of this test expects.
  for (int x = 0; x < 16; ++x) EXPECT_EQ(px(9, x), cg(1 + ((x & ~3) & 7) + 8)) << "x " << x;
  draw(10);
  EXPECT_EQ(px(10, 5), px(9, 5));
  r.mosaic = 0x30;  // size set, BG1 not enabled
  draw(9);
  EXPECT_EQ(px(9, 5), cg(1 + 5 + 8));
}

// Vertical mosaic blocks count from the first visible line: with size s the
// rows of lines 1..s are row 1, and so on, in every mode and tile size. Row Y
// of each picture below has colour Y mod 16 (0: the backdrop).
TEST_F(SpanTest, VerticalMosaicBlocksStartOnTheFirstVisibleLine) {
  PpuRegisters& r = ppu->regs;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      char_pixel(kChr12, 4, 1, x, y, y);
      char_pixel(kChr12, 4, 17, x, y, 8 + y);  // the lower half of a 16x16 tile 1
    }
  for (int i = 1; i < 16; ++i) ppu->cgram[i] = static_cast<uint16_t>(i * 0x0421);
  r.tm = 0x01;
  const struct {
    const char* what;
    uint8_t bgmode, mosaic;
  } cases[] = {
      {"8x8 size 16", 1, 0xF1}, {"8x8 size 4", 1, 0x31}, {"16x16 size 16", 0x11, 0xF1},
      {"mode 7 size 16", 7, 0xF1}, {"mode 7 size 3", 7, 0x21},
  };
  for (const auto& c : cases) {
    r.bgmode = c.bgmode;
    r.mosaic = c.mosaic;
    if (c.bgmode == 7) {
      r.m7a = r.m7d = 0x100;
      // This fill overwrites the first 0x4000 words, including the characters at kChr12 and the
      // map at kMap[0]. The mode 7 cases must therefore stay after the tile cases. The pixel bytes
      // are ORed in afterwards to keep the map bytes.
      for (int i = 0; i < 0x4000; ++i) ppu->vram[i] = uint16_t(1 + ((i >> 7) & 1));  // map rows: tiles 1, 2
      for (int i = 0; i < 64; ++i) {
        ppu->vram[64 + i] = uint16_t(ppu->vram[64 + i] | (i >> 3) << 8);         // tile 1 row y: y
        ppu->vram[128 + i] = uint16_t(ppu->vram[128 + i] | (8 + (i >> 3)) << 8);  // tile 2 row y: 8 + y
      }
    } else {
      // A 16x16 tile 1 already includes character 17 as its lower half. With 8x8 tiles,
      // alternating map rows of 1 and 17 build the same 16-row picture.
      for (int i = 0; i < 1024; ++i) ppu->vram[kMap[0] + i] = c.bgmode & 0x10 ? 1 : ((i >> 5) & 1 ? 17 : 1);
    }
    const int size = (c.mosaic >> 4) + 1;
    for (int line = 1; line <= 64; ++line) {
      draw(line);
      const int row = line - (line - 1) % size;
      EXPECT_EQ(px(line, 0), cg(row % 16)) << c.what << " line " << line;
    }
  }
}

TEST_F(SpanTest, FlippedBigTileInMode3ShowsTheRightHalfMirroredOnTheLeft) {
  PpuRegisters& r = ppu->regs;
  r.bgmode = 3 | 0x20;  // BG2 16x16
  r.tm = 0x02;
  // Character 1 (left half) colour 1, character 2 (right half) colours 2..9 by column.
  solid_char(kChr12, 4, 1, 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) char_pixel(kChr12, 4, 2, x, y, 2 + x);
  for (int i = 1; i < 16; ++i) ppu->cgram[i] = static_cast<uint16_t>(i * 0x0421);
  fill_map(kMap[1], 0x0001);
  draw(5);  // row 5: the tile's top half
  EXPECT_EQ(px(5, 0), cg(1));
  EXPECT_EQ(px(5, 8), cg(2));
  // Bit 14 flips horizontally, and for a 16x16 tile that must swap the two characters as well as
  // mirror each one. Column 0 then shows character 2's last column, colour 9, and column 8 shows
  // character 1.
  fill_map(kMap[1], 0x4001);
  draw(5);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(px(5, x), cg(9 - x)) << "x " << x;
  EXPECT_EQ(px(5, 8), cg(1));
}

TEST_F(SpanTest, OverlayCapturesTakeLayersAndSprites) {
  solid_bg12();
  PpuRegisters& r = ppu->regs;
  r.tm = 0x13;
  solid_char(kObjChr, 4, 0, 1);
  ppu->cgram[1] = 0x001F;
  ppu->cgram[17] = 0x03E0;
  ppu->cgram[129] = 0x7C00;
  sprite(0, 20, 9, 0x3000);
  // The filler differs from both 0 and any opaque captured pixel, so a 0 in the result proves that
  // the capture cleared the pixel.
  std::vector<uint32_t> bg1(256 * 240, 0x12345678u), obj(256 * 240, 0x12345678u);
  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 0, bg1.data(), 1024));
  // Captures BG1 from x 100 for 50 pixels, with the last argument making it exclusive: the
  // captured part is taken off the screen, and BG2 shows through at x 120.
  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 0, 100, 0, 50, 240, 1));
  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 4, obj.data(), 1024));
  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 4, 0, 0, 256, 240, 0));
  draw(10);
  const uint32_t* bg1_row = bg1.data() + 9 * 256;
  const uint32_t* obj_row = obj.data() + 9 * 256;
  EXPECT_EQ(bg1_row[99], 0u);
  EXPECT_EQ(bg1_row[100], 0xFF000000u | cg(1));
  EXPECT_EQ(bg1_row[149], 0xFF000000u | cg(1));
  EXPECT_EQ(bg1_row[150], 0u);
  EXPECT_EQ(px(10, 120), cg(17)) << "an exclusive capture leaves the screen";
  EXPECT_EQ(px(10, 99), cg(1));
  EXPECT_EQ(obj_row[20], 0xFF000000u | cg(129));
  EXPECT_EQ(obj_row[28], 0u);
  EXPECT_EQ(px(10, 20), cg(129)) << "a shared capture stays on screen";
}

TEST_F(SpanTest, DetachedLinesDrawWithoutCounting) {
  Ppu* other = ppu_init();
  ASSERT_NE(other, nullptr);
  ppu_reset(other);
  other->regs.inidisp = 0x0F;
  other->cgram[0] = 0x7FFF;
  std::vector<uint32_t> pixels(256 * 240, 1);
  PpuBeginDrawing(other, pixels.data(), 1024, 0);
  const uint64_t span = s_span_lines, state = s_state_lines;
  // This second Ppu draws into its own buffer, yet the line counters are shared, so they would
  // move if either call took the counted path.
  PpuDrawDetachedLine(other, 10);
  ppu_drawInspectionLine(other, 11, false);
  EXPECT_EQ(pixels[9 * 256], 0xFFFFFFu);
  EXPECT_EQ(s_span_lines, span);
  EXPECT_EQ(s_state_lines, state);
  ppu_free(other);
}

}  // namespace
