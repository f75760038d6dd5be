// The S-CPU talking to the SPC700 through the boot ROM's ports, run headless
// by romrun: a program uploaded byte by byte runs and answers, and the public
// SPC700 suite (../shared/testroms), which uploads each case that way, ends on
// "Success".
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/rom_builder.h"
#include "support/shared_data.h"
#include "support/spc_upload.h"
#include "tools/romrun_child.h"
#include "tools/public_suite.h"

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
  std::string err;
  expect_suite_ends_on_success({"testroms/spctest.sfc", "140", 0x04, 0x0527}, driver, &err);
  EXPECT_EQ(err.find("timed out"), std::string::npos) << err;
}

TEST(RomrunSpc, PublicSuiteEndsOnSuccessUnderTheBeamDriver) { expect_public_suite_success("beam"); }

TEST(RomrunSpc, PublicSuiteEndsOnSuccessUnderTheGenericDriver) { expect_public_suite_success("generic"); }

}  // namespace
