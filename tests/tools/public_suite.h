// A public test ROM (../shared/testroms) run headless by romrun: it must end
// on "Success" with its last case number in work RAM.
#pragma once
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/shared_data.h"
#include "tools/romrun_child.h"
#include "tools/testrom_text.h"

struct PublicSuite {
  const char* rom;      // under ../shared
  const char* frames;   // enough for the whole suite
  size_t case_address;  // of the case number in work RAM
  uint16_t last_case;
};

// romrun's standard error goes to `err` for further checks.
inline void expect_suite_ends_on_success(const PublicSuite& suite, const std::string& driver, std::string* err) {
  GORVASH_SHARED_OR_SKIP(rom, suite.rom);
  GORVASH_SHARED_OR_SKIP(font_path, "testroms/font.bin");
  const std::string wram = romrun_child::scratch(driver + "_suite_wram.bin"), png = romrun_child::scratch(driver + "_suite.png");
  romrun_child::Outcome r =
      romrun_child::run({"--frames", suite.frames, "--driver", driver, "--wram-out", wram, "--frame-out", png, rom});
  *err = r.err;
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string bytes = romrun_child::slurp(wram);
  ASSERT_EQ(bytes.size(), 128u * 1024);
  EXPECT_EQ(uint8_t(bytes[suite.case_address]) | uint8_t(bytes[suite.case_address + 1]) << 8, suite.last_case)
      << "the last case";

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
