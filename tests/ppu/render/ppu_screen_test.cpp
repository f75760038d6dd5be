// A whole Mode 1 screen set up through the ports, compared pixel for pixel with
// a picture computed here from the console's layer order.
#include <gtest/gtest.h>

#include <random>

#include "ppu/render_fixture.h"
#include "support/mode1_picture.h"

namespace {

// VRAM word addresses that must not overlap: the BG1 map is two 1024-word screens, so it ends at
// 0x17FF, just before the BG2 map.
constexpr uint32_t kBg1Map = 0x1000;  // 64x32
constexpr uint32_t kBg2Map = 0x1800;
constexpr uint32_t kBg3Map = 0x1C00;
constexpr uint32_t kChr12 = 0x2000;
constexpr uint32_t kChr3 = 0x3000;
constexpr uint32_t kObjChr = 0x4000;

class ScreenTest : public RenderTest {
 protected:
  void vram_words(uint16_t address, const std::vector<uint16_t>& words) {
    // With 0x80 the address steps by one word after the high byte is written, so each word goes
    // low byte first.
    w(0x15, 0x80);
    w(0x16, static_cast<uint8_t>(address));
    w(0x17, static_cast<uint8_t>(address >> 8));
    for (uint16_t v : words) {
      w(0x18, static_cast<uint8_t>(v));
      w(0x19, static_cast<uint8_t>(v >> 8));
    }
  }
  void scroll(uint8_t reg, int value) {
    w(reg, static_cast<uint8_t>(value));
    w(reg, static_cast<uint8_t>(value >> 8));
  }

  // Mode 1 without the BG3 priority bit, from the PPU's own memories and registers.
  int expected_index(int x, int line) const {
    const PpuRegisters& r = ppu->regs;
    // The character bases come from the constants, not from registers, so the values written to
    // 0x01, 0x0B and 0x0C have to name the same addresses.
    Mode1Scene scene{ppu->vram, ppu->oam, ppu->oam_high, {r.bgsc[0], r.bgsc[1], r.bgsc[2]}, {kChr12, kChr12, kChr3},
                     {r.bg_hofs[0], r.bg_hofs[1], r.bg_hofs[2]}, {r.bg_vofs[0], r.bg_vofs[1], r.bg_vofs[2]}, kObjChr};
    return mode1_colour_index(scene, x, line);
  }
};

TEST_F(ScreenTest, Mode1ScreenMatchesTheComputedPicture) {
  std::mt19937 rng(12);
  auto rnd = [&](int n) { return static_cast<int>(rng() % n); };
  // Characters: pixels transparent about a third of the time.
  auto random_chars = [&](int count, int depth) {
    std::vector<uint16_t> words(count * depth * 4);
    for (int t = 0; t < count; ++t)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const int c = rnd(3) ? 1 + rnd((1 << depth) - 1) : 0;
          for (int p = 0; p < depth; ++p) {
            // Planes go in pairs, the even one in the low byte and the odd one in the high byte.
            // Tile 3 of a 4-bit set, row 2, plane 3 is word 3 * 16 + 8 + 2 = 58, and its leftmost
            // pixel is bit 15.
            uint16_t& v = words[t * depth * 4 + (p / 2) * 8 + y];
            v = static_cast<uint16_t>(v | ((c >> p) & 1) << ((p & 1 ? 8 : 0) + 7 - x));
          }
        }
    return words;
  };
  auto random_map = [&](int entries, int tiles) {
    std::vector<uint16_t> words(entries);
    for (uint16_t& v : words) v = static_cast<uint16_t>(rnd(tiles) | rnd(8) << 10 | rnd(2) << 13 | rnd(4) << 14);
    return words;
  };
  vram_words(kChr12, random_chars(64, 4));
  vram_words(kChr3, random_chars(64, 2));
  vram_words(kObjChr, random_chars(256, 4));
  vram_words(kBg1Map, random_map(2048, 64));
  vram_words(kBg2Map, random_map(1024, 64));
  vram_words(kBg3Map, random_map(1024, 64));

  w(0x21, 0);
  for (int i = 0; i < 256; ++i) {
    const int c = rnd(0x8000);
    w(0x22, static_cast<uint8_t>(c));
    w(0x22, static_cast<uint8_t>(c >> 8));
  }

  // Twenty sprites: at most 30 slivers on any line, some wrapping at the edges.
  w(0x02, 0);
  w(0x03, 0);
  std::vector<uint8_t> high(32, 0);
  for (int i = 0; i < 128; ++i) {
    int x = 0, y = 0xE0;
    uint16_t attr = 0;
    bool large = false;
    if (i < 20) {
      large = i < 10;
      // Sprites 3 to 5 are large and cross an edge: X 0x1FA is -6 in nine bits, 250 + 16 passes
      // the right side, and Y 0xFA wraps round to the top.
      x = i == 3 ? 0x1FA : i == 4 ? 250 : rnd(256);
      y = i == 5 ? 0xFA : rnd(216);
      attr = static_cast<uint16_t>(rnd(256) | rnd(8) << 9 | rnd(4) << 12 | rnd(4) << 14);
    }
    w(0x04, static_cast<uint8_t>(x));
    w(0x04, static_cast<uint8_t>(y));
    w(0x04, static_cast<uint8_t>(attr));
    w(0x04, static_cast<uint8_t>(attr >> 8));
    // Two bits per sprite, X bit 8 and the size: sprite 3 adds 3 << 6 = 0xC0 to byte 0.
    high[i >> 2] = static_cast<uint8_t>(high[i >> 2] | (((x >> 8) & 1) | (large ? 2 : 0)) << ((i & 3) * 2));
  }
  // The 512 bytes just written leave the OAM address at the high table, so nothing may reset it in
  // between.
  for (uint8_t v : high) w(0x04, v);

  w(0x01, 0x02);  // 8x8 and 16x16 sprites at 0x4000
  w(0x05, 0x01);
  w(0x07, kBg1Map >> 8 | 1);
  w(0x08, kBg2Map >> 8);
  w(0x09, kBg3Map >> 8);
  w(0x0B, 0x22);
  w(0x0C, 0x03);
  scroll(0x0D, 300);
  scroll(0x0E, 17);
  scroll(0x0F, 5);
  scroll(0x10, 250);
  scroll(0x11, 123);
  scroll(0x12, 7);
  w(0x2C, 0x17);
  w(0x00, 0x0F);

  ppu_runLine(ppu, 0);
  for (int line = 1; line <= 224; ++line) ppu_runLine(ppu, line);
  // Ten large sprites at two slivers and ten small ones at one give 30, below the limit of 34, so
  // no sprite is dropped.
  EXPECT_EQ(ppu->ports.range_over, 0);
  EXPECT_EQ(ppu->ports.time_over, 0);

  int wrong = 0;
  for (int line = 1; line <= 224; ++line) {
    for (int x = 0; x < 256; ++x) {
      const uint32_t want = rgb15(ppu->cgram[expected_index(x, line)]);
      if (px(line, x) != want && ++wrong <= 5)
        ADD_FAILURE() << "line " << line << " x " << x << ": " << std::hex << px(line, x) << " want " << want;
    }
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
