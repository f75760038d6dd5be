// Programs that wait by polling run at the console's pace under either frame
// driver: each fixture counts what it waits for in work RAM, read back
// through romrun's --wram-out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/rom_builder.h"
#include "tools/romrun_child.h"

namespace {

using enum Am;

constexpr int kFrames = 60;

uint16_t word_at(const std::string& wram, uint32_t offset) {
  return uint16_t(uint8_t(wram[offset]) | uint8_t(wram[offset + 1]) << 8);
}

// Native mode, 8-bit registers, NMI and IRQs off, count at $7E:0010 cleared.
Asm prologue() {
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x30).stz(Abs, 0x4200).stz(Abs, 0x0010).stz(Abs, 0x0011);
  return code;
}

std::vector<uint8_t> image(const Asm& code) { return RomBuilder().reset(0x8000).code(code).build(); }

void polling_loops_count_one_wait_per_frame(const std::string& driver) {
  struct Case {
    const char* name;
    std::vector<uint8_t> rom;
  };
  std::vector<Case> cases;
  {
    // RDNMI's flag, set at the start of every vertical blank, read and cleared.
    Asm code = prologue();
    code.label("wait").bit(Abs, 0x4210).bpl("wait").inc(Abs, 0x0010).bra("wait");
    cases.push_back({"rdnmi", image(code)});
  }
  {
    // HVBJOY bit 7: first the start, then the end of vertical blank.
    Asm code = prologue();
    code.label("start").bit(Abs, 0x4212).bpl("start");
    code.label("end").bit(Abs, 0x4212).bmi("end").inc(Abs, 0x0010).bra("start");
    cases.push_back({"hvbjoy", image(code)});
  }
  {
    // A V-IRQ on line 100 with interrupts disabled, seen through TIMEUP.
    Asm code = prologue();
    code.lda(Imm, 100).sta(Abs, 0x4209).stz(Abs, 0x420A).lda(Imm, 0x20).sta(Abs, 0x4200);
    code.label("wait").bit(Abs, 0x4211).bpl("wait").inc(Abs, 0x0010).bra("wait");
    cases.push_back({"timeup", image(code)});
  }
  for (const Case& c : cases) {
    const std::string wram = romrun_child::work_ram_after(c.rom, kFrames, c.name, driver);
    ASSERT_FALSE(wram.empty()) << c.name;
    EXPECT_NEAR(word_at(wram, 0x10), kFrames, 1) << c.name;
  }
}

TEST(RomrunPace, PollingLoopsCountOneWaitPerFrameUnderTheBeamDriver) { polling_loops_count_one_wait_per_frame("beam"); }
TEST(RomrunPace, PollingLoopsCountOneWaitPerFrameUnderTheGenericDriver) {
  polling_loops_count_one_wait_per_frame("generic");
}

void dma_stalls_the_processor(const std::string& driver) {
  // Every frame: wait for line 0, latch the line, move 4 KiB to VRAM, latch
  // again, count. The first frame's lines are kept at $20 and $22.
  Asm code = prologue();
  code.lda(Imm, 0x80).sta(Abs, 0x2115);
  code.lda(Imm, 0x01).sta(Abs, 0x4300).lda(Imm, 0x18).sta(Abs, 0x4301);  // two registers, to VRAM
  code.label("frame").bit(Abs, 0x4210).bpl("frame");
  code.label("draw").bit(Abs, 0x4212).bmi("draw");  // line 0 of the active display
  code.stz(Abs, 0x4302).lda(Imm, 0x80).sta(Abs, 0x4303).stz(Abs, 0x4304);  // from $00:8000
  code.stz(Abs, 0x4305).lda(Imm, 0x10).sta(Abs, 0x4306);                  // 4 KiB
  code.lda(Abs, 0x2137).lda(Abs, 0x213D).sta(Abs, 0x0030).lda(Abs, 0x213D).sta(Abs, 0x0031);
  code.lda(Imm, 0x01).sta(Abs, 0x420B);
  code.lda(Abs, 0x2137).lda(Abs, 0x213D).sta(Abs, 0x0032).lda(Abs, 0x213D).sta(Abs, 0x0033);
  code.lda(Abs, 0x0010).bne("counted");
  code.rep(0x20).lda(Abs, 0x0030).sta(Abs, 0x0020).lda(Abs, 0x0032).sta(Abs, 0x0022).sep(0x20);
  code.label("counted").inc(Abs, 0x0010).bra("frame");
  const std::string wram = romrun_child::work_ram_after(image(code), kFrames, "dma", driver);
  ASSERT_FALSE(wram.empty());
  const int before = word_at(wram, 0x20) & 0x1FF, after = word_at(wram, 0x22) & 0x1FF;
  EXPECT_LT(before, 5) << "the transfer starts at the top of the display";
  // 4,096 bytes of 8 clocks each, about 24 lines of 1,364 clocks.
  EXPECT_NEAR(after - before, 4096 * 8 / 1364, 1);
  // The processor waited as long as the beam ran: still one field per frame.
  EXPECT_NEAR(word_at(wram, 0x10), kFrames, 1);
}

TEST(RomrunPace, DmaStallsTheProcessorAsLongAsTheBeamRunsUnderTheBeamDriver) { dma_stalls_the_processor("beam"); }
TEST(RomrunPace, DmaStallsTheProcessorAsLongAsTheBeamRunsUnderTheGenericDriver) { dma_stalls_the_processor("generic"); }

}  // namespace
