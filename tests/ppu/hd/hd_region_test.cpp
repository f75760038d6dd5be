// CPU region renderer of HD frames: the checks, texel lookup at and past the
// plane's edges, sampling, overlay, and frames captured from the PPU redrawn
// at scale 1 and 2 against the PPU's own pixels.
#include "ppu/hd/hd_region.h"

#include <gtest/gtest.h>

#include <vector>

#include "ppu/hd_fixture.h"

namespace {

// Takes ownership, seals and hands the frame back, so callers move their pointer in and reassign
// it. The check is EXPECT because gtest's fatal ASSERT macros compile only in functions that
// return void.
HdFramePtr sealed(HdFramePtr f) {
  EXPECT_TRUE(SnesHdFrameSeal(f.get()));
  return f;
}

// Plane for texel lookups: the map word (0, 0) names tile 1 and (127, 0)
// tile 2, every other entry tile 0; tile t's pixels all have colour 10 + t.
std::vector<uint16_t> edge_plane() {
  // Each word does two jobs: the low byte is a map entry, the high byte a tile pixel.
  std::vector<uint16_t> vram(0x8000);
  for (int tile = 0; tile < 3; ++tile)
    for (int p = 0; p < 64; ++p) vram[tile << 6 | p] = static_cast<uint16_t>((10 + tile) << 8);
  // OR keeps the pixel already in the high byte. Word 0 is also pixel 0 of tile 0 and becomes
  // 0x0A01; word 127 is also pixel 63 of tile 1 and becomes 0x0B02.
  vram[0] |= 1;
  vram[127] |= 2;
  return vram;
}

// One line of kind 2 with every column sampling texel (tx, ty), BG1 on the
// main screen, full brightness.
SnesHdLine fixed_texel_record(int tx, int ty, uint8_t m7sel) {
  SnesHdLine r{};
  r.kind = kSnesHdFixed;
  // Coordinates carry 8 fraction bits, so texel 1030 is stored as 263680 and texel -3 as -768. The
  // remaining fixed entries stay zero, which keeps the position the same in every column.
  r.fixed[0] = tx * 256;
  r.fixed[1] = ty * 256;
  r.m7sel = m7sel;
  r.brightness = 15;
  r.right_edge = 256;
  // An odd multiplier modulo 2^15 gives the 256 indices 256 different colour words, so a wrong
  // index shows up as a wrong colour. Index 0, the backdrop, is black.
  for (int i = 0; i < 256; ++i) r.cgram[i] = static_cast<uint16_t>(i * 0x1CE5 & 0x7FFF);
  for (uint8_t& m : r.masks) m = 0x01;
  return r;
}

// The plane is 128 tiles of 8 texels, 1024 each way. With wrapping, 1030 becomes 6, in map column
// 0 (tile 1, colour 11), and -3 becomes 1021, in column 127 (tile 2, colour 12). Texel (1023,
// 1023) is the last one inside and must still show tile 0 under the transparent setting.
TEST(HdRegion, TexelsPastThePlane) {
  const std::vector<uint16_t> vram = edge_plane();
  struct Case {
    uint8_t m7sel;
    int tx, ty;
    int index;  // colour index; 0 shows the backdrop
  } cases[] = {
      {0xC0, 1030, 5, 10},  // screen over with tile 0
      {0x80, 1030, 5, 0},   // screen over, transparent
      {0x00, 1030, 5, 11},  // wraps to column 0 of the map
      {0x80, -3, 5, 0},     // negative texels are past the plane too
      {0xC0, -3, 5, 10},
      {0x00, -3, 5, 12},    // wraps to column 127
      {0x80, 1023, 1023, 10},
      {0x80, 5, 1024, 0},
      {0x80, 5, -1, 0},
  };
  for (const Case& c : cases) {
    HdFramePtr f(SnesHdFrameCreate(256, 1));
    ASSERT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
    const SnesHdLine r = fixed_texel_record(c.tx, c.ty, c.m7sel);
    ASSERT_TRUE(SnesHdFrameSetLine(f.get(), 0, &r));
    f = sealed(std::move(f));
    // A zero transform is enough here, since the record itself holds the texel position.
    const SnesHdLineTransform none{};
    const uint32_t want = rgb15(r.cgram[c.index]);
    EXPECT_EQ(SnesHdSample(f.get(), 2, 7, 1, none, nullptr), want)
        << "m7sel " << int(c.m7sel) << " texel " << c.tx << "," << c.ty;
    // The zeroed cache starts empty and belongs to this frame alone. Scaled columns 7 and 9 fall
    // in native columns 3 and 4, two pixels that share one texel.
    SnesHdSampleCache cache{};
    EXPECT_EQ(SnesHdSample(f.get(), 2, 7, 1, none, &cache), want);
    EXPECT_EQ(SnesHdSample(f.get(), 2, 9, 1, none, &cache), want);  // from the cache
  }
}

TEST(HdRegion, TilemapReplacesTheVramMap) {
  const std::vector<uint16_t> vram = edge_plane();
  std::vector<uint8_t> tiles(64);
  tiles[1] = 2;  // row 0, column 1
  // Offset 0 keeps texel x at 0, map column 0, tile 0, colour 10; offset 8 moves it to column 1,
  // tile 2, colour 12. The VRAM map would give 11 and 10 instead, so neither case passes if the
  // tilemap is ignored.
  for (uint32_t offset : {0u, 8u}) {
    HdFramePtr f(SnesHdFrameCreate(256, 1));
    ASSERT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
    ASSERT_EQ(SnesHdFrameAddTilemap(f.get(), tiles.data(), 8, 8), 0);
    SnesHdLine r = fixed_texel_record(0, 5, 0);
    // The record counts tilemaps from 1: index 0 returned above is named as 1 here, and 0 leaves
    // the VRAM map in use.
    r.tilemap = 1;
    r.tilemap_x = offset;
    ASSERT_TRUE(SnesHdFrameSetLine(f.get(), 0, &r));
    f = sealed(std::move(f));
    EXPECT_EQ(SnesHdSample(f.get(), 2, 0, 0, SnesHdLineTransform{}, nullptr), rgb15(r.cgram[offset ? 12 : 10]));
  }
}

TEST(HdRegion, RegionChecks) {
  // At scale 2 this frame measures 32 by 8, so the region (0, 0, 32, 8) fits exactly and needs a
  // pitch of 32 * 4 = 128 bytes.
  HdFramePtr f(SnesHdFrameCreate(16, 4));
  SnesHdLine r{};
  r.kind = kSnesHdPlain;
  for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(SnesHdFrameSetLine(f.get(), i, &r));
  std::vector<uint32_t> out(64 * 16);
  // The same arguments succeed as the first case below, which leaves the missing seal as the sole
  // reason for refusal.
  EXPECT_FALSE(SnesHdFrameRenderRegion(f.get(), 2, 0, 0, 32, 8, out.data(), 128));  // not sealed
  f = sealed(std::move(f));
  // Scales 1 to 64 are the accepted range, probed at 0, 64 and 65. Region (31, 7, 1, 1) is the
  // last scaled pixel. The SIZE_MAX pitch passes a plain minimum check, so it takes an overflow
  // check to refuse it before row 1 is addressed.
  struct Case {
    uint32_t scale, x0, y0, width, height;
    size_t pitch;
    bool ok;
  } cases[] = {
      {2, 0, 0, 32, 8, 128, true},  {2, 0, 1, 32, 8, 128, false},   // bottom past the last scaled line
      {2, 1, 0, 32, 8, 128, false}, {2, 0, 0, 32, 8, 124, false},   // too wide; pitch short
      {0, 0, 0, 1, 1, 4, false},    {65, 0, 0, 1, 1, 4, false},     {64, 0, 0, 1, 1, 4, true},
      {2, 0, 0, 0, 8, 128, false},  {2, 0, 0, 32, 0, 128, false},   {2, 31, 7, 1, 1, 4, true},
      {2, 0, 0, 1, 2, SIZE_MAX, false},                              // rows past the address space
  };
  for (const Case& c : cases)
    EXPECT_EQ(SnesHdFrameRenderRegion(f.get(), c.scale, c.x0, c.y0, c.width, c.height, out.data(), c.pitch), c.ok)
        << c.scale << " " << c.x0 << "," << c.y0 << " " << c.width << "x" << c.height;
  EXPECT_FALSE(SnesHdFrameRenderRegion(f.get(), 2, 0, 0, 32, 8, nullptr, 128));
  EXPECT_FALSE(SnesHdFrameRenderRegion(nullptr, 2, 0, 0, 32, 8, out.data(), 128));
}

// A Mode 7 line two texels per pixel across and two texel rows per line: the
// four samples of a pixel meet texel rows 1 and 2 at odd and even columns.
TEST(HdRegion, SamplingAveragesOnMode7LinesOnly) {
  std::vector<uint16_t> vram(0x8000);
  // Rows 1 and 2 of tile 0 get colours 20/21 and 22/23 for even/odd columns. Low bytes stay zero,
  // so the whole map names tile 0 and the pattern repeats over the plane.
  for (int x = 0; x < 8; ++x) {
    vram[8 + x] = static_cast<uint16_t>((20 + (x & 1)) << 8);
    vram[16 + x] = static_cast<uint16_t>((22 + (x & 1)) << 8);
  }
  HdFramePtr f(SnesHdFrameCreate(4, 2));
  ASSERT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
  ASSERT_TRUE(SnesHdFrameSetSampling(f.get(), 2));
  SnesHdLine plain{};
  plain.kind = kSnesHdPlain;
  // Neighbouring pixels differ, so averaging on this line would change them.
  for (int k = 0; k < 4; ++k) plain.native[k] = 0x102030u * (k + 1);
  ASSERT_TRUE(SnesHdFrameSetLine(f.get(), 0, &plain));
  SnesHdLine r{};
  r.kind = kSnesHdMode7;
  r.line = 1;
  r.registers[0] = 512;  // M7A
  r.registers[3] = 512;  // M7D
  r.brightness = 15;
  r.right_edge = 4;
  for (int i = 0; i < 256; ++i) r.cgram[i] = static_cast<uint16_t>(i * 0x1CE5 & 0x7FFF);
  for (uint8_t& m : r.masks) m = 0x01;
  ASSERT_TRUE(SnesHdFrameSetLine(f.get(), 1, &r));
  f = sealed(std::move(f));

  uint32_t out[2][4];
  ASSERT_TRUE(SnesHdFrameRenderRegion(f.get(), 1, 0, 0, 4, 2, &out[0][0], 16));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[0][k], plain.native[k]);
  // Each pixel averages colours 20 to 23 once each, channel by channel; adding 2 before dividing
  // by 4 rounds halves up. Pixel 0 also reaches texel column -1, which wraps to 1023, an odd
  // column like the others.
  uint32_t want = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t sum = 0;
    for (int i = 20; i < 24; ++i) sum += (rgb15(r.cgram[i]) >> shift) & 0xFF;
    want |= (sum + 2) / 4 << shift;
  }
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[1][k], want) << k;
  // Each of the four is a sample of the line at twice the scale.
  SnesHdLineTransform upper, lower;
  ASSERT_TRUE(SnesHdFrameTransform(f.get(), 1, 0.0, &upper));
  ASSERT_TRUE(SnesHdFrameTransform(f.get(), 1, 0.5, &lower));
  // Scaled column 3 is the native point of pixel 1, texel column 2 (even, colour 20); scaled
  // column 2 lies half a pixel left, on texel column 1 (odd, colour 21). The lower row does the
  // same with 22 and 23.
  EXPECT_EQ(SnesHdSample(f.get(), 2, 2, 2, upper, nullptr), rgb15(r.cgram[21]));
  EXPECT_EQ(SnesHdSample(f.get(), 2, 3, 2, upper, nullptr), rgb15(r.cgram[20]));
  EXPECT_EQ(SnesHdSample(f.get(), 2, 2, 3, lower, nullptr), rgb15(r.cgram[23]));
  EXPECT_EQ(SnesHdSample(f.get(), 2, 3, 3, lower, nullptr), rgb15(r.cgram[22]));
}

TEST(HdRegion, OverlayAlphaBlendsOverTheResult) {
  const std::vector<uint16_t> vram = edge_plane();
  HdFramePtr f(SnesHdFrameCreate(256, 1));
  ASSERT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
  const SnesHdLine r = fixed_texel_record(5, 5, 0);
  ASSERT_TRUE(SnesHdFrameSetLine(f.get(), 0, &r));
  std::vector<uint32_t> overlay(256);
  overlay[0] = 0xFF123456;  // opaque: replaces
  // With premultiplied colour, simply adding this pixel would turn the result white; zero alpha
  // has to leave the base as it is.
  overlay[1] = 0x00FFFFFF;  // no alpha: ignored
  overlay[2] = 0x80404040;  // half, premultiplied
  ASSERT_TRUE(SnesHdFrameSetOverlay(f.get(), overlay.data(), 1024));
  f = sealed(std::move(f));
  uint32_t out[2][6];
  ASSERT_TRUE(SnesHdFrameRenderRegion(f.get(), 2, 0, 0, 6, 2, &out[0][0], 24));
  const uint32_t base = rgb15(r.cgram[11]);  // texel (5, 5) lies in tile 1
  // Alpha 0x80 is 128, leaving the base a weight of 255 - 128 = 127; the added 127 rounds the
  // division. A base channel of 255 gives (16320 + 32385 + 127) / 255 = 191.
  uint32_t half = 0;
  for (int shift = 0; shift < 24; shift += 8)
    half |= ((0x40 * 255 + ((base >> shift) & 0xFF) * 127 + 127) / 255) << shift;
  // Each overlay pixel covers a 2 by 2 block, so output columns 0 and 1 share overlay pixel 0, and
  // columns 2 and 4 belong to pixels 1 and 2.
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(out[y][0], 0x123456u);
    EXPECT_EQ(out[y][1], 0x123456u);
    EXPECT_EQ(out[y][2], base);
    EXPECT_EQ(out[y][4], half);
  }
}

TEST(HdRegion, ColumnsOutsideTheLayerAreBlackAndMaskedColumnsNative) {
  const std::vector<uint16_t> vram = edge_plane();
  HdFramePtr f(SnesHdFrameCreate(8, 1));
  ASSERT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
  SnesHdLine r = fixed_texel_record(5, 5, 0);
  // Frame column k shows layer column k - 2. The layer spans 0 up to but not including 4, so frame
  // columns 2 to 5 are drawn and the rest are black.
  r.x_origin = -2;
  r.left_edge = 0;
  r.right_edge = 4;
  for (int k = 0; k < 8; ++k) r.native[k] = 0xABCD00u + k;
  // The mask is indexed by frame column, not layer column: column 3 shows its own native pixel,
  // 0xABCD03.
  r.native_mask[3] = 1;
  ASSERT_TRUE(SnesHdFrameSetLine(f.get(), 0, &r));
  f = sealed(std::move(f));
  uint32_t out[16];
  ASSERT_TRUE(SnesHdFrameRenderRegion(f.get(), 2, 0, 1, 16, 1, out, 64));
  const uint32_t texel = rgb15(r.cgram[11]);
  const uint32_t want[8] = {0, 0, texel, 0xABCD03, texel, texel, 0, 0};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(out[2 * k], want[k]) << k;
    EXPECT_EQ(out[2 * k + 1], want[k]) << k;
  }
}

// The position is base + dx * (t + sx / scale) + dy * sy / scale, divided by 256 and rounded down.
// Third case: 2560 + 384 + 96 = 3040, or 11.875, gives 11. Truncating toward zero would turn
// -1/256 and -0.5 into 0 instead of -1, and the last case overflows 32-bit arithmetic.
TEST(HdRegion, CoordinateUsesFloorDivision) {
  struct Case {
    int64_t base, dx, dy, t, sx, sy, scale, want;
  } cases[] = {
      {256 * 10, 256, 0, 3, 0, 0, 1, 13},
      {256 * 10, 256, 0, 3, 1, 0, 2, 13},      // half a pixel on: still texel 13
      {256 * 10, 128, 0, 3, 3, 0, 4, 11},      // 10 + 1.5 + 0.375
      {0, 256, 0, -1, 0, 0, 1, -1},
      {-1, 0, 0, 0, 0, 0, 1, -1},
      {0, 0, 256, 0, 0, 1, 2, 0},              // half a texel down
      {0, 0, -256, 0, 0, 1, 2, -1},
      {int64_t{INT32_MAX}, int64_t{INT32_MAX}, 0, 1024, 0, 0, 64, (int64_t{INT32_MAX} * 1025) >> 8},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SnesHdCoordinate(c.base, c.dx, c.dy, c.t, c.sx, c.sy, c.scale), c.want)
        << c.base << " " << c.dx << " " << c.t;
}

TEST(HdRegion, PixelColourOfCells) {
  SnesHdLine r{};
  r.cgram[0x42] = 0x1111;
  r.colours[3] = 0x2222;
  EXPECT_EQ(SnesHdPixelColor(r, 3, 0x5042), 0x1111);
  EXPECT_EQ(SnesHdPixelColor(r, 3, 0x2442), 0x2222);  // object cell: its own colour
  EXPECT_EQ(SnesHdPixelColor(r, 3, 0x2642), 0x2222);  // palettes 0-3 as well
  EXPECT_EQ(SnesHdPixelColor(r, 3, 0x0542), 0x1111);  // backdrop
  // The backdrop cell still goes through the palette in this mode, as the last check shows. The
  // direct cell comes to 20 | 12 << 5 | 16 << 10 = 0x4194.
  r.mode_bits = 1;  // direct colour for cells without layer bits
  // Index 0b10'011'101: red 5 << 2, green 3 << 2, blue 2 << 3.
  EXPECT_EQ(SnesHdPixelColor(r, 3, 0x509D), (5 << 2) | (3 << 2) << 5 | (2 << 3) << 10);
  EXPECT_EQ(SnesHdPixelColor(r, 3, 0x0542), 0x1111);
}

// Frames drawn by the PPU, captured and redrawn: at scale 1 the PPU's pixels,
// at scale 2 the sample at each pixel's centre is the PPU's pixel.
class HdRedraw : public HdTest {
 protected:
  // The base SetUp must run first, as it provides the PPU and the capture. The sprites start at x
  // 3 to 223 and y 0 to 7, among the few lines drawn, and vary in palette (bits 9-11) and priority
  // (bits 12-13), so they include palettes on both sides of the colour math split at 4.
  void SetUp() override {
    HdTest::SetUp();
    ppu->regs.obsel = 0x00;
    for (int i = 0; i < 12; ++i)
      sprite(i, 20 * i + 3, (i * 37) % 8, static_cast<uint16_t>(i * 11 | (i & 7) << 9 | (i & 3) << 12), i & 1);
  }
};

TEST_F(HdRedraw, ScaleOneIsNativeAndScaleTwoCentresMatch) {
  struct Case {
    const char* what;
    void (*edit)(PpuRegisters&);
  } cases[] = {
      {"identity", [](PpuRegisters&) {}},
      {"rotation and scroll", [](PpuRegisters& r) {
         // The matrix entries are 0.75 and 0.25 in 8.8 fixed point. The horizontal scroll is a
         // signed 13-bit value: 0x1F00 means -256.
         r.m7a = 0xC0; r.m7b = 0x40; r.m7c = -0x40; r.m7d = 0xC0;
         r.m7x = 300; r.m7y = 200; r.m7hofs = 0x1F00; r.m7vofs = 77; }},
      {"flips", [](PpuRegisters& r) { r.m7sel = 0x03; r.m7b = 0x40; }},
      {"tile 0 past the plane", [](PpuRegisters& r) { r.m7a = 0x400; r.m7d = 0x400; r.m7hofs = 600; r.m7sel = 0xC0; }},
      {"transparent past the plane", [](PpuRegisters& r) { r.m7a = 0x400; r.m7d = -0x400; r.m7hofs = 600; r.m7sel = 0x80; }},
      {"BG1 window and black outside the colour window", [](PpuRegisters& r) {
         // Window 1 covers columns 40 to 150 inclusive. BG1 is masked inside it, and the main
         // screen goes black outside it.
         r.tmw = 0x01; r.w12sel = 0x02; r.wobjsel = 0x20; r.wh[0] = 40; r.wh[1] = 150; r.cgwsel = 0x40; }},
      {"half add of the fixed colour", [](PpuRegisters& r) { r.cgadsub = 0x61; r.fixed_color = 0x4E73; }},
      {"subtract the sub screen", [](PpuRegisters& r) { r.ts = 0x11; r.cgwsel = 0x02; r.cgadsub = 0xB1; }},
      {"half add of sub sprites, math off outside", [](PpuRegisters& r) {
         r.ts = 0x10; r.cgwsel = 0x12; r.cgadsub = 0x71; r.wobjsel = 0x20; r.wh[0] = 100; r.wh[1] = 200; }},
      {"sprite window", [](PpuRegisters& r) { r.tmw = 0x10; r.wobjsel = 0x03; r.wh[0] = 30; r.wh[1] = 90; }},
      {"dim", [](PpuRegisters& r) { r.inidisp = 0x09; }},
      {"EXTBG", [](PpuRegisters& r) { r.setini = 0x40; r.tm = 0x13; r.ts = 0x02; r.cgwsel = 0x02; r.cgadsub = 0x01; }},
      {"direct colour", [](PpuRegisters& r) { r.cgwsel = 0x01; }},
  };
  // Each case starts again from these registers, so one edit cannot leak into the next.
  const PpuRegisters regs = ppu->regs;
  ASSERT_TRUE(SnesHdCaptureBind(capture, ppu, 8));
  std::vector<uint32_t> one(256 * 8), two(512 * 16);
  for (const Case& c : cases) {
    ppu->regs = regs;
    c.edit(ppu->regs);
    draw_live(1, 8);
    const SnesHdFrame* f = SnesHdCaptureFrame(capture);
    ASSERT_NE(f, nullptr) << c.what;
    // A line captured as plain pixels would match at scale 1 without any Mode 7 sampling, so the
    // kind is checked first.
    ASSERT_EQ(f->lines[0].kind, kSnesHdMode7) << c.what;
    ASSERT_TRUE(SnesHdFrameRenderRegion(f, 1, 0, 0, 256, 8, one.data(), 1024));
    EXPECT_EQ(memcmp(one.data(), frame.data(), one.size() * 4), 0) << c.what;
    ASSERT_TRUE(SnesHdFrameRenderRegion(f, 2, 0, 0, 512, 16, two.data(), 2048));
    int wrong = 0;
    // At scale 2 the native sample point of pixel (x, y) is scaled pixel (2x + 1, 2y + 1); the
    // other three may differ. The first three mismatches are printed, while all are counted.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 256; ++x)
        if (two[(2 * y + 1) * 512 + 2 * x + 1] != px(y + 1, x) && ++wrong <= 3)
          ADD_FAILURE() << c.what << ": line " << y + 1 << " x " << x << std::hex << " got "
                        << two[(2 * y + 1) * 512 + 2 * x + 1] << " want " << px(y + 1, x);
    EXPECT_EQ(wrong, 0) << c.what;
  }
}

TEST_F(HdRedraw, WidescreenMarginsKeepTheirColumns) {
  // 256 columns plus 32 on each side make 320. The PPU draws into this buffer, which then serves
  // as the reference.
  std::vector<uint32_t> wide(320 * 8);
  PpuBeginDrawing(ppu, wide.data(), 320 * 4, 0);
  PpuSetExtraSpace(ppu, 32);
  ASSERT_TRUE(SnesHdCaptureBind(capture, ppu, 8));
  draw_live(1, 8);
  const SnesHdFrame* f = SnesHdCaptureFrame(capture);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->width, 320u);
  // Frame column 0 is the leftmost margin column, so its screen x is negative.
  EXPECT_EQ(f->lines[0].x_origin, -ppu->ws.left_extent);
  std::vector<uint32_t> two(640 * 16);
  ASSERT_TRUE(SnesHdFrameRenderRegion(f, 2, 0, 0, 640, 16, two.data(), 2560));
  // The same centre samples as above, now over all 320 columns, so a shift of the margins by even
  // one column is counted.
  int wrong = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 320; ++x) wrong += two[(2 * y + 1) * 640 + 2 * x + 1] != wide[y * 320 + x];
  EXPECT_EQ(wrong, 0);
}

}  // namespace
