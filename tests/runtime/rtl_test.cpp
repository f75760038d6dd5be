/*
 * Checks how a console is started from ROM bytes and published through globals such as g_snes,
 * g_ppu and g_sram, and how the register and pointer helpers act on it. The preprocessor picks the
 * first group: in a setup build SnesInit must exit with a message, while in other builds it must
 * return a usable machine. The later tests need no ROM and use a fixture that puts a bare machine
 * over the shared g_ram, resets it before the test and frees it afterwards.
 */
#include "runtime/rtl.h"

#include <gtest/gtest.h>

#include <vector>

#include "ppu/ppu.h"
#include "runtime/machine/cart.h"
#include "runtime/dispatch/program_sources.h"
#include "support/rom_builder.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/saves.h"
#include "runtime/machine/snes.h"

namespace {

TEST(SnesInit, SetupBuildStopsWithItsExplanation) {
  EXPECT_EXIT(rtl_setup_build_stop(), testing::ExitedWithCode(1),
              "Error: This is a setup build with no recompiled game code.\nStart it with --launcher and use "
              "\"Generate & rebuild\" with your own ROM; the rebuilt executable in build/ is the playable one.");
}

#if !GORVASH_SETUP_BUILD
TEST(SnesInit, RefusesAnImageItCannotLoad) {
  uint8_t byte = 0;
  EXPECT_EQ(SnesInit(nullptr, 16), nullptr);
  EXPECT_EQ(SnesInit(&byte, 0), nullptr);
  EXPECT_EQ(g_snes, nullptr);
}

TEST(SnesInit, BuildsAReachableResetMachine) {
  std::vector<uint8_t> rom(0x8000, 0xEA);
  // This byte is planted before start-up, so the zero read further down shows that reset cleared
  // work RAM.
  g_ram[5] = 0x77;
  Snes* snes = SnesInit(rom.data(), rom.size());
  ASSERT_NE(snes, nullptr);
  EXPECT_EQ(g_snes, snes);
  EXPECT_EQ(snes->wram, g_ram);
  EXPECT_EQ(g_ppu, snes->ppu);
  EXPECT_EQ(g_sram, snes->cart->ram);
  EXPECT_EQ(g_sram_size, snes->cart->ram ? snes->cart->ram_size : 0u);
  EXPECT_EQ(g_cpu.ram, g_ram);
  EXPECT_EQ(g_ram[5], 0) << "reset clears work RAM";
  EXPECT_EQ(snes->cpu->e, 0) << "left in native mode";
  EXPECT_EQ(snes->wrmpya, 0xFF);

  // A second start replaces the machine rather than leaking or aliasing it.
  Snes* again = SnesInit(rom.data(), rom.size());
  // No check compares this address with the first one, because an allocator may hand the same
  // address out again. The old `snes` must not be used from here on.
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(g_snes, again);
  EXPECT_EQ(g_ppu, again->ppu);
  snes_free(again);
  EXPECT_EQ(g_snes, nullptr);
  EXPECT_EQ(g_ppu, nullptr);
}

TEST(ProgramSourcesHook, KeepsMappedBytesInterpretedAndFallsBackOtherwise) {
  std::vector<uint8_t> rom = RomBuilder(RomMap::kLoRom).title("HOOK").reset(0x8000).build();
  ASSERT_NE(SnesInit(rom.data(), rom.size()), nullptr);
  PreOpcodeHookFn hook = [](CpuState*, uint32_t) {};
  EXPECT_EQ(snes_program_sources_require_hook(0x008010, nullptr, "clear"), 1);
  EXPECT_EQ(snes_program_sources_require_hook(0x008010, hook, "mapped"), 1);
  EXPECT_FALSE(snes_program_sources_forced());
  // The result is not checked here; the fallback shows in the forced flag, which the two calls
  // before left false.
  snes_program_sources_require_hook(0x7E0100, hook, "work RAM");
  EXPECT_TRUE(snes_program_sources_forced());
  snes_free(g_snes);
}
#else
TEST(SnesInit, SetupBuildNeverBuildsAMachine) {
  uint8_t byte = 0;
  EXPECT_EXIT(SnesInit(&byte, 1), testing::ExitedWithCode(1), "Error: This is a setup build");
}
#endif

struct MachineFixture : testing::Test {
  void SetUp() override {
    g_snes = snes_init(g_ram);
    ASSERT_NE(g_snes, nullptr);
    snes_reset(g_snes, true);
  }
  void TearDown() override { snes_free(g_snes); }
};

using RegisterRecord = MachineFixture;

TEST_F(RegisterRecord, EnterNativeMode) {
  Cpu* cpu = g_snes->cpu;
  // Decimal mode and the direct page start out non-zero, so finding them at 0 proves that the call
  // wrote them.
  cpu->d = 1;
  cpu->dp = 0x1234;
  SnesEnterNativeMode();
  EXPECT_EQ(cpu->e, 0);
  EXPECT_EQ(cpu->m, 0);
  EXPECT_EQ(cpu->xf, 0);
  EXPECT_EQ(cpu->i, 1);
  EXPECT_EQ(cpu->d, 0);
  EXPECT_EQ(cpu->sp, 0x01FF);
  EXPECT_EQ(cpu->dp, 0);
}

using IndirPtr = MachineFixture;

TEST_F(IndirPtr, MapsWorkRamAndItsMirror) {
  struct Case {
    uint8_t db;
    uint16_t pointer;
    uint16_t index;
    uint8_t dp;
    long want;  // offset into work RAM
  } cases[] = {
      {0x7E, 0x1234, 0, 0x10, 0x01234},   {0x7F, 0xFFF0, 0x0F, 0x20, 0x1FFFF},
      {0x7E, 0xFFFF, 0x01, 0x30, 0x10000}, // the index carries into bank $7F
      {0x01, 0x1200, 0x34, 0x40, 0x01234}, {0x80, 0x1FFF, 0, 0xFF, 0x01FFF},
      {0x00, 0xFFFF, 0x0002, 0x50, 0x00001}, // carries into bank $01, low mirror
  };
  for (const Case& c : cases) {
    g_snes->cpu->db = c.db;
    // The pointer is stored low byte first. In the row with dp 0xFF its high byte lands at 0x100,
    // so the read must go on into the next page instead of wrapping to 0x00.
    g_ram[c.dp] = uint8_t(c.pointer);
    g_ram[c.dp + 1] = uint8_t(c.pointer >> 8);
    EXPECT_EQ(IndirPtrDB(c.dp, c.index), g_ram + c.want) << std::hex << int(c.db) << ":" << c.pointer;
  }
}

TEST_F(IndirPtr, OtherAddressesGoToTheRom) {
  g_snes->cpu->db = 0x40;  // bit 6 set: no low mirror
  g_ram[0] = 0x00;
  g_ram[1] = 0x10;
  uint8_t* p = IndirPtrDB(0, 0);
  EXPECT_TRUE(p < g_ram || p >= g_ram + kWramSize);
  g_snes->cpu->db = 0x00;
  g_ram[1] = 0x20;  // $00:2000 is I/O, not work RAM
  p = IndirPtrDB(0, 0);
  EXPECT_TRUE(p < g_ram || p >= g_ram + kWramSize);
}

}  // namespace
