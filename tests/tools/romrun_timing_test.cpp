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

}  // namespace
