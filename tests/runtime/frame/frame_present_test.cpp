/*
 * Checks RtlWidescreenPresent from two sides: the row copy into the caller's buffer, and the BMP
 * dumps that environment variables switch on. The dump tests set the global frame counter and
 * store the same number in the first pixel of the picture. Reading that pixel back from a file,
 * just past the 54 header bytes, tells which present wrote it. File names carry the process id,
 * and the tests remove what they wrote.
 */
#include "runtime/frame/frame_present.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/machine/snes.h"
#include "support/fresh_process.h"

// The dump switches are read once per process: each case that sets them runs
// in a new run of the program and sets them before its first present.

namespace {

std::vector<uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened to unsigned before its shift; as a plain int, a value of $80 or more
  // would be shifted into the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

std::string scratch(const std::string& name) {
  return testing::TempDir() + "frame_present_" + std::to_string(getpid()) + "_" + name;
}

// Presents a w x h frame whose first pixel carries the frame counter.
void present_at(uint32_t counter, int w = 4, int h = 2) {
  // The counter must be set before the call, because the dump decisions are made inside the
  // present.
  snes_frame_counter = counter;
  std::vector<uint32_t> src(size_t(w) * h, 0x00112233);
  src[0] = counter;
  std::vector<uint8_t> dst(size_t(w) * h * 4);
  RtlWidescreenPresent(dst.data(), w * 4, src.data(), w, h);
}

}  // namespace

TEST(FramePresent, CopiesRowsIntoAWiderPitch) {
  constexpr int w = 320, h = 3, pitch = 1400;
  std::vector<uint32_t> src(w * h);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
  // The $EE filling shows up any write into the gap between the end of a row (1280 bytes) and the
  // pitch (1400).
  std::vector<uint8_t> dst(pitch * h, 0xEE);
  RtlWidescreenPresent(dst.data(), pitch, src.data(), w, h);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(memcmp(dst.data() + y * pitch, src.data() + y * w, w * 4), 0) << "row " << y;
    for (int x = w * 4; x < pitch; ++x) ASSERT_EQ(dst[y * pitch + x], 0xEE) << "gap of row " << y;
  }
  // A pitch shorter than a row or a zero size copies nothing.
  std::vector<uint8_t> small(16, 0xEE);
  // Four pixels need 16 bytes a row and the pitch offers 8, so a copy would overlap its own rows.
  RtlWidescreenPresent(small.data(), 8, src.data(), 4, 2);
  RtlWidescreenPresent(small.data(), 16, src.data(), 0, 1);
  for (uint8_t b : small) EXPECT_EQ(b, 0xEE);
}

TEST(FramePresent, SingleDumpAtTheFirstFrameAtOrPastN) {
  // The counter goes up in sevens and never equals 100: 98 is too early and 105 is the first at or
  // past it. The file is 54 + 320 * 2 * 4 = 2614 bytes, $0A36 in the header, and the height is
  // stored as -2, which in a BMP means rows from top to bottom.
  GORVASH_IN_FRESH_PROCESS({
    const std::string path = scratch("single.bmp");
    unlink(path.c_str());
    setenv("VARLUNE_FRAME_BMP", path.c_str(), 1);
    setenv("VARLUNE_FRAME_BMP_FRAME", "100", 1);
    for (uint32_t f = 0; f < 99; f += 7) present_at(f);
    EXPECT_FALSE(exists(path));
    present_at(105, 320, 2);
    std::vector<uint8_t> b = slurp(path);
    present_at(112, 320, 2);
    present_at(200, 320, 2);
    EXPECT_EQ(slurp(path), b) << "written once per process";

    ASSERT_EQ(b.size(), 54u + 320 * 2 * 4);
    const uint8_t header[54] = {'B', 'M', 0x36, 0x0A, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                0x40, 0x01, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 32, 0, 0, 0, 0, 0, 0x00, 0x0A,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 54), std::vector<uint8_t>(header, header + 54));
    EXPECT_EQ(le32(b, 54), 105u) << "first pixel, rows top to bottom";
    EXPECT_EQ(le32(b, 58), 0x00112233u);
    unlink(path.c_str());
  });
}

TEST(FramePresent, SingleDumpWithoutAFrameEvery60thPresent) {
  GORVASH_IN_FRESH_PROCESS({
    const std::string path = scratch("rolling.bmp");
    unlink(path.c_str());
    setenv("VARLUNE_FRAME_BMP", path.c_str(), 1);
    for (uint32_t n = 0; n < 130; ++n) {
      present_at(n);
      // Integer division gives the last multiple of 60: presents 0 to 59 leave picture 0 in the
      // file, 60 to 119 picture 60, and 120 onwards picture 120.
      const uint32_t written = n / 60 * 60;
      ASSERT_EQ(le32(slurp(path), 54), written) << "after present " << n;
    }
    unlink(path.c_str());
  });
}

TEST(FramePresent, NumberedDumpsFollowStartStepAndEnd) {
  // Start 10, step 5 and end 20 make 10, 15 and 20 the only numbers due. The jump from 13 to 21
  // crosses two of them, and the present at 40 is past the end and must add none.
  GORVASH_IN_FRESH_PROCESS({
    const std::string dir = scratch("dir");
    mkdir(dir.c_str(), 0777);
    setenv("VARLUNE_FRAME_BMP_DIR", dir.c_str(), 1);
    setenv("VARLUNE_FRAME_BMP_START", "10", 1);
    setenv("VARLUNE_FRAME_BMP_STEP", "5", 1);
    setenv("VARLUNE_FRAME_BMP_END", "20", 1);
    for (uint32_t f = 0; f <= 13; ++f) present_at(f);
    present_at(21);  // passes 15 and 20 in one present: both written with this frame
    present_at(40);
    auto name = [&](int n) {
      char text[32];
      snprintf(text, sizeof(text), "/frame_%06d.bmp", n);
      return dir + text;
    };
    for (int n = 0; n <= 40; ++n) {
      const bool want = n == 10 || n == 15 || n == 20;
      EXPECT_EQ(exists(name(n)), want) << n;
    }
    EXPECT_EQ(le32(slurp(name(10)), 54), 10u);
    EXPECT_EQ(le32(slurp(name(15)), 54), 21u);
    EXPECT_EQ(le32(slurp(name(20)), 54), 21u);
    for (int n : {10, 15, 20}) unlink(name(n).c_str());
    rmdir(dir.c_str());
  });
}
