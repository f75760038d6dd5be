/*
 * Exercises the lookup that turns a 24-bit guest address and the current m and x flags into a
 * native function, and the fallback to the interpreter when there is none. The tests install small
 * tables, dispatch through jumps, calls and resumes, and use stub functions that record the CPU
 * state they receive. Tables, guards, resume rows and the machine pointer are global, so the
 * fixture resets them around a test, and resume rows must be installed after the program, since
 * selecting a program drops them. Further tests cover bank mirrors, hashes that guard code in work
 * RAM, and refusal messages.
 */
#include "runtime/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/machine/cart.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/snes.h"

namespace {

// Id of the last stub that ran, or -1 if none ran since the fixture was set up.
int g_last_called = -1;
// Shows PB, S and the frame size as they were during the call, which matters because the
// dispatcher may restore PB before it returns.
CpuState g_seen;  // copy of the state the native function saw

// Stub for table rows. Its result is 100 plus its id, so the return value tells which row and
// variant ran, and cannot be confused with the 0 of a miss.
template <int Id>
int native(CpuState* cpu) {
  g_last_called = Id;
  g_seen = *cpu;
  return 100 + Id;
}

// Fills the struct with a nonzero pattern first, so that a field which cpu_state_init leaves
// untouched shows up as garbage instead of passing as zero.
CpuState fresh_cpu() {
  CpuState cpu;
  memset(&cpu, 0xA5, sizeof(cpu));
  cpu_state_init(&cpu, g_ram);
  return cpu;
}

struct DispatchTest : ::testing::Test {
  void SetUp() override {
    // Without a machine the mirror rules have no cartridge mapping to consult; tests that need one
    // install a CartMachine.
    g_snes = nullptr;
    memset(g_ram, 0, kWramSize);
    g_last_called = -1;
  }
  // Goes back to the linked tables, so that no later test dispatches through rows or guards
  // defined inside a finished test.
  void TearDown() override { cpu_select_program(nullptr, 0, nullptr, 0); }
};

TEST_F(DispatchTest, StateInitSelectsEightBitVariantAndResetValues) {
  CpuState cpu = fresh_cpu();
  EXPECT_EQ(cpu.S, 0x01FF);
  // 20 (m) + 10 (x) + 04 (i) = 34 in hex, the same flags that are checked one by one below.
  EXPECT_EQ(cpu.P, 0x34);
  EXPECT_EQ(cpu.A | cpu.X | cpu.Y | cpu.D | cpu.DB | cpu.PB | cpu.host_return_valid, 0);
  // The AND is 1 only if bit 0 is set in each of the four flags.
  EXPECT_EQ(cpu.emulation & cpu.i_flag & cpu.m_flag & cpu.x_flag, 1);
  EXPECT_EQ(cpu.n_flag | cpu.v_flag | cpu.z_flag | cpu.c_flag | cpu.d_flag | cpu.open_bus, 0);
  EXPECT_EQ(cpu.cycles | cpu.master_clock | cpu.frame_end_clock, 0u);
  EXPECT_EQ(cpu.ram, g_ram);

  static const CpuDispatchEntry table[] = {{0x008000, {native<0>, native<1>, native<2>, native<3>}, 0}};
  cpu_select_program(table, 1, nullptr, 0);
  // The variant index is 2*m + x. With m=1 and x=1 it is 3, which gives 103; clearing m leaves
  // index 1, which gives 101.
  EXPECT_EQ(cpu_dispatch_pc(&cpu, 0x008000, 0x1FF), 103);
  cpu.m_flag = 0;
  EXPECT_EQ(cpu_dispatch_pc(&cpu, 0x008000, 0x1FF), 101);
}

TEST_F(DispatchTest, LinkedEmptyTablesMissEverywhere) {
  // Misses of calls are interpreted; over empty memory they spin into the step
  // cap, kept at its minimum here so that they bail quickly.
  setenv("VARLUNE_INTERP_STEP_CAP", "1000", 1);
  CpuState cpu = fresh_cpu();
  uint64_t found0, missed0;
  cpu_dispatch_found_totals(&found0, &missed0);
  const uint32_t pcs[] = {0x000000, 0x008000, 0x808000, 0x7E2000, 0xC00000, 0xFFFFFF};
  for (uint32_t pc : pcs) {
    SCOPED_TRACE(pc);
    EXPECT_EQ(cpu_dispatch_has_entry(&cpu, pc), 0);
    EXPECT_EQ(cpu_dispatch_inline_arg_bytes(pc), 0);
    EXPECT_STREQ(cpu_dispatch_entry_reason(pc, 3), "missing_entry");
    // Resume lookups refuse emulation mode outright, so native mode is needed to show that here it
    // is the missing row that gives null.
    cpu.emulation = 0;
    EXPECT_EQ(cpu_aot_resume_fn(&cpu, pc), nullptr);
    cpu.emulation = 1;

    // A jump without any row restores S, takes the bank and runs nothing.
    cpu.S = 0x1F00;
    // The third argument is the S value to restore when no row exists: S goes from $1F00 to $1F02
    // although nothing ran.
    EXPECT_EQ(cpu_dispatch_pc_from(&cpu, pc, 0x1F02, 0x008123), 0);
    EXPECT_EQ(cpu.S, 0x1F02);
    EXPECT_EQ(cpu.PB, pc >> 16);
    EXPECT_EQ(cpu_dispatch_pc_paired(&cpu, pc, 2), 0);
    EXPECT_EQ(cpu_dispatch_call_pc_pushed(&cpu, pc, 0x008000, 3, nullptr), 0);
  }
  EXPECT_EQ(g_last_called, -1);
  EXPECT_EQ(cpu_aot_resume_count(), 0u);
  // The sentinel guard row matches no address, and only one row is linked.
  EXPECT_EQ(g_ram_routine_guard_count, 1u);
  EXPECT_EQ(g_ram_routine_guards[0].pc, 0xFFFFFFFFu);
  uint64_t found, missed;
  // Either output pointer may be null when only one total is wanted.
  cpu_dispatch_found_totals(&found, nullptr);
  cpu_dispatch_found_totals(nullptr, &missed);
  EXPECT_EQ(found, found0);
  // Three dispatching calls for each of the six addresses make 18 misses. The query functions
  // called in the same loop add none.
  EXPECT_EQ(missed, missed0 + 3 * 6);
}

// The return address is pushed before the lookup, so an interpreted callee finds a normal frame.
// Its RTS pulls the two bytes, which brings S back to $01F0 while the pushed bytes stay in memory.
TEST_F(DispatchTest, CallPushesReturnAddressAlsoOnAMiss) {
  CpuState cpu = fresh_cpu();
  cpu.S = 0x01F0;
  // The miss is interpreted: an RTS in work RAM returns through the pushed frame.
  g_ram[0x2000] = 0x60;
  EXPECT_EQ(cpu_dispatch_call_pc(&cpu, 0x7E2000, 0x0081FE), 0);
  EXPECT_EQ(cpu.S, 0x01F0);
  EXPECT_EQ(g_ram[0x01F0], 0x82);  // site + 2 = $8200, high byte first
  EXPECT_EQ(g_ram[0x01EF], 0x00);

  // 16-bit wrap of S, and of the pushed value.
  static const CpuDispatchEntry table[] = {{0x00C000, {nullptr, nullptr, nullptr, native<3>}, 0}};
  cpu_select_program(table, 1, nullptr, 0);
  // The two pushes go to $0000 and $FFFF and leave S at $FFFE. The frame size of 2 is handed to
  // the native function in host_return_valid.
  cpu.S = 0x0000;
  cpu.PB = 0x12;
  EXPECT_EQ(cpu_dispatch_call_pc(&cpu, 0x00C000, 0x00FFFF), 103);
  EXPECT_EQ(g_seen.S, 0xFFFE);
  EXPECT_EQ(g_seen.host_return_valid, 2);
  EXPECT_EQ(cpu.PB, 0x12);  // a call does not change the bank
}

// Compares jumps, calls and paired dispatches by what each does to PB, S and host_return_valid,
// and checks that each one adds exactly one hit or one miss.
TEST_F(DispatchTest, HitsMissesAndFrameBookkeeping) {
  static const CpuDispatchEntry table[] = {
      {0x008000, {nullptr, nullptr, nullptr, native<1>}, 2},
      {0x018000, {native<2>, nullptr, nullptr, nullptr}, 0},  // row without the 8-bit variant
      {0x028000, {nullptr, nullptr, nullptr, native<3>}, 0},
      {0x7E2000, {native<2>, nullptr, nullptr, nullptr}, 0},
  };
  cpu_select_program(table, 4, nullptr, 0);
  CpuState cpu = fresh_cpu();
  uint64_t f0, m0, f1, m1;
  cpu_dispatch_found_totals(&f0, &m0);

  // A stale frame size. A plain jump pushes no frame, so the native routine must see 0 here.
  cpu.host_return_valid = 3;
  cpu.S = 0x1F00;
  EXPECT_EQ(cpu_dispatch_pc_from(&cpu, 0x028000, 0x1F03, 0), 103);
  EXPECT_EQ(g_seen.PB, 0x02);
  EXPECT_EQ(g_seen.host_return_valid, 0);
  EXPECT_EQ(g_seen.S, 0x1F00);  // a hit leaves S to the native routine

  // A row without a usable function goes to the popped-return entry: S is not
  // restored here, PB and the frame size are. The interpreted routine (an RTS
  // in work RAM) then returns past the S it was entered with.
  cpu.host_return_valid = 3;
  cpu.PB = 0;
  // In emulation mode the stack is confined to page 1, so a return to $1F02 needs native mode.
  cpu.emulation = 0;
  g_ram[0x2000] = 0x60;
  EXPECT_EQ(cpu_dispatch_pc_from(&cpu, 0x7E2000, 0x1F03, 0), 0);
  // S was $1F00 on entry and the RTS pulls two bytes. The $1F03 passed to the jump is not applied
  // on this path.
  EXPECT_EQ(cpu.S, 0x1F02);
  EXPECT_EQ(cpu.PB, 0x7E);
  EXPECT_EQ(cpu.host_return_valid, 0);

  cpu.PB = 0x05;
  // With a 3-byte frame, as for a long call, the callee runs with the target's bank and the
  // caller's bank 05 is put back afterwards.
  EXPECT_EQ(cpu_dispatch_call_pc_pushed(&cpu, 0x028000, 0, 3, nullptr), 103);
  EXPECT_EQ(g_seen.PB, 0x02);
  EXPECT_EQ(g_seen.host_return_valid, 3);
  EXPECT_EQ(cpu.PB, 0x05);
  // With a 2-byte frame, as for a near call, PB is left alone: the callee sees the caller's bank
  // 05 although the address given lies in bank 02.
  EXPECT_EQ(cpu_dispatch_call_pc_pushed(&cpu, 0x028000, 0, 2, nullptr), 103);
  EXPECT_EQ(g_seen.PB, 0x05);
  EXPECT_EQ(g_seen.host_return_valid, 2);

  EXPECT_EQ(cpu_dispatch_pc_paired(&cpu, 0x008000, 3), 101);
  EXPECT_EQ(g_seen.host_return_valid, 3);
  EXPECT_EQ(cpu_dispatch_pc_paired(&cpu, 0x018000, 3), 0);

  cpu_dispatch_found_totals(&f1, &m1);
  // Hits are the first jump, the two pushed calls and the paired dispatch to $8000. Misses are the
  // work RAM row and the row at $01:8000, neither of which has variant 3.
  EXPECT_EQ(f1 - f0, 4u);
  EXPECT_EQ(m1 - m0, 2u);
  // has_entry does not count.
  EXPECT_EQ(cpu_dispatch_has_entry(&cpu, 0x008000), 1);
  EXPECT_EQ(cpu_dispatch_has_entry(&cpu, 0x018000), 0);
  cpu_dispatch_found_totals(&f0, &m0);
  EXPECT_EQ(f0, f1);
  EXPECT_EQ(m0, m1);

  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x008000), 2);
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x018000, 3), "missing_exact_variant");
  // Variant 4 is answered like variant 0, the one this row has, which fits using only the low two
  // bits.
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x018000, 4), "compiled_entry_available_check_policy");
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x038000, 0), "missing_entry");

  // The interpreted program misses everything; a null table restores the linked ones.
  cpu_select_interpreted_program();
  EXPECT_EQ(cpu_dispatch_has_entry(&cpu, 0x028000), 0);
  // The count of 5 is ignored because the table is null. The linked tables are empty in this
  // program, so the address misses still.
  cpu_select_program(nullptr, 5, nullptr, 0);
  EXPECT_EQ(cpu_dispatch_has_entry(&cpu, 0x028000), 0);
}

// Rows lie three bytes apart in ascending order, which the binary search needs. The row number is
// stored as the argument byte count, so a hit on a wrong row is noticed, and the address right
// after a row must miss.
TEST_F(DispatchTest, BinarySearchFindsEveryRowOfALargerTable) {
  static CpuDispatchEntry table[37];
  for (uint32_t i = 0; i < 37; i++) table[i] = {0x008000 + i * 3, {nullptr, nullptr, nullptr, native<7>}, uint8_t(i)};
  cpu_select_program(table, 37, nullptr, 0);
  CpuState cpu = fresh_cpu();
  for (uint32_t i = 0; i < 37; i++) {
    EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x008000 + i * 3), i);
    EXPECT_EQ(cpu_dispatch_has_entry(&cpu, 0x008000 + i * 3), 1);
    EXPECT_EQ(cpu_dispatch_has_entry(&cpu, 0x008001 + i * 3), 0);
  }
  EXPECT_EQ(cpu_dispatch_has_entry(&cpu, 0x007FFF), 0);
  EXPECT_EQ(cpu_dispatch_has_entry(&cpu, 0x1008000), 1);  // masked to 24 bits
}

// Banks $00 and $80 differ only in the top address bit, and a lookup in one may be served by a row
// of the other for addresses from $8000 up. $81 differs in another bit as well and does not match.
TEST_F(DispatchTest, MirrorWithoutAMachineServesTheOtherBank) {
  static const CpuDispatchEntry table[] = {{0x808000, {nullptr, nullptr, nullptr, native<4>}, 5}};
  cpu_select_program(table, 1, nullptr, 0);
  CpuState cpu = fresh_cpu();
  EXPECT_EQ(cpu_dispatch_pc_from(&cpu, 0x008000, 0x1FF, 0), 104);
  EXPECT_EQ(g_seen.PB, 0x00);  // the requested bank, not the row's
  EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x008000), 5);
  EXPECT_EQ(cpu_dispatch_pc_matches(0x008000, 0x808000), 1);
  EXPECT_EQ(cpu_dispatch_pc_matches(0x008000, 0x818000), 0);
  EXPECT_EQ(cpu_dispatch_pc_matches(0x007000, 0x807000), 0);  // below $8000
  // Outside $8000-$FFFF of the system banks only a plain HiROM board mirrors.
  EXPECT_EQ(dispatch_has_full_hirom_mirror(0xC08000), 0);
  EXPECT_EQ(cpu_dispatch_has_entry(&cpu, 0x007FFF), 0);
}

// A machine whose cartridge has the given board over a 64 KiB pattern image.
struct CartMachine {
  // Must be declared before snes, whose initialiser takes the address of this buffer.
  std::vector<uint8_t> wram = std::vector<uint8_t>(kWramSize + 64);
  Snes* snes = snes_init(wram.data());
  explicit CartMachine(uint8_t type) {
    std::vector<uint8_t> rom(0x10000);
    // The first term repeats every 256 bytes and the page number shifts it, so no two pages of the
    // image are alike: offset $0000 holds 00 and offset $8000 holds 80.
    for (size_t i = 0; i < rom.size(); i++) rom[i] = uint8_t(i * 13 + (i >> 8));
    EXPECT_TRUE(cart_load(snes->cart, type, rom.data(), uint32_t(rom.size()), 0));
    g_snes = snes;
  }
  ~CartMachine() {
    // Cleared before the machine is freed, so the global never points to freed memory.
    g_snes = nullptr;
    snes_free(snes);
  }
};

// A row in another bank may be used only where the cartridge maps both addresses to the same ROM.
// Each case builds its own machine and asks the jump, the match test, the argument count and the
// reason, which must agree.
TEST_F(DispatchTest, MirrorFollowsTheCartridgeMapping) {
  static const CpuDispatchEntry table[] = {
      {0x808000, {nullptr, nullptr, nullptr, native<4>}, 1},
      {0xC08000, {nullptr, nullptr, nullptr, native<5>}, 2},
  };
  cpu_select_program(table, 2, nullptr, 0);
  struct Case {
    uint8_t type;
    bool system_bank_mirror;  // $00:8000 served by the $80:8000 row
    bool hirom_mirror;        // $40:8000 served by the $C0:8000 row
  } cases[] = {
      {kCartLoRom, true, false},
      {kCartHiRom, true, true},
      {kCartDsp1HiRom, true, false},  // a coprocessor board is no plain HiROM
      {kCartSuperFx, false, false},   // no direct ROM pointer: nothing to compare
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    CartMachine m(c.type);
    CpuState cpu = fresh_cpu();
    // A value that no case expects, so PB=00 afterwards proves that the jump sets the bank on a
    // hit and on a miss.
    cpu.PB = 0x55;
    g_last_called = -1;
    int result = cpu_dispatch_pc_from(&cpu, 0x008000, 0x1F0, 0);
    EXPECT_EQ(result, c.system_bank_mirror ? 104 : 0);
    EXPECT_EQ(cpu.PB, 0x00);
    EXPECT_EQ(cpu_dispatch_pc_matches(0x008000, 0x808000), c.system_bank_mirror);
    EXPECT_EQ(cpu_dispatch_inline_arg_bytes(0x008000), c.system_bank_mirror ? 1 : 0);
    EXPECT_EQ(cpu_dispatch_has_entry(&cpu, 0x408000), c.hirom_mirror);
    EXPECT_EQ(dispatch_has_full_hirom_mirror(0x408000), c.hirom_mirror);
    EXPECT_EQ(cpu_dispatch_pc_matches(0x408000, 0xC08000), c.hirom_mirror);
    EXPECT_STREQ(cpu_dispatch_entry_reason(0x408000, 3),
                 c.hirom_mirror ? "compiled_entry_available_check_policy" : "missing_entry");
  }
}

// Checks that n bytes at a guest address come from a given offset in the ROM image. On this board
// a bank contributes 32 KiB, so $81:8010 is 1 * $8000 + $10 = $8010. Lengths 0 and 5 are refused,
// while 4 is accepted.
TEST_F(DispatchTest, RomMappingMatchesOffsetsThroughTheBoard) {
  EXPECT_EQ(cpu_aot_rom_mapping_matches(0x008000, 0, 1), 0);  // no machine
  CartMachine m(kCartLoRom);
  struct Case {
    uint32_t pc, offset, n;
    int matches;
  } cases[] = {
      {0x008000, 0x0000, 4, 1}, {0x818010, 0x8010, 2, 1}, {0x008000, 0x0001, 1, 0}, {0x008000, 0x0000, 0, 0},
      {0x008000, 0x0000, 5, 0}, {0x01FFFE, 0xFFFE, 2, 1}, {0x01FFFE, 0xFFFE, 3, 0},  // past the image end
      {0x00FFFF, 0x7FFF, 2, 0},  // wraps to $00:0000, which is work RAM
      {0x008000, 0x10000, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cpu_aot_rom_mapping_matches(c.pc, c.offset, c.n), c.matches) << std::hex << c.pc << " " << c.offset;
  }
}

struct GuardCase : DispatchTest {
  static constexpr uint32_t kPc = 0x7E2000;
  // FNV-1a over n bytes: XOR first, then multiply, in 32-bit wrapping arithmetic. It must agree
  // with the hash the dispatcher computes over live memory.
  static uint32_t fnv(const uint8_t* bytes, uint32_t n) {
    uint32_t h = kFnv1aBasis;
    for (uint32_t i = 0; i < n; i++) h = (h ^ bytes[i]) * kFnv1aPrime;
    return h;
  }
};

// Work RAM can be rewritten by the guest, so a row there is used only if a guard exists and its
// hash matches the current bytes. The three rows cover a matching guard, a row with no guard, and
// a guard that wraps at the end of its bank.
TEST_F(GuardCase, GuardedWorkRamRunsNativelyOnlyWhileBytesMatch) {
  const uint8_t code[] = {0xA9, 0x05, 0x60};
  memcpy(g_ram + 0x2000, code, 3);
  static CpuDispatchEntry table[] = {{kPc, {nullptr, nullptr, nullptr, native<5>}, 0},
                                     {0x7F0010, {nullptr, nullptr, nullptr, native<6>}, 0},
                                     {0x7FFFFE, {nullptr, nullptr, nullptr, native<8>}, 0}};
  // Guard of the last row spans the bank end: bytes $FFFE, $FFFF, then $0000 of bank $7F.
  const uint8_t wrapped[] = {0x11, 0x22, 0x33};
  // Work RAM offset $1FFFE is $7F:FFFE, and $10000 is $7F:0000. The third guarded byte comes from
  // there, as the address wraps inside the bank instead of running past the end of work RAM.
  g_ram[0x1FFFE] = 0x11;
  g_ram[0x1FFFF] = 0x22;
  g_ram[0x10000] = 0x33;
  static CpuRamRoutineGuard guards[] = {{kPc, 3, 0}, {0x7FFFFE, 3, 0}};
  guards[0].fnv = fnv(code, 3);
  guards[1].fnv = fnv(wrapped, 3);
  cpu_select_program(table, 3, guards, 2);
  CpuState cpu = fresh_cpu();

  EXPECT_EQ(cpu_dispatch_pc_from(&cpu, kPc, 0x1FF, 0), 105);
  EXPECT_STREQ(cpu_dispatch_entry_reason(kPc, 3), "compiled_entry_available_check_policy");
  EXPECT_EQ(cpu_dispatch_has_entry(&cpu, 0x7FFFFE), 1);
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x7FFFFE, 3), "compiled_entry_available_check_policy");

  testing::internal::CaptureStderr();
  // One changed byte is enough to turn the row off, and the row itself needs no update for that.
  g_ram[0x2001] = 0x06;
  EXPECT_EQ(cpu_dispatch_has_entry(&cpu, kPc), 0);
  EXPECT_STREQ(cpu_dispatch_entry_reason(kPc, 3), "ram_guard_mismatch");
  EXPECT_EQ(cpu_dispatch_has_entry(&cpu, 0x7F0010), 0);
  EXPECT_STREQ(cpu_dispatch_entry_reason(0x7F0010, 3), "ram_guard_missing");
  std::string err = testing::internal::GetCapturedStderr();
  char expected[256];
  snprintf(expected, sizeof expected,
           "[ram-guard] $7E2000 live WRAM bytes no longer match the recompiled snapshot (expected FNV %08X, got "
           "%08X); running interpreter floor [x1]\n"
           "[ram-guard] $7F0010 has an AOT body but no guard record; refusing to bounce, running interpreter floor "
           "[x1]\n",
           guards[0].fnv, fnv(g_ram + 0x2000, 3));
  // Each refusal appears once, as x1. If cpu_dispatch_entry_reason counted as well, the second hit
  // would print an x2 line, so asking for the reason has to stay silent.
  EXPECT_EQ(err, expected);
}

// With no bytes to hash, the result is the FNV starting value, so a guard of length 0 matches only
// if it stores exactly that.
TEST_F(GuardCase, ZeroLengthGuardNeedsTheOffsetBasis) {
  static CpuDispatchEntry table[] = {{kPc, {nullptr, nullptr, nullptr, native<5>}, 0}};
  static CpuRamRoutineGuard guards[] = {{kPc, 0, kFnv1aBasis}};
  cpu_select_program(table, 1, guards, 1);
  CpuState cpu = fresh_cpu();
  EXPECT_EQ(cpu_dispatch_has_entry(&cpu, kPc), 1);
  // Takes effect without selecting the program again, so guards are read in place and must stay
  // alive while selected.
  guards[0].fnv = 0;
  // A mismatch is noted on power-of-two hits only, like a missing guard.
  testing::internal::CaptureStderr();
  for (int hit = 1; hit <= 20; hit++) EXPECT_EQ(cpu_dispatch_has_entry(&cpu, kPc), 0);
  EXPECT_STREQ(cpu_dispatch_entry_reason(kPc, 3), "ram_guard_mismatch");
  std::string want;
  for (int n : {1, 2, 4, 8, 16}) {
    want += "[ram-guard] $7E2000 live WRAM bytes no longer match the recompiled snapshot (expected FNV 00000000, got "
            "811C9DC5); running interpreter floor [x" + std::to_string(n) + "]\n";
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
}

TEST_F(GuardCase, RefusalNotesArePrintedOnPowerOfTwoHits) {
  static CpuDispatchEntry table[40];
  for (uint32_t i = 0; i < 40; i++) table[i] = {0x7E0000 + i, {nullptr, nullptr, nullptr, native<5>}, 0};
  cpu_select_program(table, 40, nullptr, 0);
  CpuState cpu = fresh_cpu();
  testing::internal::CaptureStderr();
  // Twenty refused dispatches print at hits 1, 2, 4, 8 and 16, which limits the output for a
  // routine that is entered over and over.
  for (int hit = 1; hit <= 20; hit++) cpu_dispatch_pc_paired(&cpu, 0x7E0000, 2);
  std::string err = testing::internal::GetCapturedStderr();
  std::string want;
  for (int n : {1, 2, 4, 8, 16}) {
    want += "[ram-guard] $7E0000 has an AOT body but no guard record; refusing to bounce, running interpreter "
            "floor [x" + std::to_string(n) + "]\n";
  }
  EXPECT_EQ(err, want);

  // 31 more addresses fill the note table; the 33rd address counts on slot 0,
  // which stands at 20 hits, so its first refusal is hit 21 (silent).
  testing::internal::CaptureStderr();
  for (uint32_t i = 1; i < 32; i++) cpu_dispatch_has_entry(&cpu, 0x7E0000 + i);
  cpu_dispatch_has_entry(&cpu, 0x7E0000 + 32);
  err = testing::internal::GetCapturedStderr();
  // $7E0020 is the 33rd address, the one that found no free slot; $7E001F is the last that got its
  // own and so printed at its first hit.
  EXPECT_EQ(err.find("$7E0020"), std::string::npos);
  EXPECT_NE(err.find("$7E001F has an AOT body"), std::string::npos);
}

// Rows are sorted by address and then variant, and one key may appear more than once.
// cpu_aot_resume_fn returns the first match, while cpu_aot_resume_variant looks for the row that
// holds the given function.
TEST_F(DispatchTest, ResumeRowsByKeyWithMirrorAndModeRules) {
  static const CpuAotResumeEntry resumes[] = {
      {0x008100, 1, native<1>}, {0x008100, 3, native<2>}, {0x008100, 3, native<3>},
      {0x008200, 3, nullptr},   {0x7E0100, 3, native<5>}, {0x808300, 3, native<4>},
  };
  static const CpuDispatchEntry table[] = {{0x008000, {}, 0}};
  cpu_select_program(table, 1, nullptr, 0);
  // Selecting a program without resume rows leaves none active, so the rows have to be installed
  // after it.
  EXPECT_EQ(cpu_aot_resume_count(), 0u);
  cpu_select_program_resumes(resumes, 6);
  EXPECT_EQ(cpu_aot_resume_count(), 6u);
  CpuState cpu = fresh_cpu();

  EXPECT_EQ(cpu_aot_resume_fn(&cpu, 0x008100), nullptr);  // emulation mode
  cpu.emulation = 0;
  EXPECT_EQ(cpu_aot_resume_fn(&cpu, 0x008100), native<2>);
  EXPECT_EQ(cpu_aot_resume_variant(&cpu, 0x008100, native<3>), native<3>);
  // native<1> is listed for this address but under variant 1, while the flags now select variant
  // 3.
  EXPECT_EQ(cpu_aot_resume_variant(&cpu, 0x008100, native<1>), nullptr);
  EXPECT_EQ(cpu_aot_resume_variant(&cpu, 0x008100, nullptr), nullptr);
  cpu.m_flag = 0;
  EXPECT_EQ(cpu_aot_resume_fn(&cpu, 0x008100), native<1>);
  cpu.m_flag = 1;
  // The row exists but holds no function, which counts as no resume point.
  EXPECT_EQ(cpu_aot_resume_fn(&cpu, 0x008200), nullptr);
  EXPECT_EQ(cpu_aot_resume_fn(&cpu, 0x008300), native<4>);  // through the mirror
  EXPECT_EQ(cpu_aot_resume_variant(&cpu, 0x008300, native<4>), native<4>);
  EXPECT_EQ(cpu_aot_resume_fn(&cpu, 0x7E0100), nullptr);  // never in work RAM

  // A resumed call arms the hand-off for its duration only.
  cpu.host_return_valid = 0;
  EXPECT_EQ(cpu_dispatch_resume_paired(&cpu, 0x008100, 0x1F00, 3, native<2>), 102);
  EXPECT_EQ(g_seen.host_return_valid, 3);
  // native<2> did not take the hand-off itself, so the 0 shows that it is cleared when the call
  // returns and cannot leak into a later entry.
  EXPECT_EQ(cpu_take_aot_resume(nullptr, nullptr), 0u);

  cpu_select_program_resumes(nullptr, 6);
  EXPECT_EQ(cpu_aot_resume_count(), 0u);
}

TEST_F(DispatchTest, ResumeMissReportsAndAborts) {
  CpuState cpu = fresh_cpu();
  cpu.PB = 0x81;
  g_last_ostrel_func = "routine_x";
  // EXPECT_DEATH runs the call in a child process, so the abort does not end the test. The key
  // packs the address above two variant bits: 2 is m=1, x=0. The expected text is a regular
  // expression, hence the escapes.
  EXPECT_DEATH(cpu_aot_resume_miss(&cpu, (0x9ABC << 2) | 2),
               "\\[aot_resume\\] no case for \\$9ABC m1x0 in routine_x \\(PB=\\$81\\)");
}

// With the log compiled out its functions still link and return empty results, and the dump still
// writes a well-formed member for the surrounding JSON.
TEST(DispatchLog, CompiledOut) {
  EXPECT_EQ(cpu_dispatch_log_count(), 0u);
  EXPECT_EQ(cpu_dispatch_log_at(0), nullptr);
  char buffer[256] = {};
  FILE* f = fmemopen(buffer, sizeof buffer, "w");
  CpuDispatchLogDumpJson(f);
  // Closing flushes the stream into the buffer, so it has to come before the comparison.
  fclose(f);
  EXPECT_STREQ(buffer, "  \"dispatch_log\": {\"disabled\":true,\"total\":0,\"shown\":0,\"events\":[]},\n");
}

}  // namespace
