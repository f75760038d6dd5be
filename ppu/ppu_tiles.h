// Tile row decoding shared by the background and sprite drawers: the planes of
// one 8-pixel row become one byte per pixel, leftmost pixel in the low byte.
#pragma once
#include <cstdint>

namespace ppu_tiles {

struct Spread {
  uint64_t fwd[256];  // byte k = bit 7 - k: plain rows
  uint64_t rev[256];  // byte k = bit k: horizontally flipped rows
};

constexpr Spread make_spread() {
  Spread s{};
  for (int b = 0; b < 256; ++b) {
    for (int k = 0; k < 8; ++k) {
      s.fwd[b] |= uint64_t((b >> (7 - k)) & 1) << (8 * k);
      s.rev[b] |= uint64_t((b >> k) & 1) << (8 * k);
    }
  }
  return s;
}

inline constexpr Spread kSpread = make_spread();

}  // namespace ppu_tiles

// Depth D (2, 4 or 8) row whose planes 0-1 are the VRAM word at `addr`, planes
// 2-3 eight words further, and so on.
template <int D>
inline uint64_t ppu_tileRowPixels(const uint16_t* vram, uint32_t addr, bool hflip) {
  const uint64_t* t = hflip ? ppu_tiles::kSpread.rev : ppu_tiles::kSpread.fwd;
  const uint16_t w0 = vram[addr & 0x7FFF];
  uint64_t px = t[w0 & 0xFF] | t[w0 >> 8] << 1;
  if constexpr (D >= 4) {
    const uint16_t w1 = vram[(addr + 8) & 0x7FFF];
    px |= t[w1 & 0xFF] << 2 | t[w1 >> 8] << 3;
  }
  if constexpr (D == 8) {
    const uint16_t w2 = vram[(addr + 16) & 0x7FFF];
    const uint16_t w3 = vram[(addr + 24) & 0x7FFF];
    px |= t[w2 & 0xFF] << 4 | t[w2 >> 8] << 5 | t[w3 & 0xFF] << 6 | t[w3 >> 8] << 7;
  }
  return px;
}
