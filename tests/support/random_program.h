// Random guest programs behind a valid header, for bad-input runs: from the
// reset vector on, random bytes mixed with stores of random values to the
// PPU, APU-port, CPU and DMA registers (so DMA, HDMA, interrupts and mode
// changes happen often), every vector pointing into the random code.
// Header-only, so that the benchmarks can build the same images.
#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "support/rom_builder.h"

inline std::vector<uint8_t> random_program_image(uint32_t seed) {
  std::mt19937 rng(seed);
  auto below = [&rng](uint32_t n) { return uint32_t(rng() % n); };
  constexpr uint32_t kStart = 0x8000, kEnd = 0xFF00;
  std::vector<uint8_t> code;
  while (kStart + code.size() + 8 < kEnd) {
    if (below(2)) {
      // SEP #$20; LDA #v; STA register
      static const uint16_t kRegions[][2] = {
          {0x2100, 0x2134}, {0x2140, 0x2144}, {0x2180, 0x2184}, {0x4200, 0x420E}, {0x4300, 0x4380}};
      const auto& r = kRegions[below(5)];
      const uint16_t reg = uint16_t(r[0] + below(uint32_t(r[1] - r[0])));
      code.insert(code.end(), {0xE2, 0x20, 0xA9, uint8_t(rng()), 0x8D, uint8_t(reg), uint8_t(reg >> 8)});
    } else {
      for (uint32_t n = 1 + below(12); n; --n) code.push_back(uint8_t(rng()));
    }
  }
  auto somewhere = [&] { return uint16_t(kStart + below(uint32_t(code.size()))); };
  RomBuilder rom;
  rom.title("RANDOM").put(kStart, code).reset(kStart);
  rom.nmi(somewhere()).irq(somewhere()).brk(somewhere()).cop(somewhere()).emu_nmi(somewhere()).emu_irq(somewhere());
  return rom.build();
}
