/*
 * Exercises the CPU's $4000-range registers and the 24-bit bus on a bare SnesFixture: multiply and
 * divide, interrupts, status bits, open bus merging, DMA time charges and counter latching. A
 * typical test places the beam and master clock, performs a register access, then checks both the
 * returned byte and the state left behind. Time matters because a register access takes effect
 * some clocks after its instruction starts, and the expected numbers include that lead. Hooks, the
 * APU driving flag and the DMA charge total are globals, so tests reset or restore them around
 * their use.
 */
#include "runtime/machine/cpu_regs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/apu/apu_bridge.h"
#include "runtime/bridge/bridge_bus.h"
#include "ppu/ppu.h"
#include "runtime/machine/snes_fixture.h"
#include "support/fresh_process.h"

namespace {

// A multiple of 8, so the DMA phase of a clock such as kM + 530 follows from the offset alone: 530
// mod 8 is 2.
constexpr uint64_t kM = 8ull * 1000000;

// Pretends that the instruction in flight reaches `address` `lead` clocks
// after it started.
void bridge_access(uint16_t address, int lead) {
  // The lead belongs to one address, so the tests call this again before an access to another
  // register.
  g_bridge.cleared.rb.bus_timing_active = 1;
  s_access_adr = address;
  s_access_lead_lo = lead;
}

// --- Multiply / divide ---

TEST(CpuRegsAlu, ResultsWithoutBridgeAreImmediate) {
  SnesFixture f;
  snes_writeReg(f.s, 0x4202, 0x20);
  snes_writeReg(f.s, 0x4203, 0x10);
  EXPECT_EQ(snes_readReg(f.s, 0x4216), 0x00);
  EXPECT_EQ(snes_readReg(f.s, 0x4217), 0x02);
  // $4214 starts as both operands, $1020, and shifts right once per step; eight steps leave $10,
  // the second operand.
  EXPECT_EQ(snes_readReg(f.s, 0x4214), 0x10);
  EXPECT_EQ(snes_readReg(f.s, 0x4215), 0x00);
  EXPECT_EQ(f.s->alu_mode, kAluIdle);

  struct Div {
    uint16_t dividend;
    uint8_t divisor;
    uint16_t quotient, remainder;
  };
  // Dividing by zero gives quotient $FFFF and returns the dividend as remainder. The other rows
  // cover an ordinary remainder, a quotient wider than 8 bits and a divisor larger than the
  // dividend.
  for (Div d : {Div{0x1234, 0, 0xFFFF, 0x1234}, Div{100, 7, 14, 2}, Div{0xFFFF, 0xFF, 0x101, 0}, Div{5, 9, 0, 5}}) {
    SCOPED_TRACE(testing::Message() << d.dividend << " / " << int(d.divisor));
    snes_writeReg(f.s, 0x4204, d.dividend & 0xFF);
    snes_writeReg(f.s, 0x4205, d.dividend >> 8);
    snes_writeReg(f.s, 0x4206, d.divisor);
    EXPECT_EQ(snes_readReg(f.s, 0x4214) | snes_readReg(f.s, 0x4215) << 8, d.quotient);
    EXPECT_EQ(snes_readReg(f.s, 0x4216) | snes_readReg(f.s, 0x4217) << 8, d.remainder);
  }
}

TEST(CpuRegsAlu, MultiplyTakes48ClocksWithBridgeTiming) {
  SnesFixture f;
  f.set_cpu_clock(kM);
  snes_writeReg(f.s, 0x4202, 0x20);
  bridge_access(0x4203, 10);
  snes_writeReg(f.s, 0x4203, 0x10);
  EXPECT_EQ(f.s->alu_steps, 8);

  // A step takes 6 clocks, so 48 clocks is eight steps, of which a read sees seven. The product is
  // already complete because $20 has just bit 5 set, which is added in the sixth step.
  f.set_cpu_clock(kM + 48);
  bridge_access(0x4216, 10);
  EXPECT_EQ(snes_readReg(f.s, 0x4216), 0x00);
  bridge_access(0x4217, 10);
  EXPECT_EQ(snes_readReg(f.s, 0x4217), 0x02);
  EXPECT_EQ(f.s->alu_steps, 1) << "a read sees one step fewer than have elapsed";
  // With 54 clocks gone, nine steps less one covers all eight. $4214 is read because it still held
  // $20 after seven steps and turns to $10 with the last.
  f.set_cpu_clock(kM + 54);
  bridge_access(0x4214, 10);
  EXPECT_EQ(snes_readReg(f.s, 0x4214), 0x10);
  EXPECT_EQ(f.s->alu_mode, kAluIdle);
}

TEST(CpuRegsAlu, PartialStepsSeenPartWay) {
  // $FF x 1 adds 1, 2, 4, ... so the product counts the steps run.
  struct Case {
    bool write;
    int steps;
  };
  // Both accesses come 18 clocks after the start, three steps of 6. A read sees two of them and
  // gets 1 + 2 = 3; a write sees all three.
  for (Case c : {Case{false, 2}, Case{true, 3}}) {
    SCOPED_TRACE(c.write ? "write" : "read");
    SnesFixture f;
    f.set_cpu_clock(kM);
    bridge_access(0x4203, 10);
    snes_writeReg(f.s, 0x4203, 0x01);
    f.set_cpu_clock(kM + 18);
    if (c.write) {
      bridge_access(0x4203, 10);
      snes_writeReg(f.s, 0x4203, 0x05);  // ignored: steps are pending
      // Three steps would have left a product of 7, but the refused write still clears it to 0.
      // The shifter isn't reloaded with the new operand: it goes on from $01FF to $3F.
      EXPECT_EQ(f.s->rdmpy, 0);
      EXPECT_EQ(f.s->rddiv, 0x01FF >> c.steps);
    } else {
      bridge_access(0x4216, 10);
      EXPECT_EQ(snes_readReg(f.s, 0x4216), (1 << c.steps) - 1);
    }
    EXPECT_EQ(f.s->alu_steps, 8 - c.steps);
  }
}

TEST(CpuRegsAlu, AccessBeforeStartRunsEverything) {
  SnesFixture f;
  f.set_cpu_clock(kM);
  bridge_access(0x4203, 10);
  snes_writeReg(f.s, 0x4203, 0x03);
  // The read now lies 100 clocks before the multiply began. No elapsed time can be worked out from
  // that, so the pending steps are finished at once: $2FD, low byte $FD.
  f.set_cpu_clock(kM - 100);
  bridge_access(0x4216, 10);
  EXPECT_EQ(snes_readReg(f.s, 0x4216), 0xFD);  // $FF x 3
  EXPECT_EQ(f.s->alu_mode, kAluIdle);
}

// --- Interrupt and status registers ---

TEST(CpuRegsIrq, TimeupReadClearsOnlyOnceTheLineIsUp) {
  SnesFixture f;
  f.s->irq_flag = 1;
  f.s->irq_raised_clock = kM;
  // Five clocks after the raise the read returns 0 and must leave the flag set, or the interrupt
  // would be lost unseen. At ten clocks the read reports it and clears it.
  f.set_cpu_clock(kM + 5);
  EXPECT_EQ(snes_readReg(f.s, 0x4211), 0x00);
  EXPECT_EQ(f.s->irq_flag, 1);
  f.set_cpu_clock(kM + 10);
  EXPECT_EQ(snes_readReg(f.s, 0x4211), 0x80);
  EXPECT_EQ(f.s->irq_flag, 0);
  EXPECT_EQ(snes_readReg(f.s, 0x4211), 0x00);
}

TEST(CpuRegsIrq, RdnmiReportsAndClearsBothFlags) {
  SnesFixture f;
  f.s->rdnmi_beam_flag = 1;
  // Bit 7 is the flag and the low bits read 2. Either of the two flags is enough to set bit 7.
  EXPECT_EQ(snes_readReg(f.s, 0x4210), 0x82);
  EXPECT_EQ(snes_readReg(f.s, 0x4210), 0x02);
  f.s->nmi_flag = 1;
  EXPECT_EQ(snes_readReg(f.s, 0x4210), 0x82);
  EXPECT_EQ(f.s->nmi_flag, 0);
  // With the beam's flag switched off only the driver's flag counts.
  snes_set_rdnmi_beam_enabled(false);
  f.s->rdnmi_beam_flag = 1;
  EXPECT_EQ(snes_readReg(f.s, 0x4210), 0x02);
  // The read clears the beam's flag even while it is switched off, so it can't surface later as a
  // stale NMI.
  EXPECT_EQ(f.s->rdnmi_beam_flag, 0);
  snes_set_rdnmi_beam_enabled(true);
}

TEST(CpuRegsIrq, EnablingVIrqOnItsLineRaisesAtOnce) {
  SnesFixture f;
  // At h = 500 the next position of the form 2 mod 4 is 502, two clocks on. The recorded clock
  // lies 10 before that, matching the ten clocks after which the $4211 test sees the flag.
  f.place(500, 50, kM);
  snes_writeReg(f.s, 0x4209, 50);
  snes_writeReg(f.s, 0x420A, 0);
  EXPECT_EQ(f.s->irq_flag, 0);
  snes_writeReg(f.s, 0x4200, 0x20);
  EXPECT_EQ(f.s->irq_flag, 1);
  EXPECT_EQ(f.s->irq_raised_clock, kM + 2 - 10) << "taken at the next h = 2 mod 4";
  EXPECT_EQ(f.s->irq_count, 1u);

  // While the flag is set nothing changes.
  snes_writeReg(f.s, 0x4200, 0x20);
  EXPECT_EQ(f.s->irq_count, 1u);
  // A condition that already held before the write raises nothing new.
  f.s->irq_flag = 0;
  snes_writeReg(f.s, 0x4200, 0x21);
  EXPECT_EQ(f.s->irq_flag, 0);
  EXPECT_EQ(f.s->autojoy_enabled, 1);
  // Both IRQ enables off clear the flag.
  f.s->irq_flag = 1;
  // Bits 4 and 5 are the IRQ enables. $80 has neither, so the pending flag goes; it turns NMI on
  // and, with bit 0 clear, auto-read off.
  snes_writeReg(f.s, 0x4200, 0x80);
  EXPECT_EQ(f.s->irq_flag, 0);
  EXPECT_EQ(f.s->nmi_enabled, 1);
  EXPECT_EQ(f.s->autojoy_enabled, 0);
}

TEST(CpuRegsIrq, HTimeWriteMatchingTenClocksAgoRaises) {
  SnesFixture f;
  f.place(110, 20, kM);
  f.s->h_irq_enabled = 1;
  snes_writeReg(f.s, 0x4208, 0);  // htime $0FF: target beyond the line
  // An htime step is 4 clocks, so 25 puts the target at 104, past h - 10 = 100, and nothing is
  // raised. The write of 24 below hits 100 exactly.
  snes_writeReg(f.s, 0x4207, 25);
  EXPECT_EQ(f.s->irq_flag, 0);
  snes_writeReg(f.s, 0x4207, 24);  // target 100 = h - 10
  EXPECT_EQ(f.s->irq_flag, 1);
  EXPECT_EQ(f.s->irq_raised_clock, kM - 10);
  EXPECT_EQ(f.s->htime, 24);
}

TEST(CpuRegsIrq, VtimeBehindTheBeamIsCounted) {
  SnesFixture f;
  f.place(0, 100, kM);
  f.s->v_irq_enabled = 1;
  snes_writeReg(f.s, 0x420A, 0);
  snes_writeReg(f.s, 0x4209, 150);
  EXPECT_EQ(f.s->vtime_behind_count, 0u);
  snes_writeReg(f.s, 0x4209, 50);
  EXPECT_EQ(f.s->vtime_behind_count, 1u);
  EXPECT_EQ(f.s->vtime_behind_value, 50);
  EXPECT_EQ(f.s->vtime_behind_line, 100);
}

TEST(CpuRegsStatus, HvbjoyWithoutExactRules) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_HBLANK_EXACT", "0", 1);
    setenv("VARLUNE_HVBJOY_EXACT", "0", 1);
    SnesFixture f;
    // Untimed polling moves the beam 64 clocks per read.
    f.place(959, 10, kM);
    EXPECT_EQ(snes_readReg(f.s, 0x4212), 0x00);
    EXPECT_EQ(f.s->beam_h, 1023);
    EXPECT_EQ(f.s->master_clock, kM);
    EXPECT_EQ(snes_readReg(f.s, 0x4212), 0x40);
    // Not while the interpreter drives the APU.
    g_interp_apu_driving = 1;
    f.place(1000, 10, kM);
    EXPECT_EQ(snes_readReg(f.s, 0x4212), 0x00);
    EXPECT_EQ(f.s->beam_h, 1000);
    f.place(100, 230, kM);
    f.s->autojoy_busy = 5;
    EXPECT_EQ(snes_readReg(f.s, 0x4212), 0x81);
    g_interp_apu_driving = 0;
  });
}

TEST(CpuRegsStatus, ExactHblankAtTheAccessClock) {
  setenv("VARLUNE_HBLANK_EXACT", "1", 1);
  setenv("VARLUNE_HVBJOY_EXACT", "0", 1);
  setenv("VARLUNE_REFRESH_AT_BEAM", "0", 1);
  SnesFixture f;
  // Keeps the polls from moving the beam, so the position placed is the one tested.
  g_interp_apu_driving = 1;
  struct Case {
    uint16_t h;
    uint8_t expected;
  };
  // The access falls 20 clocks into a native-code read.
  for (Case c : {Case{1075, 0x00}, Case{1076, 0x40}, Case{1347, 0x40}, Case{1348, 0x00}, Case{0, 0x00}}) {
    f.place(c.h, 10, kM);
    EXPECT_EQ(snes_readReg(f.s, 0x4212), c.expected) << "h " << c.h;
  }
  f.place(1347, 224, kM);
  EXPECT_EQ(snes_readReg(f.s, 0x4212), 0xC0) << "the access already falls in line 225";
  g_interp_apu_driving = 0;
}

TEST(CpuRegsStatus, ExactAutoJoypadBusyWindow) {
  setenv("VARLUNE_HBLANK_EXACT", "0", 1);
  setenv("VARLUNE_HVBJOY_EXACT", "1", 1);
  setenv("VARLUNE_REFRESH_AT_BEAM", "0", 1);
  SnesFixture f;
  g_interp_apu_driving = 1;
  f.s->autojoy_enabled = 1;
  const uint64_t line225 = 256ull * 40000;  // read point 256 clocks in
  struct Case {
    uint16_t h, v;
    uint8_t busy;
  };
  for (Case c : {Case{107, 225, 0}, Case{108, 225, 1}, Case{367, 228, 1}, Case{368, 228, 0}, Case{0, 224, 0}}) {
    f.place(c.h, c.v, line225 + (uint64_t)(c.v - 225) * kLineClocks + c.h);
    EXPECT_EQ(snes_readReg(f.s, 0x4212) & 1, c.busy) << c.h << "," << c.v;
  }
  f.place(500, 225, line225 + 500);
  EXPECT_EQ(snes_readReg(f.s, 0x4212), 0x81);
  // Enabling exactly at the read point already misses it; the same beam position read as busy just
  // above.
  f.s->autojoy_enable_clock = line225 + 256;
  EXPECT_EQ(snes_readReg(f.s, 0x4212), 0x80) << "enabled too late for this field";
  g_interp_apu_driving = 0;
}

// --- Open bus ---

TEST(CpuRegsOpenBus, DrivenBitsAndMerging) {
  struct Case {
    uint16_t address;
    uint8_t driven;
  };
  for (Case c : {Case{0x4016, 0x03}, Case{0x4017, 0x1F}, Case{0x4210, 0x8F}, Case{0x4211, 0x80}, Case{0x4212, 0xC1},
                 Case{0x4213, 0xFF}, Case{0x421F, 0xFF}, Case{0x4200, 0x00}, Case{0x420B, 0x00}, Case{0x4220, 0x00}})
    EXPECT_EQ(snes_reg_driven_bits(c.address), c.driven) << std::hex << c.address;

  SnesFixture f;
  // Driven bits come from the register, the rest from the open bus: $1C from $4017 joined with $E0
  // gives $FC. Likewise $4210 supplies $02 and the bus $70, hence $72.
  EXPECT_EQ(snes_readRegOpenBus(f.s, 0x4017, 0xE0), 0xFC) << "bits 2-4 read set";
  EXPECT_EQ(snes_readRegOpenBus(f.s, 0x4211, 0x7F), 0x7F);
  EXPECT_EQ(snes_readRegOpenBus(f.s, 0x4210, 0xFF), 0x72);
  EXPECT_EQ(snes_readRegOpenBus(f.s, 0x4200, 0x5A), 0x5A);
  // For a 16-bit value the merge touches the low byte alone: $80 joined with $7F is $FF, and $AB
  // passes through.
  EXPECT_EQ(snes_regOpenBus(0x4211, 0xAB80, 0x7F), 0xABFF);
  EXPECT_EQ(snes_regOpenBus(0x4218, 0x1234, 0xFF), 0x1234);
}

// $4212 and the pad results take a direct path: the same bytes as the table's
// merge, in and out of vertical blank, with the pads and auto-read busy.
TEST(CpuRegsOpenBus, DirectReadsMatchTheTableMerge) {
  SnesFixture f;
  f.s->pad1_word = 0x8A5;
  f.s->pad2_word = 0x35A;
  struct Place {
    uint16_t h, v;
    uint16_t busy;
  };
  for (Place p : {Place{100, 10, 0}, Place{1030, 10, 0}, Place{200, 225, 300}, Place{1200, 230, 0}}) {
    for (uint16_t address : {0x4212, 0x4218, 0x4219, 0x421A, 0x421B, 0x421C, 0x421F}) {
      for (uint8_t open : {0x00, 0xFF, 0x5A}) {
        f.place(p.h, p.v, kM + p.h);
        f.s->autojoy_busy = p.busy;
        // The reference read can change the machine, since polling $4212 may move the beam.
        // Restoring the copy lets the direct read start from the same state; what lies behind
        // pointers, such as the DMA unit, isn't part of it.
        const Snes before = *f.s;
        const uint8_t driven = snes_reg_driven_bits(address);
        const uint8_t want = uint8_t((snes_readReg(f.s, address) & driven) | (open & ~driven));
        *f.s = before;
        EXPECT_EQ(snes_readRegOpenBus(f.s, address, open), want)
            << std::hex << address << " open " << int(open) << " at " << std::dec << p.h << "," << p.v;
      }
    }
  }
}

// --- General-purpose DMA charge ---

std::vector<uint64_t> g_charges;
void record_charge(Snes*, uint64_t clocks) { g_charges.push_back(clocks); }

// Starts with an empty list and a zero total, because both globals outlive a test. The destructor
// removes the hook before the base fixture is torn down.
struct DmaChargeFixture : SnesFixture {
  DmaChargeFixture() {
    g_charges.clear();
    g_snes_dma_charged = 0;
    snes_set_master_clock_charge_hook(record_charge);
    snes_set_hdma_beam_enabled(s, false);  // charge in one piece
  }
  ~DmaChargeFixture() { snes_set_master_clock_charge_hook(nullptr); }
};

// Size 0 means 65536 bytes, so the first charge is 524288 for the bytes, 8 for the channel and 12
// for the whole DMA, 524308 in all. Adding channel 5 costs 3 * 8 + 8 = 32 more; the 12 isn't
// charged twice.
TEST(CpuRegsDma, SizeZeroChannelWithoutAlignment) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_DMA_ALIGN", "0", 1);
    DmaChargeFixture f;
    f.s->dma->channels[2].size = 0;
    f.s->dma->channels[5].size = 3;
    snes_writeReg(f.s, 0x420B, 0x04);
    const uint64_t expected = 65536ull * 8 + 8 + 12;
    EXPECT_EQ(g_charges, std::vector<uint64_t>{expected});
    EXPECT_EQ(g_snes_dma_charged, expected);
    snes_writeReg(f.s, 0x420B, 0x24);
    EXPECT_EQ(g_charges.back(), expected + 3 * 8 + 8);
  });
}

TEST(CpuRegsDma, AlignedChargeIsAMultipleOfThePeriod) {
  setenv("VARLUNE_DMA_ALIGN", "1", 1);
  // Eight consecutive clocks cover every start phase modulo 8. The beam position advances with n
  // so that clock and beam stay consistent.
  for (uint64_t n = kM + 500; n < kM + 508; n++) {
    for (uint16_t size : {1, 2, 7, 0}) {
      SCOPED_TRACE(testing::Message() << "clock " << n << " size " << size);
      DmaChargeFixture f;
      f.place(500 + (uint16_t)(n - kM - 500), 10, n);
      f.s->dma->channels[0].size = size;
      snes_writeReg(f.s, 0x420B, 0x01);
      uint64_t body = (size ? size : 65536) * 8ull + 8;
      uint32_t align, tail;
      ASSERT_EQ(g_charges.size(), 1u);
      EXPECT_EQ(g_charges[0], snes_dma_halt_clocks(n + 30, body, 6, &align, &tail));
      // The CPU period here is 6 clocks, so a whole number of periods lets the CPU resume in step.
      EXPECT_EQ(g_charges[0] % 6, 0u);
      // Among these clocks it holds for kM + 506 alone, where the start is kM + 536. A start
      // already on a multiple of 8 still gets an alignment of 16, not 0.
      if ((n + 30) % 8 == 0) {
        EXPECT_EQ(align, 16u);
      }
    }
  }
  // Nothing selected: nothing charged.
  DmaChargeFixture f;
  snes_writeReg(f.s, 0x420B, 0x00);
  EXPECT_EQ(g_snes_dma_charged, 0u);
}

TEST(CpuRegsDma, StartKeepsClearOfTheFieldStartHdma) {
  setenv("VARLUNE_DMA_ALIGN", "1", 1);
  // Line 0 starts at F (a multiple of 8), so its HDMA point is F + 12.
  const uint64_t f0 = kM;
  struct Case {
    uint16_t h;
    int shift;
  };
  // The start is n + 30, so h = 1346 lands on F + 12 and h = 1363 on F + 29. Starts from F + 12 to
  // F + 17 move by 12 and later ones by 6, which puts them at F + 24 or beyond; h = 1340 lands on
  // F + 6 and stays.
  for (Case c : {Case{1346, 12}, Case{1351, 12}, Case{1352, 6}, Case{1363, 6}, Case{1340, 0}}) {
    SCOPED_TRACE(c.h);
    DmaChargeFixture f;
    uint64_t n = f0 - kLineClocks + c.h;
    f.place(c.h, 261, n);
    f.s->dma->channels[0].size = 1;
    snes_writeReg(f.s, 0x420B, 0x01);
    ASSERT_EQ(g_charges.size(), 1u);
    EXPECT_EQ(g_charges[0], snes_dma_halt_clocks(n + 30 + c.shift, 16, 6, nullptr, nullptr));
  }
}

uint64_t g_slot_sum, g_slot_count, g_slots_off_beam;
// Counts the pieces of a charge and those that arrive while no transfer is active on the beam.
void count_slot(Snes*, uint64_t clocks) {
  g_slot_sum += clocks;
  g_slot_count++;
  g_slots_off_beam += !s_dma_beam.active;
}

// On the beam the same charge arrives slot by slot: the alignment, 8 for the
// channel start, 8 per byte, and after the transfer the tail.
TEST(CpuRegsDma, SizeZeroChannelOnTheBeam) {
  setenv("VARLUNE_DMA_ALIGN", "1", 1);
  SnesFixture f;
  g_snes_dma_charged = 0;
  snes_set_master_clock_charge_hook(count_slot);
  f.place(500, 10, kM + 500);
  const uint8_t regs[] = {0x00, 0xFF, 0x00, 0x00, 0x7E, 0x00, 0x00};  // mode 0 to $21FF from $7E:0000, size 0
  for (int i = 0; i < 7; i++) snes_write(f.s, 0x004300 + i, regs[i]);
  ASSERT_EQ(snes_read(f.s, 0x004304), 0x7E);
  snes_writeReg(f.s, 0x420B, 0x01);
  snes_set_master_clock_charge_hook(nullptr);
  uint32_t align, tail;
  EXPECT_EQ(g_slot_sum, snes_dma_halt_clocks(kM + 530, 65536ull * 8 + 8, 6, &align, &tail));
  EXPECT_EQ(tail, 6u);
  EXPECT_EQ(g_snes_dma_charged, g_slot_sum);
  // One slot for the alignment, one for the channel start, 65536 for the bytes and one for the
  // tail.
  EXPECT_EQ(g_slot_count, 1 + 1 + 65536u + 1);
  EXPECT_EQ(g_slots_off_beam, 1u) << "only the tail is charged after the transfer";
  EXPECT_FALSE(s_dma_beam.active);
  EXPECT_EQ(f.s->dma->dma_active, 0);
}

// Returning true makes the DMA use these values in place of the default lead and period.
bool custom_edge(uint16_t address, SnesDmaEdge* edge) {
  EXPECT_EQ(address, 0x420B);
  *edge = {10, 8, 8};
  return true;
}

TEST(CpuRegsDma, EdgeHookSetsLeadAndPeriod) {
  setenv("VARLUNE_DMA_ALIGN", "1", 1);
  DmaChargeFixture f;
  f.place(500, 10, kM + 500);
  f.s->dma->channels[0].size = 1;
  g_snes_dma_edge_hook = custom_edge;
  snes_writeReg(f.s, 0x420B, 0x01);
  g_snes_dma_edge_hook = nullptr;
  // The start is now 10 + 8 clocks after kM + 500 instead of 30, and the halt is rounded to a
  // period of 8 instead of 6.
  EXPECT_EQ(g_charges, std::vector<uint64_t>{snes_dma_halt_clocks(kM + 518, 16, 8, nullptr, nullptr)});
}

TEST(CpuRegsDma, WithoutHookTheBeamRunsThroughTheCharge) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_DMA_ALIGN", "0", 1);
    SnesFixture f;
    snes_set_hdma_beam_enabled(f.s, false);
    f.place(0, 10, kM);
    f.s->dma->channels[0].size = 100;
    // An IRQ on the way does not cut the DMA short.
    f.s->v_irq_enabled = 1;
    f.s->vtime = 10;
    f.s->htime = 0;
    snes_writeReg(f.s, 0x420B, 0x01);
    EXPECT_EQ(f.s->master_clock, kM + 808 + 12);
    EXPECT_EQ(f.s->beam_h, 820);
  });
}

// --- 24-bit bus ---

std::vector<std::string> g_wram_log;
void log_wram(uint32_t offset, uint8_t value, const char* tag) {
  g_wram_log.push_back(std::to_string(offset) + "=" + std::to_string(value) + " " + tag);
}

TEST(CpuRegsBus, WorkRamMirrorsAndRegisters) {
  SnesFixture f;
  g_wram_log.clear();
  snes_set_wram_write_log_hook(log_wram);
  snes_write(f.s, 0x7E0010, 0x12);
  snes_write(f.s, 0x801FFF, 0x34);
  snes_write(f.s, 0x7F0001, 0x56);
  snes_write(f.s, 0x400010, 0x78);  // not work RAM in a bank with bit 6 set
  snes_set_wram_write_log_hook(nullptr);
  // Offsets and values are logged in decimal: $1FFF is 8191 and $34 is 52. The tag separates a
  // direct write from one through the low mirror, and the write to bank $40 leaves no entry.
  EXPECT_EQ(g_wram_log, (std::vector<std::string>{"16=18 snes_write", "8191=52 snes_write_mirror",
                                                   "65537=86 snes_write"}));
  EXPECT_EQ(snes_read(f.s, 0x000010), 0x12);
  EXPECT_EQ(snes_read(f.s, 0xBF1FFF), 0x34);
  EXPECT_EQ(f.wram[0x10001], 0x56);
  EXPECT_EQ(snes_read(f.s, 0x400010), 0x00);

  // Registers through the bus: multiply, the joypad strobe, I/O port.
  snes_write(f.s, 0x004202, 7);
  snes_write(f.s, 0x804203, 6);
  // One operand went in through bank $00 and the other through bank $80, so 42 shows that both
  // banks reach the same registers.
  EXPECT_EQ(snes_read(f.s, 0x004216), 42);
  snes_write(f.s, 0x004016, 1);
  EXPECT_EQ(f.s->joy_strobe, 1);
  // Bit 7 of $40 is clear, so the latch state checked below is 0.
  snes_write(f.s, 0x004201, 0x40);
  EXPECT_EQ(snes_read(f.s, 0x004213), 0x40);
  EXPECT_EQ(f.s->wrio_latch, 0);
}

TEST(CpuRegsIo, FallingBit7LatchesTheCounters) {
  setenv("VARLUNE_REFRESH_AT_BEAM", "0", 1);
  SnesFixture f;
  f.place(400, 100, kM);
  // Raises bit 7 first, since a latch needs a fall from 1 to 0. The write of $7F then captures the
  // beam, with h = 400 counted in dots of 4 clocks as 100.
  snes_writeReg(f.s, 0x4201, 0xFF);
  EXPECT_EQ(f.s->ppu->ports.counters_latched, 0);
  snes_writeReg(f.s, 0x4201, 0x7F);
  EXPECT_EQ(f.s->ppu->ports.counters_latched, 1);
  EXPECT_EQ(f.s->ppu->ports.hcount_latch, 100);
  EXPECT_EQ(f.s->ppu->ports.vcount_latch, 100);
  // Bit 7 already low: no new latch.
  f.place(800, 120, kM);
  // A second latch would have stored 800 / 4 = 200, so the unchanged 100 shows that none took
  // place.
  snes_writeReg(f.s, 0x4201, 0x00);
  EXPECT_EQ(f.s->ppu->ports.hcount_latch, 100);
  EXPECT_EQ(snes_readReg(f.s, 0x4213), 0x00);
}

}  // namespace
