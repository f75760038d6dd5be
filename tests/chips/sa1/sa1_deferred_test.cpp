// An S-CPU running from ROM lets the SA-1's run wait until something can
// observe it. Random SA-1 programs under random S-CPU traffic, driven once
// syncing at every access and once through the waiting path, must agree on
// every value read, the interrupt line and the whole chip state (registers,
// timing, the instruction record, I-RAM and BW-RAM) wherever it is looked at.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "chips/sa1/sa1.h"
#include "sa1_rig.h"
#include "support/rom_builder.h"

namespace {

using enum Am;

// A looping program of random pieces touching ROM, I-RAM, BW-RAM and the
// registers, in both accumulator widths, with short inner loops.
// With `interrupts`, pieces also switch the SA-1's interrupts and its
// timer on and off (the handler is placed by the Pair).
Asm random_program(std::mt19937& rng, bool interrupts = false) {
  Asm a(0x008000);
  a.clc().xce().sep(0x30);
  a.lda(Imm, 0xFF).sta(Abs, 0x222A).sta(Abs, 0x2227);  // I-RAM and BW-RAM writable
  a.label("top");
  const unsigned pieces = 20 + rng() % 20;
  for (unsigned k = 0; k < pieces; ++k) {
    const uint16_t r = uint16_t(rng() & 0x7E);
    const unsigned kind = rng() % (interrupts ? 17 : 13);
    switch (kind) {
      case 13: a.sep(0x20).lda(Imm, uint8_t(rng() & 0xD0)).sta(Abs, 0x220A); break;  // enables
      case 14: a.sep(0x20).lda(Imm, 0x01).sta(Abs, 0x2210).lda(Imm, uint8_t(rng())).sta(Abs, 0x2212); break;
      case 15: rng() & 1 ? a.cli() : a.sei(); break;
      case 16: a.sep(0x20).lda(Imm, 0x00).sta(Abs, 0x220A); break;
    }
    if (kind >= 13) continue;
    switch (kind) {
      case 0: a.lda(Imm, uint8_t(rng())); break;
      case 1: a.lda(Abs, uint16_t(0x0100 + r)); break;
      case 2: a.sta(Abs, uint16_t(0x0100 + r)); break;
      case 3: a.ldx(Imm, uint8_t(r)).lda(AbsX, 0x9000); break;
      case 4: a.ldx(Imm, uint8_t(r)).sta(AbsX, 0x6000); break;
      case 5: a.inc(Abs, uint16_t(0x6100 + r)); break;
      case 6: a.clc().adc(Dp, uint8_t(r)).sta(Dp, uint8_t(r + 1)); break;
      case 7: rng() & 1 ? a.rep(0x20) : a.sep(0x20); break;
      case 8: a.lda(Abs, 0x2301); break;                         // the SA-1's status
      case 9: a.sep(0x20).lda(Imm, uint8_t(rng())).sta(Abs, 0x2209); break;  // message, IRQ to the S-CPU
      case 10: a.nop().xba(); break;
      case 11: {
        const std::string loop = "loop" + std::to_string(k);
        a.ldy(Imm, uint8_t(1 + rng() % 5)).label(loop).dey().bne(loop);
        break;
      }
      default: a.lda(Abs, uint16_t(0x8000 + (rng() & 0x3FFF))); break;  // ROM
    }
  }
  a.jmp("top");
  return a;
}

struct Pair {
  Sa1Rig eager, waiting;
  explicit Pair(std::mt19937& rng, bool interrupts = false) {
    // The handler clears every interrupt flag, keeping A.
    Asm handler(0x00C000);
    handler.sep(0x20).pha().lda(Imm, 0xF0).sta(Abs, 0x220B).pla().rti();
    for (Sa1Rig* rig : {&eager, &waiting}) {
      for (uint32_t k = 0; k < 0x100; ++k) rig->rom[0x1000 + k] = uint8_t(k * 13 + 5);
      rig->place(handler);
      for (uint16_t vector : {0x2205, 0x2207}) {
        rig->w(vector, 0x00);
        rig->w(uint16_t(vector + 1), 0xC0);
      }
    }
    Asm program = random_program(rng, interrupts);
    eager.place(program);
    waiting.place(program);
    eager.start(0x8000);
    waiting.start(0x8000);
  }
};

void expect_same(Pair& p, const char* where, int step) {
  ASSERT_EQ(sa1_master_clock(p.eager.s), sa1_master_clock(p.waiting.s)) << where << " step " << step;
  const std::vector<uint8_t> a = p.eager.save(), b = p.waiting.save();
  size_t at = 0;
  while (at < a.size() && a[at] == b[at]) ++at;
  ASSERT_EQ(at, a.size()) << where << " step " << step << ": chunk byte " << at;
  ASSERT_EQ(p.eager.bwram, p.waiting.bwram) << where << " step " << step;
  ASSERT_EQ(sa1_instructions_executed(p.eager.s), sa1_instructions_executed(p.waiting.s));
}

TEST(Sa1Deferred, WaitingRunsMatchSyncingAtEveryAccess) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Pair p(rng);
    uint64_t clock = 100;
    for (int step = 0; step < 4000; ++step) {
      const unsigned kind = rng() % 100;
      if (kind < 80) {
        // An S-CPU ROM access: a fetch (6 or 8 clocks) or a transfer's byte.
        const bool transfer = kind >= 74;
        const uint32_t clocks = transfer ? 8 : (rng() & 1 ? 6 : 8);
        const uint32_t address = rng() & 1 ? 0x008000 | (rng() & 0x7FFF) : 0xC00000 | (rng() & 0xFFFF);
        sa1_sync(p.eager.s, clock);
        sa1_note_cpu_access(p.eager.s, address, clock, clocks, transfer);
        sa1_cpu_access(p.waiting.s, address, clock, clocks, transfer);
        clock += transfer ? rng() % 9 : clocks;
        continue;
      }
      // Something that looks at the SA-1 or changes what it sees, synced by
      // both at once as the cartridge does.
      for (Sa1Rig* rig : {&p.eager, &p.waiting}) {
        sa1_sync(rig->s, clock);
        sa1_note_cpu_access(rig->s, 0x003000, clock, 8, false);
      }
      switch (kind % 5) {
        case 0:
        case 1: {
          const uint16_t at = uint16_t(kind % 5 ? 0x6000 + (rng() & 0x1FF) : 0x3100 + (rng() & 0x7F));
          ASSERT_EQ(p.eager.r(at), p.waiting.r(at)) << "step " << step;
          break;
        }
        case 2: {
          const uint16_t at = uint16_t(0x3100 + (rng() & 0x7F));
          const uint8_t v = uint8_t(rng());
          p.eager.w(at, v);
          p.waiting.w(at, v);
          break;
        }
        case 3:
          ASSERT_EQ(sa1_cpu_irq_pending(p.eager.s), sa1_cpu_irq_pending(p.waiting.s)) << "step " << step;
          break;
        default: {
          // The S-CPU takes the SA-1's IRQ and clears it, or reads the status.
          const uint8_t v = uint8_t(rng() & 0xA0);
          p.eager.w(0x2201, v);
          p.waiting.w(0x2201, v);
          p.eager.w(0x2202, 0xA0);
          p.waiting.w(0x2202, 0xA0);
          ASSERT_EQ(p.eager.r(0x2300), p.waiting.r(0x2300));
          break;
        }
      }
      clock += 8;
      if (rng() % 8 == 0) expect_same(p, "checkpoint", step);
    }
    expect_same(p, "end", 4000);
    EXPECT_GT(sa1_instructions_executed(p.eager.s), 1000u);
  }
}

// Long runs of S-CPU ROM accesses (more than wait at once), in patterns that
// leave the SA-1's run under ROM holds without a gap, with gaps, with a
// transfer's bytes queued at one clock, or with clocks out of order, and
// broken by the S-CPU's accesses of BW-RAM and I-RAM (whose holds the SA-1
// then meets) and by looks at the chip; the SA-1 runs programs that switch
// its interrupts and timer.
TEST(Sa1Deferred, LongRunsOfWaitingAccessesMatchSyncingAtEveryAccess) {
  enum Pattern { kNoGap, kGaps, kTransfer, kOutOfOrder };
  for (Pattern pattern : {kNoGap, kGaps, kTransfer, kOutOfOrder}) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(testing::Message() << "pattern " << pattern << " seed " << seed);
      std::mt19937 rng(seed * 7 + pattern);
      Pair p(rng, true);
      uint64_t clock = 100;
      for (int step = 0; step < 40; ++step) {
        const unsigned run = rng() % 4 ? 60 + rng() % 200 : 1 + rng() % 8;
        for (unsigned k = 0; k < run; ++k) {
          uint32_t address = 0x008000 | (rng() & 0x7FFF), clocks = rng() & 1 ? 6 : 8;
          bool queued = false;
          uint64_t at = clock;
          switch (rng() % 40 == 0 ? 9 : pattern) {
            case kNoGap: clock += clocks; break;
            case kGaps: clock += clocks + (rng() % 6 == 0 ? 1 + rng() % 40 : 0); break;
            case kTransfer:
              queued = rng() % 4 != 0;
              clocks = 8;
              clock += queued ? rng() % 3 : clocks;
              break;
            case kOutOfOrder:
              if (rng() % 10 == 0 && at > 140) at -= 1 + rng() % 24;
              clock += clocks;
              break;
            default:
              // The S-CPU's own access of BW-RAM or I-RAM: it syncs at once.
              address = rng() & 1 ? 0x006000 | (rng() & 0x1FFF) : 0x003000 | (rng() & 0x7FF);
              clock += clocks;
              break;
          }
          sa1_sync(p.eager.s, at);
          sa1_note_cpu_access(p.eager.s, address, at, clocks, queued);
          sa1_cpu_access(p.waiting.s, address, at, clocks, queued);
        }
        // A look, or an interrupt request from the S-CPU.
        for (Sa1Rig* rig : {&p.eager, &p.waiting}) sa1_sync(rig->s, clock);
        if (rng() & 1) {
          for (Sa1Rig* rig : {&p.eager, &p.waiting}) rig->w(0x2200, 0x80);
        }
        ASSERT_EQ(sa1_cpu_irq_pending(p.eager.s), sa1_cpu_irq_pending(p.waiting.s)) << "step " << step;
        ASSERT_EQ(p.eager.r(0x2300), p.waiting.r(0x2300)) << "step " << step;
        expect_same(p, "look", step);
        clock += 8;
      }
      EXPECT_GT(sa1_instructions_executed(p.eager.s), 1000u);
    }
  }
}

// A snapshot taken while accesses wait holds what syncing at each would
// have left, a stopped instruction included, and a load goes on from it alike.
TEST(Sa1Deferred, SnapshotsSeeTheWaitingAccessesRun) {
  std::mt19937 rng(99);
  Pair p(rng);
  uint64_t clock = 100;
  for (int step = 0; step < 3000; ++step) {
    sa1_sync(p.eager.s, clock);
    sa1_note_cpu_access(p.eager.s, 0x008000, clock, 8, false);
    sa1_cpu_access(p.waiting.s, 0x008000, clock, 8, false);
    clock += 8 + rng() % 3;
    if (step % 97 == 0) {
      std::vector<uint8_t> chunk = p.waiting.save();
      ASSERT_EQ(p.eager.save(), chunk) << "step " << step;
      RtlStateStream st = rtl_memory_stream(chunk.data(), chunk.size(), false);
      ASSERT_EQ(sa1_saveload(p.waiting.s, &st), 1);
    }
  }
  expect_same(p, "end", 3000);
}

}  // namespace
