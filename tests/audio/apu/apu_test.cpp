// The APU container: timers, registers, access-cycle placement, the batched
// run, the port write queue, the rollback copy and the snapshot chunk.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/audio_trace.h"
#include "audio/dsp/dsp.h"
#include "audio/apu/spc.h"
#include "tests/audio/apu/apu_fixture.h"
#include "support/fresh_process.h"

namespace {

// ---- Timers ----

TEST_F(ApuTest, TimerCounterReadsThenClears) {
  // The counter is preset by hand instead of waiting for ticks. The first read returns 5 and
  // clears it, so the second read of the same address gives 0.
  apu->timer[0].counter = 5;
  load(0x0200, {0xE4, 0xFD, 0xF8, 0xFD});  // MOV A,$FD; MOV X,$FD
  run_instructions(2);
  EXPECT_EQ(spc->a, 5);
  EXPECT_EQ(spc->x, 0);
}

TEST_F(ApuTest, TimerPeriodsFromTheResetPhase) {
  // With the default phase of 1 the first tick comes a full period after reset.
  EXPECT_EQ(apu->timer[0].cycles, 127);
  EXPECT_EQ(apu->timer[2].cycles, 15);
  // With the SPC700 stopped, no instruction can read a counter, which would clear it, or write
  // $F1, so only elapsed cycles move the timers.
  spc->stopped = true;
  for (ApuTimer& tm : apu->timer) {
    tm.enabled = 1;
    tm.target = 1;
  }
  struct Step {
    uint64_t cycles;  // since reset
    uint8_t timer0, timer1, timer2;
  };
  // The rows sit just before and on a tick. Timer 2 has a period of 16 cycles: 127 cycles hold 7
  // whole periods and 128 hold 8. At 256 it has ticked 16 times and its 4-bit counter wraps from
  // 15 to 0, while timers 0 and 1, with a period of 128, stand at 2.
  const Step steps[] = {{15, 0, 0, 0}, {16, 0, 0, 1}, {127, 0, 0, 7}, {128, 1, 1, 8}, {255, 1, 1, 15}, {256, 2, 2, 0}};
  for (const Step& s : steps) {
    while (apu->spc_cycles < s.cycles) apu_cycle(apu);
    EXPECT_EQ(apu->timer[0].counter, s.timer0) << s.cycles;
    EXPECT_EQ(apu->timer[1].counter, s.timer1) << s.cycles;
    EXPECT_EQ(apu->timer[2].counter, s.timer2) << s.cycles;
  }
}

TEST_F(ApuTest, TimerTargetZeroDividesBy256) {
  spc->stopped = true;
  apu->timer[2].enabled = 1;
  apu->timer[2].target = 0;
  // The first tick falls in cycle 16 and the others follow every 16 cycles, so these 4095 cycles
  // hold 255 ticks. The next cycle brings the 256th, which wraps the divider to 0 and raises the
  // counter once.
  apu_runCycles(apu, 15 + 255 * 16);
  EXPECT_EQ(apu->timer[2].counter, 0);
  EXPECT_EQ(apu->timer[2].divider, 255);
  apu_cycle(apu);
  EXPECT_EQ(apu->timer[2].counter, 1);
  EXPECT_EQ(apu->timer[2].divider, 0);
}

TEST_F(ApuTest, EnablingKeepsARunningTimerAndRestartsAStoppedOne) {
  // The initializer order is cycles, divider, target, counter, enabled. With 100 cycles to go,
  // neither timer can tick during the 5-cycle store, so a changed divider or counter can only come
  // from the write to $F1.
  apu->timer[0] = ApuTimer{100, 2, 9, 3, 1};  // running
  apu->timer[1] = ApuTimer{100, 2, 9, 3, 0};  // stopped
  // Bits 0 and 1 enable timers 0 and 1. Only the 0-to-1 change of timer 1 clears its divider and
  // counter; writing 1 over an enabled timer 0 leaves both as they were, and the clear bit 2 keeps
  // timer 2 off.
  load(0x0200, {0x8F, 0x03, 0xF1});           // MOV $F1,#$03
  run_instructions(1);
  EXPECT_EQ(apu->timer[0].counter, 3);
  EXPECT_EQ(apu->timer[0].divider, 2);
  EXPECT_EQ(apu->timer[1].counter, 0);
  EXPECT_EQ(apu->timer[1].divider, 0);
  EXPECT_EQ(apu->timer[1].enabled, 1);
  EXPECT_EQ(apu->timer[2].enabled, 0);
}

// The phase is taken off the first period: 128 - 5 = 123 for timers 0 and 1, and 16 - 5 = 11 for
// timer 2. The default phase of 1 gives 127 and 15 in the same way.
TEST(ApuSwitches, TimerPhase) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_SPC_TIMER_PHASE", "5", 1);
    Apu* apu = apu_init();
    apu_reset(apu);
    EXPECT_EQ(apu->timer[0].cycles, 123);
    EXPECT_EQ(apu->timer[1].cycles, 123);
    EXPECT_EQ(apu->timer[2].cycles, 11);
    apu_free(apu);
    unsetenv("VARLUNE_SPC_TIMER_PHASE");
  });
}

TEST(ApuSwitches, AccessCyclesOffDelaysTheFirstInstruction) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_SPC_ACCESS_CYCLES", "0", 1);
    Apu* apu = apu_init();
    apu_reset(apu);
    EXPECT_FALSE(apu_accessCycles());
    EXPECT_EQ(apu->cpu_cycles_left, 7);
    EXPECT_EQ(apu->timer[0].cycles, 0);  // phase 0 without access cycles
    apu_free(apu);
    unsetenv("VARLUNE_SPC_ACCESS_CYCLES");
  });
}

// ---- Registers ----

TEST_F(ApuTest, ControlRegisterClearsPortsAndMapsTheBootRom) {
  struct Case {
    uint8_t value;
    uint8_t ports[4];
    uint8_t rom;
  };
  // Bit 4 clears CPU ports 0 and 1, bit 5 clears ports 2 and 3, and bit 7 maps the boot ROM. $B0
  // sets all three. This row must stay last, because the peek after the loop needs the ROM still
  // mapped.
  const Case cases[] = {
      {0x00, {1, 2, 3, 4}, 0},
      {0x10, {0, 0, 3, 4}, 0},
      {0x20, {1, 2, 0, 0}, 0},
      {0xB0, {0, 0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    // The ports are refilled for each row, since an earlier row may have cleared them.
    memcpy(apu->in_ports, "\x01\x02\x03\x04", 4);
    load(0x0200, {0x8F, c.value, 0xF1});
    run_instructions(1);
    EXPECT_EQ(memcmp(apu->in_ports, c.ports, 4), 0) << int(c.value);
    EXPECT_EQ(apu->rom_readable, c.rom) << int(c.value);
    EXPECT_EQ(apu->ram[0xF1], c.value) << "every write also reaches RAM";
  }
  // The RAM byte under the ROM is set directly. While the ROM is mapped, a peek returns the ROM's
  // first byte, $CD; once it is unmapped, the RAM value shows through, so the ROM hides the RAM
  // without replacing it.
  apu->ram[0xFFC0] = 0x77;
  EXPECT_EQ(apu_peek(apu, 0xFFC0), 0xCD);
  apu->rom_readable = 0;
  EXPECT_EQ(apu_peek(apu, 0xFFC0), 0x77);
}

TEST_F(ApuTest, DspRegisterFileBehindF2AndF3) {
  // MOV $F2,#$0C; MOV $F3,#$55; MOV $F2,#$8C; MOV $F3,#$AA; MOV A,$F3; MOV $F2,#$7C; MOV $F3,#$12
  load(0x0200, {0x8F, 0x0C, 0xF2, 0x8F, 0x55, 0xF3, 0x8F, 0x8C, 0xF2, 0x8F, 0xAA, 0xF3, 0xE4, 0xF3});
  run_instructions(5);
  // With address $8C the write of $AA is dropped, so register $0C keeps $55. The read through $F3
  // ignores bit 7, $8C & $7F = $0C, and returns that same $55, while $F2 itself still reads back
  // as $8C.
  EXPECT_EQ(dsp_read(apu->dsp, 0x0C), 0x55) << "bit 7 of the address blocks writes";
  EXPECT_EQ(spc->a, 0x55) << "reads mirror $00-$7F";
  EXPECT_EQ(apu_peek(apu, 0xF2), 0x8C);
}

TEST_F(ApuTest, PortsBetweenTheProcessors) {
  apu->in_ports[2] = 0x42;
  // MOV A,$F6; MOV $F5,A; MOV $F8,#$99; MOV X,$F8
  load(0x0200, {0xE4, 0xF6, 0xC4, 0xF5, 0x8F, 0x99, 0xF8, 0xF8, 0xF8});
  run_instructions(4);
  EXPECT_EQ(spc->a, 0x42);
  EXPECT_EQ(apu->out_ports[1], 0x42);
  EXPECT_EQ(spc->x, 0x99);
  // $F8 is held in the port array too, at index $F8 - $F4 = 4, but unlike $F4-$F7 it reads back
  // what the SPC700 wrote.
  EXPECT_EQ(apu->in_ports[4], 0x99);
  EXPECT_EQ(apu->in_ports[1], 0) << "SPC700 writes go to the other latch";
}

// The expected text holds absolute cycles, so the APU must still be at cycle 0. The store starts
// at 0, makes its dummy read at 2 and writes at 3; the 5-cycle MOV $F2 starts at 4; MOV A,$F3
// starts at 9 and reads at 9 + 2 = 11.
TEST_F(ApuTest, TraceLinesForPortsDspAndInstructions) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_PORT_LOG", "1", 1);
    setenv("VARLUNE_DSP_LOG", "1", 1);
    setenv("VARLUNE_SPC_EXEC_LOG", "0-9", 1);
    ASSERT_EQ(apu->spc_cycles, 0u);
    spc->a = 0x42;
    // MOV $F5,A; MOV $F2,#$2C; MOV A,$F3 (at cycles 0, 4 and 9)
    load(0x0200, {0xC4, 0xF5, 0x8F, 0x2C, 0xF2, 0xE4, 0xF3});
    testing::internal::CaptureStderr();
    run_instructions(3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[sx] 0200 0 C4 F5 8F a=42 y=00\n"
              "[pl] SR 00 2 0200 C4 2 1\n"  // the store's dummy read
              "[pl] SW 42 3 0200 C4 3 1\n"
              "[sx] 0202 4 8F 2C F2 a=42 y=00\n"
              "[sx] 0205 9 E4 F3 00 a=42 y=00\n"
              "[pl] SD 00 11 2C\n");
    for (const char* name : {"VARLUNE_PORT_LOG", "VARLUNE_DSP_LOG", "VARLUNE_SPC_EXEC_LOG"}) unsetenv(name);
  });
}

// ---- Access cycles ----

TEST_F(ApuTest, TimerReadAtItsAccessOffset) {
  // MOV A,!$00FD reads at offset 3; the timer ticks at offset 2.
  for (bool batched : {false, true}) {
    apu_reset(apu);
    // Two cycles run down the count, the third ticks and reloads it to 127, and the fourth, which
    // does the read, leaves 126. A timer advanced both for the access and again at the end of the
    // instruction would show less.
    apu->timer[0] = ApuTimer{2, 0, 1, 0, 1};
    load(0x0200, {0xE5, 0xFD, 0x00});
    // The tick total is a global that outlives apu_reset, so only the difference over this run
    // means anything.
    const uint64_t ticks = g_apu_timer0_total_ticks;
    if (batched)
      apu_runCycles(apu, 4);
    else
      run_instructions(1);
    EXPECT_EQ(spc->a, 1) << batched;
    EXPECT_EQ(apu->timer[0].counter, 0) << batched;
    EXPECT_EQ(apu->timer[0].cycles, 126) << "four cycles, each counted once; batched " << batched;
    EXPECT_EQ(g_apu_timer0_total_ticks - ticks, 1u) << batched;
    EXPECT_EQ(apu->timer_lag[0], 0) << batched;
  }
}

TEST_F(ApuTest, PointerAndDummyReadsMeetTheTimersAtTheirCycles) {
  struct Case {
    const char* what;
    uint8_t timer_cycles;  // timer 0 ticks once this many cycles have run
    std::initializer_list<uint8_t> code;
    uint8_t a, counter;
  };
  const Case cases[] = {
      // The pointer's low byte is read at offset 3, after an idle cycle.
      {"OR A,[$FD]+Y", 2, {0x17, 0xFD}, 0x40, 0},
      // Read at offset 3, the target again at 4 (which clears the new tick), write at 5.
      {"TSET1 !$00FD", 3, {0x0E, 0xFD, 0x00}, 0x00, 0},
      // The one-byte instruction before $FD reads it on cycle 1.
      {"NOP at $00FC", 0, {0x00}, 0x00, 0},
  };
  for (const Case& c : cases) {
    for (bool batched : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (batched ? " batched" : ""));
      apu_reset(apu);
      apu->timer[0] = ApuTimer{c.timer_cycles, 0, 1, 0, 1};
      // These two bytes tell whether the pointer read saw the tick. With the count at 1 the
      // pointer is $0001 and A becomes $40; a read before the tick would give pointer $0000 and
      // $20. The high byte comes from $FE, timer 1's counter, which is 0.
      apu->ram[0x0000] = 0x20;
      apu->ram[0x0001] = 0x40;
      const bool at_fc = c.code.begin()[0] == 0x00;
      // A non-zero start makes the dummy read visible: NOP never uses the value, but reading $FD
      // still clears the counter. A count left over at the end would mean the read was left out.
      if (at_fc) apu->timer[0].counter = 3;
      load(at_fc ? 0x00FC : 0x0200, c.code);
      spc->y = 0;
      // The opcode's cycle count makes the batched run last exactly one instruction, so both ways
      // end at the same point.
      const uint8_t cycles = kSpcCycles[c.code.begin()[0]];
      if (batched)
        apu_runCycles(apu, cycles);
      else
        run_instructions(1);
      EXPECT_EQ(spc->a, c.a);
      EXPECT_EQ(apu->timer[0].counter, c.counter);
    }
  }
}

TEST_F(ApuTest, PortReadSeesWritesDueByItsOffset) {
  // MOV A,$F4 reads at offset 2.
  struct Case {
    uint64_t due;  // cycles after the instruction starts
    uint8_t want;
  };
  // A write due at offset 2 is applied before the read in that same cycle, so it is seen. One due
  // at offset 3 comes after the last cycle of this 3-cycle instruction, and A gets the old $11.
  const Case cases[] = {{0, 0x42}, {1, 0x42}, {2, 0x42}, {3, 0x11}};
  for (const Case& c : cases) {
    apu->in_ports[0] = 0x11;
    load(0x0200, {0xE4, 0xF4});
    ASSERT_TRUE(apu_enqueuePortWriteAt(apu, 0, 0x42, apu->spc_cycles + c.due));
    run_instructions(1);
    EXPECT_EQ(spc->a, c.want) << c.due;
    // In the last case the write is still queued here, so it is drained before the test ends. The
    // SPC700 runs on past the two loaded bytes meanwhile, which is why its stopped flag is cleared
    // afterwards.
    apu_runUntilPortQueueEmpty(apu, 100);
    spc->stopped = false;
  }
}

TEST_F(ApuTest, SyncStopsBeforeAPortAccessPastItsTarget) {
  spc->a = 0x5A;
  load(0x0200, {0xC4, 0xF4, 0x00});  // MOV $F4,A stores at offset 3; NOP
  const uint64_t start = apu->spc_cycles;
  // Success does not mean the clock reached the target. The store would write at start + 3, so the
  // whole instruction is held back, and the CPU side can still place a port write ahead of it.
  EXPECT_TRUE(apu_runThroughCycle(apu, start + 2, 1000));
  EXPECT_EQ(apu->spc_cycles, start) << "the store would land after the target";
  EXPECT_EQ(apu->out_ports[0], 0);
  EXPECT_FALSE(apu->probe_armed);
  EXPECT_FALSE(apu->stopped_at_port);

  // One cycle more takes in the store. Instructions run whole, so the clock ends at start + 4, one
  // past the target, and the NOP is not begun.
  EXPECT_TRUE(apu_runThroughCycle(apu, start + 3, 1000));
  EXPECT_EQ(apu->out_ports[0], 0x5A);
  EXPECT_EQ(apu->spc_cycles, start + 4);

  EXPECT_FALSE(apu_runThroughCycle(apu, start + 1000, 10)) << "budget";
}

// ---- The batched run equals single cycles ----

void load_busy_program(Apu* apu) {
  // The loop mixes timer reads that clear their counters, port reads and writes, and S-DSP writes,
  // and sends the results out through ports and RAM, so an access on the wrong cycle tends to
  // leave a trace. Both branches lead to offset 18, the first MOV A,$FD: 46 - 28 from the BNE and
  // 51 - 33 from the BRA.
  const uint8_t code[] = {
      0x8F, 0x03, 0xFA,  // MOV $FA,#3
      0x8F, 0x00, 0xFB,  // MOV $FB,#0 (256)
      0x8F, 0x05, 0xFC,  // MOV $FC,#5
      0x8F, 0x07, 0xF1,  // MOV $F1,#7
      0x8F, 0x6C, 0xF2,  // MOV $F2,#$6C
      0x8F, 0x20, 0xF3,  // MOV $F3,#$20 (FLG: out of reset)
      0xE4, 0xFD,        // loop: MOV A,$FD
      0x84, 0xFF,        // ADC A,$FF
      0xC4, 0xF4,        // MOV $F4,A
      0xE4, 0xF5,        // MOV A,$F5
      0xC4, 0xF6,        // MOV $F6,A
      0xF8, 0xFE,        // MOV X,$FE
      0xBB, 0x10,        // INC $10+X
      0xD8, 0xF7,        // MOV $F7,X
      0x8F, 0x00, 0xF2,  // MOV $F2,#$00
      0xC4, 0xF3,        // MOV $F3,A (voice 0 left volume)
      0xE5, 0xF6, 0x00,  // MOV A,!$00F6
      0x64, 0xF4,        // CMP A,$F4
      0xD0, 0xE4,        // BNE loop
      0x8F, 0x07, 0xF1,  // MOV $F1,#7
      0x2F, 0xDF,        // BRA loop
  };
  memcpy(apu->ram + 0x0200, code, sizeof code);
  // An audible voice 0 for the mixer: a looping BRR block through directory $0300.
  const uint8_t dir[4] = {0x00, 0x04, 0x00, 0x04};
  memcpy(apu->ram + 0x0300, dir, sizeof dir);
  // The low two bits of the header mark the block as both end and loop, and both directory
  // addresses are $0400, so it repeats without end. As signed nibbles 7 and 9 are +7 and -7, which
  // makes a square wave.
  const uint8_t brr[9] = {0xC3, 0x77, 0x77, 0x77, 0x77, 0x99, 0x99, 0x99, 0x99};
  memcpy(apu->ram + 0x0400, brr, sizeof brr);
  // Register $5D = 3 puts the directory at $0300. Key-on, $4C, comes last so that the voice starts
  // with its volume, pitch and envelope already set.
  const uint8_t regs[][2] = {{0x5D, 0x03}, {0x00, 0x7F}, {0x01, 0x60}, {0x02, 0x00}, {0x03, 0x10},
                             {0x05, 0x8F}, {0x06, 0xE0}, {0x0C, 0x7F}, {0x1C, 0x7F}, {0x4C, 0x01}};
  for (const auto& r : regs) dsp_write(apu->dsp, r[0], r[1]);
  apu->spc->pc = 0x0200;
  apu->cpu_cycles_left = 0;
  const uint64_t start = apu->spc_cycles;
  // The last write is due at start + 50 + 299 * 61 = start + 18289, inside the 20000 cycles both
  // runs cover. The odd spacing makes the writes fall at varying points within instructions.
  for (uint32_t k = 0; k < 300; ++k)
    ASSERT_TRUE(apu_enqueuePortWriteAt(apu, uint8_t(k & 3), uint8_t(k * 7), start + 50 + k * 61));
}

TEST(ApuBatchedRun, EqualsSingleCycles) {
  Apu* one = apu_init();
  Apu* many = apu_init();
  apu_reset(one);
  apu_reset(many);
  load_busy_program(one);
  load_busy_program(many);
  constexpr uint64_t kCycles = 20000;

  // Both counters are global and shared by the two APUs, so the runs go one after the other and
  // each is measured as a difference.
  uint64_t ticks = g_apu_timer0_total_ticks;
  uint64_t insns = spc_interpreted_instructions();
  for (uint64_t i = 0; i < kCycles; ++i) apu_cycle(one);
  const uint64_t one_ticks = g_apu_timer0_total_ticks - ticks;
  const uint64_t one_insns = spc_interpreted_instructions() - insns;

  ticks = g_apu_timer0_total_ticks;
  insns = spc_interpreted_instructions();
  // The sizes end batches in the middle of instructions and just around the 32 cycles of one S-DSP
  // sample. One round is 1214 cycles; after 16 rounds 576 remain, and the last 1000-cycle batch is
  // cut to 362 so that the total is exact.
  const uint64_t chunks[] = {1, 2, 3, 5, 7, 31, 32, 33, 100, 1000};
  for (uint64_t done = 0, k = 0; done < kCycles; ++k) {
    const uint64_t n = std::min<uint64_t>(chunks[k % 10], kCycles - done);
    apu_runCycles(many, n);
    done += n;
  }
  EXPECT_EQ(g_apu_timer0_total_ticks - ticks, one_ticks);
  EXPECT_GT(one_ticks, 0u);
  EXPECT_EQ(spc_interpreted_instructions() - insns, one_insns);

  EXPECT_EQ(one->spc_cycles, many->spc_cycles);
  EXPECT_EQ(one->cycles, many->cycles);
  EXPECT_EQ(one->cpu_cycles_left, many->cpu_cycles_left);
  EXPECT_EQ(memcmp(one->ram, many->ram, sizeof one->ram), 0);
  EXPECT_EQ(memcmp(one->in_ports, many->in_ports, sizeof one->in_ports), 0);
  EXPECT_EQ(memcmp(one->out_ports, many->out_ports, sizeof one->out_ports), 0);
  EXPECT_EQ(memcmp(one->timer, many->timer, sizeof one->timer), 0);
  EXPECT_EQ(memcmp(one->timer_lag, many->timer_lag, sizeof one->timer_lag), 0);
  for (uint8_t r = 0; r < 128; ++r) EXPECT_EQ(dsp_read(one->dsp, r), dsp_read(many->dsp, r)) << int(r);
  // The counts must match before the samples are compared by index, so a difference ends the test
  // here.
  ASSERT_EQ(dsp_available(one->dsp), dsp_available(many->dsp));
  int audible = 0;
  for (uint32_t k = 0; k < dsp_available(one->dsp); ++k) {
    int16_t l1 = 0, r1 = 0, l2 = 0, r2 = 0;
    dsp_peek(one->dsp, k, &l1, &r1);
    dsp_peek(many->dsp, k, &l2, &r2);
    ASSERT_EQ(l1, l2) << "sample " << k;
    ASSERT_EQ(r1, r2) << "sample " << k;
    audible += l1 != 0;
  }
  // Two silent outputs would also be equal; this makes sure the mixer was really exercised. The
  // checks for ticks and for applied port writes serve the same purpose.
  EXPECT_GT(audible, 0);
  EXPECT_EQ(one->queue_read, many->queue_read);
  EXPECT_GT(one->queue_read, 200u);
  EXPECT_EQ(one->spc->pc, many->spc->pc);
  EXPECT_EQ(one->spc->a, many->spc->a);
  EXPECT_EQ(one->spc->x, many->spc->x);
  EXPECT_EQ(spc_getFlags(one->spc), spc_getFlags(many->spc));
  apu_free(one);
  apu_free(many);
}

// ---- Port write queue ----

TEST_F(ApuTest, QueueKeepsCycleOrderAndArrivalOrder) {
  spc->stopped = true;
  // Moving off cycle 0 gives the test a past to aim at: with now = 0, the unsigned now - 1 would
  // wrap to a huge cycle instead of a late one.
  apu_runCycles(apu, 100);
  const uint64_t now = apu->spc_cycles;
  ASSERT_TRUE(apu_enqueuePortWriteAt(apu, 0, 0x01, now + 10));
  ASSERT_TRUE(apu_enqueuePortWriteAt(apu, 1, 0x02, now + 5));
  ASSERT_TRUE(apu_enqueuePortWriteAt(apu, 0, 0x03, now + 10));  // same cycle: after the first
  ASSERT_TRUE(apu_enqueuePortWriteAt(apu, 6, 0x04, now - 1));   // past: now, port & 3
  EXPECT_EQ(apu_portQueueDepth(apu), 4u);
  // The late write is moved up to now and goes first, with port 6 & 3 = 2. The others follow by
  // cycle, and the two due at now + 10 keep their order of arrival.
  const uint8_t want[4][2] = {{2, 0x04}, {1, 0x02}, {0, 0x01}, {0, 0x03}};
  for (int k = 0; k < 4; ++k) {
    const ApuPortWrite& w = apu->port_queue[(apu->queue_read + k) & 1023];
    EXPECT_EQ(w.port, want[k][0]) << k;
    EXPECT_EQ(w.value, want[k][1]) << k;
  }
  EXPECT_EQ(apu->last_apply, now + 10);
  // These ten cycles are now to now + 9. The next one applies both writes to port 0 in turn, so
  // the later value, 3, remains.
  apu_runCycles(apu, 10);
  EXPECT_EQ(apu->in_ports[0], 0) << "not before its cycle";
  apu_cycle(apu);
  EXPECT_EQ(apu->in_ports[0], 0x03);
  EXPECT_EQ(apu->in_ports[1], 0x02);
  EXPECT_EQ(apu->in_ports[2], 0x04);
  EXPECT_EQ(apu_portQueueDepth(apu), 0u);
}

TEST_F(ApuTest, GuestTimeWritesNeverGoBackOrOvertake) {
  spc->stopped = true;
  apu_runCycles(apu, 1000);
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x10, 5000));  // anchors guest 5000 to cycle 1000
  EXPECT_TRUE(apu->anchored);
  ASSERT_TRUE(apu_schedulePortWrite(apu, 1, 0x20, 5030));
  EXPECT_EQ(apu->last_apply, 1030u);
  // Two writes at one guest time keep their order.
  ASSERT_TRUE(apu_schedulePortWrite(apu, 2, 0x30, 5030));
  ASSERT_TRUE(apu_schedulePortWrite(apu, 2, 0x31, 5030));

  // The APU runs past guest 5041: a write there is late by 19 cycles and is
  // applied now, keeping the anchor; never before the queued writes.
  apu_runCycles(apu, 1);
  // The run ends at cycle 1030 without executing it, yet the writes due there are already applied.
  // apu_runCycles differs: it leaves a write due at its end cycle for the next call.
  EXPECT_TRUE(apu_runToGuestCycle(apu, 5030, 1000));
  EXPECT_EQ(apu->spc_cycles, 1030u);
  EXPECT_EQ(apu->in_ports[2], 0x31);
  apu_runCycles(apu, 30);
  // Guest 5041 maps to 1000 + 41 = 1041, but the APU is at 1060.
  ASSERT_TRUE(apu_schedulePortWrite(apu, 3, 0x40, 5041));
  EXPECT_EQ(apu->last_apply, 1060u);
  EXPECT_EQ(apu->guest_base, 5000u);

  // Far in the past: a new anchor at now.
  apu_runCycles(apu, 500);
  // Guest 5100 maps to cycle 1100 while the APU is at 1560. A lag of 460 cycles is too much to
  // treat as merely late, so guest 5100 is tied to cycle 1560.
  ASSERT_TRUE(apu_schedulePortWrite(apu, 3, 0x41, 5100));
  EXPECT_EQ(apu->guest_base, 5100u);
  EXPECT_EQ(apu->apu_base, apu->spc_cycles);

  // Time going backwards re-anchors too.
  ASSERT_TRUE(apu_schedulePortWrite(apu, 0, 0x50, 10));
  EXPECT_EQ(apu->guest_base, 10u);
  EXPECT_TRUE(apu_runUntilPortQueueEmpty(apu, 100));
  EXPECT_EQ(apu->in_ports[2], 0x31);
  EXPECT_EQ(apu->in_ports[3], 0x41);
  EXPECT_EQ(apu->in_ports[0], 0x50);

  apu_clearPortQueue(apu);
  EXPECT_FALSE(apu->anchored);
  EXPECT_EQ(apu->last_apply, 0u);
  EXPECT_TRUE(apu_runToGuestCycle(apu, 99999, 0)) << "nothing to do without an anchor";
}

TEST_F(ApuTest, TheThousandAndTwentyFifthWriteWaitsForTheHead) {
  spc->stopped = true;
  const uint64_t now = apu->spc_cycles;
  for (uint32_t k = 0; k < kApuPortQueueSlots; ++k)
    ASSERT_TRUE(apu_enqueuePortWriteAt(apu, 0, uint8_t(k), now + 1 + k)) << k;
  // A full queue refuses the write through either entry point and keeps its contents, so the
  // caller has to run the APU and try again.
  EXPECT_FALSE(apu_enqueuePortWriteAt(apu, 1, 0xEE, now + 2000));
  EXPECT_FALSE(apu_schedulePortWrite(apu, 1, 0xEE, 123));
  EXPECT_EQ(apu_portQueueDepth(apu), kApuPortQueueSlots);
  apu_cycle(apu);
  EXPECT_FALSE(apu_enqueuePortWriteAt(apu, 1, 0xEE, now + 2000)) << "the head falls due at now + 1";
  // This is cycle now + 1, in which the head is applied. Its value is 0, so the freed slot shows
  // in the next enqueue succeeding, not in the port.
  apu_cycle(apu);
  EXPECT_EQ(apu->in_ports[0], 0);
  EXPECT_TRUE(apu_enqueuePortWriteAt(apu, 1, 0xEE, now + 2000));
  EXPECT_TRUE(apu_runUntilPortQueueEmpty(apu, 5000));
  // The last of the 1024 values is 1023, which is $FF in a byte.
  EXPECT_EQ(apu->in_ports[0], uint8_t(kApuPortQueueSlots - 1));
  EXPECT_EQ(apu->in_ports[1], 0xEE);
}

TEST_F(ApuTest, TransferHandshakes) {
  EXPECT_TRUE(apu_waitForTransferReady(apu, 1, 0x33, 20000));
  EXPECT_EQ(apu->in_ports[1], 0x33);
  // The boot ROM takes $CC with port 1 = 0 as "jump to the address in ports 2-3".
  EXPECT_TRUE(apu_finishHleTransfer(apu, 0x0400, 200));
  EXPECT_EQ(apu->out_ports[0], 0xCC);
  EXPECT_EQ(memcmp(apu->in_ports, "\0\0\0\0", 4), 0);
  apu_runCycles(apu, 20);
  // The boot ROM keeps the entry address in $00-$01, low byte first, and jumps through it. The
  // range for the program counter allows for the few instructions that fit in the 20 cycles.
  EXPECT_EQ(apu->ram[0], 0x00);
  EXPECT_EQ(apu->ram[1], 0x04);
  EXPECT_GE(spc->pc, 0x0400);
  EXPECT_LT(spc->pc, 0x0420);

  load(0x0300, {0x2F, 0xFE});  // never answers
  // The $CC left by the first transfer would look like an answer, so it is cleared. The loop
  // branches to itself and never writes the port, which leaves the call to run out of cycles; the
  // sent $CC then stays in place, whereas success clears the ports.
  apu->out_ports[0] = 0;
  EXPECT_FALSE(apu_finishHleTransfer(apu, 0x1234, 100));
  EXPECT_EQ(apu->in_ports[0], 0xCC);
}

// ---- Rollback copy and snapshot ----

TEST(ApuPortSchedule, LayoutAndRoundTrip) {
  // The queue's 1024 slots of 16 bytes fill the first 16384 bytes. The bookkeeping follows, with
  // the anchor flag opening the last 8 bytes.
  EXPECT_EQ(sizeof(ApuPortSchedule), 16440u);
  EXPECT_EQ(offsetof(ApuPortSchedule, queue_read), 16384u);
  EXPECT_EQ(offsetof(ApuPortSchedule, queue_write), 16388u);
  EXPECT_EQ(offsetof(ApuPortSchedule, spc_cycles), 16392u);
  EXPECT_EQ(offsetof(ApuPortSchedule, guest_base), 16400u);
  EXPECT_EQ(offsetof(ApuPortSchedule, apu_base), 16408u);
  EXPECT_EQ(offsetof(ApuPortSchedule, last_guest), 16416u);
  EXPECT_EQ(offsetof(ApuPortSchedule, last_apply), 16424u);
  EXPECT_EQ(offsetof(ApuPortSchedule, anchored), 16432u);

  Apu* apu = apu_init();
  apu_reset(apu);
  apu->spc_cycles = 777;
  // The first scheduled write ties guest 1000 to cycle 777 and is due there. The next is due at
  // 900, so it goes into slot 1 and sets last_apply.
  apu_schedulePortWrite(apu, 2, 0x99, 1000);
  apu_enqueuePortWriteAt(apu, 1, 0x98, 900);
  ApuPortSchedule copy{};
  apu_port_sched_save(apu, &copy);
  apu_port_sched_save(nullptr, &copy);  // does nothing
  apu_clearPortQueue(apu);
  // The live state is spoiled on purpose, so the values checked below can only come from the copy.
  apu->spc_cycles = 5;
  apu_port_sched_restore(apu, &copy);
  EXPECT_EQ(apu->spc_cycles, 777u);
  EXPECT_EQ(apu_portQueueDepth(apu), 2u);
  EXPECT_EQ(apu->last_apply, 900u);
  EXPECT_TRUE(apu->anchored);
  EXPECT_EQ(apu->guest_base, 1000u);
  EXPECT_EQ(apu->port_queue[1].value, 0x98);
  apu_free(apu);
}

struct Recorder {
  // The stream must stay the first member: record_transfer gets only its address and casts that
  // back to the whole Recorder.
  RtlStateStream s;
  std::vector<size_t> sizes;
  std::vector<uint8_t> bytes;
};

// It only copies out of `data`, noting each call's length, so it can stand in for a saving stream
// but not for a loading one.
void record_transfer(RtlStateStream* stream, void* data, size_t length) {
  auto* r = reinterpret_cast<Recorder*>(stream);
  r->sizes.push_back(length);
  const auto* p = static_cast<const uint8_t*>(data);
  r->bytes.insert(r->bytes.end(), p, p + length);
}

TEST_F(ApuTest, SnapshotChunkSizesOrderAndRoundTrip) {
  apu->ram[0x1234] = 0xAB;
  apu->dsp_adr = 0x4C;
  // Four different bytes show the byte order: the low byte, 4, must come first in the chunk.
  apu->cycles = 0x01020304;
  memcpy(apu->in_ports, "\x10\x11\x12\x13\x14\x15", 6);
  memcpy(apu->out_ports, "\x20\x21\x22\x23", 4);
  apu->timer[1] = ApuTimer{1, 2, 3, 4, 1};
  apu->cpu_cycles_left = 6;
  apu->timer_lag[2] = 2;
  apu->dsp_lag = 1;
  spc->a = 0x77;

  Recorder rec{};
  rec.s.fn = record_transfer;
  rec.s.saving = 1;
  apu_saveload(apu, &rec.s);
  // The first transfer is 65536 bytes of RAM plus 40 of registers, padding included. The timer
  // lags (3 bytes) and the S-DSP lag (1) follow as transfers of their own, so they start at 65576
  // and 65579.
  const std::vector<size_t> want_sizes = {65576, 3, 1, 33680, 8, 4, 8, 588, 128, 22};
  EXPECT_EQ(rec.sizes, want_sizes);
  const std::vector<uint8_t>& b = rec.bytes;
  ASSERT_EQ(b.size(), 100018u);
  EXPECT_EQ(b[0x1234], 0xAB);
  EXPECT_EQ(b[65536], 1) << "rom_readable";
  EXPECT_EQ(b[65537], 0x4C);
  EXPECT_EQ(b[65538] | b[65539], 0);
  EXPECT_EQ(b[65540], 0x04);
  EXPECT_EQ(b[65543], 0x01);
  EXPECT_EQ(b[65544], 0x10);
  EXPECT_EQ(b[65549], 0x15);
  EXPECT_EQ(b[65550], 0x20);
  const uint8_t timer1[5] = {1, 2, 3, 4, 1};
  // The timers start at 65554 and take 5 bytes each, in field order, so timer 1 is at 65559.
  EXPECT_EQ(memcmp(&b[65554 + 5], timer1, 5), 0);
  EXPECT_EQ(b[65569], 6);
  for (int k = 65570; k < 65576; ++k) EXPECT_EQ(b[k], 0) << k;
  EXPECT_EQ(b[65578], 2);
  EXPECT_EQ(b[65579], 1);
  EXPECT_EQ(b[b.size() - 22], 0x77) << "the SPC700 chunk comes last";

  Apu* other = apu_init();
  std::vector<uint8_t> image = b;
  image[65536] = 7;  // a flag byte out of range loads as 1
  RtlStateStream in = rtl_memory_stream(image.data(), image.size(), false);
  apu_saveload(other, &in);
  ASSERT_FALSE(in.failed);
  // Ending exactly at the end of the image shows that loading takes the same number of bytes as
  // saving wrote.
  EXPECT_EQ(in.position, image.size());
  EXPECT_EQ(other->ram[0x1234], 0xAB);
  EXPECT_EQ(other->rom_readable, 1);
  EXPECT_EQ(other->cycles, 0x01020304u);
  EXPECT_EQ(memcmp(&other->timer[1], timer1, 5), 0);
  EXPECT_EQ(other->timer_lag[2], 2);
  EXPECT_EQ(other->dsp_lag, 1);
  EXPECT_EQ(other->spc->a, 0x77);
  apu_free(other);
}

}  // namespace
