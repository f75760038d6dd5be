// The drawing kit: the fonts' layout, clipping, the text path, alpha
// blending and the two scalers.
#include "overlays/overlay_draw.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "overlays/osd.h"

namespace {

struct Picture {
  // Widens to size_t before multiplying, so the area is not computed in int.
  Picture(int w, int h, uint32_t fill = 0) : width(w), height(h), pixels(size_t(w) * h, fill) {}
  uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
  int count(uint32_t colour) const {
    int n = 0;
    for (uint32_t p : pixels) n += p == colour;
    return n;
  }
  int width, height;
  std::vector<uint32_t> pixels;
};

TEST(OverlayFonts, FollowTheGlyphLayout) {
  // Eight bytes per glyph, top row first, with the lowest bit as the left column: 0x33 sets
  // columns 0, 1, 4 and 5. The table starts at the space, so 'A' (65) begins at byte (65 - 32) * 8
  // = 264.
  const uint8_t a[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
  const uint8_t zero[8] = {0x3E, 0x63, 0x73, 0x7B, 0x6F, 0x67, 0x3E, 0x00};
  const uint8_t question[8] = {0x1E, 0x33, 0x30, 0x18, 0x0C, 0x00, 0x0C, 0x00};
  EXPECT_EQ(memcmp(FONT8 + ('A' - 32) * 8, a, 8), 0);
  EXPECT_EQ(memcmp(FONT8 + ('0' - 32) * 8, zero, 8), 0);
  EXPECT_EQ(memcmp(FONT8 + ('?' - 32) * 8, question, 8), 0);
  for (int c = '0'; c <= 'Z'; ++c) {
    if (c > '9' && c < 'A') continue;
    // Digits and capitals keep their last row empty, which leaves a gap between lines of text set
    // 8 pixels apart.
    EXPECT_EQ(FONT8[(c - 32) * 8 + 7], 0) << char(c);
  }
  EXPECT_EQ(memcmp(FONT8X8, FONT8, sizeof(FONT8)), 0);
  // The larger font begins with the whole of FONT8 and has small letters of its own; a copied
  // capital would fail here.
  for (int c = 'a'; c <= 'z'; ++c) EXPECT_NE(memcmp(FONT8X8 + (c - 32) * 8, FONT8X8 + (c - 'a' + 'A' - 32) * 8, 8), 0);
}

TEST(OverlayDraw, RectanglesClipToThePicture) {
  Picture p(8, 8);
  snes_ovl_fill_rect(p.pixels.data(), 8, 8, -3, -3, 5, 5, 1);  // only (0..1, 0..1)
  EXPECT_EQ(p.count(1), 4);
  snes_ovl_fill_rect(p.pixels.data(), 8, 8, 6, 6, 100, 100, 2);
  EXPECT_EQ(p.count(2), 4);
  snes_ovl_fill_rect(p.pixels.data(), 8, 8, 2, 2, 0, 3, 3);
  snes_ovl_fill_rect(p.pixels.data(), 8, 8, 2, 2, 3, -1, 3);
  // 2 + 2147483647 does not fit in an int, so the right edge must be clipped without forming that
  // sum. Columns 2 to 7 of row 2 remain, six pixels.
  snes_ovl_fill_rect(p.pixels.data(), 8, 8, 2, 2, 2147483647, 1, 4);  // no overflow past the edge
  EXPECT_EQ(p.count(3), 0);
  EXPECT_EQ(p.count(4), 6);
  Picture q(8, 8);
  snes_ovl_stroke_rect(q.pixels.data(), 8, 8, 1, 1, 4, 3, 5);
  // The outline of a 4 by 3 rectangle: 12 pixels less the 2 inside.
  EXPECT_EQ(q.count(5), 10);
  EXPECT_EQ(q.at(2, 2), 0u);
}

TEST(OverlayDraw, DiscOfRadiusZeroIsItsCentre) {
  Picture p(5, 5);
  snes_ovl_fill_disc(p.pixels.data(), 5, 5, 2, 2, 0, 7);
  EXPECT_EQ(p.count(7), 1);
  EXPECT_EQ(p.at(2, 2), 7u);
  snes_ovl_fill_disc(p.pixels.data(), 5, 5, 2, 2, -1, 8);
  EXPECT_EQ(p.count(8), 0);
}

TEST(OverlayDraw, TextMapsSmallLettersAndOtherBytes) {
  // Returns the whole picture, so that two texts can be compared pixel by pixel.
  auto draw = [](const char* text) {
    Picture p(48, 8);
    snes_ovl_draw_text(p.pixels.data(), 48, 8, 0, 0, text, 9, 1);
    return p.pixels;
  };
  Picture expected(48, 8);
  for (int i = 0; i < 3; ++i) snes_ovl_draw_char(expected.pixels.data(), 48, 8, 8 * i, 0, "AB?"[i], 9, 1);
  EXPECT_EQ(draw("Ab?"), expected.pixels);
  // Text is drawn byte by byte, so one two-byte letter gives two question marks and takes two
  // cells.
  EXPECT_EQ(draw("\xC3\xA9"), draw("??"));  // a two-byte UTF-8 letter
  EXPECT_EQ(draw("~"), draw("?"));
  Picture none(48, 8);
  snes_ovl_draw_text(none.pixels.data(), 48, 8, 0, 0, nullptr, 9, 1);
  // Scale 0 draws nothing, like the null text above it.
  snes_ovl_draw_char(none.pixels.data(), 48, 8, 0, 0, 'A', 9, 0);
  EXPECT_EQ(none.count(9), 0);
  // Scale 2 makes 2 x 2 blocks; a glyph half outside is drawn where it lands.
  Picture big(16, 16);
  snes_ovl_draw_char(big.pixels.data(), 16, 16, -8, 0, 'A', 9, 2);
  EXPECT_EQ(big.at(0, 4), 9u);  // column 4 of row 2 ('A' row 33) at x -8 + 8
}

TEST(OverlayDraw, ButtonIsARingedDarkDiscWithItsLetter) {
  Picture p(19, 19);
  snes_ovl_draw_button(p.pixels.data(), 19, 19, 0, 0, 'B', 0xFF00FF00u);
  // The 19-pixel button has its centre at (9, 9): the ring reaches x 18, nine pixels out, while
  // (9, 1), eight out, is already dark face.
  EXPECT_EQ(p.at(18, 9), 0xFF00FF00u);  // ring
  EXPECT_EQ(p.at(0, 0), 0u);            // outside the disc
  EXPECT_EQ(p.at(9, 1), 0xFF171B25u);   // dark face
  EXPECT_EQ(p.at(5, 5), 0xFF00FF00u);   // 'B' row 0 starts at its column 0
}

TEST(OverlayBlit, BlendsByAlpha) {
  std::vector<uint32_t> dst(4, 0xFF000000u);
  const uint32_t src[4] = {0x80FFFFFFu, 0x00FFFFFFu, 0xFF123456u, 0x40FF0000u};
  // The pitch is in bytes, 4 pixels * 4 = 16, whereas the source width is in pixels. Over black,
  // alpha 0x80 turns white into 0x80 per channel and 0x40 turns red 0xFF into 0x40; the target
  // stays opaque.
  snes_ovl_blit_panel_rect(dst.data(), 16, 4, 1, src, 4, 1, 0, 0, 4, 1);
  EXPECT_EQ(dst[0], 0xFF808080u);
  EXPECT_EQ(dst[1], 0xFF000000u);
  EXPECT_EQ(dst[2], 0xFF123456u);
  EXPECT_EQ(dst[3], 0xFF400000u);
}

TEST(OverlayBlit, PanelKeepsTheAspectCentred) {
  const int dw = 1024, dh = 448;
  std::vector<uint32_t> dst(size_t(dw) * dh, 0);
  std::vector<uint32_t> src(512 * 448, 0xFFABCDEFu);
  // At this height the picture keeps its 512 columns, so (1024 - 512) / 2 = 256 are left free on
  // each side and columns 256 to 767 are filled.
  snes_ovl_blit_panel(dst.data(), dw * 4, dw, dh, src.data(), 512, 448);
  EXPECT_EQ(dst[255], 0u);
  EXPECT_EQ(dst[256], 0xFFABCDEFu);
  EXPECT_EQ(dst[size_t(447) * dw + 767], 0xFFABCDEFu);
  EXPECT_EQ(dst[768], 0u);
  // A target taller than the picture's aspect centres vertically.
  std::vector<uint32_t> tall(100 * 300, 0);
  // 448 * 100 / 512 is 87.5, cut to 87, so rows 106 to 192 are filled.
  snes_ovl_blit_panel(tall.data(), 400, 100, 300, src.data(), 512, 448);
  EXPECT_EQ(tall[size_t(105) * 100], 0u);
  EXPECT_EQ(tall[size_t(106) * 100], 0xFFABCDEFu);  // G = 87, y = (300 - 87) / 2
  EXPECT_EQ(tall[size_t(192) * 100], 0xFFABCDEFu);
  EXPECT_EQ(tall[size_t(193) * 100], 0u);
  snes_ovl_blit_panel(tall.data(), 400, 100, 0, src.data(), 512, 448);  // nothing, no fault
}

TEST(OverlayBlit, UpscaleIsNearestNeighbour) {
  const uint32_t src[4] = {1, 2, 3, 4};
  std::vector<uint32_t> dst(16, 0);
  // Pitches are in bytes here too: 16 for four pixels, 8 for two. Each source pixel becomes a 2 by
  // 2 block.
  snes_ovl_upscale_frame(dst.data(), 16, 4, 4, src, 8, 2, 2);
  EXPECT_EQ(dst, (std::vector<uint32_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));
  // A null source and a target pitch of 0 must both return without drawing, so the first pixel
  // keeps its 1.
  snes_ovl_upscale_frame(dst.data(), 16, 4, 4, nullptr, 8, 2, 2);
  snes_ovl_upscale_frame(dst.data(), 0, 4, 4, src, 8, 2, 2);
  EXPECT_EQ(dst[0], 1u);
}

}  // namespace
