/*
 * Drives CPU bus reads and writes by bank and address and compares them with what lies behind:
 * work RAM, ROM, battery RAM, registers and coprocessor RAM. A test builds an image with
 * RomBuilder, boots it as a BootedMachine, then acts through the global CPU state, so the machine
 * must exist before the first access. Many checks also follow the CPU's open bus, which keeps the
 * last byte transferred and answers where nothing is mapped. Timing and store hooks are
 * process-wide and are cleared after use, while the write logger's environment switches are set in
 * a separate process.
 */
#include "runtime/machine/cpu_bus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/apu/apu.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/dma.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/state/saves.h"
#include "runtime/machine/snes.h"
#include "support/booted_machine.h"
#include "support/fresh_process.h"
#include "support/rom_builder.h"

namespace {

// An image whose bytes differ by offset, around a valid header.
std::vector<uint8_t> patterned(RomBuilder b, uint32_t size) {
  // The i >> 15 term separates the 32 KiB banks, since i * 7 alone repeats every 256 bytes: offset
  // 0 gives 0 and offset $8000 gives 1. The range from header - 16 up to header + 64 is skipped so
  // that the builder's own header survives.
  uint32_t header = b.header_offset();
  std::vector<uint8_t> bytes(size);
  for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + (i >> 15));
  b.put_offset(0, std::vector<uint8_t>(bytes.begin(), bytes.begin() + header - 16));
  b.put_offset(header + 64, std::vector<uint8_t>(bytes.begin() + header + 64, bytes.end()));
  return b.build();
}

// The pointer aliases g_cpu, so changes made through it are visible to code that uses the global
// directly.
struct CpuBusTest : testing::Test {
  CpuState* cpu = &g_cpu;
};

// A file that can't be opened yields an empty string, so a missing log shows up as a failed search
// in the expectations.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(CpuBusTest, WorkRamMirrorsAndBankWraps) {
  BootedMachine m(RomBuilder().build());
  ASSERT_TRUE(m.snes);
  // XORing the three offset bytes makes the two banks differ at the same address: $7E:1234 holds
  // $26 and $7F:1234 holds $27, so a lost bank bit is noticed.
  for (uint32_t i = 0; i < 0x20000; ++i) g_ram[i] = uint8_t(i ^ (i >> 8) ^ (i >> 16));
  struct Case {
    uint8_t bank;
    uint16_t address;
    uint32_t offset;
  };
  for (Case c : {Case{0x7E, 0x1234, 0x01234}, Case{0x7F, 0x1234, 0x11234}, Case{0x00, 0x1FFF, 0x01FFF},
                 Case{0x80, 0x1234, 0x01234}, Case{0xBF, 0x0000, 0x00000}, Case{0x3F, 0x1ABC, 0x01ABC}}) {
    EXPECT_EQ(cpu_read8(cpu, c.bank, c.address), g_ram[c.offset]) << std::hex << int(c.bank) << ":" << c.address;
    EXPECT_EQ(cpu->open_bus, g_ram[c.offset]);
  }
  // Words wrap within the bank; the second byte of $7E:FFFF is $7E:0000.
  EXPECT_EQ(cpu_read16(cpu, 0x7F, 0xFFFF), g_ram[0x1FFFF] | g_ram[0x10000] << 8);
  cpu_write16(cpu, 0x7E, 0xFFFF, 0xA1B2);
  EXPECT_EQ(g_ram[0xFFFF], 0xB2);
  EXPECT_EQ(g_ram[0x0000], 0xA1);
  // Still the fill value, 1. Had the word carried into bank $7F instead of wrapping, $A1 would be
  // here.
  EXPECT_EQ(g_ram[0x10000], uint8_t(0x10000 ^ 0x100 ^ 1));
  EXPECT_EQ(cpu->open_bus, 0xA1);
  cpu_write16(cpu, 0x00, 0x0010, 0x3456);
  EXPECT_EQ(g_ram[0x10], 0x56);
  EXPECT_EQ(g_ram[0x11], 0x34);
  // The low mirror ends at $1FFF: the high byte goes to the I/O range.
  cpu_write16(cpu, 0x00, 0x1FFF, 0x7788);
  EXPECT_EQ(g_ram[0x1FFF], 0x88);
  EXPECT_EQ(g_ram[0x2000], uint8_t(0x2000 ^ 0x20));
}

TEST_F(CpuBusTest, RomOpenBusAndBatteryRamOnLoRom) {
  // Size code 1 gives the 2048 bytes of battery RAM asserted below, small enough for the mirroring
  // checks. The 256 KiB image fills eight 32 KiB banks, so bank $87 is its last.
  BootedMachine m(patterned(RomBuilder(RomMap::kLoRom, 0x40000).chipset(0x02).ram_size_code(1), 0x40000));
  ASSERT_TRUE(m.snes);
  Cart* cart = m.cart();
  ASSERT_EQ(g_sram, cart->ram);
  ASSERT_EQ(g_sram_size, 2048u);
  const uint8_t* rom = cart->rom;
  EXPECT_EQ(cpu_read8(cpu, 0x00, 0x8000), rom[0x0000]);
  EXPECT_EQ(cpu_read8(cpu, 0x81, 0x9234), rom[0x9234]);
  EXPECT_EQ(cpu_read8(cpu, 0x40, 0x1234), rom[0x1234]);  // bank $40 mirrors the image start (256 KiB)
  // Unlike work RAM, a ROM word doesn't wrap within its bank: after $00:FFFF comes image offset
  // $8000, the first byte of the next 32 KiB bank.
  EXPECT_EQ(cpu_read16(cpu, 0x00, 0xFFFF), rom[0x7FFF] | rom[0x8000] << 8);  // next image byte
  EXPECT_EQ(cpu_read16(cpu, 0x87, 0xFFFF), rom[0x3FFFF] | rom[0] << 8);     // the image wraps

  // $6000-$7FFF of a system bank: nothing answers, the bus keeps its value.
  cpu_read8(cpu, 0x00, 0x8001);
  uint8_t before = cpu->open_bus;
  EXPECT_EQ(cpu_read8(cpu, 0x00, 0x6000), before);
  EXPECT_EQ(cpu->open_bus, before);

  // Battery RAM in banks $70-$7D and $F0-$FF below $8000, mirrored to its size.
  cpu_write8(cpu, 0x70, 0x0005, 0x5E);
  EXPECT_EQ(g_sram[5], 0x5E);
  EXPECT_EQ(cpu_read8(cpu, 0xF0, 0x0805), 0x5E);
  // Bank $71 address $07FF falls on the last byte of the 2 KiB, so the high byte wraps to offset
  // 0.
  cpu_write16(cpu, 0x71, 0x07FF, 0x1234);
  EXPECT_EQ(g_sram[0x7FF], 0x34);
  EXPECT_EQ(g_sram[0x000], 0x12);
  EXPECT_EQ(cpu_read16(cpu, 0x70, 0x07FF), 0x1234);
  // -1 means the address is not battery RAM: the first is above the $8000 limit, the second is one
  // bank too low.
  EXPECT_EQ(cpu_sram_offset(0x70, 0x8000), -1);
  EXPECT_EQ(cpu_sram_offset(0x6F, 0x0000), -1);

  // ROM is never written.
  cpu_write8(cpu, 0x00, 0x8000, uint8_t(~rom[0]));
  // The complement written above differs from rom[0] whatever its value, so a write that got
  // through would be caught here.
  EXPECT_EQ(cpu_read8(cpu, 0x00, 0x8000), rom[0]);

  // The return value tells whether the address is plain ROM. Unmapped space, battery RAM and work
  // RAM are refused, so a caller must test the result before using the byte.
  uint8_t byte = 0;
  EXPECT_TRUE(cpu_read8_plain_rom(cpu, 0x80, 0x8001, &byte));
  EXPECT_EQ(byte, rom[1]);
  EXPECT_FALSE(cpu_read8_plain_rom(cpu, 0x00, 0x6000, &byte));
  EXPECT_FALSE(cpu_read8_plain_rom(cpu, 0x70, 0x0000, &byte));
  EXPECT_TRUE(cpu_read8_plain_rom(cpu, 0x40, 0x0000, &byte));
  EXPECT_FALSE(cpu_read8_plain_rom(cpu, 0x7E, 0x8000, &byte));
}

TEST_F(CpuBusTest, HiRomWithoutBatteryRam) {
  BootedMachine m(patterned(RomBuilder(RomMap::kHiRom, 0x20000), 0x20000));
  ASSERT_TRUE(m.snes);
  const uint8_t* rom = m.cart()->rom;
  // Banks $C1 and $41 show a whole 64 KiB of the image, so $2345 is offset $10000 + $2345. Bank
  // $01 shows the same 64 KiB through its upper half.
  EXPECT_EQ(cpu_read8(cpu, 0xC1, 0x2345), rom[0x12345]);
  EXPECT_EQ(cpu_read8(cpu, 0x41, 0x2345), rom[0x12345]);
  EXPECT_EQ(cpu_read8(cpu, 0x01, 0x8345), rom[0x18345]);
  cpu_read8(cpu, 0xC0, 0x0003);
  EXPECT_EQ(cpu_read8(cpu, 0x00, 0x6000), rom[3]);  // the open bus, unchanged
  EXPECT_EQ(cpu_sram_offset(0x20, 0x6000), -1);
}

TEST_F(CpuBusTest, RegisterRangeGoesThroughTheRegisterBus) {
  BootedMachine m(RomBuilder().build());
  ASSERT_TRUE(m.snes);
  cpu_write8(cpu, 0x00, 0x4016, 0x01);  // the pads' strobe
  EXPECT_EQ(m.snes->joy_strobe, 1);
  // $2181 and $2182 set the work RAM port to $3000. A read of $2180 then steps the address, so the
  // byte read gets $9A and the word read after it starts at $3001.
  cpu_write8(cpu, 0x80, 0x2181, 0x00);
  cpu_write8(cpu, 0x80, 0x2182, 0x30);
  g_ram[0x3000] = 0x9A;
  g_ram[0x3001] = 0x9B;
  EXPECT_EQ(cpu_read8(cpu, 0x00, 0x2180), 0x9A);
  EXPECT_EQ(cpu_read16(cpu, 0x00, 0x2180), 0x9B9B);  // $2181 answers the open bus
  EXPECT_EQ(cpu->open_bus, 0x9B);
  // An APU port word leaves its high byte on the bus of the CPU that read it.
  m.snes->apu->out_ports[0] = 0x21;
  m.snes->apu->out_ports[1] = 0x43;
  // A copy with its own open bus proves that the read updates the CPU passed in, not the global
  // one.
  CpuState other = g_cpu;
  other.open_bus = 0;
  EXPECT_EQ(cpu_read16(&other, 0x00, 0x2140), 0x4321);
  EXPECT_EQ(other.open_bus, 0x43);
  cpu->open_bus = 0x44;
  EXPECT_EQ(cpu_read8(cpu, 0x00, 0x4100), 0x44);  // unmapped: open bus
  cpu_write16(cpu, 0x00, 0x4302, 0xBEEF);
  EXPECT_EQ(m.snes->dma->channels[0].a_address, 0xBEEF);
  EXPECT_EQ(cpu->open_bus, 0xBE);
}

TEST_F(CpuBusTest, RegionSpeedsAndPacing) {
  BootedMachine m(RomBuilder().build());
  ASSERT_TRUE(m.snes);
  struct Case {
    uint32_t address;
    uint32_t slow, fast;
  };
  // The two speeds differ just for ROM in banks $80 and up, where FastROM lowers 8 clocks to 6.
  // The other rows sit on both sides of the region boundaries, such as $3FFF at 6 and $4000 at 12.
  const Case cases[] = {
      {0x7E0000, 8, 8},  {0x400000, 8, 8},  {0xC00000, 8, 6},  {0xFFFFFF, 8, 6}, {0x008000, 8, 8},
      {0x808000, 8, 6},  {0xBFFFFF, 8, 6},  {0x001FFF, 8, 8},  {0x802000, 6, 6}, {0x003FFF, 6, 6},
      {0x004000, 12, 12}, {0x0041FF, 12, 12}, {0x004200, 6, 6}, {0x005FFF, 6, 6}, {0x006000, 8, 8},
  };
  WriteReg(0x420D, 0x00);
  for (const Case& c : cases) EXPECT_EQ(cpu_region_speed(c.address), c.slow) << std::hex << c.address;
  cpu_write8(cpu, 0x00, 0x420D, 0x01);  // FastROM
  for (const Case& c : cases) EXPECT_EQ(cpu_region_speed(c.address), c.fast) << std::hex << c.address;
  WriteReg(0x420D, 0x00);

  // Static storage lets the lambda use these without a capture, so it can serve as a plain
  // function hook.
  static uint32_t credited, credited_address, credited_extra;
  g_cpu_aot_master_credit_hook = [](CpuState*, uint32_t clocks, uint32_t address, uint32_t extra) {
    credited += clocks;
    credited_address = address;
    credited_extra = extra;
  };
  credited = 0;
  uint64_t start = cpu->master_clock;
  // The word straddles two regions: 6 clocks for $3FFF and 12 for $4000 make 18. The hook gets the
  // address of the first byte along with the extra value.
  cpu_read16_paced(cpu, 0x00, 0x3FFF, 7);
  EXPECT_EQ(cpu->master_clock - start, 18u);
  EXPECT_EQ(credited, 18u);
  EXPECT_EQ(credited_address, 0x003FFFu);
  EXPECT_EQ(credited_extra, 7u);
  start = cpu->master_clock;
  cpu_write16_paced(cpu, 0x7E, 0xFFFF, 0, 0);  // the second byte wraps within the bank
  cpu_read8_paced(cpu, 0x00, 0x4100, 0);
  cpu_write8_paced(cpu, 0x80, 0x8000, 0, 0);
  // Two work RAM bytes at 8, one byte of the $4000 region at 12, and one ROM byte at 8 because
  // FastROM was switched off again above.
  EXPECT_EQ(cpu->master_clock - start, 16u + 12 + 8);
  g_cpu_aot_master_credit_hook = nullptr;
  EXPECT_EQ(m.snes->paced_read, 0);
}

TEST_F(CpuBusTest, StageWindowHook) {
  BootedMachine m(RomBuilder().build());
  ASSERT_TRUE(m.snes);
  static std::vector<uint32_t> seen;
  seen.clear();
  cpu_set_stage_window_store_hook([](uint32_t offset, uint32_t) { seen.push_back(offset); });
  cpu_write8(cpu, 0x7E, 0x1E71, 0);   // outside the byte window
  cpu_write8(cpu, 0x00, 0x1E72, 0);   // low mirror counts
  cpu_write16(cpu, 0x7E, 0x1E74, 0);  // the word's high half
  cpu_write16(cpu, 0x7E, 0x1E71, 0);
  cpu_write16(cpu, 0x7E, 0x1E78, 0);
  cpu_write8(cpu, 0x7F, 0x1E72, 0);   // another bank's offset
  cpu_set_stage_window_store_hook(nullptr);
  // Four of the six writes are reported, one entry per write. A byte at $1E71 is ignored but a
  // word there is reported as $1E71, while the words at $1E74 and $1E78 appear under their second
  // byte.
  EXPECT_EQ(seen, (std::vector<uint32_t>{0x1E72, 0x1E75, 0x1E71, 0x1E79}));
}

TEST_F(CpuBusTest, CoprocessorWindowsGoToTheCartridge) {
  BootedMachine m(RomBuilder().chipset(0x13).build());  // Super FX
  ASSERT_TRUE(m.snes);
  ASSERT_EQ(m.cart()->type, kCartSuperFx);
  // Written through bank $70 and read back at $00:6010, the word shows that both windows reach the
  // same cartridge RAM, with $6000 as its offset 0.
  cpu_write16(cpu, 0x70, 0x0010, 0x4321);
  EXPECT_EQ(m.cart()->ram[0x10], 0x21);
  EXPECT_EQ(m.cart()->ram[0x11], 0x43);
  EXPECT_EQ(cpu_read16(cpu, 0x00, 0x6010), 0x4321);
  EXPECT_EQ(cpu_read8(cpu, 0x00, 0x8000), m.cart()->rom[0]);
}

// The two logs overlap by design: the write to $0010 belongs in both, $0012 in the scope log alone
// and $0011 in the watch log alone. The direct note at offset $10010 appears as $7F:0010, since
// the watch matches the address within either bank, and it carries "(none)" because no scope is
// open.
TEST_F(CpuBusTest, WriteLoggerScopesAndAddressWatch) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    std::string scope_path = testing::TempDir() + "wlog_scope.txt";
    std::string watch_path = testing::TempDir() + "wlog_watch.txt";
    setenv("VARLUNE_WLOG", scope_path.c_str(), 1);
    setenv("VARLUNE_WLOG_ADDR", ("0010:0011:" + watch_path).c_str(), 1);
    BootedMachine m(RomBuilder().build());
    ASSERT_TRUE(m.snes);
    cpu->A = 0x1111;
    ASSERT_TRUE(wlog_scope_available());
    wlog_scope_enter("routine");
    cpu_write8(cpu, 0x7E, 0x0010, 0x12);
    cpu_write16(cpu, 0x7E, 0x0012, 0x3456);
    wlog_scope_exit();
    cpu_write8(cpu, 0x7E, 0x0011, 0x99);  // outside any scope, inside the watch
    wlog_addr_note_direct(0x10010, 0x77, "dma");
    std::string scope = slurp(scope_path);
    EXPECT_EQ(scope.rfind("# CALL 0 routine A=1111 ", 0), 0u) << scope;
    EXPECT_NE(scope.find("\n7E:0010=12 w1\n7E:0012=3456 w2\n# EXIT 0 A=1111 "), std::string::npos) << scope;
    EXPECT_EQ(scope.find("0011"), std::string::npos) << scope;
    std::string watch = slurp(watch_path);
    EXPECT_NE(watch.find("7E:0010=12 w1 "), std::string::npos) << watch;
    EXPECT_NE(watch.find("7E:0011=99 w1 "), std::string::npos) << watch;
    EXPECT_NE(watch.find("7F:0010=77 w1 (none) via=dma\n"), std::string::npos) << watch;
    EXPECT_EQ(watch.find("0012"), std::string::npos) << watch;
    remove(scope_path.c_str());
    remove(watch_path.c_str());
  });
}

TEST_F(CpuBusTest, WriteLoggerHaltExitsForPostMortem) {
  // The switch is read once per process: the write happens in a new run of
  // the program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The switch holds an address and a minimum value, both in hex. The last write stores $00 at
  // $1233 and $20 at $1234 through the low mirror; $20 reaches the minimum of $10, so the process
  // exits with code 42.
  EXPECT_EXIT(
      {
        setenv("VARLUNE_WLOG_ADDR_HALT", "1234:10", 1);
        BootedMachine m(RomBuilder().build());
        cpu_write8(&g_cpu, 0x7E, 0x1234, 0x0F);  // below the minimum
        cpu_write16(&g_cpu, 0x00, 0x1233, 0x2000);
      },
      testing::ExitedWithCode(42), "\\[wlog_addr\\] HALT: write of 20 to g_ram\\[1234\\] at frame=");
}
