// Output colour table: names, the screen switch, the built tables' white and
// black, and mapping pixels through the table.
#include "ppu/hd/color_lut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(ColorLut, KindNames) {
  struct Case {
    const char* name;
    bool ok;
    int kind;
  } cases[] = {{"raw", true, 0},  {"crt", true, 1},   {"composite", true, 2}, {"trinitron", true, 3},
               {"Raw", false, 0}, {"CRT", false, 0},  {"", false, 0},         {"crt ", false, 0}};
  for (const Case& c : cases) {
    // -7 is no kind, so a failed lookup that still wrote to its output would show. Matching is
    // exact: other case or a trailing space fails.
    int kind = -7;
    EXPECT_EQ(snes_color_lut_kind_from_name(c.name, &kind), c.ok) << c.name;
    EXPECT_EQ(kind, c.ok ? c.kind : -7) << c.name;
  }
  int kind = 0;
  EXPECT_FALSE(snes_color_lut_kind_from_name(nullptr, &kind));
  EXPECT_FALSE(snes_color_lut_kind_from_name("crt", nullptr));
  // The display names are capitalised and so are not the names the lookup accepts. Kinds outside 0
  // to 3 fall back to "Raw".
  const char* names[] = {"Raw", "CRT", "Composite", "Trinitron", "Raw", "Raw"};
  const int kinds[] = {0, 1, 2, 3, 4, -1};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(snes_color_lut_kind_name(kinds[i]), names[i]);
}

// Largest difference among the three colour channels, with the top byte left out: 0xF6F6F6 against
// 0xF5F6F8 differs by 1, 0 and 2 and gives 2. The subtraction is done in int because an unsigned
// one would wrap when b is larger.
uint32_t channel_distance(uint32_t a, uint32_t b) {
  uint32_t worst = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
    worst = std::max(worst, uint32_t(d));
  }
  return worst;
}

TEST(ColorLut, WhiteAndBlackOfEachDisplay) {
  struct Case {
    int kind;
    uint32_t white, black;
  } cases[] = {{1, 0xF6F6F6, 0x0D0D0D}, {2, 0xF4F4F4, 0x1D1D1D}, {3, 0xF9F9F9, 0x070707}};
  // Address seen for the previous kind. Each switch must refill the same memory, so a pointer to
  // the table survives a change of display.
  const uint32_t* storage = nullptr;
  for (const Case& c : cases) {
    ASSERT_EQ(snes_color_lut_setup_kind(c.kind), 1);
    EXPECT_TRUE(snes_color_lut_active());
    ASSERT_NE(g_lut, nullptr);
    if (storage) {
      EXPECT_EQ(g_lut, storage) << "the table storage is kept";
    }
    storage = g_lut;
    // The index is a 15-bit colour with five bits per channel: 0x7FFF is white and 0 is black.
    // Each channel may be off by one step.
    EXPECT_LE(channel_distance(g_lut[0x7FFF], c.white), 1u) << std::hex << g_lut[0x7FFF];
    EXPECT_LE(channel_distance(g_lut[0], c.black), 1u) << std::hex << g_lut[0];
    EXPECT_EQ(g_lut[0x7FFF] >> 24, 0u);
    // Pure red stays the reddest channel; the table is not grey.
    const uint32_t red = g_lut[31];
    // Index 31 has just the low five bits set, which are red in the index, while in the result red
    // sits in bits 16 to 23.
    EXPECT_GT((red >> 16) & 0xFF, (red >> 8) & 0xFF);
  }
  // An unknown kind does more than report -1: it also switches off the table that kind 3 left
  // active.
  EXPECT_EQ(snes_color_lut_setup_kind(4), -1);
  EXPECT_FALSE(snes_color_lut_active());
  // Switched on first, so that the following kind 0 has something to turn off.
  EXPECT_EQ(snes_color_lut_setup_kind(1), 1);
  EXPECT_EQ(snes_color_lut_setup_kind(0), 0);
  EXPECT_FALSE(snes_color_lut_active());
}

TEST(ColorLut, MappingKeepsTheTopByte) {
  ASSERT_EQ(snes_color_lut_setup_kind(3), 1);
  // Each channel loses three bits to form the index: red 0xF8 >> 3 is 31, and 0x07 >> 3 is 0. The
  // top bytes 0xAB and 0x12 differ, to show that they come from the source pixel.
  const uint32_t src[3] = {0xAB000000u | 0xFFFFFF, 0x12000000u | 0x070707, 0x00F80000};
  uint32_t dst[3] = {};
  snes_color_lut_map(src, dst, 3);
  EXPECT_EQ(dst[0], 0xAB000000u | g_lut[0x7FFF]);
  EXPECT_EQ(dst[1], 0x12000000u | g_lut[0]);  // the low three bits of each channel drop out
  EXPECT_EQ(dst[2], g_lut[31]);
  // In place.
  uint32_t same[3] = {src[0], src[1], src[2]};
  snes_color_lut_map(same, same, 3);
  EXPECT_EQ(memcmp(same, dst, sizeof(dst)), 0);
  // Off: a plain copy.
  ASSERT_EQ(snes_color_lut_setup_kind(0), 0);
  snes_color_lut_map(src, dst, 3);
  EXPECT_EQ(memcmp(src, dst, sizeof(dst)), 0);
}

TEST(ColorLut, ScreenSwitchIsReadAtEachSetup) {
  ASSERT_EQ(snes_color_lut_setup_kind(0), 0);
  // The rows run in order on shared state, so moving one changes what the others mean. The first
  // "raw" finds the table off; the second follows "crt", returns false and leaves the table
  // active.
  struct Case {
    const char* value;  // null: unset
    bool result, active;
  } cases[] = {{nullptr, false, false}, {"", false, false}, {"Raw", false, false}, {"raw", false, false},
               {"lcd", false, false},   {"crt", true, true}, {"raw", false, true},  {"trinitron", true, true}};
  for (const Case& c : cases) {
    if (c.value) {
      setenv("VARLUNE_SCREEN", c.value, 1);
    } else {
      unsetenv("VARLUNE_SCREEN");
    }
    EXPECT_EQ(snes_color_lut_setup(), c.result) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(snes_color_lut_active(), c.active) << (c.value ? c.value : "(unset)");
  }
  // The variable and the table belong to the whole process, so both are reset for the tests that
  // run later.
  unsetenv("VARLUNE_SCREEN");
  snes_color_lut_setup_kind(0);
}

TEST(ColorLut, RgbToXyzOfSrgb) {
  double m[3][3];
  rgb_to_xyz(m, kSrgb);
  // Rows are X, Y and Z, columns red, green and blue. The tolerance covers these values being
  // rounded to four places.
  const double want[3][3] = {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[r][c], want[r][c], 2e-4) << r << "," << c;
  // White (1, 1, 1) lands on the white point with Y = 1.
  EXPECT_NEAR(m[1][0] + m[1][1] + m[1][2], 1.0, 1e-12);
  // The X of white is x / y of the white point, 0.3127 / 0.329, about 0.9505.
  EXPECT_NEAR((m[0][0] + m[0][1] + m[0][2]), 0.3127 / 0.329, 1e-12);
}

}  // namespace
