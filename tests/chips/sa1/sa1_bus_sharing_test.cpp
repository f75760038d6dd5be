// The SA-1 sharing ROM and I-RAM with the S-CPU in a whole machine under
// the beam frame driver: the S-CPU's DMA and HDMA take the cartridge bus as
// its own accesses do, and an access holds its memory only while it lasts.
// Each case counts the SA-1's instructions over frames against a run where
// the S-CPU leaves the SA-1's memories alone.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "chips/sa1/sa1.h"
#include "runtime/frame/beam_frame_driver.h"
#include "runtime/frame/frame.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/snes.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"

namespace {

using enum Am;

// The SA-1 counts in I-RAM $0000 (S-CPU $3000) as fast as it can. From ROM
// a pass is 6 ROM accesses (the branch lands on an odd address and pays one
// more), 4 of I-RAM and 2 internal cycles: 24 clocks alone; from I-RAM it
// is 9 I-RAM accesses and 2 internal cycles: 22 clocks.
Asm sa1_counter(uint32_t at) {
  Asm a(at);
  a.lda(Imm, 0xFF).sta(Abs, 0x222A).clc().xce().rep(0x20);
  a.label("count").inc(Abs, 0x0000).bra("count");
  return a;
}

// S-CPU start-up: native mode, A 8-bit, X 16-bit, the SA-1 released at
// `sa1_at` with its program in place; then `body`.
template <typename Body>
std::vector<uint8_t> image(uint16_t sa1_at, Body body) {
  Asm cpu(0x008000);
  cpu.sei().clc().xce().rep(0x10).sep(0x20).widths(true, false);
  cpu.ldx(Imm, 0x1FFF).txs().stz(Abs, 0x4200);
  cpu.lda(Imm, 0xFF).sta(Abs, 0x2229);  // the S-CPU may write I-RAM
  if (sa1_at < 0x8000) {
    // The counter in I-RAM: copied there through the S-CPU's window.
    std::vector<uint8_t> bytes = sa1_counter(sa1_at).assemble();
    for (size_t k = 0; k < bytes.size(); ++k) cpu.lda(Imm, bytes[k]).sta(Abs, uint32_t(0x3000 + sa1_at + k));
  }
  cpu.lda(Imm, uint8_t(sa1_at)).sta(Abs, 0x2203).lda(Imm, uint8_t(sa1_at >> 8)).sta(Abs, 0x2204);
  cpu.stz(Abs, 0x2200);
  body(cpu);
  RomBuilder rom(RomMap::kLoRom, 0x20000);
  rom.title("SA1 BUS").sa1().ram_size_code(3).reset(0x8000).code(cpu);
  if (sa1_at >= 0x8000) rom.code(sa1_counter(sa1_at));
  // ROM data for the transfers: HDMA tables of 4-byte lines, 127 lines a
  // record, two records and the end.
  std::vector<uint8_t> table;
  for (int record = 0; record < 2; ++record) {
    table.push_back(0xFF);
    for (int k = 0; k < 127 * 4; ++k) table.push_back(uint8_t(k));
  }
  table.push_back(0x00);
  rom.put(0x018000, table);
  return rom.build();
}

// SA-1 instructions over frames 3 to 6 of a beam-driven run.
uint64_t sa1_work(const std::vector<uint8_t>& rom) {
  RtlRegisterGame(snes_beam_frame_driver_game_info("sa1-bus", "save"));
  uint64_t work = 0;
  {
    auto machine = std::make_unique<BootedMachine>(rom);
    snes_beam_frame_driver_reset();
    EXPECT_EQ(machine->cart()->type, kCartSa1);
    Sa1* sa1 = machine->cart()->sa1;
    for (int frame = 0; frame < 3; ++frame) RtlRunFrame(0);
    const uint64_t before = sa1_instructions_executed(sa1);
    for (int frame = 0; frame < 4; ++frame) RtlRunFrame(0);
    work = sa1_instructions_executed(sa1) - before;
    snes_beam_frame_driver_set_hooks(nullptr);
  }
  RtlRegisterGame(nullptr);
  return work;
}

// The S-CPU halts (no interrupt is enabled).
void halt(Asm& cpu) { cpu.label("halt").wai().bra("halt"); }

// General DMA of 32 KiB from `source` to VRAM, again and again.
void dma_forever(Asm& cpu, uint32_t source) {
  cpu.lda(Imm, 0x80).sta(Abs, 0x2115);
  cpu.lda(Imm, 0x01).sta(Abs, 0x4300).lda(Imm, 0x18).sta(Abs, 0x4301);
  cpu.label("again");
  cpu.ldx(Imm, uint16_t(source)).stx(Abs, 0x4302).lda(Imm, uint8_t(source >> 16)).sta(Abs, 0x4304);
  cpu.ldx(Imm, 0x8000).stx(Abs, 0x4305);
  cpu.lda(Imm, 0x01).sta(Abs, 0x420B).bra("again");
}

TEST(Sa1BusSharing, AnSCpuDmaFromRomSlowsTheSa1InRom) {
  const uint64_t from_rom = sa1_work(image(0x9000, [](Asm& cpu) { dma_forever(cpu, 0x018000); }));
  const uint64_t from_wram = sa1_work(image(0x9000, [](Asm& cpu) { dma_forever(cpu, 0x7F0000); }));
  // Each ROM access of the SA-1 takes 4 clocks instead of 2 while the DMA
  // holds ROM: 24 clocks a pass become 36.
  const double ratio = double(from_rom) / double(from_wram);
  EXPECT_GT(ratio, 0.62) << from_rom << " / " << from_wram;
  EXPECT_LT(ratio, 0.76) << from_rom << " / " << from_wram;
}

TEST(Sa1BusSharing, HdmaFromRomSlowsTheSa1InRomOnlyWhileItRuns) {
  auto with_hdma = [](uint8_t channels) {
    return image(0x9000, [channels](Asm& cpu) {
      for (int ch = 0; ch < 8; ++ch) {
        const uint16_t base = uint16_t(0x4300 + 16 * ch);
        cpu.lda(Imm, 0x04).sta(Abs, base).lda(Imm, 0x26).sta(Abs, uint16_t(base + 1));
        cpu.ldx(Imm, 0x8000).stx(Abs, uint16_t(base + 2)).lda(Imm, 0x01).sta(Abs, uint16_t(base + 4));
      }
      cpu.lda(Imm, channels).sta(Abs, 0x420C);
      halt(cpu);
    });
  };
  const uint64_t hdma = sa1_work(with_hdma(0xFF));
  const uint64_t quiet = sa1_work(with_hdma(0x00));
  // Eight channels of four bytes a line read ROM for 256 clocks of each
  // visible line: the SA-1 loses a third of its speed for about a sixth of
  // the frame. A halted S-CPU holds nothing.
  const double ratio = double(hdma) / double(quiet);
  EXPECT_GT(ratio, 0.92) << hdma << " / " << quiet;
  EXPECT_LT(ratio, 0.97) << hdma << " / " << quiet;
  // Alone, the SA-1 makes its full 24 clocks a pass (2 instructions).
  const double alone = double(quiet) / (4.0 * 357368 / 12.0);
  EXPECT_GT(alone, 0.97);
}

TEST(Sa1BusSharing, BothProcessorsInIramMeetOnlyWhileTheSCpuHoldsIt) {
  // The S-CPU reads I-RAM in a loop it runs from I-RAM: 6 accesses of 6
  // clocks and one internal cycle a pass.
  const uint64_t shared = sa1_work(image(0x0200, [](Asm& cpu) {
    const uint8_t loop[] = {0xAD, 0x00, 0x31, 0x80, 0xFB};  // LDA $3100; BRA
    for (size_t k = 0; k < sizeof(loop); ++k) cpu.lda(Imm, loop[k]).sta(Abs, uint32_t(0x3400 + k));
    cpu.jml(0x003400);
  }));
  const uint64_t alone = sa1_work(image(0x0200, halt));
  // Every SA-1 access of I-RAM would take 6 clocks if the S-CPU held it all
  // the time (22 clocks a pass become 58); it does not hold it during its
  // internal cycles.
  const double ratio = double(shared) / double(alone);
  EXPECT_GT(ratio, 22.0 / 58.0 + 0.01) << shared << " / " << alone;
  EXPECT_LT(ratio, 0.5) << shared << " / " << alone;
}

}  // namespace
