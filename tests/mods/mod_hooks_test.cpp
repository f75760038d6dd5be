// Mod hooks (arming, the contract, interpreted dispatch) and operand overrides.
#include "mods/mod_hooks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/bridge/bridge_hooks.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"

namespace {

using enum Am;

// Targets carry only the 16-bit address. The bank of the result comes from the address where the
// hook fired.
const uint16_t kTargets[] = {0x8010, 0x9000};

uint32_t g_return = 0;
uint32_t hook_returns(CpuState*, uint32_t) { return g_return; }
// One call commits two breaches, a changed M flag and an undeclared target, so the test can check
// that each kind gets its own report.
uint32_t hook_changes_m(CpuState* cpu, uint32_t) {
  cpu->m_flag ^= 1;
  return 0x00ABCD;  // not declared
}
// X is written with a high byte although the caller runs with 8-bit index registers, which adds a
// third thing to put right besides S and PB.
uint32_t hook_breaks_stack_and_bank(CpuState* cpu, uint32_t) {
  cpu->S -= 2;
  cpu->PB = 0x12;
  cpu->X = 0x1234;
  return 0;
}

// The argument is a plain function pointer, so only lambdas without captures fit. That is why the
// hooks and CPU states used inside them are static.
std::string captured(void (*run)()) {
  testing::internal::CaptureStderr();
  run();
  return testing::internal::GetCapturedStderr();
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// P is left at 0 although M and X are set, so a later value of 0x30 shows that it was rebuilt from
// the flags.
CpuState fresh_cpu() {
  CpuState cpu{};
  cpu.S = 0x1FF0;
  cpu.PB = 0x80;
  cpu.m_flag = cpu.x_flag = 1;
  return cpu;
}

TEST(ModHook, InvokeAcceptsOnlyDeclaredTargetsInASiteBank) {
  static const RiruDurHook hook{hook_returns, "route", {0x808000, 0xC18000}, 2, kTargets, 2, 0};
  struct Case {
    uint32_t returned, want;
  } cases[] = {
      {0x000000, 0},         {0xFF000000, 0},       // 0 in the low 24 bits: the site runs
      {0x808010, 0x808010},  {0xC19000, 0x809000},  // the bank of the address where it fired
      {0x408010, 0},         {0x808011, 0},         // another bank; an undeclared target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.returned);
    g_return = c.returned;
    CpuState cpu = fresh_cpu();
    // The hook fires at 0x808000 in each case. A return of 0xC19000 is accepted because bank C1
    // belongs to the second site and 0x9000 is declared, but the result is moved to the firing
    // bank, 0x809000. 0x408010 fails because no site lies in bank 40.
    EXPECT_EQ(snes_mod_hook_invoke(&cpu, &hook, 0x808000), c.want);
  }
  // The count says 5 while the pointer is null, so the pointer has to be checked before the count
  // is used.
  static const RiruDurHook no_targets{hook_returns, "none", {0x808000}, 1, nullptr, 5, 0};
  g_return = 0x808010;
  CpuState cpu = fresh_cpu();
  EXPECT_EQ(snes_mod_hook_invoke(&cpu, &no_targets, 0x808000), 0u) << "null targets accept none";
  // The count claims nine sites while four are listed. The bank of the fourth must still be
  // accepted.
  static const RiruDurHook nine_sites{hook_returns, "nine", {0x018000, 0x028000, 0x038000, 0x048000}, 9, kTargets, 2, 0};
  g_return = 0x048010;
  EXPECT_EQ(snes_mod_hook_invoke(&cpu, &nine_sites, 0x048000), 0x048010u);
  EXPECT_EQ(snes_mod_hook_invoke(nullptr, &nine_sites, 0x048000), 0u);
}

TEST(ModHook, BreachesAreCorrectedAndReportedOncePerKind) {
  static const RiruDurHook m_hook{hook_changes_m, "flags", {0x808000}, 1, kTargets, 2, 0};
  // The state is static so the captureless lambdas can reach it, and it carries over: the later
  // calls start from what the earlier corrections left.
  static CpuState cpu = fresh_cpu();
  const std::string first = captured([] { snes_mod_hook_invoke(&cpu, &m_hook, 0x808000); });
  EXPECT_EQ(count_of(first, "[mod_hook] flags at $808000 broke its contract: changed M, X or E (corrected; reported once)"), 1)
      << first;
  EXPECT_EQ(count_of(first, "flags at $808000 broke its contract: returned a PC that is not a declared mod_hook_target"),
            1);
  EXPECT_EQ(cpu.m_flag, 1);
  // 0x30 is the M bit 0x20 plus the X bit 0x10, both restored to 1.
  EXPECT_EQ(cpu.P, 0x30) << "P rebuilt from the flags";
  // The hook breaks the same two rules again. They are still corrected, but the text comes only
  // the first time.
  EXPECT_EQ(captured([] { snes_mod_hook_invoke(&cpu, &m_hook, 0x808000); }), "") << "reported once";

  // A different hook at the same address has its own record of reports, so its first breaches are
  // printed even though the other hook has already been reported there.
  static const RiruDurHook sp_hook{hook_breaks_stack_and_bank, "stack", {0x808000}, 1, kTargets, 2, 0};
  const std::string second = captured([] { snes_mod_hook_invoke(&cpu, &sp_hook, 0x808000); });
  EXPECT_NE(second.find("stack at $808000 broke its contract: changed S"), std::string::npos) << second;
  EXPECT_NE(second.find("stack at $808000 broke its contract: changed PB"), std::string::npos);
  EXPECT_EQ(cpu.S, 0x1FF0);
  EXPECT_EQ(cpu.PB, 0x80);
  EXPECT_EQ(cpu.X, 0x34) << "8-bit index registers keep no high byte";
}

struct HookPrograms : testing::Test {
  void SetUp() override { snes_mod_hook_forget_programs(); }  // other tests may have registered some
  // Armed hooks and the bridge's pre-opcode hook are global, so both are removed before the next
  // test runs.
  void TearDown() override {
    snes_mod_hook_disarm_all();
    interp_bridge_set_pre_opcode_hook(0, nullptr);
  }
};

TEST_F(HookPrograms, ArmingSharedSitesKeepsTheBridgeHookWhileOneIsArmed) {
  static const RiruDurHook table[] = {
      {hook_returns, "a", {0x808000, 0x808100}, 2, kTargets, 2, 0},
      {hook_returns, "b", {0x808000}, 1, kTargets, 2, 1},
  };
  // One byte per hook in table order. Arming a site writes 1 to the entry of each hook that lists
  // it. The array is static because the registry goes on using it after the call.
  static uint8_t armed[2] = {};
  EXPECT_EQ(snes_mod_hook_register_program(nullptr, 2, armed), 0);
  EXPECT_EQ(snes_mod_hook_register_program(table, 2, nullptr), 0);
  ASSERT_EQ(snes_mod_hook_register_program(table, 2, armed), 1);
  EXPECT_EQ(snes_mod_hook_register_program(table, 2, armed), 1) << "again: no change";
  EXPECT_EQ(snes_mod_hook_count(), 2u);
  EXPECT_EQ(snes_mod_hook_at(1), &table[1]);
  EXPECT_EQ(snes_mod_hook_at(2), nullptr);

  // Both hooks list this address, so one call arms both, and hook a becomes active at 0x808100 as
  // well.
  EXPECT_EQ(snes_mod_hook_arm(0x808000, 1), 1);
  // 0x008000 differs from the declared site in its bank, so nothing matches and the call returns
  // 0.
  EXPECT_EQ(snes_mod_hook_arm(0x008000, 1), 0) << "sites compare on 24 bits";
  EXPECT_EQ(armed[0], 1);
  EXPECT_EQ(armed[1], 1);
  EXPECT_TRUE(interp_bridge_pre_opcode_bit(0x808100));
  // Hook a is found through its second site and disarmed at both. Hook b still holds 0x808000, so
  // the bridge hook there has to stay.
  EXPECT_EQ(snes_mod_hook_arm(0x808100, 0), 1) << "disarms hook a only";
  EXPECT_TRUE(snes_mod_hook_is_armed(0x808000));
  PreOpcodeHook found[4];
  EXPECT_EQ(interp_bridge_collect_pre_opcode_hooks(0x808000, found, 4), 1) << "hook b still fires there";
  EXPECT_EQ(interp_bridge_collect_pre_opcode_hooks(0x808100, found, 4), 0);
  snes_mod_hook_disarm_all();
  EXPECT_FALSE(snes_mod_hook_is_armed(0x808000));
  EXPECT_EQ(interp_bridge_collect_pre_opcode_hooks(0x808000, found, 4), 0);
}

// A booted LoROM image: at $8000 LDA #$11, STA $30, then the hook site $8004:
// LDA #$22, STA $31, RTS; the declared target $8010: LDA #$33, STA $32, RTS.
struct Interpreted : testing::Test {
  std::unique_ptr<BootedMachine> machine;

  void SetUp() override {
    // Each LDA and STA here takes two bytes, which puts the second LDA at $8004, the address the
    // tests use as hook site and operand site.
    Asm code(0x008000);
    code.lda(Imm, 0x11).sta(Dp, 0x30).lda(Imm, 0x22).sta(Dp, 0x31).rts();
    Asm target(0x008010);
    target.lda(Imm, 0x33).sta(Dp, 0x32).rts();
    machine = std::make_unique<BootedMachine>(RomBuilder().code(code).code(target).build());
    ASSERT_NE(machine->snes, nullptr);
  }
  void TearDown() override {
    snes_mod_hook_disarm_all();
    snes_mod_operand_clear_all();
    interp_bridge_set_pre_opcode_hook(0, nullptr);
    cpu_select_program(nullptr, 0, nullptr, 0);
    machine.reset();
    // The global pointer must not outlive the machine, and a later test requires it to be null
    // before it starts.
    g_snes = nullptr;
  }
  // Builds the state a JSR would leave. With S at 0x1FF0, the high byte 0x8F lies at 0x1FF0 and
  // the low byte 0xFF below it, so the final RTS pulls 0x8FFF and returns to 0x9000. M and X are
  // set so each immediate is one byte, as the program was assembled.
  void run() {
    g_cpu.emulation = 0;
    g_cpu.m_flag = g_cpu.x_flag = 1;
    g_cpu.D = 0;
    g_cpu.DB = 0;
    g_cpu.S = 0x1FF0;
    g_ram[0x1FF0] = 0x8F;  // a JSR's return address, $9000 - 1
    g_ram[0x1FEF] = 0xFF;
    g_cpu.S -= 2;
    // The result bytes are cleared on each run, so a test that runs twice does not see values from
    // the first pass.
    g_ram[0x30] = g_ram[0x31] = g_ram[0x32] = 0;
    ASSERT_EQ(interp_bridge_run(&g_cpu, 0x008000), 1);
  }
};

TEST_F(Interpreted, ArmedHookRedirectsAndZeroRunsTheSite) {
  static const RiruDurHook table[] = {{hook_returns, "jump", {0x008004}, 1, kTargets, 2, 0}};
  static uint8_t armed[1] = {};
  ASSERT_EQ(snes_mod_hook_register_program(table, 1, armed), 1);
  ASSERT_EQ(snes_mod_hook_arm(0x008004, 1), 1);
  // The LDA and STA at $8000 run before the site is reached, so $30 is still written. The jump to
  // $8010 then replaces the rest, and $32 gets 0x33.
  g_return = 0x008010;
  run();
  EXPECT_EQ(g_ram[0x30], 0x11);
  EXPECT_EQ(g_ram[0x31], 0x00) << "the site was skipped";
  EXPECT_EQ(g_ram[0x32], 0x33);

  // The hook stays armed between the runs; only its return value changes.
  g_return = 0;
  run();
  EXPECT_EQ(g_ram[0x31], 0x22) << "0 leaves the site's own instruction";
  EXPECT_EQ(g_ram[0x32], 0x00);
}

TEST_F(Interpreted, OperandOverridesChangeAnImmediateAtDeclaredSitesOnly) {
  // Sites are given as ROM offsets, unsorted and with a duplicate, while the other calls take CPU
  // addresses that are mapped to an offset first.
  const uint32_t sites[] = {0x0004, 0x0000, 0x0004};  // ROM offsets of $8004 and $8000, one twice
  EXPECT_FALSE(snes_mod_operand_register_sites(nullptr, 2));
  EXPECT_TRUE(snes_mod_operand_register_sites(nullptr, 0));
  ASSERT_TRUE(snes_mod_operand_register_sites(sites, 3));
  uint16_t value = 0;
  EXPECT_FALSE(snes_mod_operand_get(0x008000, &value)) << "nothing active";
  EXPECT_TRUE(snes_mod_operand_set(0x008000, 0x55));
  // Both addresses map to ROM offset 0, so the second call replaces the first value. One override
  // stays active and the program loads 0x56.
  EXPECT_TRUE(snes_mod_operand_set(0x808000, 0x56)) << "a mirror of the same ROM byte";
  EXPECT_EQ(snes_mod_operand_active_count(), 1u);
  run();
  EXPECT_EQ(g_ram[0x30], 0x56);
  EXPECT_EQ(g_ram[0x31], 0x22);

  // A second registration of the same offsets keeps the one site and its override.
  ASSERT_TRUE(snes_mod_operand_register_sites(sites, 2));
  // The second argument is the stock operand, returned when no override applies. Getting 0x56
  // instead of 7 shows that the override survived the second registration.
  EXPECT_EQ(snes_mod_operand_lookup(0x008000, 7), 0x56);
  EXPECT_TRUE(snes_mod_operand_set(0x008004, 0x99));
  EXPECT_EQ(snes_mod_operand_active_count(), 2u);
  snes_mod_operand_clear(0x008004);
  // Clearing a site with no override must not lower the count again: it goes from 2 to 1 and stays
  // there.
  snes_mod_operand_clear(0x008004);
  EXPECT_EQ(snes_mod_operand_active_count(), 1u);

  struct Case {
    uint32_t address;
    // 0x1008000 cut to 24 bits would be 0x008000, a declared site, so an address this large has to
    // be refused before it is mapped.
    const char* what;
  } misses[] = {{0x7E0010, "work RAM"}, {0x008002, "undeclared ROM"}, {0x1008000, "past 24 bits"}};
  for (const Case& c : misses) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(snes_mod_operand_set(c.address, 1));
    char line[128];
    snprintf(line, sizeof line, "[mod_operand] $%06X is not a declared mod_operand site; the operand stays stock\n",
             c.address);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    EXPECT_EQ(snes_mod_operand_lookup(c.address, 7), 7);
  }
  snes_mod_operand_clear_all();
  EXPECT_EQ(snes_mod_operand_active_count(), 0u);
  // With the overrides gone, the same program loads its own 0x11 again.
  run();
  EXPECT_EQ(g_ram[0x30], 0x11);
}

TEST(ModOperand, WithoutACartridgeOrOverridesTheOperandIsStock) {
  // The test depends on no machine being left over from an earlier one. With a cartridge present,
  // the address could be mapped and the set below could succeed.
  ASSERT_EQ(g_snes, nullptr);
  const uint32_t sites[] = {0};
  ASSERT_TRUE(snes_mod_operand_register_sites(sites, 1));
  EXPECT_EQ(snes_mod_operand_lookup(0x008000, 0x1234), 0x1234) << "no active override: not even mapped";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(snes_mod_operand_set(0x008000, 1)) << "no cartridge to map onto";
  // Ends the capture and drops the text, because only the refusal matters here.
  testing::internal::GetCapturedStderr();
  uint16_t value = 9;
  // Without an override the function returns 0 and leaves the caller's value alone, so 9 survives.
  EXPECT_EQ(interp_override(0x008000, &value), 0);
  EXPECT_EQ(value, 9);
}

// Last in this file: it fills the registry for the rest of its process.
TEST(ModHookRegistry, SeventeenthProgramIsRefused) {
  // Starts from an empty registry, because programs registered by earlier tests would use up some
  // of the 16 places.
  snes_mod_hook_forget_programs();
  static RiruDurHook tables[17][1];
  static uint8_t flags[17];
  std::string err;
  int accepted = 0;
  for (int i = 0; i < 17 && err.empty(); ++i) {
    testing::internal::CaptureStderr();
    // Each pass needs a table with its own address, since registering a known one returns 1
    // without taking a place. The loop stops at the first message, which comes with the
    // seventeenth table.
    accepted += snes_mod_hook_register_program(tables[i], 3, flags);
    err = testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(err, "[mod_hook] program registry full (16); a program's 3 hooks can never be armed\n");
  EXPECT_LE(accepted, 16);
  // Known tables are looked up before the registry is checked for room, so a repeat still succeeds
  // when it is full.
  EXPECT_EQ(snes_mod_hook_register_program(tables[0], 3, flags), 1) << "a registered table is still known";
  snes_mod_hook_forget_programs();  // a full registry would refuse the tests after this one
}

}  // namespace
