// Reading the public test ROMs' verdict off a frame: text drawn in their 8x8
// font (../shared/testroms/font.bin).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Whether the 8x8 cells from (x, y) on show `text` in the suite's font (two
// bit planes interleaved by row; only the ink matters): a
// pixel is ink when it differs from the picture's top-left (background) pixel.
inline bool shows_text(const uint8_t* rgb, int width, const std::string& font, int x, int y, const std::string& text) {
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
