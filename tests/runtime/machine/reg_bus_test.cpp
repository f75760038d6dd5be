#include "runtime/machine/reg_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "audio/apu/apu.h"
#include "audio/apu/apu_bridge.h"
#include "ppu/ppu.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/dma.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/snes.h"
#include "support/booted_machine.h"
#include "support/fresh_process.h"
#include "support/rom_builder.h"

namespace {

struct RegBusTest : testing::Test {
  BootedMachine m{RomBuilder().title("REGBUS").build()};
  void SetUp() override { ASSERT_TRUE(m.snes); }
};

}  // namespace

TEST_F(RegBusTest, JoypadStrobeWritesReachThePorts) {
  // Interpreted and translated code strobe the pads through this bus.
  WriteReg(0x4016, 0x01);
  EXPECT_EQ(m.snes->joy_strobe, 1);
  WriteReg(0x4016, 0x00);
  EXPECT_EQ(m.snes->joy_strobe, 0);
  WriteRegWord(0x4016, 0x0001);  // low byte to $4016, high byte to $4017 (nothing)
  EXPECT_EQ(m.snes->joy_strobe, 1);
}

TEST_F(RegBusTest, WramPort) {
  uint8_t* wram = m.snes->wram;
  WriteReg(0x2181, 0x34);
  WriteReg(0x2182, 0x12);
  WriteReg(0x2183, 0x01);
  EXPECT_EQ(m.snes->wram_port_addr, 0x11234u);
  WriteReg(0x2180, 0xAB);
  WriteReg(0x2180, 0xCD);
  EXPECT_EQ(wram[0x11234], 0xAB);
  EXPECT_EQ(wram[0x11235], 0xCD);

  // $2183 takes bit 0 only.
  m.snes->wram_port_addr = 0x0FFFF;
  WriteReg(0x2183, 0xFF);
  EXPECT_EQ(m.snes->wram_port_addr, 0x1FFFFu);

  // A word read is $2180 then $2181, which drives nothing: the high byte is
  // the open bus left by the low one, and the port advances once (wrapping
  // at 128 KiB).
  wram[0x1FFFF] = 0x11;
  wram[0x00000] = 0x22;
  EXPECT_EQ(ReadRegWord(0x2180), 0x1111);
  EXPECT_EQ(m.snes->wram_port_addr, 0u);
  EXPECT_EQ(g_cpu.open_bus, 0x11);
  EXPECT_EQ(ReadReg(0x2180), 0x22);
  EXPECT_EQ(m.snes->wram_port_addr, 1u);
  // A damaged port address never leaves work RAM.
  m.snes->wram_port_addr = 0xFFFFFFFF;
  EXPECT_EQ(ReadReg(0x2180), 0x11);
  EXPECT_EQ(m.snes->wram_port_addr, 0u);
  WriteReg(0x2180, 0x33);
  EXPECT_EQ(wram[0], 0x33);
}

TEST_F(RegBusTest, ApuPortWordOrderFollowsTheTimingMode) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_PORT_LOG", "1", 1);
    auto order = [](bool master) {
      RtlApuUseMasterClock(master, 0);
      testing::internal::CaptureStderr();
      WriteRegWord(0x2140, 0x1234);
      std::string log = testing::internal::GetCapturedStderr();
      std::string seen;
      for (size_t at = log.find("[pl] CW "); at != std::string::npos; at = log.find("[pl] CW ", at + 1)) {
        seen += log.substr(at + 8, 2) + "@" + log.substr(log.find('\n', at) - 1, 1) + " ";
      }
      return seen;
    };
    EXPECT_EQ(order(false), "12@1 34@0 ");
    EXPECT_EQ(order(true), "34@0 12@1 ");
  });
}

TEST_F(RegBusTest, ApuPortReadsTheLatch) {
  m.snes->apu->out_ports[1] = 0x5A;
  m.snes->apu->out_ports[2] = 0xA5;
  EXPECT_EQ(ReadReg(0x2141), 0x5A);
  EXPECT_EQ(ReadReg(0x2175), 0x5A);  // ports repeat through $217F
  EXPECT_EQ(ReadRegWord(0x2141), 0xA55A);
}

TEST_F(RegBusTest, RoutesAndOpenBus) {
  // Unmapped and write-only addresses answer the open bus.
  EXPECT_EQ(ReadRegOpenBus(0x2200, 0x5C), 0x5C);
  EXPECT_EQ(ReadRegOpenBus(0x4100, 0x5C), 0x5C);
  EXPECT_EQ(ReadRegOpenBus(0x2001, 0x5C), 0x5C);  // MSU-1 off
  EXPECT_EQ(ReadRegOpenBus(0x2101, 0x5C), 0x5C);  // OBSEL does not drive the bus
  EXPECT_EQ(ReadRegOpenBus(0x213E, 0x00) & 0x0F, 0x01);  // STAT77 drives it
  EXPECT_EQ(ReadRegOpenBus(0x4800, 0x5C), 0x5C);  // no S-DD1 here

  WriteReg(0x4305, 0x42);
  EXPECT_EQ(m.snes->dma->channels[0].size & 0xFF, 0x42);
  EXPECT_EQ(ReadReg(0x4305), 0x42);
  WriteReg(0x420D, 0x03);
  EXPECT_EQ(g_memsel, 1);
  WriteReg(0x420D, 0x02);
  EXPECT_EQ(g_memsel, 0);
  WriteReg(0x420C, 0x81);
  EXPECT_EQ(g_varlune_last_hdmaen, 0x81);

  // $2118 words go to the PPU low byte first.
  WriteReg(0x2100, 0x80);
  WriteReg(0x2115, 0x80);
  WriteRegWord(0x2116, 0x0200);
  WriteRegWord(0x2118, 0xBEEF);
  EXPECT_EQ(g_ppu->vram[0x200], 0xBEEF);
  EXPECT_EQ(g_ppu->ports.vram_addr, 0x201);
}

TEST_F(RegBusTest, RomPointersAndOffRailsReport) {
  // The switches are read once per process.
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_OFFRAILS_STDERR", "1", 1);
    Cart* cart = m.cart();
    EXPECT_EQ(RomPtr(0x008000), cart->rom);
    EXPECT_EQ(RomPtr(0x80FFFF), cart->rom + 0x7FFF);
    g_fail = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(RomPtr(0x7E1234), cart->rom);
    EXPECT_EQ(RomPtr(0x001234), cart->rom);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_fail);
    EXPECT_EQ(err.rfind("[off-rails-romptr] addr=$7E1234 PB=$", 0), 0u) << err;
    EXPECT_EQ(err.find("[off-rails"), err.rfind("[off-rails")) << "reported more than once: " << err;
  });
}

TEST_F(RegBusTest, LongPointers) {
  struct Case {
    LongPtr pointer;
    uint32_t offset;
    uint8_t* expect;
  };
  const Case cases[] = {
      {{0x0100, 0x01}, 0, g_ram + 0x0100},
      {{0xFFFF, 0x00}, 2, g_ram + 0x0001},  // carries into bank $01: the low mirror
      {{0xFFFF, 0x7F}, 0, g_ram + 0x1FFFF},
      {{0x1234, 0x7E}, 0x10, g_ram + 0x1244},
      {{0x8000, 0x80}, 5, m.cart()->rom + 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndirPtr_Slow(c.pointer, c.offset), c.expect) << std::hex << int(c.pointer.bank) << ":" << c.pointer.addr;
  }
  // The last byte of work RAM can be read as a long through its host pointer.
  uint8_t* last = IndirPtr_Slow({0xFFFF, 0x7F}, 0);
  uint32_t word = 0;
  memcpy(&word, last, 4);
  (void)word;
}

TEST_F(RegBusTest, UnreachableMarksWorkRam) {
  g_ram[0x1FFFF] = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Unreachable(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unreachable!\n");
  EXPECT_EQ(g_ram[0x1FFFF], 1);
}

TEST_F(RegBusTest, GuestClockCatchUp) {
  RtlApuUseMasterClock(false, 0);
  uint64_t calls0, cycles0;
  snes_catchup_stats(&calls0, &cycles0);
  uint64_t spc0 = m.snes->apu->spc_cycles;
  m.snes->apu_catchup_debt = 12345.75;  // capped at 10,000
  snes_catchupApu(m.snes);
  EXPECT_EQ(m.snes->apu->spc_cycles - spc0, 10000u);
  EXPECT_EQ(m.snes->apu_catchup_debt, 0.0);
  m.snes->apu_catchup_debt = 2.5;
  snes_catchupApu(m.snes);
  EXPECT_EQ(m.snes->apu_catchup_debt, 0.5);
  uint64_t calls, cycles;
  snes_catchup_stats(&calls, &cycles);
  EXPECT_EQ(calls - calls0, 2u);
  EXPECT_EQ(cycles - cycles0, 10002u);

  // In master-clock mode the debt is simply dropped.
  RtlApuUseMasterClock(true, 0);
  m.snes->apu_catchup_debt = 50;
  snes_catchupApu(m.snes);
  EXPECT_EQ(m.snes->apu_catchup_debt, 0.0);
  snes_catchup_stats(&calls, nullptr);
  EXPECT_EQ(calls - calls0, 2u);
}
