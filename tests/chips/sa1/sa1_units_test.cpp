// The SA-1 function units: arithmetic, normal DMA, character conversion of
// both types, variable-length bit reads and the H/V timer.
#include "chips/sa1/sa1_units.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "chips/sa1/sa1.h"
#include "chips/sa1/sa1_rig.h"

namespace {

using enum Am;

// Planar tile rows of 8 pixels: plane k of row i at 2i + (k & 1) + 16 (k >> 1).
std::vector<uint8_t> planar(const std::vector<std::vector<uint8_t>>& rows, unsigned bpp) {
  std::vector<uint8_t> tile(8 * bpp);
  for (size_t i = 0; i < rows.size(); ++i)
    for (unsigned k = 0; k < bpp; ++k) {
      uint8_t plane = 0;
      for (unsigned j = 0; j < 8; ++j) plane |= uint8_t(((rows[i][j] >> k) & 1) << (7 - j));
      tile[2 * i + (k & 1) + 16 * (k >> 1)] = plane;
    }
  return tile;
}

// Pixel (x, y) of a packed bitmap `line` bytes wide, lowest bits first.
uint8_t pixel_at(const std::vector<uint8_t>& bitmap, uint32_t line, unsigned bpp, uint32_t x, uint32_t y) {
  uint32_t bit = x * bpp;
  return uint8_t((bitmap[y * line + bit / 8] >> (bit % 8)) & ((1u << bpp) - 1));
}

}  // namespace

// ---------------------------------------------------------------------------
// Arithmetic

TEST(Sa1Arith, MultiplyDivideAndCumulativeSum) {
  struct Case {
    const char* what;
    uint8_t mode;  // $2250
    int16_t a, b;
    uint64_t result;
    uint8_t overflow;
    int16_t a_after, b_after;
  };
  const Case cases[] = {
      {"-1 x 1", 0x00, -1, 1, 0xFFFFFFFFull, 0, -1, 0},
      {"max x max", 0x00, 0x7FFF, 0x7FFF, 0x3FFF0001ull, 0, 0x7FFF, 0},
      {"min x min", 0x00, -32768, -32768, 0x40000000ull, 0, -32768, 0},
      {"-7 / 2", 0x01, -7, 2, 0x1FFFCull, 0, 0, 0},
      {"7 / 2", 0x01, 7, 2, 0x10003ull, 0, 0, 0},
      {"-1 / 65535", 0x01, -1, -1, 0xFFFEFFFFull, 0, 0, 0},
      {"100 / 0", 0x01, 100, 0, 0, 0, 0, 0},
      {"sum 3 x 4", 0x02, 3, 4, 12, 0, 3, 0},
      {"sum -1 x 1", 0x02, -1, 1, 0xFFFFFFFFFFull, 1, -1, 0},
      {"sum wins over divide", 0x03, 2, 5, 10, 0, 2, 0},
  };
  for (const Case& c : cases) {
    Sa1Rig g;
    g.s->regs.arith_result = 0x1234;  // the multiply and divide replace it; $2250 bit 1 clears it
    sa1_arith_write(g.s, 0x2250, c.mode);
    sa1_arith_write(g.s, 0x2251, uint8_t(c.a));
    sa1_arith_write(g.s, 0x2252, uint8_t(uint16_t(c.a) >> 8));
    sa1_arith_write(g.s, 0x2253, uint8_t(c.b));
    sa1_arith_write(g.s, 0x2254, uint8_t(uint16_t(c.b) >> 8));
    EXPECT_EQ(g.s->regs.arith_result, c.result) << c.what;
    EXPECT_EQ(g.s->regs.arith_overflow, c.overflow) << c.what;
    EXPECT_EQ(g.s->regs.arith_a, c.a_after) << c.what;
    EXPECT_EQ(g.s->regs.arith_b, c.b_after) << c.what;
  }
  // A running sum; $2250 without bit 1 keeps R, with it clears R (overflow stays).
  Sa1Rig g;
  sa1_arith_write(g.s, 0x2250, 0x02);
  for (int k = 0; k < 3; ++k) {
    sa1_arith_write(g.s, 0x2251, 0xE8);  // 1000
    sa1_arith_write(g.s, 0x2252, 0x03);
    sa1_arith_write(g.s, 0x2253, 0xE8);
    sa1_arith_write(g.s, 0x2254, 0x03);
  }
  EXPECT_EQ(g.s->regs.arith_result, 3000000u);
  g.s->regs.arith_overflow = 1;
  sa1_arith_write(g.s, 0x2250, 0x00);
  EXPECT_EQ(g.s->regs.arith_result, 3000000u);
  sa1_arith_write(g.s, 0x2250, 0x02);
  EXPECT_EQ(g.s->regs.arith_result, 0u);
  EXPECT_EQ(g.s->regs.arith_overflow, 1);
}

TEST(Sa1Arith, TheSa1ReadsItsResultPorts) {
  Sa1Rig g;
  g.w(0x2226, 0x80);
  g.exec([](Asm& a) {
    a.lda(Imm, 0x02).sta(Abs, 0x2250);  // cumulative, R = 0
    a.lda(Imm, 0xFF).sta(Abs, 0x2251).sta(Abs, 0x2252);  // A = -1
    a.lda(Imm, 0x01).sta(Abs, 0x2253).lda(Imm, 0x00).sta(Abs, 0x2254);  // B = 1
    for (uint16_t port = 0x2306; port <= 0x230B; ++port) a.lda(Abs, port).sta(Abs, uint16_t(0x6000 + port - 0x2306));
  });
  const uint8_t expected[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80};
  EXPECT_EQ(std::vector<uint8_t>(g.bwram.begin(), g.bwram.begin() + 6), std::vector<uint8_t>(expected, expected + 6));
}

// ---------------------------------------------------------------------------
// Normal DMA

TEST(Sa1Dma, CountZeroMovesSixtyFourKilobytes) {
  Sa1Rig g(0x20000, 0x20000);
  for (size_t i = 0; i < g.rom.size(); ++i) g.rom[i] = uint8_t(i * 7 + (i >> 9));
  g.w(0x2226, 0x80);
  g.sa1_write(0x2230, 0x84);  // enabled, ROM to BW-RAM
  g.w(0x2232, 0x00);
  g.w(0x2233, 0x00);
  g.w(0x2234, 0xC1);  // ROM offset $10000 through the linear banks
  g.w(0x2235, 0x00);
  g.w(0x2236, 0x00);
  EXPECT_EQ(g.s->regs.flag_dma, 0);
  g.w(0x2237, 0x00);
  EXPECT_EQ(memcmp(g.bwram.data(), g.rom.data() + 0x10000, 0x10000), 0);
  EXPECT_EQ(g.bwram[0x10000], 0);
  EXPECT_EQ(g.s->regs.dma_count, 0);
  EXPECT_EQ(g.s->regs.dma_src, 0xC20000u);
  EXPECT_EQ(g.s->regs.dma_dst, 0x010000u);
  EXPECT_EQ(g.s->regs.flag_dma, 1);
  EXPECT_EQ(g.sa1_read(0x2301) & 0x20, 0x20);  // the SA-1 sees the DMA flag
}

TEST(Sa1Dma, WhichWriteStartsIt) {
  struct Case {
    const char* what;
    uint8_t control;  // $2230
    bool at_2236, at_2237;
  };
  const Case cases[] = {
      {"to I-RAM", 0x82, true, false},           {"to BW-RAM", 0x86, false, true},
      {"disabled", 0x02, false, false},          {"conversion type 2", 0xA2, false, false},
      {"conversion type 1", 0xB2, false, false},
  };
  for (const Case& c : cases) {
    Sa1Rig g;
    g.w(0x2226, 0x80);
    for (int i = 0; i < 16; ++i) g.s->iram[0x200 + i] = uint8_t(0xA0 + i);  // the I-RAM source
    g.sa1_write(0x2230, c.control);
    g.sa1_write(0x2238, 16);
    g.sa1_write(0x2239, 0);
    g.w(0x2232, 0x00);
    g.w(0x2233, 0x02);
    g.w(0x2234, 0x00);
    bool to_bwram = c.control & 0x04;
    uint8_t* dest = to_bwram ? g.bwram.data() + 0x100 : g.s->iram + 0x100;
    g.w(0x2235, 0x00);
    g.w(0x2236, 0x01);
    EXPECT_EQ(dest[15] == 0xAF, c.at_2236) << c.what;
    g.w(0x2237, 0x00);
    EXPECT_EQ(dest[15] == 0xAF, c.at_2236 || c.at_2237) << c.what;
    EXPECT_EQ(g.s->regs.flag_dma == 1, c.at_2236 || c.at_2237) << c.what;
    EXPECT_EQ(g.s->cc1_active == 1, (c.control & 0x30) == 0x30) << c.what;
  }
}

TEST(Sa1Dma, SourcesWrapAndTheOpenBusFills) {
  {
    // Source 3: the open-bus byte, here the value of the starting write.
    Sa1Rig g;
    memset(g.s->iram + 0x100, 0xEE, 8);
    g.sa1_write(0x2238, 4);
    g.sa1_write(0x2230, 0x83);
    g.w(0x2235, 0x00);
    g.w(0x2236, 0x01);
    EXPECT_EQ(std::vector<uint8_t>(g.s->iram + 0x100, g.s->iram + 0x106),
              (std::vector<uint8_t>{0x01, 0x01, 0x01, 0x01, 0xEE, 0xEE}));
  }
  {
    // I-RAM to I-RAM wraps inside the 2 KiB, source and destination alike.
    Sa1Rig g;
    for (int i = 0; i < 4; ++i) g.s->iram[(0x7FE + i) & 0x7FF] = uint8_t(0x10 + i);
    g.sa1_write(0x2238, 4);
    g.sa1_write(0x2230, 0x82);
    g.w(0x2232, 0xFE);
    g.w(0x2233, 0x07);
    g.w(0x2235, 0xFE);
    g.w(0x2236, 0x0B);  // $0BFE: wraps to $03FE
    EXPECT_EQ(std::vector<uint8_t>(g.s->iram + 0x3FE, g.s->iram + 0x402),
              (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13}));
  }
  {
    // Without BW-RAM a BW-RAM source reads the open bus and nothing faults.
    Sa1Rig g(0x10000, 0);
    g.sa1_write(0x2238, 3);
    g.sa1_write(0x2230, 0x81);
    g.w(0x2232, 0x00);
    g.w(0x2233, 0x00);
    g.w(0x2234, 0x40);
    g.w(0x2235, 0x00);
    g.w(0x2236, 0x02);
    EXPECT_EQ(g.s->iram[0x200], 0x02);
    EXPECT_EQ(g.s->iram[0x202], 0x02);
    g.s->regs.flag_dma = 0;
    g.sa1_write(0x2230, 0x85);
    g.w(0x2237, 0x00);  // to absent BW-RAM: dropped
    EXPECT_EQ(g.s->regs.flag_dma, 1);
  }
}

// ---------------------------------------------------------------------------
// Character conversion

TEST(Sa1Conversion, TypeOneConvertsAtEachTileStart) {
  Sa1Rig g;
  std::mt19937 rng(7);
  for (auto& b : g.bwram) b = uint8_t(rng());
  g.sa1_write(0x2230, 0xB0);  // DMA and type-1 conversion enabled
  g.w(0x2231, 0x05);          // 4 bpp, two tiles a line
  g.w(0x2232, 0x00);
  g.w(0x2233, 0x00);
  g.w(0x2234, 0x00);
  g.w(0x2235, 0x00);
  EXPECT_EQ(g.s->cc1_active, 0);
  g.w(0x2236, 0x01);  // destination $0100: starts
  EXPECT_EQ(g.s->cc1_active, 1);
  EXPECT_EQ(g.r(0x2300) & 0x20, 0x20);  // conversion IRQ flag
  g.w(0x2201, 0x20);
  EXPECT_EQ(sa1_cpu_irq_pending(g.s), 1);

  auto tile = [&](uint32_t column, uint32_t row) {
    std::vector<std::vector<uint8_t>> rows(8, std::vector<uint8_t>(8));
    for (uint32_t i = 0; i < 8; ++i)
      for (uint32_t j = 0; j < 8; ++j) rows[i][j] = pixel_at(g.bwram, 8, 4, column * 8 + j, row * 8 + i);
    return planar(rows, 4);
  };
  std::vector<uint8_t> got(32);
  for (uint32_t p = 0; p < 32; ++p) got[p] = g.r(uint16_t(0x6000 + p));
  EXPECT_EQ(got, tile(0, 0));
  // Inside a tile the bytes come from I-RAM without a new conversion.
  g.s->iram[0x105] ^= 0xFF;
  EXPECT_EQ(g.r(0x6005), uint8_t(tile(0, 0)[5] ^ 0xFF));
  // The next tiles, through the bank $40 view too: column 1, then row 1.
  for (uint32_t p = 0; p < 32; ++p) got[p] = sa1_cpu_read(g.s, 0x40, uint16_t(0x20 + p), 0);
  EXPECT_EQ(got, tile(1, 0));
  for (uint32_t p = 0; p < 32; ++p) got[p] = g.r(uint16_t(0x6040 + p));
  EXPECT_EQ(got, tile(0, 1));
  // The end bit stops it: plain BW-RAM again.
  g.sa1_write(0x2231, 0x85);
  EXPECT_EQ(g.s->cc1_active, 0);
  EXPECT_EQ(g.r(0x6003), g.bwram[3]);
}

TEST(Sa1Conversion, TypeOneAtEveryDepthAndWidth) {
  for (uint8_t depth : {0, 1, 2, 3}) {  // code 3 reads as 2
    for (uint8_t width = 0; width <= 6; ++width) {  // 6 is limited to 5
      unsigned c = depth == 3 ? 2 : depth;
      unsigned w = width > 5 ? 5 : width;
      unsigned bpp = 8u >> c;
      uint32_t line = (8u << w) >> c;
      Sa1Rig g;
      std::mt19937 rng(depth * 16 + width);
      for (auto& b : g.bwram) b = uint8_t(rng());
      g.sa1_write(0x2230, 0xB0);
      g.w(0x2231, uint8_t(width << 2 | depth));
      g.w(0x2232, 0x00);
      g.w(0x2233, 0x10);  // bitmap at BW-RAM $1000
      g.w(0x2234, 0x00);
      g.w(0x2235, 0x80);
      g.w(0x2236, 0x00);  // tiles to I-RAM $0080
      uint32_t columns = 1u << w;
      uint32_t column = columns - 1, row = 1;  // the last tile of the second tile row
      uint32_t tile_bytes = 8 * bpp;
      uint32_t d = 0x1000 + (row * columns + column) * tile_bytes;
      std::vector<uint8_t> got(tile_bytes);
      for (uint32_t p = 0; p < tile_bytes; ++p) got[p] = sa1_cpu_read(g.s, 0x40, uint16_t(d + p), 0);
      std::vector<uint8_t> bitmap(g.bwram.begin() + 0x1000, g.bwram.end());
      std::vector<std::vector<uint8_t>> rows(8, std::vector<uint8_t>(8));
      for (uint32_t i = 0; i < 8; ++i)
        for (uint32_t j = 0; j < 8; ++j) rows[i][j] = pixel_at(bitmap, line, bpp, column * 8 + j, row * 8 + i);
      EXPECT_EQ(got, planar(rows, bpp)) << "depth " << int(depth) << " width " << int(width);
      EXPECT_EQ(g.s->regs.cc_depth, c);
      EXPECT_EQ(g.s->regs.cc_width, w);
    }
  }
}

TEST(Sa1Conversion, TypeTwoFillsTwoTilesLineByLine) {
  struct Case {
    uint8_t depth;
    uint32_t destination;
    uint32_t base;  // aligned to two tiles
  };
  const Case cases[] = {{1, 0x0155, 0x0140}, {0, 0x01C3, 0x0180}, {2, 0x0127, 0x0120}};
  for (const Case& c : cases) {
    Sa1Rig g;
    unsigned bpp = 8u >> c.depth;
    g.sa1_write(0x2230, 0xA0);  // DMA and type-2 conversion enabled
    g.w(0x2231, c.depth);
    g.w(0x2235, uint8_t(c.destination));
    g.w(0x2236, uint8_t(c.destination >> 8));
    std::mt19937 rng(c.depth);
    std::vector<std::vector<uint8_t>> lines(17, std::vector<uint8_t>(8));
    for (auto& l : lines)
      for (auto& p : l) p = uint8_t(rng() & ((1u << bpp) - 1));
    for (unsigned n = 0; n < 16; ++n) {
      memcpy(g.s->regs.bitmap_regs + 8 * (n & 1), lines[n].data(), 8);
      dma_cc2_line(g.s);
    }
    std::vector<std::vector<uint8_t>> first(lines.begin(), lines.begin() + 8), second(lines.begin() + 8, lines.begin() + 16);
    uint32_t tile_bytes = 8 * bpp;
    EXPECT_EQ(std::vector<uint8_t>(g.s->iram + c.base, g.s->iram + c.base + tile_bytes), planar(first, bpp));
    EXPECT_EQ(std::vector<uint8_t>(g.s->iram + c.base + tile_bytes, g.s->iram + c.base + 2 * tile_bytes),
              planar(second, bpp));
    // The 17th line is line 0 of the first tile again.
    memcpy(g.s->regs.bitmap_regs, lines[16].data(), 8);
    dma_cc2_line(g.s);
    first[0] = lines[16];
    EXPECT_EQ(std::vector<uint8_t>(g.s->iram + c.base, g.s->iram + c.base + tile_bytes), planar(first, bpp));
  }
  // Through the SA-1's own writes: $2247 and $224F close a line; $2230 with
  // bit 7 clear restarts the line count.
  Sa1Rig g;
  g.sa1_write(0x2230, 0xA0);
  g.w(0x2231, 0x02);  // 2 bpp
  g.w(0x2235, 0x00);
  g.w(0x2236, 0x03);
  g.exec([](Asm& a) {
    for (uint16_t r = 0x2240; r <= 0x2247; ++r) a.lda(Imm, r & 3).sta(Abs, r);
    for (uint16_t r = 0x2248; r <= 0x224F; ++r) a.lda(Imm, 3).sta(Abs, r);
  });
  EXPECT_EQ(g.s->cc2_line, 2);
  EXPECT_EQ(g.s->iram[0x300], 0x55);  // pixels 0 1 2 3 0 1 2 3: plane 0
  EXPECT_EQ(g.s->iram[0x301], 0x33);
  EXPECT_EQ(g.s->iram[0x302], 0xFF);  // line 1, all pixels 3
  g.sa1_write(0x2230, 0x20);
  EXPECT_EQ(g.s->cc2_line, 0);
}

// ---------------------------------------------------------------------------
// Bit reads

TEST(Sa1BitReads, FixedAndAutoIncrementModes) {
  Sa1Rig g;
  const uint8_t data[] = {0x21, 0x43, 0x65, 0x87, 0xA9};
  memcpy(g.rom.data() + 0x1000, data, sizeof(data));
  // $C0:1000 reads ROM offset $1000.
  auto set_address = [&](uint32_t a) {
    g.s->regs.bitread_offset = 5;
    sa1_bitread_write(g.s, 0x2259, uint8_t(a));
    sa1_bitread_write(g.s, 0x225A, uint8_t(a >> 8));
    sa1_bitread_write(g.s, 0x225B, uint8_t(a >> 16));  // also zeroes the offset
  };
  set_address(0xC01000);
  EXPECT_EQ(g.s->regs.bitread_offset, 0);
  EXPECT_EQ(sa1_bitread_port(g.s, false), 0x21);
  EXPECT_EQ(sa1_bitread_port(g.s, false), 0x21);  // $230C never advances
  // Fixed mode: each $2258 write advances by n; n = 0 means 16 bits.
  sa1_bitread_write(g.s, 0x2258, 0x00);
  EXPECT_EQ(g.s->regs.bitread_address, 0xC01002u);
  EXPECT_EQ(sa1_bitread_port(g.s, false), 0x65);
  sa1_bitread_write(g.s, 0x2258, 0x04);
  EXPECT_EQ(g.s->regs.bitread_offset, 4);
  EXPECT_EQ(sa1_bitread_port(g.s, false), 0x76);
  EXPECT_EQ(sa1_bitread_port(g.s, true), 0x98);  // fixed mode: $230D does not advance either
  EXPECT_EQ(g.s->regs.bitread_offset, 4);
  // Auto-increment: $230D reads address + 1 and + 2, then advances.
  set_address(0xC01000);
  sa1_bitread_write(g.s, 0x2258, 0x8C);  // 12 bits a read
  EXPECT_EQ(g.s->regs.bitread_address, 0xC01000u);
  EXPECT_EQ(sa1_bitread_port(g.s, true), 0x43);
  EXPECT_EQ(g.s->regs.bitread_address, 0xC01001u);
  EXPECT_EQ(g.s->regs.bitread_offset, 4);
  EXPECT_EQ(sa1_bitread_port(g.s, false), 0x54);
  EXPECT_EQ(sa1_bitread_port(g.s, true), 0x76);
  EXPECT_EQ(g.s->regs.bitread_address, 0xC01003u);
  EXPECT_EQ(g.s->regs.bitread_offset, 0);
  // The address keeps to 24 bits.
  set_address(0xFFFFFF);
  sa1_bitread_write(g.s, 0x2258, 0x00);
  EXPECT_EQ(g.s->regs.bitread_address, 0x000001u);
}

TEST(Sa1BitReads, WhatEachRegionReads) {
  Sa1Rig g;
  g.rom[0x8123] = 0x11;
  g.bwram[0x4123] = 0x22;  // S-CPU block 2 at $6000
  g.bwram[0x1234] = 0x33;
  g.s->iram[0x123] = 0x44;
  g.w(0x2224, 0x02);
  g.w(0x2226, 0x80);
  g.s->open_bus = 0x5A;
  struct Case {
    uint32_t address;
    uint8_t expected;
  };
  const Case cases[] = {{0x018123, 0x11}, {0xC08123, 0x11}, {0x006123, 0x22}, {0x406123, 0x00},
                        {0x401234, 0x33}, {0x000123, 0x44}, {0x803123, 0x44}, {0x002300, 0xFF},
                        {0x501234, 0xFF}, {0x601234, 0xFF}};
  for (const Case& c : cases) EXPECT_EQ(variable_read(g.s, c.address), c.expected) << std::hex << c.address;
  // No vector replacement for the bit reader.
  g.s->regs.scpu_nmi_vector_switch = 1;
  g.s->regs.scpu_nmi_vector = 0xBEEF;
  EXPECT_EQ(variable_read(g.s, 0x00FFEA), g.rom[0x7FEA]);
  Sa1Rig none(0, 0);
  none.s->open_bus = 0x5A;
  EXPECT_EQ(variable_read(none.s, 0xC00000), 0x5A);
  EXPECT_EQ(variable_read(none.s, 0x400000), 0x5A);
}

TEST(Sa1BitReads, TheSa1ReadsThePorts) {
  Sa1Rig g;
  g.rom[0x2000] = 0xCD;
  g.rom[0x2001] = 0xAB;
  g.rom[0x2002] = 0x89;
  g.w(0x2226, 0x80);
  g.exec([](Asm& a) {
    a.lda(Imm, 0x00).sta(Abs, 0x2259).lda(Imm, 0x20).sta(Abs, 0x225A).lda(Imm, 0xC0).sta(Abs, 0x225B);
    a.lda(Imm, 0x88).sta(Abs, 0x2258);  // auto-increment, 8 bits
    a.lda(Abs, 0x230C).sta(Abs, 0x6000).lda(Abs, 0x230D).sta(Abs, 0x6001).lda(Abs, 0x230C).sta(Abs, 0x6002);
  });
  EXPECT_EQ(g.bwram[0], 0xCD);
  EXPECT_EQ(g.bwram[1], 0xAB);
  EXPECT_EQ(g.bwram[2], 0xAB);
}

// ---------------------------------------------------------------------------
// Timer

namespace {

// Times the flag rose over `total` clocks advanced in steps of `step`.
int rises(Sa1* s, uint64_t total, uint64_t step, uint32_t line, uint32_t lines) {
  int n = 0;
  for (uint64_t t = 0; t < total; t += step) {
    timer_advance_span(s, step, line, lines);
    if (s->regs.flag_timer) {
      ++n;
      s->regs.flag_timer = 0;
    }
  }
  return n;
}

}  // namespace

TEST(Sa1Timer, HorizontalCompareFiresOncePerLine) {
  Sa1Rig g;
  g.s->regs.timer_h_enable = 1;
  g.s->regs.timer_h_compare = 100;
  timer_advance_span(g.s, 399, 1364, 262);
  EXPECT_EQ(g.s->regs.flag_timer, 0);
  timer_advance_span(g.s, 1, 1364, 262);
  EXPECT_EQ(g.s->regs.flag_timer, 1);  // 400 clocks into the line
  g.s->regs.flag_timer = 0;
  timer_advance_span(g.s, 1363, 1364, 262);
  EXPECT_EQ(g.s->regs.flag_timer, 0);
  timer_advance_span(g.s, 1, 1364, 262);
  EXPECT_EQ(g.s->regs.flag_timer, 1);
  g.s->regs.flag_timer = 0;
  EXPECT_EQ(rises(g.s, 1364 * 10, 62, 1364, 262), 10);
  // Past the line length: never.
  g.s->regs.timer_h_compare = 341;
  EXPECT_EQ(rises(g.s, 1364 * 262, 1364 * 7, 1364, 262), 0);
  g.s->regs.timer_h_compare = 340;
  EXPECT_EQ(rises(g.s, 1364 * 20, 44, 1364, 262), 20);
}

TEST(Sa1Timer, VerticalCompareFiresOncePerFrame) {
  Sa1Rig g;
  g.s->regs.timer_h_enable = 1;
  g.s->regs.timer_v_enable = 1;
  g.s->regs.timer_h_compare = 10;
  g.s->regs.timer_v_compare = 200;
  EXPECT_EQ(rises(g.s, 1364ull * 262 * 3, 1000, 1364, 262), 3);
  // The whole frame in one call sets it once; from just after the point, not at all.
  g.s->timer_h = 0;
  g.s->timer_v = 0;
  timer_advance_span(g.s, 1364ull * 262, 1364, 262);
  EXPECT_EQ(g.s->regs.flag_timer, 1);
  EXPECT_EQ(g.s->timer_v, 0);
  g.s->regs.flag_timer = 0;
  g.s->timer_h = 41;
  g.s->timer_v = 200;
  timer_advance_span(g.s, 1364ull * 262 - 2, 1364, 262);
  EXPECT_EQ(g.s->regs.flag_timer, 0);
  timer_advance_span(g.s, 1, 1364, 262);
  EXPECT_EQ(g.s->regs.flag_timer, 1);
  // A line compare beyond the frame never fires.
  g.s->regs.timer_v_compare = 262;
  g.s->regs.flag_timer = 0;
  EXPECT_EQ(rises(g.s, 1364ull * 262 * 2, 5000, 1364, 262), 0);
  // V alone: H = 0 of the line.
  g.s->regs.timer_h_enable = 0;
  g.s->regs.timer_v_compare = 5;
  g.s->timer_h = 1363;
  g.s->timer_v = 4;
  timer_advance_span(g.s, 1, 1364, 262);
  EXPECT_EQ(g.s->regs.flag_timer, 1);
}

TEST(Sa1Timer, LinearModeWrapsAtFiveHundredTwelveLines) {
  Sa1Rig g;
  g.s->timer_h = 2047;
  g.s->timer_v = 511;
  timer_advance_span(g.s, 1, 2048, 512);
  EXPECT_EQ(g.s->timer_h, 0u);
  EXPECT_EQ(g.s->timer_v, 0);
  timer_advance_span(g.s, 2048ull * 512 * 3 + 2048 * 7 + 5, 2048, 512);
  EXPECT_EQ(g.s->timer_h, 5u);
  EXPECT_EQ(g.s->timer_v, 7);
  // Left beyond the line by a change of mode: the next clock starts a line.
  g.s->timer_h = 1500;
  g.s->timer_v = 3;
  g.s->regs.timer_v_enable = 1;
  g.s->regs.timer_v_compare = 4;
  timer_advance_span(g.s, 1, 1364, 262);
  EXPECT_EQ(g.s->timer_h, 0u);
  EXPECT_EQ(g.s->timer_v, 4);
  EXPECT_EQ(g.s->regs.flag_timer, 1);
}

TEST(Sa1Timer, TheSa1LatchesAndResetsIt) {
  Sa1Rig g;
  g.w(0x2226, 0x80);
  g.exec([](Asm& a) { a.nop(); });  // released and stopped
  g.s->timer_h = 403;
  g.s->timer_v = 300;
  g.exec([](Asm& a) {
    a.lda(Abs, 0x2302).sta(Abs, 0x6000).lda(Abs, 0x2303).sta(Abs, 0x6001);
    a.lda(Abs, 0x2304).sta(Abs, 0x6002).lda(Abs, 0x2305).sta(Abs, 0x6003);
    a.sta(Abs, 0x2211);
  });
  EXPECT_EQ(std::vector<uint8_t>(g.bwram.begin(), g.bwram.begin() + 4), (std::vector<uint8_t>{100, 0, 44, 1}));
  // $2211 started it again within the 4,000 clocks the program was given (from
  // line 38, where 300 lines wrap in a frame of 262, it would be far on).
  EXPECT_LT(g.s->timer_v * 1364u + g.s->timer_h, 4000u);
}

TEST(Sa1Timer, ATimerInterruptWakesAWaitingSa1) {
  Sa1Rig g;
  g.w(0x2226, 0x80);
  g.exec([](Asm& a) {
    a.lda(Imm, 0x01).sta(Abs, 0x2210);  // H/V mode, H compare
    a.lda(Imm, 0x00).sta(Abs, 0x2213).lda(Imm, 0xC8).sta(Abs, 0x2212);  // dot 200: clock 800
    a.sta(Abs, 0x2211);
    a.lda(Imm, 0x40).sta(Abs, 0x220A);  // timer IRQ enable, I stays set
    a.wai().lda(Abs, 0x2302).sta(Abs, 0x6000).lda(Abs, 0x2304).sta(Abs, 0x6001);
  });
  // Woken once the point is passed, in the line where the timer was restarted.
  EXPECT_GE(g.bwram[0], 200);
  EXPECT_LT(g.bwram[0], 210);
  EXPECT_EQ(g.bwram[1], 0);
}

// ---------------------------------------------------------------------------
// Bad input: any register sequence stays inside the buffers (run under the
// sanitizers), also with a ROM and a BW-RAM whose sizes are not powers of two.

TEST(Sa1Units, RandomRegisterTrafficStaysInsideTheMemories) {
  std::mt19937 rng(2029);
  Sa1Rig g(0x9000, 0x600);
  for (auto& b : g.rom) b = uint8_t(rng());
  g.w(0x2226, 0x80);
  for (int round = 0; round < 24; ++round) {
    // The S-CPU's side: registers (not the reset line), I-RAM and both BW-RAM views.
    for (int k = 0; k < 40; ++k) {
      uint16_t reg = uint16_t(0x2201 + rng() % 0x5B);
      g.w(reg, uint8_t(rng()));
    }
    // The SA-1's side: random register writes and port reads, then a halt.
    g.exec([&](Asm& a) {
      for (int k = 0; k < 40; ++k) {
        uint16_t reg = uint16_t(0x2209 + rng() % 0x53);
        uint8_t value = uint8_t(rng());
        if (reg == 0x2238 || reg == 0x2239) value &= 0x07;  // keep the DMAs short
        a.lda(Imm, value).sta(Abs, reg);
        a.lda(Abs, uint16_t(0x2301 + rng() % 13));
      }
    });
    for (int k = 0; k < 200; ++k) {
      uint32_t a = rng() & 0xFFFFFF;
      sa1_cpu_read(g.s, uint8_t(a >> 16), uint16_t(a), 0);
      variable_read(g.s, a);
      sa1_cpu_memory_ptr(g.s, uint8_t(a >> 16), uint16_t(a));
    }
    g.s->cpu->waiting = 0;
  }
  // Every unit once more with extreme values.
  g.s->regs.dma_src = 0xFFFFFF;
  g.s->regs.dma_dst = 0xFFFFFF;
  g.s->regs.dma_count = 0;
  for (uint8_t source = 0; source < 4; ++source)
    for (uint8_t to_bwram = 0; to_bwram < 2; ++to_bwram) {
      g.s->regs.dma_source = source;
      g.s->regs.dma_dest_bwram = to_bwram;
      dma_normal(g.s);
    }
  g.s->regs.cc_width = 5;
  g.s->cc1_active = 1;
  for (uint8_t depth = 0; depth < 3; ++depth) {
    g.s->regs.cc_depth = depth;
    for (uint32_t d = 0; d < 0x10000; d += 0x1FC0) sa1_cc1_read(g.s, d);
    dma_cc2_line(g.s);
  }
}
