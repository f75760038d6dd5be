/*
 * Checks the table of hooks that run before a guest opcode, the bitmap that answers quickly
 * whether a pc has one, and smaller bridge state: the idle-poll list, the guest scope and the
 * stack of resume frames. The test hooks append their names to g_calls, which shows which of them
 * ran and in what order. Table and lists are global, so the tests empty what they use. The last
 * test instead boots a machine in its own process and compares the processor's clock with the DMA
 * charge and the beam.
 */
#include "runtime/bridge/bridge_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "runtime/bridge/interp_bridge.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"
#include "support/fresh_process.h"

namespace {

std::vector<std::string> g_calls;

// Each Id gives a separate function, and the table tells hooks at one pc apart by function
// pointer.
template <int Id>
void hook(CpuState* cpu, uint32_t pc) {
  g_calls.push_back("h" + std::to_string(Id));
}
// Asks for a redirect from inside a hook, the point at which the runner must stop calling further
// hooks for that pc.
void redirecting(CpuState* cpu, uint32_t pc) {
  g_calls.push_back("redirect");
  interp_bridge_pre_opcode_redirect(0x01C000);
}

struct BridgeHooks : ::testing::Test {
  void SetUp() override {
    // A null hook empties the whole table, whatever pc is given. The tests compare the global hook
    // count with absolute numbers, so they need this clean start.
    interp_bridge_set_pre_opcode_hook(0, nullptr);
    g_calls.clear();
  }
  // A hook left at $808000 would redirect every later test's code there.
  void TearDown() override { interp_bridge_set_pre_opcode_hook(0, nullptr); }
};

// Counts the hooks found at a pc, up to the 8 that fit the buffer.
int hooks_at(uint32_t pc) {
  PreOpcodeHook out[8];
  return interp_bridge_collect_pre_opcode_hooks(pc, out, 8);
}

TEST_F(BridgeHooks, AddIsIdempotentAndIgnoresBankBit7) {
  EXPECT_FALSE(interp_bridge_add_pre_opcode_hook(0x801234, nullptr));
  EXPECT_TRUE(interp_bridge_add_pre_opcode_hook(0x801234, hook<1>));
  // Adding the same hook at the same pc again succeeds but takes no second slot, so callers may
  // register repeatedly.
  EXPECT_TRUE(interp_bridge_add_pre_opcode_hook(0x801234, hook<1>));
  EXPECT_EQ(s_pre_opcode_hook_count, 1);
  EXPECT_EQ(hooks_at(0x001234), 1);
  EXPECT_TRUE(interp_bridge_pre_opcode_bit(0x001234));
  // Bank $01 differs in a bit that is compared; $80 and $00 differ in bit 23, which is not.
  EXPECT_EQ(hooks_at(0x011234), 0);
}

TEST_F(BridgeHooks, BitmapFollowsRemovals) {
  ASSERT_TRUE(interp_bridge_add_pre_opcode_hook(0xC08000, hook<1>));
  ASSERT_TRUE(interp_bridge_add_pre_opcode_hook(0x808000, hook<2>));
  // Both pc and function must match: hook<2> is the one registered here, so nothing is removed.
  EXPECT_FALSE(interp_bridge_remove_pre_opcode_hook(0x808000, hook<1>));
  EXPECT_TRUE(interp_bridge_remove_pre_opcode_hook(0x408000, hook<1>));  // same as $C0 on 23 bits
  // The other bank's hook is gone, but hook<2> still needs this bit. It may clear after the last
  // hook at the pc has left.
  EXPECT_TRUE(interp_bridge_pre_opcode_bit(0x008000));
  EXPECT_TRUE(interp_bridge_remove_pre_opcode_hook(0x008000, hook<2>));
  EXPECT_FALSE(interp_bridge_pre_opcode_bit(0x008000));
  EXPECT_EQ(s_pre_opcode_hook_count, 0);
}

TEST_F(BridgeHooks, RemoveKeepsOrderAndSetNullRemovesEverything) {
  interp_bridge_add_pre_opcode_hook(0x1000, hook<1>);
  interp_bridge_add_pre_opcode_hook(0x1000, hook<2>);
  interp_bridge_add_pre_opcode_hook(0x1000, hook<3>);
  interp_bridge_remove_pre_opcode_hook(0x1000, hook<2>);
  PreOpcodeHook out[4];
  ASSERT_EQ(interp_bridge_collect_pre_opcode_hooks(0x1000, out, 4), 2);
  EXPECT_EQ(out[0], hook<1>);
  EXPECT_EQ(out[1], hook<3>);
  // Set replaces the first hook at that pc.
  interp_bridge_set_pre_opcode_hook(0x1000, hook<4>);
  ASSERT_EQ(interp_bridge_collect_pre_opcode_hooks(0x1000, out, 4), 2);
  EXPECT_EQ(out[0], hook<4>);
  interp_bridge_set_pre_opcode_hook(0x2000, hook<5>);
  // No hook sits at $3000, yet the null clears the entries at $1000 and $2000 as well, together
  // with their bits.
  interp_bridge_set_pre_opcode_hook(0x3000, nullptr);
  EXPECT_EQ(s_pre_opcode_hook_count, 0);
  EXPECT_FALSE(interp_bridge_pre_opcode_bit(0x1000));
  EXPECT_FALSE(interp_bridge_pre_opcode_bit(0x2000));
}

TEST_F(BridgeHooks, FullTableRefusesAndWarnsOnce) {
  for (uint32_t i = 0; i < kPreOpcodeHookMax; ++i) ASSERT_TRUE(interp_bridge_add_pre_opcode_hook(0x10000 + i, hook<1>));
  // Add reports a full table by its return value. It must not use up the single warning that the
  // set call below is expected to print.
  EXPECT_FALSE(interp_bridge_add_pre_opcode_hook(0x20000, hook<1>));
  testing::internal::CaptureStderr();
  interp_bridge_set_pre_opcode_hook(0x20000, hook<2>);
  // This second refusal adds no text, so the captured output holds the message for $020000 alone.
  interp_bridge_set_pre_opcode_hook(0x20001, hook<2>);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[interp_bridge] pre-opcode hook table full (1024); pc=$020000 ignored\n");
  EXPECT_EQ(hooks_at(0x20000), 0);
}

TEST_F(BridgeHooks, NativeRunnerSkipsCallerStopsAtRedirectAndRestoresState) {
  interp_bridge_add_pre_opcode_hook(0x808000, hook<1>);
  interp_bridge_add_pre_opcode_hook(0x808000, redirecting);
  interp_bridge_add_pre_opcode_hook(0x808000, hook<3>);
  CpuState cpu{};
  cpu.n_flag = 1;
  cpu.c_flag = 1;
  g_bridge.kept.nest.redirect.valid = 0;
  // A recognisable value in the caller's redirect slot: the runner borrows the slot for its hooks
  // and has to put the old contents back.
  g_bridge.kept.nest.redirect.pc24 = 0x777777;
  uint32_t redirect = 0;
  int ran = -1;
  // hook<1> is named as the caller's own and passed over, the redirecting hook runs, and hook<3>
  // is not reached. That makes one hook run, with the target handed back through the pointer.
  EXPECT_TRUE(interp_bridge_run_native_pre_opcode_hooks(&cpu, 0x008000, &redirect, &ran, hook<1>));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(redirect, 0x01C000u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"redirect"}));
  // The separate flags were packed into P: N is $80 and C is $01.
  EXPECT_EQ(cpu.P, 0x81);
  EXPECT_EQ(g_bridge.kept.nest.redirect.valid, 0);
  EXPECT_EQ(g_bridge.kept.nest.redirect.pc24, 0x777777u);
  // A clear bitmap bit runs nothing.
  EXPECT_FALSE(interp_bridge_run_native_pre_opcode_hooks(&cpu, 0x009000, &redirect, &ran, nullptr));
  // The count is written even when nothing runs, replacing the 1 from the call before.
  EXPECT_EQ(ran, 0);
}

TEST(BridgeIdlePolls, AtMostEight) {
  interp_bridge_clear_idle_polls();
  for (uint32_t i = 0; i < 8; ++i) EXPECT_TRUE(interp_bridge_set_idle_poll(0x808000 + i));
  // A listed pc is accepted even though the list is full, because it needs no new slot. The ninth
  // distinct pc below is refused.
  EXPECT_TRUE(interp_bridge_set_idle_poll(0x008003));  // already listed (23 bits)
  EXPECT_FALSE(interp_bridge_set_idle_poll(0x009000));
  EXPECT_TRUE(interp_bridge_is_idle_poll(0x008007));
  interp_bridge_clear_idle_polls();
  EXPECT_FALSE(interp_bridge_is_idle_poll(0x008007));
}

// Unwinding has to return every field set here to its idle value. For ostrel_base that is -1, not
// 0, so clearing the scope to zero bytes would not do.
TEST(BridgeGuestScope, IdleAndUnwind) {
  EXPECT_EQ(interp_bridge_guest_scope_idle(), 1);
  g_bridge.kept.nest.scope.depth = 2;
  g_bridge.kept.nest.scope.bounce.ostrel_base = 3;
  g_bridge.kept.nest.scope.unwind.active = 1;
  g_bridge.kept.nest.scope.unwind.next_is_deadline = 1;
  g_bridge.kept.nest.scope.aot_resume.n = 4;
  g_bridge.kept.nest.scope.wlog_pc24 = 0x8000;
  EXPECT_EQ(interp_bridge_guest_scope_idle(), 0);
  interp_bridge_guest_scope_unwind();
  EXPECT_EQ(interp_bridge_guest_scope_idle(), 1);
  EXPECT_EQ(g_bridge.kept.nest.scope.bounce.ostrel_base, -1);
  EXPECT_EQ(g_bridge.kept.nest.scope.unwind.next_is_deadline, 0);
  EXPECT_EQ(g_bridge.kept.nest.scope.aot_resume.n, 0);
  EXPECT_EQ(g_bridge.kept.nest.scope.wlog_pc24, 0u);
}

TEST(BridgeAotResume, OffWithoutResumePoints) { EXPECT_FALSE(aot_resume_on()); }

TEST(BridgeAotResume, ReturnUpdatesTheTopEntry) {
  g_bridge.kept.nest.scope.aot_resume.n = 0;
  AotResumeFrame frames[2] = {{0x8000, 0x1E0, 0x1EA, 3, {}, nullptr}, {0, 0x1EA, 0x1F8, 2, {}, nullptr}};
  // Pushed through the walk's tail: the buffer holds the frames innermost first.
  g_bridge.kept.nest.scope.bounce.ostrel_base = -1;
  // Both frames are pushed, the buffer's last one first, hence the result of 2 and the innermost
  // frame at index 1.
  EXPECT_EQ(aot_resume_walk(-1, 0, 0, frames, 2), 2);
  EXPECT_EQ(g_bridge.kept.nest.scope.aot_resume.frames[1].resume_pc, 0x8000u);  // the innermost ends on top
  // A return above the top frame pops it; the next one (resume pc 0, S below) takes pc and S.
  aot_resume_note_return(0x00C000, 0x1F4);
  // S $1F4 lies beyond the top entry's $1E0 and $1EA, so that entry goes. The one below had resume
  // pc 0 and S $1EA, and both are overwritten in place.
  ASSERT_EQ(g_bridge.kept.nest.scope.aot_resume.n, 1);
  EXPECT_EQ(g_bridge.kept.nest.scope.aot_resume.frames[0].resume_pc, 0x00C000u);
  EXPECT_EQ(g_bridge.kept.nest.scope.aot_resume.frames[0].S, 0x1F4);
}

}  // namespace

// The program sends $1000 bytes to video memory and then spins. At 8 clocks a byte the transfer
// costs at least 32,768, well under the deadline of 100,000, so the run must end because it
// reached the spin. The beam position is turned into one number at 1,364 clocks a line, so that it
// can be compared with the clocks that ran.
TEST(BridgeChargeHook, DmaTimeGoesToTheProcessorAndTheBeam) {
  GORVASH_IN_FRESH_PROCESS({
    using enum Am;
    Asm code(0x008000);
    code.sei().clc().xce().sep(0x30).lda(Imm, 0x80).sta(Abs, 0x2115);
    code.lda(Imm, 0x01).sta(Abs, 0x4300).lda(Imm, 0x18).sta(Abs, 0x4301);
    code.stz(Abs, 0x4302).lda(Imm, 0x80).sta(Abs, 0x4303).stz(Abs, 0x4304);
    code.stz(Abs, 0x4305).lda(Imm, 0x10).sta(Abs, 0x4306);  // 4 KiB
    code.lda(Imm, 0x01).sta(Abs, 0x420B);
    code.label("spin").bra("spin");
    BootedMachine machine(RomBuilder().reset(0x8000).code(code).build());
    ASSERT_NE(machine.snes, nullptr);
    Snes* snes = machine.snes;
    const uint64_t start = g_cpu.master_clock, charged = g_snes_dma_charged;
    const uint64_t beam_start = uint64_t(snes->beam_v) * 1364 + snes->beam_h;
    interp_bridge_set_master_deadline(start + 100000);
    interp_bridge_run_until_quiescent(&g_cpu, 0x008000);
    interp_bridge_set_master_deadline(0);
    ASSERT_TRUE(interp_bridge_lle_took_quiescent());

    const uint64_t dma = g_snes_dma_charged - charged;
    EXPECT_GE(dma, 4096u * 8);
    const uint64_t ran = g_cpu.master_clock - start;
    EXPECT_GT(ran, dma) << "the processor waited for the transfer";
    EXPECT_LT(ran, dma + 2000) << "and ran only a few instructions besides";
    EXPECT_EQ(snes->master_clock, g_cpu.master_clock);
    EXPECT_NEAR(double(uint64_t(snes->beam_v) * 1364 + snes->beam_h - beam_start), double(ran), 4)
        << "the beam ran as far as the processor's clock";
  });
}
