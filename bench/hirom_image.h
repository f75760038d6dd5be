// A noise image with a HiROM header that scores, for the benchmarks of ROM
// identity: the header description and its checksum run as for a real dump.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// `n` bytes; the header sits `skip` bytes in (a copier header before it).
inline std::vector<uint8_t> bench_hirom_image(size_t n, size_t skip = 0) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x2468ACE1;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = uint8_t(x >> 24);
  }
  uint8_t* h = v.data() + skip + 0xFFC0;
  for (int i = 0; i < 21; ++i) h[i] = uint8_t('A' + i);
  h[21] = 0x21;
  h[28] = 0x34;
  h[29] = 0x12;
  h[30] = 0xCB;
  h[31] = 0xED;
  h[61] = 0x80;
  return v;
}
