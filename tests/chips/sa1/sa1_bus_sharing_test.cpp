// The SA-1 sharing ROM, BW-RAM and I-RAM with the S-CPU in a whole machine
// under the beam frame driver: the S-CPU's DMA and HDMA take the cartridge
// bus as its own accesses do and hold a memory only while they last, while
// the S-CPU's own bus stays in the memory it last went to. Each case counts
// the SA-1's instructions over frames against a run where the S-CPU leaves
// the SA-1's memories alone.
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
  cpu.lda(Imm, 0x80).sta(Abs, 0x2226);  // and BW-RAM
  if (sa1_at < 0x8000) {
    // The counter in I-RAM or BW-RAM: copied there through the S-CPU's
    // window (the same addresses on both sides).
    std::vector<uint8_t> bytes = sa1_counter(sa1_at).assemble();
    const uint32_t window = sa1_at >= 0x6000 ? sa1_at : 0x3000 + sa1_at;
    for (size_t k = 0; k < bytes.size(); ++k) cpu.lda(Imm, bytes[k]).sta(Abs, uint32_t(window + k));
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

// The S-CPU runs `loop` from `at` (its own window), copied there first.
void run_from(Asm& cpu, uint16_t at, const std::vector<uint8_t>& loop) {
  for (size_t k = 0; k < loop.size(); ++k) cpu.lda(Imm, loop[k]).sta(Abs, uint32_t(at + k));
  cpu.jml(at);
}

// The S-CPU halts in work RAM (no interrupt is enabled).
void halt(Asm& cpu) { run_from(cpu, 0x0100, {0xCB, 0x80, 0xFD}); }  // WAI; BRA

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
  // the frame. An S-CPU halted in work RAM holds nothing.
  const double ratio = double(hdma) / double(quiet);
  EXPECT_GT(ratio, 0.92) << hdma << " / " << quiet;
  EXPECT_LT(ratio, 0.97) << hdma << " / " << quiet;
  // Alone, the SA-1 makes its full 24 clocks a pass (2 instructions).
  const double alone = double(quiet) / (4.0 * 357368 / 12.0);
  EXPECT_GT(alone, 0.97);
}

TEST(Sa1BusSharing, BothProcessorsInOneMemoryWaitForEachOtherThroughout) {
  // The S-CPU spins on BRA in the memory the SA-1 runs from (or waits there
  // in WAI): its bus stays there through its internal cycles and its wait,
  // so every SA-1 access of that memory takes its conflict duration.
  const std::vector<uint8_t> spin = {0x80, 0xFE}, wait = {0xCB, 0x80, 0xFD};
  struct Case {
    const char* name;
    uint16_t sa1_at;
    uint16_t cpu_at;  // 0: the S-CPU's loop in ROM
    std::vector<uint8_t> loop;
    // A pass alone and in conflict: the ROM counter as above; from BW-RAM 5
    // accesses of 4 clocks (8 in conflict), 4 of I-RAM and 2 internal.
    double alone, shared;
  } cases[] = {
      {"rom spin", 0x9000, 0, spin, 24, 36},
      {"rom wait", 0x9000, 0, wait, 24, 36},
      {"iram", 0x0200, 0x3400, spin, 22, 58},
      {"bwram", 0x6000, 0x6800, spin, 32, 52},
  };
  for (const Case& c : cases) {
    const uint64_t shared = sa1_work(image(c.sa1_at, [&c](Asm& cpu) {
      if (c.cpu_at) {
        run_from(cpu, c.cpu_at, c.loop);
      } else if (c.loop.size() == 2) {
        cpu.label("spin").bra("spin");
      } else {
        cpu.label("wait").wai().bra("wait");
      }
    }));
    const uint64_t alone = sa1_work(image(c.sa1_at, halt));
    const double ratio = double(shared) / double(alone);
    EXPECT_NEAR(ratio, c.alone / c.shared, 0.01) << c.name << ": " << shared << " / " << alone;
  }
}

}  // namespace
