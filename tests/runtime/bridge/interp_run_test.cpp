// The interpreter run core through the bridge's run function and tier entries,
// on fixture ROMs booted as the runtime boots them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/apu/apu_bridge.h"
#include "audio/audio_output.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/state/guest_call.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/machine/snes.h"
#include "runtime/dispatch/tier2.h"
#include "support/booted_machine.h"
#include "support/fresh_process.h"
#include "support/rom_builder.h"

namespace {

using enum Am;

constexpr uint16_t kStackTop = 0x1FF0;

struct RunCore : ::testing::Test {
  std::unique_ptr<BootedMachine> machine;

  void TearDown() override {
    // Coverage capture outlives a machine; the next test starts without it.
    tier2_capture_close();
    tier2_capture_configure(false, 0, -1);
    Tier2CoverageReset();
    unsetenv("VARLUNE_COVERAGE_DIR");
    // So does an unwind a test armed and never consumed.
    g_bridge.kept.nest = BridgeNest{};
    g_interp_bridge_pc_hook = nullptr;
    cpu_select_program(nullptr, 0, nullptr, 0);
    machine.reset();
    g_snes = nullptr;
  }

  // Boots a LoROM image holding `code` (and `more`, when given) and leaves the
  // CPU in native mode with 8-bit registers and the stack at kStackTop.
  void boot(const Asm& code, const Asm* more = nullptr) {
    RomBuilder rom;
    rom.code(code);
    if (more) rom.code(*more);
    machine = std::make_unique<BootedMachine>(rom.build());
    ASSERT_NE(machine->snes, nullptr);
    g_cpu.emulation = 0;
    g_cpu.m_flag = g_cpu.x_flag = 1;
    g_cpu.i_flag = 1;
    g_cpu.S = kStackTop;
    g_cpu.D = 0;
    g_cpu.DB = 0;
  }

  // Pushes a JSR return address as a caller would, leaving S below it.
  void push_return(uint16_t to) {
    g_ram[g_cpu.S] = uint8_t((to - 1) >> 8);
    g_ram[uint16_t(g_cpu.S - 1)] = uint8_t(to - 1);
    g_cpu.S -= 2;
  }
};

TEST_F(RunCore, BalancedRoutineStoresAndReturnsToItsEntryLevel) {
  std::string dir = testing::TempDir() + "runcore_cov_" + std::to_string(getpid());
  setenv("VARLUNE_COVERAGE_DIR", dir.c_str(), 1);
  Asm code(0x008000);
  code.sep(0x20).lda(Imm, 0x12).sta(Long, 0x7E0010).rts();
  boot(code);
  tier2_capture_configure(true, 1, -1);
  ASSERT_TRUE(g_tier2_capture_active);

  // The general run: a return past the entry level ends it cleanly.
  push_return(0x9003);
  int ret_pc = 0;
  EXPECT_EQ(interp_bridge_run_ex2(&g_cpu, 0x008000, g_cpu.S, nullptr, &ret_pc, 0, 0, 0, 0, nullptr, 0, 0), 1);
  EXPECT_EQ(ret_pc, 0x009003);
  EXPECT_EQ(g_ram[0x0010], 0x12);
  EXPECT_EQ(g_cpu.S, kStackTop);
  EXPECT_EQ(g_bridge.kept.nest.scope.depth, 0);
  EXPECT_EQ(g_interp_apu_driving, 0);

  // The same routine through the balanced tier entry.
  g_ram[0x0010] = 0;
  push_return(0x9003);
  const uint16_t exit_s = g_cpu.S;
  EXPECT_EQ(interp_tier_dispatch_balanced(&g_cpu, 0x008000, 0x009000, exit_s, 2, 0), 0);
  EXPECT_EQ(g_ram[0x0010], 0x12);
  EXPECT_EQ(g_cpu.S, uint16_t(exit_s + 2));
  ASSERT_EQ(g_tier2_cov_count, 1);
  EXPECT_EQ(g_tier2_cov[0].site, 0x009000u);
  EXPECT_EQ(g_tier2_cov[0].target, 0x008000u);
  EXPECT_EQ(g_tier2_cov[0].completed_hits, 1u);
  EXPECT_EQ(g_tier2_cov[0].bail_hits, 0u);
  EXPECT_EQ(interp_tier_hit_count(), 1);
  tier2_capture_close();
  (void)system(("rm -rf '" + dir + "'").c_str());
}

int arm_outer_unwind(CpuState* cpu) {
  // An unwind owned by an enclosing run: every level passes it outward.
  g_bridge.kept.nest.scope.unwind.active = 1;
  g_bridge.kept.nest.scope.unwind.pc24 = 0x008040;
  g_bridge.kept.nest.scope.unwind.owner_depth = g_bridge.kept.nest.scope.depth - 1;
  return kUnwindResult;
}

TEST_F(RunCore, RunEndingWithAnArmedUnwindYieldsTheUnwindResult) {
  std::string dir = testing::TempDir() + "runcore_unw_" + std::to_string(getpid());
  setenv("VARLUNE_COVERAGE_DIR", dir.c_str(), 1);
  Asm code(0x008000);
  code.jsr(0x9000).rts();
  boot(code);
  static const CpuDispatchEntry table[] = {{0x009000, {arm_outer_unwind, arm_outer_unwind, arm_outer_unwind,
                                                       arm_outer_unwind}, 0}};
  cpu_select_program(table, 1, nullptr, 0);
  tier2_capture_configure(true, 1, -1);

  EXPECT_EQ(interp_tier_dispatch(&g_cpu, 0x008000), kUnwindResult);
  EXPECT_EQ(g_bridge.kept.nest.scope.unwind.active, 1);
  ASSERT_EQ(g_tier2_cov_count, 1);
  EXPECT_EQ(g_tier2_cov[0].yielded_hits, 1u);
  tier2_capture_close();
  (void)system(("rm -rf '" + dir + "'").c_str());
}

// What the APU bridge looked like at the start of each instruction.
struct ApuView {
  uint32_t pc;
  uint64_t clock, pending, synced;
};
std::vector<ApuView> g_apu_views;
void no_producer_wait() {}
void note_apu(uint32_t pc, uint8_t m, uint8_t x) {
  g_apu_views.push_back({pc, g_cpu.master_clock, g_bridge.cleared.rb.apu_pending_master, g_apu_last_sync_master});
}

TEST_F(RunCore, InstructionCostReachesClockBeamAndApu) {
  // LDA $10,X with a 16-bit accumulator and D = $0001: opcode and operand
  // fetches from slow ROM, two internal cycles, two data bytes at 8 clocks.
  Asm code(0x008000);
  code.rep(0x20).lda(DpX, 0x10).sep(0x20);
  for (int i = 0; i < 300; ++i) code.nop();
  const uint32_t sta = code.pc();
  code.sta(Abs, 0x2140).nop().rts();
  boot(code);
  g_cpu.D = 0x0001;
  g_cpu.X = 0;
  g_apu_views.clear();
  g_interp_bridge_pc_hook = note_apu;
  // An output device reads the sample ring: the threshold flushes run.
  RtlAudioSetProducerWait(no_producer_wait);
  push_return(0x9003);
  const uint64_t cycles0 = g_cpu.cycles;
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1);
  RtlAudioSetProducerWait(nullptr);

  auto view = [](uint32_t pc) {
    for (const ApuView& v : g_apu_views)
      if (v.pc == pc) return v;
    ADD_FAILURE() << "pc not run";
    return ApuView{};
  };
  EXPECT_EQ(view(0x008004).clock - view(0x008002).clock, 44u);
  EXPECT_GT(g_cpu.cycles - cycles0, 300u * 2);

  // Pending APU clocks stay below the threshold; each flush moved at least 1,024 clocks.
  uint64_t last_sync = view(0x008000).synced;
  int flushes = 0;
  for (const ApuView& v : g_apu_views) {
    if (v.pc > sta) break;
    EXPECT_LT(v.pending, 1024u);
    if (v.synced != last_sync) {
      EXPECT_GE(v.synced - last_sync, 1024u);
      last_sync = v.synced;
      ++flushes;
    }
  }
  EXPECT_GE(flushes, 3);
  // The store to an APU port brought the APU to the store's start; only the
  // store's own cost is pending after it.
  EXPECT_EQ(view(sta + 3).synced, view(sta).clock);
  EXPECT_EQ(view(sta + 3).pending, view(sta + 3).clock - view(sta).clock);

  // At the end the APU, the beam and the frame end all stand at the CPU's clock.
  EXPECT_EQ(g_bridge.cleared.rb.apu_pending_master, 0u);
  EXPECT_EQ(g_apu_last_sync_master, g_cpu.master_clock);
  EXPECT_EQ(g_snes->master_clock, g_cpu.master_clock);
  EXPECT_EQ(g_cpu.frame_end_clock, g_cpu.master_clock);

  // Without a device nothing sees the APU before the port store: it is
  // brought up to the CPU there, and at the end, only.
  g_apu_views.clear();
  push_return(0x9003);
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1);
  const uint64_t start_sync = g_apu_views.front().synced;
  for (const ApuView& v : g_apu_views)
    if (v.pc <= sta) EXPECT_EQ(v.synced, start_sync) << std::hex << v.pc;
  EXPECT_EQ(view(sta + 3).synced, view(sta).clock);
  EXPECT_EQ(g_apu_last_sync_master, g_cpu.master_clock);
}

TEST_F(RunCore, RegistersAndEveryFlagCombinationSurviveARun) {
  Asm code(0x008000);
  code.rts();
  boot(code);
  for (int bits = 0; bits < 512; ++bits) {
    SCOPED_TRACE(bits);
    g_cpu.c_flag = bits & 1;
    g_cpu.z_flag = bits >> 1 & 1;
    g_cpu.i_flag = bits >> 2 & 1;
    g_cpu.d_flag = bits >> 3 & 1;
    g_cpu.x_flag = bits >> 4 & 1;
    g_cpu.m_flag = bits >> 5 & 1;
    g_cpu.v_flag = bits >> 6 & 1;
    g_cpu.n_flag = bits >> 7 & 1;
    g_cpu.emulation = bits >> 8 & 1;
    g_cpu.A = 0x1234;
    g_cpu.X = 0x56;
    g_cpu.Y = 0x78;
    g_cpu.D = 0x0100;
    g_cpu.DB = 0x7E;
    g_cpu.host_return_valid = 3;
    g_cpu.S = 0x01F0;
    push_return(0x9003);
    ASSERT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1);
    EXPECT_EQ(g_cpu.P, bits & 0xFF);
    EXPECT_EQ(g_cpu.emulation, bits >> 8);
    EXPECT_EQ(g_cpu.c_flag | g_cpu.z_flag << 1 | g_cpu.i_flag << 2 | g_cpu.d_flag << 3 | g_cpu.x_flag << 4 |
                  g_cpu.m_flag << 5 | g_cpu.v_flag << 6 | g_cpu.n_flag << 7,
              bits & 0xFF);
    EXPECT_EQ(g_cpu.A, 0x1234);
    EXPECT_EQ(g_cpu.X, 0x56);
    EXPECT_EQ(g_cpu.Y, 0x78);
    EXPECT_EQ(g_cpu.D, 0x0100);
    EXPECT_EQ(g_cpu.DB, 0x7E);
    EXPECT_EQ(g_cpu.PB, 0x00);
    EXPECT_EQ(g_cpu.S, 0x01F0);
    EXPECT_EQ(g_cpu.host_return_valid, 3);  // not a register: left alone
  }
}

TEST_F(RunCore, CostTable) {
  struct Case {
    unsigned cycles;
    uint32_t bus;
    uint64_t bus_master;
    uint64_t cost;
  };
  const Case cases[] = {
      {6, 4, 32, 44},  // 4 bus cycles at 8 clocks, 2 internal
      {0, 0, 0, 6},    // a 0-cycle step is charged as one internal cycle
      {0, 1, 8, 8},    // ... or as its bus cycle
      {2, 3, 20, 20},  // more bus cycles than reported cycles add no internal time
  };
  for (const Case& c : cases) EXPECT_EQ(interp_run_cost(c.cycles, c.bus, c.bus_master), c.cost) << c.cycles;
}

// Native stand-ins for translated routines: they return as the routine would.
int native_rts(CpuState* cpu) {
  cpu->S += 2;
  return 0;
}
int native_rtl(CpuState* cpu) {
  cpu->S += 3;
  return 0;
}

TEST_F(RunCore, NativeCallsReturnAfterTheirInlineArguments) {
  // A BRK among the inline argument bytes would derail a wrong return address.
  Asm code(0x008000);
  code.jsr(0x9000).db({0x00, 0x00}).sep(0x20).lda(Imm, 1).sta(Long, 0x7E0020);
  code.jsl(0x00A000).db({0x00}).lda(Imm, 2).sta(Long, 0x7E0021).rts();
  boot(code);
  static const CpuDispatchEntry table[] = {
      {0x009000, {native_rts, native_rts, native_rts, native_rts}, 2},
      {0x00A000, {native_rtl, native_rtl, native_rtl, native_rtl}, 1},
  };
  cpu_select_program(table, 2, nullptr, 0);
  push_return(0x9003);
  const uint64_t bounces = g_interp_bridge_bounces;
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1);
  EXPECT_EQ(g_ram[0x20], 1);
  EXPECT_EQ(g_ram[0x21], 2);
  EXPECT_EQ(g_interp_bridge_bounces - bounces, 2u);
  EXPECT_EQ(g_cpu.S, kStackTop);
}

int g_inner_run = -1;
int g_inner_tier = -1;
int native_code_five(CpuState* cpu) { return 5; }
int native_nested(CpuState* cpu) {
  // Translated code that runs another routine in the interpreter.
  const uint16_t s = cpu->S;
  g_inner_run = interp_bridge_run(cpu, 0x008100);
  cpu->S = s;
  g_inner_tier = interp_tier_dispatch(cpu, 0x008100);
  cpu->S = s + 2;
  return 0;
}

TEST_F(RunCore, NonLocalCodeFromANestedRunTravelsOutward) {
  Asm code(0x008000);
  code.jsr(0x9000).rts();
  Asm inner(0x008100);
  inner.jsr(0x9100).rts();
  boot(code, &inner);
  static const CpuDispatchEntry table[] = {
      {0x009000, {native_nested, native_nested, native_nested, native_nested}, 0},
      {0x009100, {native_code_five, native_code_five, native_code_five, native_code_five}, 0},
  };
  cpu_select_program(table, 2, nullptr, 0);
  push_return(0x9003);
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1);
  EXPECT_EQ(g_inner_run, 5 + 2);
  EXPECT_EQ(g_inner_tier, 5);
}

TEST_F(RunCore, IrqCheckSeesTheFlagFromBeforeCli) {
  Asm code(0x008000);
  code.cli().nop().nop().nop().label("spin").bra("spin");
  boot(code);
  g_snes->irq_flag = 1;
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008000), 1);
  // CLI, then one more instruction under the old I flag, then the exit.
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008002u);
  ResumeRingEntry last;
  ASSERT_TRUE(interp_bridge_resume_get(interp_bridge_resume_total() - 1, &last));
  EXPECT_STREQ(interp_bridge_resume_site_name(last.site), "irq_pending");
}

// A store starts a new idle segment; the IRQ check still comes at the next
// boundary, not one instruction later.
TEST_F(RunCore, IrqCheckFollowsAStore) {
  Asm code(0x008000);
  code.cli().sta(Abs, 0x0010).nop().nop().label("spin").bra("spin");
  boot(code);
  g_snes->irq_flag = 1;
  EXPECT_EQ(interp_bridge_run_until_quiescent(&g_cpu, 0x008000), 1);
  // CLI, the store under the old I flag, then the exit.
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008004u);
}

TEST_F(RunCore, WaiEndsASchedulerRunButNotAPlainOne) {
  Asm code(0x008000);
  code.wai().sep(0x20).lda(Imm, 7).sta(Long, 0x7E0022).rts();
  boot(code);
  push_return(0x9003);
  EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1);
  EXPECT_EQ(g_ram[0x22], 7);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 0u);

  g_ram[0x22] = 0;
  g_cpu.S = kStackTop;
  EXPECT_EQ(interp_bridge_run_scheduler(&g_cpu, 0x008000, 0x00FF00, 0x0100), 1);
  EXPECT_EQ(g_ram[0x22], 0);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1u);
  EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008001u);
}

TEST_F(RunCore, StepCapEndsASpinWithItsReports) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_INTERP_STEP_CAP", "10", 1);  // raised to the minimum of 1,000
    Asm code(0x008000);
    code.label("spin").bra("spin");
    boot(code);
    const uint64_t steps = g_interp_bridge_steps;
    testing::internal::CaptureStderr();
    EXPECT_EQ(interp_bridge_run(&g_cpu, 0x008000), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_interp_bridge_steps - steps, 1000u);
    EXPECT_NE(err.find("[interp_cap] entry=$008000 last=$008000 op=$80"), std::string::npos) << err;
    EXPECT_NE(err.find("[interp_cap] head: $008000/80"), std::string::npos) << err;
    EXPECT_NE(err.find("[diag] PC=$008000 op=$80"), std::string::npos) << err;
    EXPECT_LT(err.find("[interp_cap]"), err.find("[diag]"));
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008000u);
  });
}

TEST_F(RunCore, BadBankTrapStopsOnlyBanks40To7D) {
  // The switch is read once per process: the whole run happens in a new run
  // of the program, which stops at the trap.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VARLUNE_TRAP_BADPB", "1", 1);
        // LoROM mirrors the image into every bank: $C0:8010 and $40:8010 hold
        // the code at $00:8010.
        Asm code(0x008000);
        code.jml(0xC08010);
        Asm target(0x008010);
        target.sep(0x20).lda(Imm, 0x77).sta(Long, 0x7E0030).rts();
        boot(code, &target);
        push_return(0x9003);
        if (interp_bridge_run(&g_cpu, 0x008000) != 1 || g_ram[0x30] != 0x77) {
          fprintf(stderr, "bank $C0 did not run\n");
          exit(1);
        }
        g_cpu.S = kStackTop;
        interp_bridge_run(&g_cpu, 0x408010);
        fprintf(stderr, "bank $40 ran\n");
        exit(1);
      },
      testing::ExitedWithCode(43), "\\[trap-badpb\\] interp entered PB=\\$40 at pc=\\$408010 op=\\$E2");
}

void force_return(CpuState* cpu, uint32_t pc) {
  cpu->S += 3;  // pops a long return address
  interp_bridge_pre_opcode_return(0x00C123);
}

TEST_F(RunCore, HookReturnPastTheEntryLevelEndsTheRun) {
  Asm code(0x008000);
  code.nop().nop().rts();
  boot(code);
  ASSERT_TRUE(interp_bridge_add_pre_opcode_hook(0x008001, force_return));
  int ret_pc = 0;
  EXPECT_EQ(interp_bridge_run_ex2(&g_cpu, 0x008000, g_cpu.S, nullptr, &ret_pc, 0, 0, 0, 0, nullptr, 0, 0), 1);
  EXPECT_EQ(ret_pc, 0x00C123);
  EXPECT_EQ(g_cpu.S, kStackTop + 3);
  interp_bridge_set_pre_opcode_hook(0, nullptr);
}

TEST_F(RunCore, SchedulerRunYieldsAtItsFlag) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    // The task polls $0100 at $8010 (LDA $0100; BNE -5) until an interrupt
    // handler would clear it; with the flag already at its value it yields there.
    // The poll gate would yield such a loop on its second pass; this is about
    // the run's own wait-loop rule, so the gate is off (read once per process).
    setenv("VARLUNE_NO_POLLGATE", "1", 1);
    Asm code(0x008000);
    Asm poll(0x008010);
    poll.label("wait").lda(Abs, 0x0100).bne("wait").rts();
    code.jmp(0x8010);
    boot(code, &poll);
    g_ram[0x0100] = 0;
    EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x008010, 0x008010, 0x0100, 0), 1);
    EXPECT_EQ(interp_bridge_lle_resume_pc(), 0x008010u);

    // With the flag not at its value, the wait loop yields after 17 steps.
    g_ram[0x0100] = 1;
    const uint64_t steps = g_interp_bridge_steps;
    EXPECT_EQ(interp_bridge_run_loop(&g_cpu, 0x008010, 0x008010, 0x0100, 0), 1);
    EXPECT_GE(g_interp_bridge_steps - steps, 17u);
    EXPECT_LT(g_interp_bridge_steps - steps, 40u);
  });
}

int yield_inside(CpuState* cpu) {
  cpu->S += 2;
  return interp_bridge_lle_yield_unwind(cpu, 0x008020);
}

TEST_F(RunCore, BounceConsumesItsOwnUnwindAndContinuesAtItsPc) {
  Asm code(0x008000);
  code.jsr(0x9000).nop().label("spin").bra("spin");
  Asm after(0x008020);
  after.sep(0x20).lda(Imm, 9).sta(Long, 0x7E0024).wai();
  boot(code, &after);
  static const CpuDispatchEntry table[] = {{0x009000, {yield_inside, yield_inside, yield_inside, yield_inside}, 0}};
  cpu_select_program(table, 1, nullptr, 0);
  interp_bridge_set_scheduler_aot_policy(1);
  EXPECT_EQ(interp_bridge_run_scheduler(&g_cpu, 0x008000, 0x00FF00, 0x0100), 1);
  EXPECT_EQ(g_ram[0x24], 9);
  EXPECT_EQ(g_bridge.kept.nest.scope.unwind.active, 0);
  EXPECT_EQ(interp_bridge_lle_took_wai(), 1u);
  bool consumed = false;
  for (uint64_t i = 0; i < interp_bridge_resume_total(); ++i) {
    ResumeRingEntry e;
    if (interp_bridge_resume_get(i, &e) && e.kind == kResumeUnwindConsume) {
      consumed = true;
      EXPECT_STREQ(interp_bridge_resume_site_name(e.site), "yield_unwind");
      EXPECT_EQ(e.to, 0x008020u);
    }
  }
  EXPECT_TRUE(consumed);
  interp_bridge_set_scheduler_aot_policy(-1);
}

TEST_F(RunCore, TierEntriesRecoverFromABailedRun) {
  setenv("VARLUNE_INTERP_STEP_CAP", "1000", 1);
  Asm code(0x008000);
  code.label("spin").bra("spin");
  boot(code);
  testing::internal::CaptureStderr();
  // Popped return: S goes back to where it was before the pop.
  g_cpu.S = 0x1F00;
  EXPECT_EQ(interp_tier_dispatch_popped_return(&g_cpu, 0x008000, 0x00C000, 0x1F03), 0);
  EXPECT_EQ(g_cpu.S, 0x1F03);
  // Call with a pushed frame: the return address is dropped as if the routine had returned.
  g_cpu.S = 0x1F00;
  int frame = -1;
  EXPECT_EQ(interp_tier_run_call_frame(&g_cpu, 0x008000, 0x00C000, 3, &frame), 0);
  EXPECT_EQ(g_cpu.S, 0x1F03);
  // Balanced call and bank miss: the site is abandoned with the stack as after a return.
  g_cpu.S = 0x1F00;
  EXPECT_EQ(interp_tier_dispatch_balanced(&g_cpu, 0x008000, 0x00C000, 0x1F00, 2, 0), 0);
  EXPECT_EQ(g_cpu.S, 0x1F02);
  g_cpu.S = 0x1F00;
  EXPECT_EQ(interp_tier_dispatch_bank_miss(&g_cpu, 0x008000, 0x1F00, 3), 0);
  EXPECT_EQ(g_cpu.S, 0x1F03);
  // A tail transfer without a bounce is a balanced call of the frame's size.
  g_cpu.S = 0x1F00;
  EXPECT_EQ(interp_tier_dispatch_tail(&g_cpu, 0x008000, 0x00C000, 0x1F00, 3), 0);
  EXPECT_EQ(g_cpu.S, 0x1F03);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[unresolved-abandon] first hit site=$00C000"), std::string::npos) << err;
  EXPECT_EQ(interp_tier_hit_count(), 5);
}

TEST_F(RunCore, RunsBeyondTheLabelTableShareOneLabel) {
  // The label table fills once per process.
  GORVASH_IN_FRESH_PROCESS({
    // 4,097 distinct entry pcs, each an RTS that returns past its entry level.
    RomBuilder rom;
    rom.fill(0, 0x7000, 0x60);
    machine = std::make_unique<BootedMachine>(rom.build());
    ASSERT_NE(machine->snes, nullptr);
    static std::string s_label;
    g_interp_bridge_pc_hook = [](uint32_t pc, uint8_t m, uint8_t x) { s_label = g_last_ostrel_func; };
    for (uint32_t i = 0; i <= 4096; ++i) {
      g_cpu.S = 0x01F0;
      ASSERT_EQ(interp_bridge_run(&g_cpu, 0x008000 + i), 1);
      if (i == 4095) {
        EXPECT_EQ(s_label, "interp@$008FFF");
      }
    }
    EXPECT_EQ(s_label, "interp@(table full)");
    // A pc seen before keeps its label.
    EXPECT_STREQ(interp_bridge_run_label(0x008123), "interp@$008123");
  });
}

TEST_F(RunCore, ExecutionShareCountsABackwardClockAsUntracked) {
  g_cpu.cycles = 1000;
  InterpExecutionShare share;
  InterpExecutionShareGet(&share);
  const uint64_t physical = share.physical_cycles, rebases = share.untracked_clock_rebases;
  g_cpu.cycles = 400;  // a state load moved the clock back
  InterpExecutionShareGet(&share);
  EXPECT_EQ(share.untracked_clock_rebases - rebases, 1u);
  EXPECT_EQ(share.physical_cycles, physical);
  g_cpu.cycles = 500;
  InterpExecutionShareGet(&share);
  EXPECT_EQ(share.physical_cycles, physical + 100);
  EXPECT_EQ(interp_tier2_stats(nullptr, nullptr, nullptr), 0u);
}

}  // namespace
