// The public 65816 suite (../shared/testroms), run headless by romrun under
// each frame driver: it must end on "Success" with its last case number in
// work RAM.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <string>

#include "support/shared_data.h"
#include "tools/romrun_child.h"
#include "tools/testrom_text.h"

namespace {

// It needs about 115 frames under either driver; the console takes about 240
// for all suites.
void basic_suite_ends_on_success(const std::string& driver) {
  GORVASH_SHARED_OR_SKIP(rom, "testroms/cputest-basic.sfc");
  GORVASH_SHARED_OR_SKIP(font_path, "testroms/font.bin");
  const std::string wram = romrun_child::scratch("cputest_wram.bin"), png = romrun_child::scratch("cputest.png");
  romrun_child::Outcome r =
      romrun_child::run({"--frames", "150", "--driver", driver, "--wram-out", wram, "--frame-out", png, rom});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string bytes = romrun_child::slurp(wram);
  ASSERT_EQ(bytes.size(), 128u * 1024);
  EXPECT_EQ(uint8_t(bytes[0x10]) | uint8_t(bytes[0x11]) << 8, 0x0452) << "the last case";

  int width = 0, height = 0, channels = 0;
  uint8_t* rgb = stbi_load(png.c_str(), &width, &height, &channels, 3);
  ASSERT_NE(rgb, nullptr);
  ASSERT_GE(width, 200);
  const std::string font = romrun_child::slurp(font_path);
  EXPECT_TRUE(shows_text(rgb, width, font, 144, 8, "Success"));
  EXPECT_FALSE(shows_text(rgb, width, font, 144, 8, "Failed"));
  stbi_image_free(rgb);
  unlink(wram.c_str());
  unlink(png.c_str());
}

TEST(RomrunCputest, BasicSuiteEndsOnSuccessUnderTheBeamDriver) { basic_suite_ends_on_success("beam"); }
TEST(RomrunCputest, BasicSuiteEndsOnSuccessUnderTheGenericDriver) { basic_suite_ends_on_success("generic"); }

}  // namespace
