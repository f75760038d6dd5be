// The public 65816 suite (../shared/testroms), run headless by romrun: it must
// end on "Success" with its last case number in work RAM.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <string>

#include "support/shared_data.h"
#include "tools/romrun_child.h"

namespace {

// Whether the 8x8 cells from (x, y) on show `text` in the suite's font (two
// bit planes interleaved by row; only the ink matters): a
// pixel is ink when it differs from the picture's top-left (background) pixel.
bool shows_text(const uint8_t* rgb, int width, const std::string& font, int x, int y, const std::string& text) {
  auto pixel = [&](int px, int py) {
    const uint8_t* p = rgb + (size_t(py) * width + px) * 3;
    return uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
  };
  const uint32_t background = pixel(0, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t glyph = size_t(uint8_t(text[i])) * 16;  // 16 bytes a glyph, indexed by ASCII code
    if (glyph + 16 > font.size()) return false;
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 8; ++col) {
        const bool ink = ((uint8_t(font[glyph + 2 * row]) | uint8_t(font[glyph + 2 * row + 1])) >> (7 - col)) & 1;
        if ((pixel(x + int(i) * 8 + col, y + row) != background) != ink) return false;
      }
  }
  return true;
}

TEST(RomrunCputest, BasicSuiteEndsOnSuccess) {
  GORVASH_SHARED_OR_SKIP(rom, "testroms/cputest-basic.sfc");
  GORVASH_SHARED_OR_SKIP(font_path, "testroms/font.bin");
  const std::string wram = romrun_child::scratch("cputest_wram.bin"), png = romrun_child::scratch("cputest.png");
  // It needs about 115 frames here; the console takes about 240 for all suites.
  romrun_child::Outcome r = romrun_child::run({"--frames", "150", "--wram-out", wram, "--frame-out", png, rom});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string bytes = romrun_child::slurp(wram);
  ASSERT_EQ(bytes.size(), 128u * 1024);
  EXPECT_EQ(uint8_t(bytes[0x10]) | uint8_t(bytes[0x11]) << 8, 0x0452) << "the last case";

  int width = 0, height = 0, channels = 0;
  uint8_t* rgb = stbi_load(png.c_str(), &width, &height, &channels, 3);
  ASSERT_NE(rgb, nullptr);
  ASSERT_GE(width, 200);
  const std::string font = romrun_child::slurp(font_path);
  EXPECT_TRUE(shows_text(rgb, width, font, 144, 8, "Success"));
  EXPECT_FALSE(shows_text(rgb, width, font, 144, 8, "Failed"));
  stbi_image_free(rgb);
  unlink(wram.c_str());
  unlink(png.c_str());
}

}  // namespace
