#include <gtest/gtest.h>

#include <vector>

#include "host/render/hires_compose.h"

namespace {

TEST(HiresCompose, CompanionOnEvenColumnsOfFlaggedLines) {
  const int sw = 4, h = 3;
  std::vector<uint32_t> main(sw * h), companion(sw * h);
  for (int i = 0; i < sw * h; ++i) {
    main[i] = 0x100 + i;
    companion[i] = 0x200 + i;
  }
  uint8_t flags[240] = {};
  flags[2] = 1;  // screen line 2 is row 1
  SnesHostHiresSources src{main.data(), companion.data(), flags, sw * 4, sw * 4, sw, h};
  // A frame two columns wider than the source: one column of margin each side.
  const int width = sw + 2;
  std::vector<uint32_t> out(width * 2 * h, 0xDEAD);
  ASSERT_EQ(host_compose_hires(out.data(), width * 8, &src, width, h), 1);
  for (int m = 0; m < h; ++m) {
    const uint32_t* row = &out[m * width * 2];
    EXPECT_EQ(row[0], 0u);
    EXPECT_EQ(row[1], 0u);
    for (int i = 0; i < sw; ++i) {
      EXPECT_EQ(row[2 + 2 * i], (m == 1 ? companion : main)[m * sw + i]) << m << "," << i;
      EXPECT_EQ(row[3 + 2 * i], main[m * sw + i]);
    }
    EXPECT_EQ(row[10], 0u);
  }

  struct Bad {
    int width, height, pitch;
    int main_pitch;
  };
  const Bad bad[] = {{sw + 1, h, (sw + 1) * 8, sw * 4},  // odd difference
                     {sw - 2, h, sw * 8, sw * 4},        // narrower than the source
                     {width, 241, width * 8, sw * 4},    // too many lines
                     {width, h, width * 8 - 4, sw * 4},  // destination pitch too small
                     {width, h, width * 8, sw * 4 - 4}}; // source pitch too small
  for (const Bad& b : bad) {
    SnesHostHiresSources s = src;
    s.main_pitch = b.main_pitch;
    EXPECT_EQ(host_compose_hires(out.data(), b.pitch, &s, b.width, b.height), 0) << b.width << "x" << b.height;
  }
  SnesHostHiresSources no_flags = src;
  no_flags.line_flags = nullptr;
  EXPECT_EQ(host_compose_hires(out.data(), width * 8, &no_flags, width, h), 0);
}

}  // namespace
