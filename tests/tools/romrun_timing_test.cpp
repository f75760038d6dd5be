// Programs whose outcome hangs on when the S-CPU sees an interrupt or a
// register change, run by romrun under the beam frame driver and checked
// through the work RAM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/rom_builder.h"
#include "tools/romrun_child.h"

namespace {

using enum Am;

// Native mode, 8-bit registers, stack at $1FFF, NMI and IRQs off, the screen
// forced blank; $10-$13 cleared.
Asm prologue() {
  Asm code(0x008000);
  code.sei().clc().xce().rep(0x10).ldx(Imm, 0x1FFF).txs().sep(0x30);
  code.stz(Abs, 0x4200).lda(Imm, 0x80).sta(Abs, 0x2100);
  code.stz(Abs, 0x0010).stz(Abs, 0x0011).stz(Abs, 0x0012).stz(Abs, 0x0013);
  return code;
}

// Channel 0 set up to move `size` bytes of ROM to VRAM; waits until the beam
// is on line `line` or below it (in the same field) and past the picture's
// first lines.
void dma_ready_at_line(Asm& code, uint16_t size, uint8_t line) {
  code.lda(Imm, 0x80).sta(Abs, 0x2115).lda(Imm, 0x01).sta(Abs, 0x4300).lda(Imm, 0x18).sta(Abs, 0x4301);
  code.stz(Abs, 0x4302).lda(Imm, 0x80).sta(Abs, 0x4303).stz(Abs, 0x4304);
  code.lda(Imm, uint8_t(size)).sta(Abs, 0x4305).lda(Imm, uint8_t(size >> 8)).sta(Abs, 0x4306);
  code.label("vblank").bit(Abs, 0x4212).bpl("vblank");
  code.label("picture").bit(Abs, 0x4212).bmi("picture");
  code.label("line").lda(Abs, 0x2137).lda(Abs, 0x213D).sta(Abs, 0x0020).lda(Abs, 0x213D);
  code.lda(Abs, 0x0020).cmp(Imm, line).bcc("line");
}

struct Outcome {
  int incs = -1;      // $10: how far the code after the DMA got
  int seen = -1;      // $11: $10 as the interrupt handler found it
  bool taken = false;  // $13: the handler ran
};

Outcome run(const Asm& code, const std::string& name) {
  const std::string wram = romrun_child::work_ram_after(RomBuilder()
                                                            .reset(0x8000)
                                                            .irq(uint16_t(code.address_of("handler")))
                                                            .nmi(uint16_t(code.address_of("handler")))
                                                            .code(code)
                                                            .build(),
                                                        3, name);
  Outcome o;
  if (wram.size() < 0x20) return o;
  o.incs = uint8_t(wram[0x10]);
  o.seen = uint8_t(wram[0x11]);
  o.taken = uint8_t(wram[0x13]) == 0xEE;
  return o;
}

// The handler notes $10 and that it ran, and switches every interrupt off.
void handler(Asm& code) {
  code.label("handler").lda(Abs, 0x4210).lda(Abs, 0x4211).lda(Abs, 0x0010).sta(Abs, 0x0011);
  code.lda(Imm, 0xEE).sta(Abs, 0x0013).stz(Abs, 0x4200).rti();
}

// An IRQ or NMI raised while a DMA started by an 8-bit write to $420B holds
// the CPU is taken after the second instruction that follows the write: the
// first one after the DMA still runs on the poll the write made.
TEST(RomrunTiming, InterruptRaisedDuringDmaWaitsTwoInstructions) {
  {
    SCOPED_TRACE("IRQ, two INCs");
    Asm code = prologue();
    code.lda(Imm, 50).sta(Abs, 0x4209).stz(Abs, 0x420A).lda(Abs, 0x4211).lda(Imm, 0x20).sta(Abs, 0x4200);
    dma_ready_at_line(code, 2048, 45);  // about 12 lines: the V-IRQ on line 50 rises inside
    code.lda(Abs, 0x4211).cli().lda(Imm, 0x01).sta(Abs, 0x420B).inc(Abs, 0x0010).inc(Abs, 0x0010).inc(Abs, 0x0010);
    code.label("spin").bra("spin");
    handler(code);
    const Outcome o = run(code, "dma_irq_inc");
    EXPECT_TRUE(o.taken);
    EXPECT_EQ(o.seen, 2);
    EXPECT_EQ(o.incs, 3);
  }
  {
    SCOPED_TRACE("IRQ, SEI then INC");
    // SEI takes the IRQ pending at its own poll; here there is none yet, so
    // the IRQ stays masked.
    Asm code = prologue();
    code.lda(Imm, 50).sta(Abs, 0x4209).stz(Abs, 0x420A).lda(Abs, 0x4211).lda(Imm, 0x20).sta(Abs, 0x4200);
    dma_ready_at_line(code, 2048, 45);
    code.lda(Abs, 0x4211).cli().lda(Imm, 0x01).sta(Abs, 0x420B).sei().inc(Abs, 0x0010);
    code.label("spin").bra("spin");
    handler(code);
    const Outcome o = run(code, "dma_irq_sei");
    EXPECT_FALSE(o.taken);
    EXPECT_EQ(o.incs, 1);
  }
  {
    SCOPED_TRACE("NMI");
    Asm code = prologue();
    dma_ready_at_line(code, 4096, 215);  // about 24 lines: vertical blank begins inside
    code.lda(Abs, 0x4210).lda(Imm, 0x80).sta(Abs, 0x4200);
    code.lda(Imm, 0x01).sta(Abs, 0x420B).inc(Abs, 0x0010).inc(Abs, 0x0010).inc(Abs, 0x0010);
    code.label("spin").bra("spin");
    handler(code);
    const Outcome o = run(code, "dma_nmi");
    EXPECT_TRUE(o.taken);
    EXPECT_EQ(o.seen, 2);
  }
  {
    SCOPED_TRACE("IRQ, 16-bit write");
    // The $420C byte follows the DMA: only the DMA's own instruction is
    // followed by one more (here SEP).
    Asm code = prologue();
    code.lda(Imm, 50).sta(Abs, 0x4209).stz(Abs, 0x420A).lda(Abs, 0x4211).lda(Imm, 0x20).sta(Abs, 0x4200);
    dma_ready_at_line(code, 2048, 45);
    code.lda(Abs, 0x4211).cli().rep(0x20).lda(Imm, 0x0001).sta(Abs, 0x420B).sep(0x20).inc(Abs, 0x0010).inc(Abs, 0x0010);
    code.label("spin").bra("spin");
    handler(code);
    const Outcome o = run(code, "dma_irq_word");
    EXPECT_TRUE(o.taken);
    EXPECT_EQ(o.seen, 0);
  }
}

// The multiply/divide unit steps once per 6 master clocks from the write
// that starts it; a read sees the steps finished one cycle before it. A
// write to $4206 while a divide runs reloads the remainder from the dividend
// and otherwise changes nothing.
struct Divider {
  uint16_t quotient = 0, remainder = 0;
  uint32_t work = 0;
  int left = 0;
  void start(uint16_t dividend, uint8_t divisor) {
    remainder = dividend;
    if (left) return;
    work = uint32_t(divisor) << 16;
    left = 16;
  }
  void steps(int n) {
    for (; n > 0 && left; --n, --left) {
      quotient = uint16_t(quotient << 1);
      work >>= 1;
      if (work <= remainder) {
        remainder = uint16_t(remainder - work);
        quotient |= 1;
      }
    }
  }
};

TEST(RomrunTiming, DivideInFlightShowsEachStepAndADividendReload) {
  // Woken from WAI by an H-IRQ after the line's refresh, with SlowROM code:
  // STA abs takes 24 clocks before its write and 6 for it; LDA/LDX/LDY abs
  // read a register 24 clocks after they start; STA dp takes 24; LDA/LDX/LDY
  // immediate take 16.
  Asm code = prologue();
  code.stz(Abs, 0x4202).stz(Abs, 0x4203).nop().nop().nop().nop().nop();  // quotient register 0
  code.lda(Imm, 0xFF).sta(Abs, 0x4204).sta(Abs, 0x4205);
  code.lda(Imm, 160).sta(Abs, 0x4207).stz(Abs, 0x4208).lda(Imm, 60).sta(Abs, 0x4209).stz(Abs, 0x420A);
  code.lda(Abs, 0x4211).lda(Imm, 0x30).sta(Abs, 0x4200).lda(Imm, 0x01).wai();
  code.sta(Abs, 0x4206);                        // divide $FFFF by 1: every step changes both results
  code.ldx(Abs, 0x4217).ldy(Abs, 0x4216).lda(Abs, 0x4215);  // reads 30, 60, 90 clocks after the write
  code.stx(Dp, 0x20).sty(Dp, 0x21).sta(Dp, 0x22);
  code.stz(Abs, 0x4204).lda(Imm, 0x01).sta(Abs, 0x4205);     // dividend $0100
  code.ldx(Imm, 0xFF).ldy(Imm, 0x09).lda(Imm, 0x05);
  code.sta(Abs, 0x4206);                        // divide $0100 by 5
  code.stx(Abs, 0x4204).sty(Abs, 0x4206);       // dividend $01FF; the second start 60 clocks in
  code.lda(Abs, 0x4216).sta(Dp, 0x23);          // read 30 clocks after it
  code.nop().nop().nop().nop().nop();
  code.lda(Abs, 0x4214).sta(Dp, 0x24).lda(Abs, 0x4215).sta(Dp, 0x25);
  code.lda(Abs, 0x4216).sta(Dp, 0x26).lda(Abs, 0x4217).sta(Dp, 0x27);
  // A 16-bit write to $4205 starts the divide with its second byte; the
  // bytes of a 16-bit read are 6 clocks apart.
  code.lda(Imm, 0x57).sta(Abs, 0x4204).rep(0x20).lda(Imm, 0x0234).sta(Abs, 0x4205);  // $3457 by 2
  code.lda(Abs, 0x4214).sta(Dp, 0x28).lda(Abs, 0x4216).sta(Dp, 0x2A).sep(0x20);     // 30/36 and 98/104 clocks
  code.lda(Imm, 0xEE).sta(Dp, 0x13).stz(Abs, 0x4200);
  code.label("spin").bra("spin");
  handler(code);
  const std::string wram = romrun_child::work_ram_after(
      RomBuilder().reset(0x8000).irq(uint16_t(code.address_of("handler"))).code(code).build(), 3, "divide_in_flight");
  ASSERT_FALSE(wram.empty());
  ASSERT_EQ(uint8_t(wram[0x13]), 0xEE) << "the program did not finish";

  Divider d;
  d.start(0xFFFF, 1);
  d.steps(4);
  EXPECT_EQ(uint8_t(wram[0x20]), uint8_t(d.remainder >> 8)) << "after 4 steps";
  d.steps(5);
  EXPECT_EQ(uint8_t(wram[0x21]), uint8_t(d.remainder)) << "after 9 steps";
  d.steps(5);
  EXPECT_EQ(uint8_t(wram[0x22]), uint8_t(d.quotient >> 8)) << "after 14 steps";
  d.steps(16);
  ASSERT_EQ(d.quotient, 0xFFFF);

  d.start(0x0100, 5);
  d.steps(10);
  d.start(0x01FF, 9);
  d.steps(4);
  EXPECT_EQ(uint8_t(wram[0x23]), uint8_t(d.remainder)) << "4 steps after the reload";
  d.steps(16);
  EXPECT_EQ(uint8_t(wram[0x24]) | uint8_t(wram[0x25]) << 8, d.quotient);
  EXPECT_EQ(uint8_t(wram[0x26]) | uint8_t(wram[0x27]) << 8, d.remainder);

  d.start(0x3457, 2);
  d.steps(4);
  EXPECT_EQ(uint8_t(wram[0x28]), uint8_t(d.quotient)) << "word read, low byte";
  d.steps(1);
  EXPECT_EQ(uint8_t(wram[0x29]), uint8_t(d.quotient >> 8)) << "word read, high byte";
  d.steps(10);
  EXPECT_EQ(uint8_t(wram[0x2A]), uint8_t(d.remainder)) << "after 15 steps";
  d.steps(1);
  EXPECT_EQ(uint8_t(wram[0x2B]), uint8_t(d.remainder >> 8)) << "after 16 steps";
  EXPECT_EQ(d.quotient, 0x3457 / 2);
}

}  // namespace
