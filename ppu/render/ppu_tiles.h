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

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define PPU_ROW8_SSE2 1
#endif

// Eight pixels of a row (colour numbers in the bytes of `px`) into cells d[0..7]:
// pixel c != 0 becomes base + c where the cell there is below base.
inline void ppu_putRow8(uint16_t* d, uint64_t px, uint16_t base) {
#if PPU_ROW8_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(px)), zero);
  const __m128i b = _mm_set1_epi16(static_cast<short>(base));
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  // Unsigned old < base exactly where base - old does not saturate to zero.
  const __m128i keep = _mm_or_si128(_mm_cmpeq_epi16(_mm_subs_epu16(b, old), zero), _mm_cmpeq_epi16(c, zero));
  const __m128i cell = _mm_add_epi16(b, c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, cell)));
#else
  for (int k = 0; k < 8; ++k, px >>= 8) {
    const unsigned c = static_cast<unsigned>(px & 0xFF);
    if (c && d[k] < base) d[k] = static_cast<uint16_t>(base + c);
  }
#endif
}

// Eight sprite pixels: pixel c != 0 replaces the cell with tag + c.
inline void ppu_setRow8(uint16_t* d, uint64_t px, uint16_t tag) {
#if PPU_ROW8_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi64_si128(static_cast<long long>(px)), zero);
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
  const __m128i keep = _mm_cmpeq_epi16(c, zero);
  const __m128i cell = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(tag)), c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, cell)));
#else
  for (int k = 0; k < 8; ++k, px >>= 8) {
    const unsigned c = static_cast<unsigned>(px & 0xFF);
    if (c) d[k] = static_cast<uint16_t>(tag + c);
  }
#endif
}
