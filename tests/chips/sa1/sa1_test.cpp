// The SA-1: register ownership, the memory maps of both processors, exact
// bus timing with stop and resume, interrupts, the snapshot chunk and the
// life cycle. Timing figures assume the S-CPU's bus address outside the
// cartridge (power-on value 0), so ROM and I-RAM accesses take 2 master
// clocks, BW-RAM 4 and an internal cycle 2.
#include "chips/sa1/sa1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "chips/sa1/sa1_units.h"
#include "runtime/cpu/interp816.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/snes.h"
#include "runtime/frame/frame.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/snapshot.h"
#include "runtime/rtl.h"
#include "ppu/ppu.h"
#include "chips/sa1/sa1_rig.h"
#include "support/booted_machine.h"
#include "support/fresh_process.h"

namespace {

using enum Am;

std::vector<uint8_t> regs_bytes(const Sa1* s) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&s->regs);
  return std::vector<uint8_t>(p, p + sizeof(Sa1Regs));
}

// SA-1 program in I-RAM at $00:0100: enables its I-RAM writes, then `body`.
template <typename Body>
Asm iram_program(Body body) {
  Asm a(0x000100);
  a.lda(Imm, 0xFF).sta(Abs, 0x222A);
  body(a);
  a.stp();
  return a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registers

TEST(Sa1Registers, EachSideWritesOnlyItsOwnRegisters) {
  Sa1Rig g;
  g.s->timer_h = 400;
  g.s->timer_v = 7;
  std::vector<uint8_t> before = regs_bytes(g.s);
  std::vector<uint16_t> sa1_only = {0x2230, 0x2225, 0x2227, 0x222A};
  for (uint16_t a = 0x2209; a <= 0x2215; ++a) sa1_only.push_back(a);
  for (uint16_t a = 0x2238; a <= 0x225B; ++a) sa1_only.push_back(a);
  for (uint16_t a : sa1_only) g.w(a, 0xFF);
  EXPECT_EQ(regs_bytes(g.s), before);
  EXPECT_EQ(g.s->timer_h, 400u);  // $2211 from the S-CPU does not clear the timer
  EXPECT_EQ(g.s->timer_v, 7);

  // And the SA-1 cannot write the S-CPU's registers.
  g.place(iram_program([](Asm& a) {
    a.lda(Imm, 0xFF);
    for (uint16_t r : {0x2200, 0x2201, 0x2202, 0x2203, 0x2204, 0x2205, 0x2206, 0x2207, 0x2208, 0x2220, 0x2221,
                       0x2222, 0x2223, 0x2224, 0x2226, 0x2228, 0x2229})
      a.sta(Abs, r);
  }));
  g.start(0x0100);
  std::vector<uint8_t> started = regs_bytes(g.s);
  started[49] = 0xFF;  // its own $222A write
  g.run(2000);
  EXPECT_TRUE(g.s->cpu->stopped);
  EXPECT_EQ(regs_bytes(g.s), started);
}

TEST(Sa1Registers, StatusReadsClearNothingAndFlagsWaitForTheirClear) {
  Sa1Rig g;
  g.place(iram_program([](Asm& a) { a.lda(Imm, 0x9A).sta(Abs, 0x2209); }));
  g.start(0x0100);
  g.run(200);
  EXPECT_EQ(g.r(0x2300), 0x9A);  // IRQ flag, NMI vector switch, message $A
  EXPECT_EQ(g.r(0x2300), 0x9A);
  EXPECT_EQ(sa1_cpu_irq_pending(g.s), 0);  // not enabled yet
  g.w(0x2201, 0x80);
  EXPECT_EQ(sa1_cpu_irq_pending(g.s), 1);
  g.w(0x2202, 0x80);
  EXPECT_EQ(g.r(0x2300), 0x1A);
  EXPECT_EQ(sa1_cpu_irq_pending(g.s), 0);
  // The SA-1 reads $FF at the S-CPU's status port; the S-CPU the open bus at the SA-1's.
  EXPECT_EQ(g.r(0x2301, 0x33), 0x33);
}

TEST(Sa1Registers, OnlyReleasingTheResetLineRestarts) {
  Sa1Rig g;
  g.place(iram_program([](Asm& a) {
    a.lda(Imm, 0x05).sta(Abs, 0x2209).lda(Imm, 0xC0).sta(Abs, 0x220A);
    a.label("loop").inx().bra("loop");
  }));
  g.start(0x0100);
  g.run(300);
  Interp816* p = g.s->cpu;
  ASSERT_GT(p->X, 0);
  uint16_t x = p->X;
  g.w(0x2200, 0x00);  // already running: no restart
  g.run(100);
  EXPECT_GT(p->X, x);

  std::vector<uint8_t> expected = regs_bytes(g.s);
  g.w(0x2200, 0x20);
  g.run(100);
  x = p->X;
  g.run(100);
  EXPECT_EQ(p->X, x);  // held
  g.w(0x2200, 0x00);
  EXPECT_EQ(p->PC, 0x0100);
  EXPECT_EQ(p->X, 0);
  EXPECT_EQ(p->PB, 0);
  expected[49] = 0;  // the restart clears the SA-1's I-RAM write enables, nothing else
  EXPECT_EQ(regs_bytes(g.s), expected);
}

// ---------------------------------------------------------------------------
// Memory maps

TEST(Sa1Map, VectorReplacementAndOpenBus) {
  Sa1Rig g;
  for (size_t i = 0; i < g.rom.size(); ++i) g.rom[i] = uint8_t(i * 7 + (i >> 8));
  g.place(iram_program([](Asm& a) {
    a.lda(Imm, 0x50).sta(Abs, 0x2209);
    a.lda(Imm, 0x34).sta(Abs, 0x220C).lda(Imm, 0x12).sta(Abs, 0x220D);
    a.lda(Imm, 0x78).sta(Abs, 0x220E).lda(Imm, 0x56).sta(Abs, 0x220F);
  }));
  EXPECT_EQ(sa1_cpu_read(g.s, 0x80, 0xFFEA, 0xEE), g.rom[0x7FEA]);  // switches still clear
  g.start(0x0100);
  g.run(500);
  struct Case {
    uint8_t bank;
    uint16_t address;
    int expected;  // -1: the open bus passed in
  };
  const Case cases[] = {
      {0x80, 0xFFEA, 0x34}, {0x00, 0xFFEB, 0x12}, {0x00, 0xFFEE, 0x78}, {0x80, 0xFFEF, 0x56},
      {0x01, 0xFFEA, g.rom[0xFFEA]}, {0x00, 0xFFEC, g.rom[0x7FEC]}, {0x50, 0x1234, -1}, {0x5F, 0xFFFF, -1},
      {0x00, 0x1000, -1}, {0x80, 0x5FFF, -1}, {0x00, 0x2100, -1}, {0x3F, 0x2240, -1}, {0x70, 0x0000, -1},
      {0xBF, 0x3800, -1},
  };
  for (const Case& c : cases) {
    uint8_t got = sa1_cpu_read(g.s, c.bank, c.address, 0xEE);
    EXPECT_EQ(got, c.expected < 0 ? 0xEE : c.expected) << std::hex << int(c.bank) << ":" << c.address;
  }
  EXPECT_EQ(sa1_cpu_memory_ptr(g.s, 0x80, 0xFFEA), nullptr);
  EXPECT_EQ(sa1_cpu_memory_ptr(g.s, 0x80, 0xFFEC), g.rom.data() + 0x7FEC);
  EXPECT_EQ(sa1_cpu_memory_ptr(g.s, 0x50, 0x0000), nullptr);
  EXPECT_EQ(sa1_cpu_memory_ptr(g.s, 0x00, 0x2300), nullptr);
  EXPECT_EQ(sa1_cpu_memory_ptr(g.s, 0x00, 0x3123), g.s->iram + 0x123);
  EXPECT_EQ(sa1_cpu_memory_ptr(g.s, 0x41, 0x0005), g.bwram.data() + 5);  // 64 KiB: bank $41 wraps
}

TEST(Sa1Map, BwramWriteProtection) {
  struct Case {
    bool scpu_enable, sa1_enable;
    uint8_t code;
    uint32_t offset;
    bool written;
  };
  const Case cases[] = {
      {false, false, 15, 0x0000, false}, {false, false, 15, 0xFFFF, false}, {true, false, 15, 0x0000, true},
      {false, true, 15, 0x1234, true},   {false, false, 0, 0x00FF, false},  {false, false, 0, 0x0100, true},
      {false, false, 3, 0x07FF, false},  {false, false, 3, 0x0800, true},
      // The area is measured on the address before it wraps to the 64 KiB
      // memory, over 18 bits: past its end a write lands on the mirror.
      {false, false, 8, 0x10000, true},  {false, false, 9, 0x1FFFF, false}, {false, false, 9, 0x20000, true},
      {false, false, 9, 0x40000, false}, {false, false, 10, 0x3FFFF, false},
  };
  for (const Case& c : cases) {
    for (bool from_sa1 : {false, true}) {
      Sa1Rig g;
      g.w(0x2228, c.code);
      if (c.scpu_enable) g.w(0x2226, 0x80);
      g.place(iram_program([&](Asm& a) {
        if (c.sa1_enable) a.lda(Imm, 0x80).sta(Abs, 0x2227);
        if (from_sa1) a.lda(Imm, 0xA5).sta(Long, 0x400000 + c.offset);
      }));
      g.start(0x0100);
      g.run(500);
      if (!from_sa1) sa1_cpu_write(g.s, uint8_t(0x40 + (c.offset >> 16)), uint16_t(c.offset), 0xA5);
      EXPECT_EQ(g.bwram[c.offset & 0xFFFF], c.written ? 0xA5 : 0)
          << "code " << int(c.code) << " offset " << c.offset << (from_sa1 ? " SA-1" : " S-CPU");
    }
  }
  // The S-CPU window at $6000 follows its block register.
  Sa1Rig g;
  g.w(0x2226, 0x80);
  g.w(0x2224, 0x03);
  g.w(0x6001, 0x42);
  EXPECT_EQ(g.bwram[3 * 0x2000 + 1], 0x42);
  EXPECT_EQ(sa1_cpu_read(g.s, 0x40, 0x6001, 0), 0x42);
}

TEST(Sa1Map, RomBlockRegistersForBothProcessors) {
  struct Case {
    uint8_t regs[4];  // $2220-$2223
    uint32_t address;
    uint32_t offset;
  };
  const Case cases[] = {
      {{0x00, 0x01, 0x02, 0x03}, 0x008000, 0x000000}, {{0x00, 0x01, 0x02, 0x03}, 0x1FFFFF, 0x0FFFFF},
      {{0x00, 0x01, 0x02, 0x03}, 0x208000, 0x100000}, {{0x00, 0x01, 0x02, 0x03}, 0x808000, 0x200000},
      {{0x00, 0x01, 0x02, 0x03}, 0xBFFFFF, 0x3FFFFF}, {{0x00, 0x01, 0x02, 0x03}, 0xC00000, 0x000000},
      {{0x00, 0x01, 0x02, 0x03}, 0xDF1234, 0x1F1234}, {{0x00, 0x01, 0x02, 0x03}, 0xFFFFFF, 0x3FFFFF},
      {{0x85, 0x06, 0x87, 0x04}, 0x008000, 0x500000}, {{0x85, 0x06, 0x87, 0x04}, 0xC00000, 0x500000},
      {{0x85, 0x06, 0x87, 0x04}, 0x208000, 0x100000}, {{0x85, 0x06, 0x87, 0x04}, 0xD00000, 0x600000},
      {{0x85, 0x06, 0x87, 0x04}, 0x808000, 0x700000}, {{0x85, 0x06, 0x87, 0x04}, 0xE00001, 0x700001},
      {{0x85, 0x06, 0x87, 0x04}, 0xA08000, 0x300000}, {{0x85, 0x06, 0x87, 0x04}, 0xF00000, 0x400000},
      {{0x85, 0x06, 0x87, 0x04}, 0x9FFFFF, 0x7FFFFF},
  };
  Sa1Rig g(8u << 20);
  for (size_t i = 0; i < g.rom.size(); ++i) g.rom[i] = uint8_t((i >> 20) * 31 + (i >> 8) * 7 + i);
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    sa1_reset(g.s);
    for (int r = 0; r < 4; ++r) g.w(uint16_t(0x2220 + r), c.regs[r]);
    uint8_t bank = uint8_t(c.address >> 16);
    uint16_t address = uint16_t(c.address);
    EXPECT_EQ(sa1_cpu_memory_ptr(g.s, bank, address), g.rom.data() + c.offset) << std::hex << c.address;
    EXPECT_EQ(sa1_cpu_read(g.s, bank, address, 0), g.rom[c.offset]) << std::hex << c.address;
    // The SA-1 sees the same mapping.
    g.place(iram_program([&](Asm& a) { a.lda(Long, c.address).sta(Abs, 0x0400); }));
    g.start(0x0100);
    g.run(200);
    EXPECT_EQ(g.s->iram[0x400], g.rom[c.offset]) << std::hex << c.address;
  }
}

TEST(Sa1Map, BitmapViewAtTwoAndFourBitsPerPixel) {
  struct Case {
    bool two_bpp;
    uint8_t block;  // $2225 bits 0-6 (for the $6000 window)
    uint32_t address;
    uint8_t value;
    uint32_t byte;
    uint8_t expected;
  };
  const Case cases[] = {
      {false, 0, 0x600000, 0x0C, 0, 0x5C},   {false, 0, 0x600001, 0x03, 0, 0x3A},
      {false, 0, 0x600005, 0xFF, 2, 0xFA},   {false, 1, 0x006003, 0x01, 0x1001, 0x1A},
      {true, 0, 0x600002, 0x02, 0, 0x6A},    {true, 0, 0x600007, 0x00, 1, 0x1A},
      {true, 0, 0x007FFF, 0xFF, 0x7FF, 0xDA}, {true, 2, 0x006004, 0x03, 0x1001, 0x5B},
  };
  for (const Case& c : cases) {
    Sa1Rig g;
    std::fill(g.bwram.begin(), g.bwram.end(), 0x5A);
    g.w(0x2226, 0x80);
    g.place(iram_program([&](Asm& a) {
      a.lda(Imm, 0x80 | c.block).sta(Abs, 0x2225);
      a.lda(Imm, c.two_bpp ? 0x80 : 0x00).sta(Abs, 0x223F);
      a.lda(Imm, c.value).sta(Long, c.address);
      a.lda(Long, c.address).sta(Abs, 0x0400);
    }));
    g.start(0x0100);
    g.run(400);
    EXPECT_EQ(g.bwram[c.byte], c.expected) << std::hex << c.address;
    EXPECT_EQ(g.s->iram[0x400], c.value & (c.two_bpp ? 3 : 15)) << std::hex << c.address;
    // The plain view of the same bytes stays a byte view.
    EXPECT_EQ(sa1_cpu_read(g.s, 0x40, uint16_t(c.byte), 0), c.expected);
  }
}

TEST(Sa1Map, AbsentAndSmallMemoriesWrapOrReadOpenBus) {
  Sa1Rig none(0, 0);
  EXPECT_EQ(sa1_cpu_read(none.s, 0x00, 0x8000, 0x44), 0x44);
  EXPECT_EQ(sa1_cpu_read(none.s, 0x40, 0x0000, 0x45), 0x45);
  EXPECT_EQ(sa1_cpu_read(none.s, 0x00, 0x6000, 0x46), 0x46);
  sa1_cpu_write(none.s, 0x40, 0x0000, 1);
  EXPECT_EQ(sa1_cpu_memory_ptr(none.s, 0x00, 0x8000), nullptr);
  none.start(0x8000);
  none.run(1000);  // runs on open-bus bytes without faulting

  Sa1Rig odd(0x18000, 0x600);  // 96 KiB ROM, 1.5 KiB BW-RAM
  odd.rom[0x10005] = 0x77;
  EXPECT_EQ(sa1_cpu_read(odd.s, 0xC1, 0x0005, 0), 0x77);
  EXPECT_EQ(sa1_cpu_read(odd.s, 0xC2, 0x8005, 0), 0x77);  // 0x28005 % 0x18000
  odd.w(0x2226, 0x80);
  sa1_cpu_write(odd.s, 0x40, 0x0601, 0x99);
  EXPECT_EQ(odd.bwram[1], 0x99);
  EXPECT_EQ(sa1_cpu_read(odd.s, 0x00, 0x6001, 0), 0x99);
}

// ---------------------------------------------------------------------------
// Exact timing

TEST(Sa1Timing, ATargetBeforeTheFirstAccessStopsAtOnce) {
  Sa1Rig g;
  g.place(Asm(0x008000).nop().stp());
  g.start(0x8000);
  g.run_to(1);
  EXPECT_EQ(g.now(), 0u);
  EXPECT_EQ(g.s->resume_pending, 1);
  EXPECT_EQ(sa1_instructions_executed(g.s), 0u);
  g.run_to(5);  // NOP: fetch and internal cycle
  EXPECT_EQ(g.now(), 4u);
  EXPECT_EQ(sa1_instructions_executed(g.s), 1u);
  EXPECT_EQ(g.s->resume_pending, 1);  // STP's fetch would end at 6
  g.run_to(100);
  EXPECT_TRUE(g.s->cpu->stopped);
}

TEST(Sa1Timing, AResumedReadModifyWriteWritesFromItsFirstRead) {
  Sa1Rig g;
  g.bwram[0] = 5;
  g.w(0x2226, 0x80);
  g.place(Asm(0x008000).inc(Abs, 0x6000).stp());
  g.start(0x8000);
  // INC $6000: fetches end at 2, 4, 6; the read at 10; the internal cycle
  // at 12; the write would end at 16.
  g.run_to(14);
  EXPECT_EQ(g.now(), 0u);
  EXPECT_EQ(g.s->resume_pending, 1);
  EXPECT_EQ(g.bwram[0], 5);
  sa1_cpu_write(g.s, 0x00, 0x6000, 0x40);
  g.run_to(17);
  EXPECT_EQ(g.bwram[0], 6);
  EXPECT_EQ(g.now(), 16u);
  EXPECT_EQ(sa1_instructions_executed(g.s), 1u);
}

TEST(Sa1Timing, AccessDurationsFollowTheSCpuHolds) {
  struct Case {
    uint32_t cpu_address;
    uint32_t hold;     // master clocks the S-CPU holds that memory from 0
    uint32_t code_at;  // NOP; LDA $6000; LDA $3000 from here
    uint64_t clocks;
  };
  // Without conflicts: ROM fetches 2 + 2 + 2 + 2 + 2 + 2 + 2, internal 2,
  // BW-RAM read 4, I-RAM read 2 = 22 (from ROM) or the same from I-RAM.
  const Case cases[] = {
      {0x7E0000, 1000, 0x008000, 22}, {0x008000, 1000, 0x008000, 36},  // every ROM fetch doubles
      {0x406000, 1000, 0x008000, 26}, {0x003000, 1000, 0x008000, 26},  // BW-RAM 8, I-RAM 6
      {0xC00000, 1000, 0x000100, 22}, {0x003000, 1000, 0x000100, 54},  // code in I-RAM: 7 fetches at 6
      // Only accesses that begin inside the hold meet it: NOP's fetch at 0
      // and LDA's at 6 take 4, the rest are alone.
      {0x008000, 10, 0x008000, 26},
      {0x008000, 0, 0x008000, 22},  // the bus address alone holds nothing
  };
  for (const Case& c : cases) {
    Sa1Rig g;
    Asm code(c.code_at);
    code.nop().lda(Abs, 0x6000).lda(Abs, 0x3000).stp();
    g.place(code);
    g.start(uint16_t(c.code_at));
    sa1_set_cpu_bus_address(g.s, c.cpu_address);
    sa1_note_cpu_access(g.s, c.cpu_address, 0, c.hold, false);
    // Run the three instructions, then stop at STP's fetch.
    g.run_to(c.clocks + 1);
    EXPECT_EQ(g.now(), c.clocks) << std::hex << c.cpu_address << " " << c.code_at << std::dec << " " << c.hold;
    EXPECT_EQ(sa1_instructions_executed(g.s), 3u);
  }
}

// Holds of one memory: transfers queue, an access seen twice holds once;
// one reaches at most a line past its access; they travel in the chunk.
TEST(Sa1Timing, HoldsQueueAndTravelInTheChunk) {
  Sa1Rig g;
  sa1_note_cpu_access(g.s, 0x008000, 100, 8, true);
  sa1_note_cpu_access(g.s, 0x808000, 100, 8, true);  // queued behind the first
  sa1_note_cpu_access(g.s, 0x003000, 100, 6, false);
  sa1_note_cpu_access(g.s, 0x003000, 100, 6, false);  // the same access again
  sa1_note_cpu_access(g.s, 0x7E0000, 100, 8, true);   // work RAM: no SA-1 memory
  EXPECT_EQ(g.s->hold_until[kSa1ClassRom], 116u);
  EXPECT_EQ(g.s->hold_until[kSa1ClassIram], 106u);
  EXPECT_EQ(g.s->hold_until[kSa1ClassBwram], 0u);
  EXPECT_EQ(g.s->hold_until[kSa1ClassOther], 0u);
  EXPECT_EQ(g.s->hold_end, 116u);
  sa1_note_cpu_access(g.s, 0x003000, 104, 6, false);  // a later access ends later
  EXPECT_EQ(g.s->hold_until[kSa1ClassIram], 110u);
  sa1_note_cpu_access(g.s, 0x406000, 200, 50000, true);
  EXPECT_EQ(g.s->hold_until[kSa1ClassBwram], 200u + 1364);

  std::vector<uint8_t> chunk = g.save();
  Sa1Rig other;
  ASSERT_TRUE(other.load(chunk));
  EXPECT_EQ(other.s->hold_until[kSa1ClassRom], 116u);
  EXPECT_EQ(other.s->hold_until[kSa1ClassIram], 110u);
  EXPECT_EQ(other.s->hold_until[kSa1ClassBwram], 1564u);
  EXPECT_EQ(other.s->hold_end, 1564u);
  EXPECT_EQ(other.save(), chunk);
  for (uint8_t b : other.s->regs.reserved122) EXPECT_EQ(b, 0);
}

TEST(Sa1Timing, TheSCpusOwnBusStaysUntilItMovesAndTravelsInTheChunk) {
  Sa1Rig g;
  sa1_cpu_own_access(g.s, 0x003000, 100, 6);
  sa1_cpu_own_access(g.s, 0x003001, 106, 6);
  EXPECT_EQ(g.s->hold_until[kSa1ClassIram], UINT64_MAX);  // through internal cycles and waits
  sa1_note_cpu_access(g.s, 0x003000, 112, 8, true);        // the S-CPU's DMA behind it
  std::vector<uint8_t> chunk = g.save();
  Sa1Rig other;
  ASSERT_TRUE(other.load(chunk));
  EXPECT_EQ(other.s->hold_until[kSa1ClassIram], UINT64_MAX);
  EXPECT_EQ(other.save(), chunk);
  // The bus moves to work RAM: the hold ends with the last access in I-RAM;
  // into ROM: ROM is held from then on.
  for (Sa1Rig* rig : {&g, &other}) {
    sa1_set_cpu_bus_address(rig->s, 0x7E0100);
    EXPECT_EQ(rig->s->hold_until[kSa1ClassIram], 120u);
    EXPECT_EQ(rig->s->hold_end, 120u);
    sa1_cpu_own_access(rig->s, 0x008000, 300, 8);
    EXPECT_EQ(rig->s->hold_until[kSa1ClassRom], UINT64_MAX);
    sa1_set_cpu_bus_address(rig->s, 0x003000);
    EXPECT_EQ(rig->s->hold_until[kSa1ClassRom], 308u);
  }
}

TEST(Sa1Timing, TransfersIntoRomPayAnExtraAccess) {
  struct Case {
    const char* what;
    Asm code;
    uint64_t clocks;  // of the first instruction, extra access included
  };
  auto at = [](uint16_t pc) { return Asm(uint32_t(pc)); };
  std::vector<Case> cases;
  cases.push_back({"JMP even", at(0x8000).jmp(0x8010), 8});
  cases.push_back({"JMP odd", at(0x8000).jmp(0x8011), 8});
  cases.push_back({"JMP to I-RAM", at(0x8000).jmp(0x0110), 6});
  cases.push_back({"BRA odd", at(0x8000).op(0x80, 0x0F, 1), 8});
  cases.push_back({"BRA even", at(0x8000).op(0x80, 0x0E, 1), 6});
  cases.push_back({"BEQ not taken", at(0x8000).op(0xF0, 0x0F, 1), 4});
  cases.push_back({"BRL odd", at(0x8000).op(0x82, 0x000E, 2), 10});
  cases.push_back({"BRL even", at(0x8000).op(0x82, 0x000D, 2), 8});
  for (Case& c : cases) {
    Sa1Rig g;
    g.place(c.code);
    g.s->iram[0x110] = 0xDB;
    g.start(0x8000);
    // Past the end of the first instruction, before the end of the next fetch.
    g.run_to(c.clocks + 1);
    EXPECT_EQ(sa1_instructions_executed(g.s), 1u) << c.what;
    EXPECT_EQ(g.now(), c.clocks) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Interrupts

namespace {

// SA-1 whose IRQ handler at $00:0180 stores X to I-RAM $0400 and stops.
void irq_rig(Sa1Rig& g, const std::function<void(Asm&)>& body) {
  Asm handler(0x000180);
  handler.stx(Abs, 0x0400).stp();
  g.place(handler);
  g.place(iram_program([&](Asm& a) {
    a.lda(Imm, 0x80).sta(Abs, 0x220A);  // S-CPU IRQ enable
    body(a);
  }));
  g.w(0x2207, 0x80);
  g.w(0x2208, 0x01);
  g.s->iram[0x400] = 0xEE;
}

}  // namespace

TEST(Sa1Interrupts, CliLetsOneMoreInstructionRunAndSeiDoesNot) {
  {
    // IRQ pending from the start; CLI, then INX before the handler runs.
    Sa1Rig g;
    irq_rig(g, [](Asm& a) { a.cli().inx().inx(); });
    g.w(0x2200, 0xA0);  // IRQ request, reset line still held
    g.start(0x0100);
    g.run(1000);
    EXPECT_EQ(g.s->iram[0x400], 1);
  }
  {
    // CLI; NOP; SEI; INX with the IRQ raised once NOP has completed: the IRQ
    // is taken right after SEI.
    Sa1Rig g;
    irq_rig(g, [](Asm& a) { a.cli().nop().sei().inx(); });
    g.start(0x0100);
    // LDA #, STA abs, LDA #, STA abs from I-RAM take 4 + 8 + 4 + 8; CLI and NOP 4 each.
    const uint64_t t0 = 24;
    g.run_to(t0 + 8);
    EXPECT_EQ(g.now(), t0 + 8);  // CLI and NOP done, SEI not begun
    g.w(0x2200, 0x80);
    g.run(1000);
    EXPECT_EQ(g.s->iram[0x400], 0);
    EXPECT_EQ(g.s->cpu->i, 1);
  }
}

TEST(Sa1Interrupts, WaiWakesOnAnEnabledSource) {
  struct Case {
    bool enabled;  // the S-CPU IRQ enable of the SA-1
    bool i_flag;
    uint8_t stored;  // I-RAM $0400: $EE none, X from the handler or after WAI
  };
  const Case cases[] = {{false, true, 0xEE}, {true, true, 2}, {true, false, 0}};
  for (const Case& c : cases) {
    Sa1Rig g;
    Asm handler(0x000180);
    handler.stx(Abs, 0x0400).stp();
    g.place(handler);
    g.place(iram_program([&](Asm& a) {
      a.lda(Imm, c.enabled ? 0x80 : 0x00).sta(Abs, 0x220A);
      if (!c.i_flag) a.cli();
      a.wai().inx().inx().stx(Abs, 0x0400);
    }));
    g.w(0x2207, 0x80);
    g.w(0x2208, 0x01);
    g.s->iram[0x400] = 0xEE;
    g.start(0x0100);
    g.run(200);
    ASSERT_TRUE(g.s->cpu->waiting);
    uint64_t steps = sa1_instructions_executed(g.s);
    uint64_t t = g.now();
    g.run(1'000'000);  // waiting costs time only
    EXPECT_EQ(g.now(), t + 1'000'000);
    EXPECT_EQ(sa1_instructions_executed(g.s), steps);
    g.w(0x2200, 0x80);
    g.run(500);
    EXPECT_EQ(g.s->iram[0x400], c.stored) << c.enabled << c.i_flag;
  }
}

TEST(Sa1Interrupts, NmiAndIrqTakeTheSa1Vectors) {
  struct Case {
    bool nmi;
    bool handler_clears;  // the handler clears its flag through $220B
    int expected;         // handler runs after two requests
  };
  // The NMI is taken once per rise of its line; the IRQ stays requested
  // until its flag is cleared, and RTI re-enters while it stays.
  const Case cases[] = {{true, true, 2}, {true, false, 1}, {false, true, 2}};
  for (const Case& c : cases) {
    Sa1Rig g;
    uint16_t counter = c.nmi ? 0x0400 : 0x0401;
    Asm handler(c.nmi ? 0x000180 : 0x0001C0);
    handler.inc(Abs, counter);
    if (c.handler_clears) handler.lda(Imm, c.nmi ? 0x10 : 0x80).sta(Abs, 0x220B);
    handler.rti();
    g.place(handler);
    g.place(iram_program([](Asm& a) {
      a.clc().xce();  // native mode: vectors $FFEA/$FFEE
      a.lda(Imm, 0x90).sta(Abs, 0x220A).cli();
      a.label("spin").bra("spin");
    }));
    g.w(0x2205, 0x80);
    g.w(0x2206, 0x01);
    g.w(0x2207, 0xC0);
    g.w(0x2208, 0x01);
    g.start(0x0100);
    g.run(300);
    uint16_t stack = g.s->cpu->S;
    for (int request = 0; request < 2; ++request) {
      g.w(0x2200, c.nmi ? 0x10 : 0x80);
      g.run(400);
    }
    EXPECT_EQ(g.s->iram[counter], c.expected) << c.nmi << c.handler_clears;
    EXPECT_EQ(g.s->iram[c.nmi ? 0x401 : 0x400], 0);  // the other vector never ran
    EXPECT_EQ(g.s->cpu->S, stack);
    EXPECT_EQ(g.s->cpu->PC & 0xFF00, 0x0100);  // back in the loop
  }
}

// ---------------------------------------------------------------------------
// Held SA-1 and the clock anchor

TEST(Sa1Sync, AHeldSa1PassesAnyTimeInOneStep) {
  Sa1Rig g;
  g.s->regs.timer_linear = 1;
  g.run_to(100'000'000'001ull);  // in reset since power-on
  EXPECT_EQ(g.now(), 100'000'000'002ull);
  EXPECT_EQ(sa1_instructions_executed(g.s), 0u);
  // The timer took the whole span: 2,048 x 512 clocks a frame in linear mode.
  uint64_t frame = 2048ull * 512;
  uint64_t rest = 100'000'000'002ull % frame;
  EXPECT_EQ(g.s->timer_v, rest / 2048);
  EXPECT_EQ(g.s->timer_h, rest % 2048);
  // Earlier targets do nothing.
  g.run_to(5);
  EXPECT_EQ(g.now(), 100'000'000'002ull);
  sa1_set_master_clock(g.s, 7);
  EXPECT_EQ(sa1_master_clock(g.s), 7u);
}

TEST(Sa1Sync, AfterAnInGameResetTheFirstSyncReturnsAtOnce) {
  Asm scpu(0x008000);
  scpu.label("spin").bra("spin");
  std::vector<uint8_t> image =
      RomBuilder(RomMap::kLoRom, 0x10000).title("SA1 RESET").sa1().ram_size_code(3)
          .reset(0x8000).code(scpu).build();
  testing::internal::CaptureStdout();
  BootedMachine m(image);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(m.snes, nullptr);
  Cart* cart = m.cart();
  ASSERT_EQ(cart->type, kCartSa1);
  constexpr uint64_t kLate = 100'000'000'000ull;
  g_cpu.master_clock = kLate;
  m.snes->master_clock = kLate;
  RtlReset(1);
  EXPECT_EQ(sa1_master_clock(cart->sa1), kLate);
  cart_sync_coprocessors(cart, kLate + 1364);
  EXPECT_EQ(sa1_master_clock(cart->sa1), kLate + 1364);

  // The S-CPU puts a program in I-RAM and starts it.
  Asm program(0x000100);
  program.lda(Imm, 0xFF).sta(Abs, 0x222A).lda(Imm, 0x5A).sta(Abs, 0x3000).stp();
  std::vector<uint8_t> bytes = program.assemble();
  cart_write(cart, 0x00, 0x2229, 0xFF);
  for (size_t i = 0; i < bytes.size(); ++i) cart_write(cart, 0x00, uint16_t(0x3100 + i), bytes[i]);
  cart_write(cart, 0x00, 0x2203, 0x00);
  cart_write(cart, 0x00, 0x2204, 0x01);
  cart_write(cart, 0x00, 0x2200, 0x00);
  m.snes->master_clock += 3000;
  EXPECT_EQ(cart_read(cart, 0x00, 0x3000), 0x5A);
  EXPECT_EQ(sa1_instructions_executed(cart->sa1), 5u);  // STP included
}

// ---------------------------------------------------------------------------
// Observer

TEST(Sa1Observer, WatchesUpToFourAddresses) {
  Sa1Rig g;
  struct Seen {
    int calls = 0;
    Sa1PcEvent last{};
  } seen;
  auto callback = [](void* user, const Sa1PcEvent* e) {
    auto* s = static_cast<Seen*>(user);
    s->calls++;
    s->last = *e;
    e->iram[0x500] = 0x77;
  };
  const uint32_t five[] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(sa1_set_observer(g.s, five, 5, callback, &seen));
  EXPECT_FALSE(sa1_set_observer(g.s, nullptr, 0, callback, &seen));
  EXPECT_FALSE(sa1_set_observer(g.s, five, 0, callback, &seen));
  const uint32_t too_far[] = {0x1000000};
  EXPECT_FALSE(sa1_set_observer(g.s, too_far, 1, callback, &seen));
  EXPECT_FALSE(sa1_set_observer(nullptr, five, 1, callback, &seen));
  EXPECT_EQ(g.s->observer, nullptr);

  // LDA #, STA abs, LDX #, NOP: the second NOP at $0108.
  const uint32_t watched[] = {0x000108, 0x000200};
  ASSERT_TRUE(sa1_set_observer(g.s, watched, 2, callback, &seen));
  sa1_reset(g.s);  // the observer survives a reset
  g.place(iram_program([](Asm& a) { a.ldx(Imm, 0x42).nop().nop(); }));
  g.start(0x0100);
  g.run(500);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.last.address, 0x000108u);
  EXPECT_EQ(seen.last.x, 0x42);
  EXPECT_EQ(seen.last.iram_size, 2048u);
  EXPECT_EQ(seen.last.bwram_size, 0x10000u);
  EXPECT_EQ(g.s->iram[0x500], 0x77);
  EXPECT_TRUE(sa1_set_observer(g.s, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(g.s->observer_count, 0u);
}

// ---------------------------------------------------------------------------
// Snapshot chunk

TEST(Sa1State, AStoppedInstructionResumesAfterLoadingASnapshot) {
  Sa1Rig a;
  a.bwram[0] = 5;
  a.w(0x2226, 0x80);
  a.place(Asm(0x008000).inc(Abs, 0x6000).inc(Abs, 0x6000).stp());
  a.start(0x8000);
  a.run_to(14);
  ASSERT_EQ(a.s->resume_pending, 1);
  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  EXPECT_EQ(sa1_saveload(a.s, &count), 1);
  EXPECT_EQ(count.position, kSa1ChunkSize);
  std::vector<uint8_t> chunk = a.save();

  Sa1Rig b;
  std::copy(a.rom.begin(), a.rom.end(), b.rom.begin());
  std::copy(a.bwram.begin(), a.bwram.end(), b.bwram.begin());
  ASSERT_TRUE(b.load(chunk));
  EXPECT_EQ(b.save(), chunk);
  for (Sa1Rig* g : {&a, &b}) {
    sa1_cpu_write(g->s, 0x00, 0x6000, 0x40);
    g->run_to(1000);
    EXPECT_EQ(g->bwram[0], 7);
    EXPECT_TRUE(g->s->cpu->stopped);
  }
  EXPECT_EQ(a.now(), b.now());
  EXPECT_EQ(a.save(), b.save());
  EXPECT_EQ(sa1_saveload(nullptr, &count), 1);
  EXPECT_EQ(sa1_saveload(a.s, nullptr), 0);
}

TEST(Sa1State, ChunksWithImpossibleValuesAreRefused) {
  // Offsets inside the chunk: interpreter block 28, register file 128, I-RAM.
  constexpr size_t kRegs = 28, kTail = 28 + 128 + 2048 + 8 + 8 + 4 + 2;
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
  };
  const Case bad[] = {
      {"block select", kRegs + 38, 8},     {"block select 3", kRegs + 41, 0xFF},
      {"width code", kRegs + 57, 6},       {"depth code", kRegs + 58, 3},
      {"DMA source", kRegs + 55, 4},       {"bit-read length 0", kRegs + 106, 0},
      {"bit-read length", kRegs + 106, 17}, {"bit offset", kRegs + 107, 8},
      {"line counter", kTail + 0, 16},     {"interrupt kind", kTail + 3, 3},
      {"saved kind", kTail + 12 + 3, 3},   {"events recorded", kTail + 12 + 4, 17},
      {"decision", kTail + 12 + 5 + 8 + 32 + 16, 3},
  };
  Sa1Rig g;
  g.place(Asm(0x008000).inc(Abs, 0x6000).stp());
  g.start(0x8000);
  g.run_to(14);
  std::vector<uint8_t> good = g.save();
  for (const Case& c : bad) {
    std::vector<uint8_t> chunk = good;
    chunk[c.offset] = c.value;
    Sa1Rig other;
    std::vector<uint8_t> before = other.save();
    EXPECT_FALSE(other.load(chunk)) << c.what;
    EXPECT_EQ(other.save(), before) << c.what;
  }
  // The limits themselves load.
  std::vector<uint8_t> edge = good;
  edge[kRegs + 38] = 7;
  edge[kRegs + 57] = 5;
  edge[kRegs + 58] = 2;
  edge[kRegs + 106] = 16;
  edge[kTail + 0] = 15;
  edge[kTail + 12 + 4] = 16;
  Sa1Rig other;
  EXPECT_TRUE(other.load(edge));
  // A short stream fails without touching the chip.
  std::vector<uint8_t> before = other.save();
  std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
  EXPECT_FALSE(other.load(shorter));
  EXPECT_EQ(other.save(), before);
}

TEST(Sa1State, ACheckingPassThatMovesNoBytesStillRefusesDamage) {
  Sa1Rig g;
  std::vector<uint8_t> chunk = g.save();
  std::vector<uint8_t> before = chunk;
  chunk[28 + 57] = 9;  // width code
  auto no_move = [](RtlStateStream* s, void*, size_t length) { s->position += length; };
  RtlStateStream check = rtl_memory_stream(chunk.data(), chunk.size(), false);
  check.fn = no_move;
  sa1_saveload(g.s, &check);
  EXPECT_TRUE(check.failed);
  EXPECT_EQ(g.save(), before);
  chunk[28 + 57] = 5;
  chunk[28 + 4] = 9;  // a message: harmless, but the check pass must not apply it
  RtlStateStream ok = rtl_memory_stream(chunk.data(), chunk.size(), false);
  ok.fn = no_move;
  sa1_saveload(g.s, &ok);
  EXPECT_FALSE(ok.failed);
  EXPECT_EQ(g.save(), before);
}

TEST(Sa1State, ASnapshotWithADamagedChunkLeavesTheMachineAlone) {
  g_snes = snes_init(g_ram);
  ASSERT_NE(g_snes, nullptr);
  snes_reset(g_snes, true);
  g_snes->cpu->e = 0;
  g_ppu = g_snes->ppu;
  g_cpu = CpuState{};
  g_cpu.ram = g_ram;
  SnesGameInfo game{};
  game.name = "sa1";
  RtlRegisterGame(&game);
  std::vector<uint8_t> rom(0x10000, 0xDB);
  ASSERT_TRUE(cart_load(g_snes->cart, kCartSa1, rom.data(), uint32_t(rom.size()), 0x2000));
  Sa1* s = g_snes->cart->sa1;
  for (uint32_t i = 0; i < kSa1IramSize; ++i) s->iram[i] = uint8_t(i * 13 + (i >> 8) + 7);
  s->regs.cc_width = 3;

  size_t size = RtlSaveSnapshotToMemory(nullptr, 0);
  std::vector<uint8_t> image(size);
  ASSERT_EQ(RtlSaveSnapshotToMemory(image.data(), image.size()), size);
  auto at = std::search(image.begin(), image.end(), s->iram, s->iram + kSa1IramSize);
  ASSERT_NE(at, image.end());
  size_t width = size_t(at - image.begin()) - sizeof(Sa1Regs) + 57;
  ASSERT_EQ(image[width], 3);

  s->iram[5] ^= 0xFF;
  s->regs.cc_width = 1;
  std::vector<uint8_t> live = Sa1Rig::chunk_of(s);
  image[width] = 6;
  EXPECT_FALSE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
  EXPECT_EQ(Sa1Rig::chunk_of(s), live);
  image[width] = 5;
  EXPECT_TRUE(RtlLoadSnapshotFromMemory(image.data(), image.size()));
  EXPECT_EQ(s->regs.cc_width, 5);
  EXPECT_EQ(s->iram[5], uint8_t(5 * 13 + 7));

  RtlRegisterGame(nullptr);
  snes_free(g_snes);
  g_snes = nullptr;
  g_ppu = nullptr;
}

// ---------------------------------------------------------------------------
// Switches (each test its own process)

namespace {

// Clocks of NOP; LDA $6000 in ROM with the S-CPU also in ROM (holding it
// throughout), seen by an observer at the instruction after them.
uint64_t conflict_run() {
  Sa1Rig g;
  g.place(Asm(0x008000).nop().lda(Abs, 0x6000).stp());
  g.start(0x8000);
  sa1_set_cpu_bus_address(g.s, 0x008000);
  sa1_note_cpu_access(g.s, 0x008000, 0, 100, false);
  uint64_t seen = 0;
  const uint32_t at[] = {0x008004};
  sa1_set_observer(g.s, at, 1, [](void* user, const Sa1PcEvent* e) { *static_cast<uint64_t*>(user) = e->master_clock; },
                   &seen);
  g.run(100);
  return seen;
}

}  // namespace

TEST(Sa1Switches, ExactIsTheDefaultAndCaseMatters) {
  setenv("VARLUNE_SA1_TIMING", "HYBRID", 1);
  EXPECT_FALSE(sa1_timing_is_hybrid());
  // Exact: ROM 4 per access with the S-CPU in ROM: 4 + 2 + 4 * 3 + 4.
  EXPECT_EQ(conflict_run(), 22u);
}

TEST(Sa1Switches, FastIgnoresTheSCpu) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_SA1_TIMING", "fast", 1);
    EXPECT_FALSE(sa1_timing_is_hybrid());
    EXPECT_EQ(conflict_run(), 14u);
  });
}

TEST(Sa1Switches, HybridChargesWholeInstructionsAndWaits) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_SA1_TIMING", "hybrid", 1);
    EXPECT_TRUE(sa1_timing_is_hybrid());
    // NOP 2 cycles + 1 ROM wait; LDA 4 cycles + 3 ROM waits + 1 BW-RAM wait.
    EXPECT_EQ(conflict_run(), 2u * (3 + 8));
  });
}

TEST(Sa1Switches, CycleCheckFindsEveryOpcodeInStep) {
  setenv("VARLUNE_SA1_CYCLE_CHECK", "", 1);
  Sa1Rig g;
  std::fill(g.bwram.begin(), g.bwram.end(), 0xDB);
  memset(g.s->iram, 0xDB, sizeof(g.s->iram));
  g.w(0x2203, 0x00);
  g.w(0x2204, 0x01);
  g.w(0x2207, 0x00);
  g.w(0x2208, 0x01);
  g.w(0x2205, 0x00);
  g.w(0x2206, 0x01);
  g.w(0x2200, 0x00);
  struct Mode {
    uint8_t e, m, x;
    uint16_t d;
  };
  const Mode modes[] = {{1, 1, 1, 0}, {0, 1, 1, 0}, {0, 0, 0, 0x0001}};
  testing::internal::CaptureStderr();
  Interp816* p = g.s->cpu;
  auto prepare = [&](const Mode& mode) {
    p->stopped = p->waiting = 0;
    p->nmi_pending = p->irq_pending = 0;
    p->e = mode.e;
    p->m = mode.m;
    p->x = mode.x;
    p->D = mode.d;
    p->S = mode.e ? 0x01F0 : 0x05F0;
    p->PB = p->DB = 0;
    p->PC = 0x0100;
    p->i = 1;
    g.s->resume_pending = 0;
    g.s->decision_taken = 0;
    g.s->regs.flag_scpu_irq = g.s->regs.flag_nmi = g.s->regs.nmi_taken = 0;
  };
  for (const Mode& mode : modes) {
    for (int op = 0; op < 256; ++op) {
      prepare(mode);
      g.s->iram[0x100] = uint8_t(op);
      g.run(300);
    }
    // Interrupt entries: IRQ, then NMI.
    g.s->iram[0x100] = 0xEA;
    for (int source = 0; source < 2; ++source) {
      prepare(mode);
      p->i = 0;
      g.s->regs.enable_scpu_irq = 1;
      g.s->regs.enable_nmi = 1;
      if (source) g.s->regs.flag_nmi = 1;
      else g.s->regs.flag_scpu_irq = 1;
      g.run(100);
      g.s->regs.enable_scpu_irq = g.s->regs.enable_nmi = 0;
    }
  }
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("[sa1-cycles]"), std::string::npos) << err.substr(0, 2000);
  EXPECT_GE(sa1_instructions_executed(g.s), 3u * 258);
}
