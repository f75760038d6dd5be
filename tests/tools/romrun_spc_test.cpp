// The S-CPU talking to the SPC700 through the boot ROM's ports, run headless
// by romrun: a program uploaded byte by byte runs and answers, and the public
// SPC700 suite (../shared/testroms), which uploads each case that way, ends on
// "Success".
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/rom_builder.h"
#include "support/shared_data.h"
#include "support/spc_upload.h"
#include "tools/romrun_child.h"
#include "tools/testrom_text.h"

namespace {

// Uploads the port-echo program, then writes $5A to port 0 and waits for it on
// port 1; $0010 = 1 once it arrived.
std::vector<uint8_t> echo_rom() {
  using enum Am;
  const std::vector<uint8_t> program = spc_port_echo_program();
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x20).rep(0x10);
  spc_ipl_upload(code, 0xC000, uint16_t(program.size()), 0x0200, 0x0200);
  code.lda(Imm, 0x5A).sta(Abs, 0x2140);
  code.label("answer").lda(Abs, 0x2141).cmp(Imm, 0x5A).bne("answer");
  code.lda(Imm, 0x01).sta(Abs, 0x0010);
  code.label("spin").bra("spin");
  return RomBuilder().reset(0x8000).code(code).put(0x00C000, program).build();
}

TEST(RomrunSpc, BootRomTransferRunsTheUploadedProgram) {
  const std::string rom = romrun_child::write_image("echo.sfc", echo_rom());
  const std::string wram = romrun_child::scratch("echo_wram.bin");
  // Master-clock time, then guest-clock time on the frame timeline.
  for (const char* master : {"1", "0"}) {
    SCOPED_TRACE(master);
    setenv("VARLUNE_APU_MASTER_CLOCK", master, 1);
    romrun_child::Outcome r = romrun_child::run({"--frames", "3", "--wram-out", wram, rom});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string bytes = romrun_child::slurp(wram);
    ASSERT_EQ(bytes.size(), 128u * 1024);
    EXPECT_EQ(bytes[0x10], 1) << "the program answered";
    EXPECT_EQ(r.err.find("timed out"), std::string::npos) << r.err;
  }
  unsetenv("VARLUNE_APU_MASTER_CLOCK");
  unlink(rom.c_str());
  unlink(wram.c_str());
}

// The public suite under one frame driver: "Success" shows after 124 frames
// (123 under the generic driver).
void expect_public_suite_success(const char* driver) {
  GORVASH_SHARED_OR_SKIP(rom, "testroms/spctest.sfc");
  GORVASH_SHARED_OR_SKIP(font_path, "testroms/font.bin");
  const std::string tag = std::string("spctest_") + driver;
  const std::string wram = romrun_child::scratch(tag + "_wram.bin"), png = romrun_child::scratch(tag + ".png");
  romrun_child::Outcome r =
      romrun_child::run({"--driver", driver, "--frames", "140", "--wram-out", wram, "--frame-out", png, rom});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("timed out"), std::string::npos) << r.err;
  const std::string bytes = romrun_child::slurp(wram);
  ASSERT_EQ(bytes.size(), 128u * 1024);
  EXPECT_EQ(uint8_t(bytes[4]) | uint8_t(bytes[5]) << 8, 0x0527) << "the last case";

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

TEST(RomrunSpc, PublicSuiteEndsOnSuccessUnderTheBeamDriver) { expect_public_suite_success("beam"); }

TEST(RomrunSpc, PublicSuiteEndsOnSuccessUnderTheGenericDriver) { expect_public_suite_success("generic"); }

}  // namespace
