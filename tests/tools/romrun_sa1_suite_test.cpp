// The public SA-1 write-protection program (../shared/testroms/sa1), run
// headless by romrun under each frame driver: work RAM $7E0000 turns 1 when
// every one of its 222 cases passed, $FF at the first failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "support/shared_data.h"
#include "tools/romrun_child.h"

namespace {

// It ends after about 130 frames under the beam driver and 190 under the
// generic one. Every SA-1 access is timed on its own, which a sanitizer
// build on a busy machine can stretch past two minutes: it gets four.
void protection_program_passes(const std::string& driver, int frames) {
  GORVASH_SHARED_OR_SKIP(rom, "testroms/sa1/SA1RamProtectionTest.sfc");
  const std::string wram = romrun_child::scratch(driver + "_sa1_wram.bin");
  romrun_child::Outcome r =
      romrun_child::run({"--frames", std::to_string(frames), "--driver", driver, "--wram-out", wram, rom}, 240);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string bytes = romrun_child::slurp(wram);
  ASSERT_EQ(bytes.size(), 128u * 1024);
  // $7E0031 holds the case on screen: the one that failed, or the last.
  EXPECT_EQ(uint8_t(bytes[0]), 1) << "case " << int(uint8_t(bytes[0x31]));
  unlink(wram.c_str());
}

TEST(RomrunSa1Suite, ProtectionProgramPassesUnderTheBeamDriver) { protection_program_passes("beam", 170); }
TEST(RomrunSa1Suite, ProtectionProgramPassesUnderTheGenericDriver) { protection_program_passes("generic", 240); }

}  // namespace
