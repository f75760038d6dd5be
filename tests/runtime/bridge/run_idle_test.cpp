/*
 * Runs small assembled 65816 loops through the interpreter bridge and checks when a run that is
 * only waiting stops, where it resumes and how much time it is charged. Each test assembles a
 * loop, boots it through the fixture, sets clocks, flags or a deadline, and calls a bridge run
 * function with an explicit start address. The result is then read from the CPU clocks, the newest
 * resume entry and the replay counter. CPU, bridge and work RAM are reached through globals, so a
 * test that sets more than boot and TearDown restore must undo it itself.
 */
#include "runtime/bridge/run_idle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/machine/beam.h"
#include "runtime/state/guest_call.h"
#include "runtime/cpu/interp816.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/machine/snes.h"
#include "support/booted_machine.h"
#include "support/fresh_process.h"
#include "support/rom_builder.h"

namespace {

using enum Am;

// A machine running `code`, with the CPU in native mode, 8-bit registers and
// interrupts enabled, and no deadline.
struct IdleRun : testing::Test {
  std::unique_ptr<BootedMachine> machine;

  // A failed ASSERT here returns from boot only, not from the calling test.
  void boot(const Asm& code, RomMap map = RomMap::kLoRom) {
    RomBuilder rom(map);
    rom.reset(0x8000).code(code);
    machine = std::make_unique<BootedMachine>(rom.build());
    ASSERT_NE(machine->snes, nullptr);
    g_cpu.emulation = 0;
    g_cpu.m_flag = g_cpu.x_flag = 1;
    g_cpu.i_flag = 0;
    g_cpu.D = 0;
    g_cpu.S = 0x1FF;
    interp_bridge_set_master_deadline(0);
    // Both results are dropped: the calls are made so that a mark left by an earlier run is not
    // mistaken for one from the next.
    interp_bridge_lle_took_quiescent();
    interp_bridge_lle_took_wai();
  }
  void TearDown() override {
    interp_bridge_set_master_deadline(0);
    interp_bridge_clear_idle_polls();
  }

  // Puts the machine and the CPU at `clock` with the beam brought there.
  void place(uint64_t clock) {
    g_cpu.master_clock = clock;
    g_cpu.frame_end_clock = clock;
    snes_sync_master_clock(g_snes, clock);
  }
};

// Needs at least one recorded resume, since the newest entry is found at the total minus one.
ResumeRingEntry last_resume() {
  ResumeRingEntry e{};
  interp_bridge_resume_get(interp_bridge_resume_total() - 1, &e);
  return e;
}

}  // namespace

TEST_F(IdleRun, UnchangingWorkRamPollIsQuiescentOnTheThirdSighting) {
  Asm code(0x008000);
  code.label("loop").lda(Long, 0x7E0010).beq("loop").stp();
  boot(code);
  g_ram[0x10] = 0;
  const uint64_t insns = interp816_domain_insns(0);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1);
  // The run goes LDA, BEQ, LDA, BEQ, LDA. After each LDA the CPU stands at the BEQ, 0x008004, with
  // the same registers, so the third LDA gives the third sighting and the resume address is the
  // branch, not the loop head.
  EXPECT_EQ(interp816_domain_insns(0) - insns, 5u) << "steps 1, 3 and 5 hold the branch's state";
  EXPECT_EQ(last_resume().site, kResumeQuiescent);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008004u);
}

TEST_F(IdleRun, StatusRegisterPollNeverTurnsQuiescent) {
  Asm code(0x008000);
  code.label("loop").lda(Abs, 0x4212).bra("loop");
  boot(code);
  place(10 * 1364);
  // The loop has no exit of its own, so the deadline, a little over 14 lines of 1364 clocks away,
  // has to end the run.
  interp_bridge_set_master_deadline(g_cpu.master_clock + 20000);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008000), 1);
  EXPECT_EQ(interp_bridge_lle_took_quiescent(), 0);
  EXPECT_GE(g_cpu.master_clock, g_bridge.cleared.rb.master_deadline);
  EXPECT_EQ(last_resume().site, kResumeDeadline);
}

TEST_F(IdleRun, IdleReplayCoversLoopsOfAtMost32Steps) {
  for (int body : {32, 33}) {
    Asm code(0x008000);
    code.label("loop");
    // The closing BRA counts as a step, hence one NOP fewer than the body length.
    for (int i = 0; i < body - 1; ++i) code.nop();
    code.bra("loop");
    boot(code);
    g_cpu.i_flag = 1;
    interp_bridge_clear_idle_polls();
    interp_bridge_set_idle_poll(0x008000);
    const uint64_t start = g_cpu.master_clock;
    const uint64_t replayed = s_scpu_replayed_cycles;
    const uint64_t cycles = g_cpu.cycles;
    interp_bridge_set_master_deadline(start + 300000);
    EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008000), 1) << body;
    if (body == 32) {
      EXPECT_GE(g_cpu.master_clock, start + 300000);
      EXPECT_GT(s_scpu_replayed_cycles - replayed, 0u);
      EXPECT_EQ(last_resume().site, kResumeDeadline);
      // Replayed cycles are part of the CPU's total, so the difference is what was really
      // interpreted. One pass costs 31 * 2 + 3 = 65 cycles, so a bound of 192 leaves room for
      // fewer than three full passes.
      EXPECT_LT(g_cpu.cycles - cycles - (s_scpu_replayed_cycles - replayed), 3u * 64) << "a few loops ran";
    } else {
      EXPECT_EQ(interp_bridge_lle_took_quiescent(), 1) << "no replay, so the third sighting ends it";
      EXPECT_EQ(s_scpu_replayed_cycles, replayed);
      EXPECT_LT(g_cpu.master_clock, start + 300000);
    }
    interp_bridge_set_master_deadline(0);
    // Destroys the old machine before the next boot; otherwise the assignment there would
    // construct the new one while the old one still existed.
    machine.reset();
  }
}

TEST_F(IdleRun, D9BranchFallingThroughCostsTwoCyclesAndTwelveClocks) {
  Asm d9(0xC084B2);
  d9.label("load").lda(Dp, 0xD9).beq("load").nop().nop().nop();
  boot(d9, RomMap::kHiRom);
  g_snes->v_irq_enabled = 1;
  g_snes->vtime = 216;
  place(10 * 1364);

  // The cost of the NOP that runs after the fast path, measured alone.
  interp_bridge_set_master_deadline(g_cpu.master_clock + 1);
  // A deadline one clock ahead lets exactly one NOP run, which gives its cost for the subtraction
  // below.
  uint64_t mc = g_cpu.master_clock, cyc = g_cpu.cycles;
  interp_bridge_run_until_quiescent(&g_cpu, 0xC084B6);
  const uint64_t nop_clocks = g_cpu.master_clock - mc, nop_cycles = g_cpu.cycles - cyc;

  g_cpu.z_flag = 0;
  mc = g_cpu.master_clock, cyc = g_cpu.cycles;
  const uint64_t replayed = s_scpu_replayed_cycles;
  // The untaken branch uses up these 12 clocks exactly, yet the NOP at 0xC084B6 still runs before
  // the run stops. That is why its cost is subtracted and the resume address is 0xC084B7.
  interp_bridge_set_master_deadline(mc + 12);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0xC084B4), 1);
  EXPECT_EQ(g_cpu.master_clock - mc - nop_clocks, 12u);
  EXPECT_EQ(g_cpu.cycles - cyc - nop_cycles, 2u);
  EXPECT_EQ(s_scpu_replayed_cycles - replayed, 2u);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0xC084B7u);

  // Taken: the loop is simulated from work RAM until the deadline.
  g_ram[0xD9] = 0;
  g_cpu.z_flag = 1;
  mc = g_cpu.master_clock, cyc = g_cpu.cycles;
  interp_bridge_set_master_deadline(mc + 100);
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0xC084B4), 1);
  // A pass is a taken BEQ and a direct-page LDA, 3 cycles each. Two passes reach 72 clocks, short
  // of 100; the third reaches 108 clocks and 18 cycles, so the deadline is overshot to the end of
  // a whole pass.
  EXPECT_EQ(g_cpu.master_clock - mc, 108u);
  EXPECT_EQ(g_cpu.cycles - cyc, 18u);
  EXPECT_EQ(last_resume().site, kResumeD9Deadline);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0xC084B4u);
}

namespace {

struct VffFire {
  uint64_t m = 0, d = 0, target = 0;
};

// The "[VFF] fire" line of the fast path's log, or zeros.
VffFire parse_fire(const std::string& log) {
  VffFire f;
  const size_t at = log.find("[VFF] fire");
  if (at == std::string::npos) return f;
  unsigned long long m = 0, d = 0, target = 0;
  int frame = 0;
  unsigned pc = 0, v = 0, h = 0;
  // All seven fields must convert, or the result stays zero and the caller's check on d fails.
  if (sscanf(log.c_str() + at, "[VFF] fire f=%d pc=%x m=%llu v=%u h=%u d=%llu target=%llu", &frame, &pc, &m, &v, &h,
             &d, &target) == 7)
    f = VffFire{m, d, target};
  return f;
}

}  // namespace

TEST_F(IdleRun, VblankWaitLandsOnItsLoopCostAtLineTwoHundredTwentyFive) {
  // The log switch is read once per process.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_VFF_LOG", "1", 1);
    // LDA $004212; BPL back, at one of the game's wait heads; then WAI ends the run.
    Asm code(0xC0849E);
    code.label("wait").lda(Long, 0x004212).bpl("wait").wai();
    for (uint16_t vtime : {0, 200}) {
      boot(code, RomMap::kHiRom);
      snes_frame_counter = 20;
      g_snes->v_irq_enabled = vtime != 0;
      g_snes->vtime = vtime;
      place(10 * 1364 + 100);
      ASSERT_EQ(g_snes->beam_v, 10);
      const uint64_t replayed = s_scpu_replayed_cycles, cycles = g_cpu.cycles;
      testing::internal::CaptureStderr();
      EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0xC0849E), 1);
      const VffFire fire = parse_fire(testing::internal::GetCapturedStderr());
      ASSERT_GT(fire.d, 0u) << "vtime " << vtime;
      EXPECT_EQ(fire.d % 48, 0u);
      // A frame is 262 lines of 1364 clocks, so the remainder is the position within the frame.
      const uint64_t f = fire.m % 357368;
      if (vtime == 0) {
        EXPECT_GE(f + fire.d, 225u * 1364) << "at or after the start of vertical blank";
        EXPECT_LT(f + fire.d - 48, 225u * 1364);
        EXPECT_EQ(last_resume().site, kResumeWai);
      } else {
        EXPECT_LT(f + fire.d, 200u * 1364) << "before the IRQ line";
        EXPECT_GE(f + fire.d + 48, 200u * 1364);
        EXPECT_EQ(last_resume().site, kResumeIrqPending);
      }
      // The skipped loops count as replayed cycles: 8 per 48 clocks.
      EXPECT_EQ(s_scpu_replayed_cycles - replayed, fire.d / 6);
      EXPECT_GE(g_cpu.cycles - cycles, fire.d / 6);
      machine.reset();
    }
  });
}

TEST_F(IdleRun, JoypadWaitYieldsAtTheBranchTarget) {
  Asm code(0x008000);
  code.label("poll").lda(Abs, 0x4218).bne("pressed").lda(Abs, 0x4219).beq("poll").label("pressed").stp();
  boot(code);

  // A scheduler run records the loop head as its resume pc.
  EXPECT_EQ(interp_bridge_run_scheduler(&g_cpu, 0x008000, 0x009000, 0x0010), 1);
  EXPECT_EQ(last_resume().site, kResumeJoypadWait);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008000u);
  EXPECT_EQ(g_bridge.kept.nest.scope.unwind.active, 0);

  // A plain run inside a scheduler run arms an unwind for it instead.
  g_bridge.kept.nest.scope.sched_depth = 1;
  g_bridge.kept.nest.scope.owner.yield_pc = 0x009000;
  g_bridge.kept.nest.scope.depth = 1;
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1);
  EXPECT_EQ(g_bridge.kept.nest.scope.unwind.active, 1);
  EXPECT_EQ(g_bridge.kept.nest.scope.unwind.pc24, 0x008000u);
  EXPECT_EQ(g_bridge.kept.nest.scope.unwind.owner_depth, 1);
  // TearDown does not reset these fields. The checks above are EXPECTs, which carry on after a
  // failure, so this cleanup is still reached.
  g_bridge.kept.nest.scope.sched_depth = 0;
  g_bridge.kept.nest.scope.owner.yield_pc = 0;
  g_bridge.kept.nest.scope.depth = 0;
  g_bridge.kept.nest.scope.unwind.active = 0;
}

TEST_F(IdleRun, SchedulerLoopThatFindsNothingChangedYields) {
  Asm code(0x008000);
  code.label("poll").lda(Abs, 0x0010).beq("poll").stp();
  boot(code);
  g_ram[0x10] = 0;
  const uint64_t insns = interp816_domain_insns(0);
  EXPECT_EQ(interp_bridge_run_scheduler(&g_cpu, 0x008000, 0x009000, 0x0010), 1);
  EXPECT_EQ(last_resume().site, kResumeStablePoll);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008000u);
  // LDA and BEQ run twice, and the run stops on returning to the loop head, one instruction sooner
  // than the plain run's third sighting.
  EXPECT_EQ(interp816_domain_insns(0) - insns, 4u) << "the second pass round the loop yields";
}
