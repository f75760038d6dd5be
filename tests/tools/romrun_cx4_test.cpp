// A Cx4 cartridge run by romrun: the S-CPU starts a chip program through
// $7F4F, waits for it to halt and copies the chip's data RAM to work RAM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/rom_builder.h"
#include "tools/romrun_child.h"

namespace {

using enum Am;

TEST(RomrunCx4, ProgramStartedFromTheCpuLeavesItsResultsInWorkRam) {
  // Chip program at $00:C000: a multiply and two data-ROM reads, each result
  // stored as three bytes of data RAM, then HALT.
  const uint16_t program[] = {
      0x6412, 0x9C34,                  // A = $12; MUL = A x $34
      0x6002, 0xE00C,                  // A = MUL low; RAM register = A
      0xEC00, 0xED01, 0xEE02,          // data RAM 0-2 = RAM register
      0x7501, 0x6008, 0xE00C,          // ROM register = data ROM[257]; RAM register = it
      0xEC03, 0xED04, 0xEE05,          // data RAM 3-5
      0x7740, 0x6008, 0xE00C,          // data ROM[832]
      0xEC06, 0xED07, 0xEE08,          // data RAM 6-8
      0xFC00,                          // HALT
  };
  std::vector<uint8_t> words;
  for (uint16_t w : program) {
    words.push_back(uint8_t(w));
    words.push_back(uint8_t(w >> 8));
  }

  Asm code(0x008000);
  code.sei().clc().xce().sep(0x30).stz(Abs, 0x4200);
  code.stz(Abs, 0x7F49).lda(Imm, 0xC0).sta(Abs, 0x7F4A).stz(Abs, 0x7F4B);  // cache base $00C000
  code.stz(Abs, 0x7F4D).stz(Abs, 0x7F4E);                                   // program bank 0
  code.stz(Abs, 0x7F4F);                                                    // start at PC 0
  code.label("wait").lda(Abs, 0x7F5E).and_(Imm, 0x40).bne("wait");         // until it halts
  code.ldx(Imm, 0);
  code.label("copy").lda(AbsX, 0x6000).sta(AbsX, 0x0100).inx().cpx(Imm, 0x10).bne("copy");
  code.label("spin").bra("spin");
  const std::vector<uint8_t> rom =
      RomBuilder().title("CX4 FIXTURE").chipset(0xF3).sub_type(0x10).reset(0x8000).code(code).put(0x00C000, words).build();

  const std::string wram = romrun_child::work_ram_after(rom, 2, "cx4");
  ASSERT_FALSE(wram.empty());
  const std::vector<uint8_t> want = {0xA8, 0x03, 0x00,   // $12 x $34
                                     0x00, 0x00, 0x10,   // square root of 2^40
                                     0x00, 0x00, 0x01,   // tangent of pi/4
                                     0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(wram.begin() + 0x100, wram.begin() + 0x110), want);
}

}  // namespace
