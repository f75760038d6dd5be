#include "runtime/machine/dma.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/machine/cart.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/machine/snes.h"
#include "support/booted_machine.h"
#include "support/rom_builder.h"

namespace {

uint64_t g_charged = 0;
void count_charge(Snes*, uint32_t clocks) { g_charged += clocks; }

// Charges that act as the beam would: an HDMA line every 1,364 clocks, or
// something rewriting channel 0's size register after every byte.
Dma* g_beam_dma = nullptr;
uint64_t g_next_line = 0;
void hdma_every_line(Snes*, uint32_t clocks) {
  g_charged += clocks;
  if (g_charged < g_next_line) return;
  g_next_line += 1364;
  dma_doHdmaWork(g_beam_dma);
}
void size_rewritten(Snes*, uint32_t clocks) {
  g_charged += clocks;
  g_beam_dma->channels[0].size = 0;
}

struct DmaTest : testing::Test {
  BootedMachine m{RomBuilder().title("DMA").build()};
  Dma* dma = nullptr;

  void SetUp() override {
    ASSERT_TRUE(m.snes);
    dma = m.snes->dma;
    g_charged = 0;
    WriteReg(0x2100, 0x80);  // forced blank: VRAM always writable
  }

  // Programs channel `ch` through its registers, as a game does.
  void program(int ch, uint8_t control, uint8_t b_address, uint32_t source, uint16_t size) {
    uint16_t base = uint16_t(0x4300 | ch << 4);
    WriteReg(base + 0, control);
    WriteReg(base + 1, b_address);
    WriteReg(base + 2, uint8_t(source));
    WriteReg(base + 3, uint8_t(source >> 8));
    WriteReg(base + 4, uint8_t(source >> 16));
    WriteReg(base + 5, uint8_t(size));
    WriteReg(base + 6, uint8_t(size >> 8));
  }
  void run(uint8_t channels, DmaChargeFn charge = count_charge) {
    dma_startDma(dma, channels, false);
    dma_runDmaTimed(dma, charge);
  }
  void wram_port(uint32_t address) {
    WriteReg(0x2181, uint8_t(address));
    WriteReg(0x2182, uint8_t(address >> 8));
    WriteReg(0x2183, uint8_t(address >> 16));
  }
  uint8_t* wram() { return m.snes->wram; }
};

}  // namespace

TEST_F(DmaTest, ResetAndRegisters) {
  dma_reset(dma);
  const DmaChannel& c = dma->channels[5];
  EXPECT_EQ(c.b_address, 0xFF);
  EXPECT_EQ(c.a_address, 0xFFFF);
  EXPECT_EQ(c.size, 0xFFFF);
  EXPECT_EQ(c.table_address, 0xFFFF);
  EXPECT_EQ(c.mode, 7);
  EXPECT_EQ(dma_read(dma, 0x4350), 0xFF);
  EXPECT_EQ(dma_read(dma, 0x435C), 0);

  dma_write(dma, 0x4350, 0x49);  // indirect, fixed, mode 1
  EXPECT_EQ(c.mode, 1);
  EXPECT_EQ(c.fixed, 1);
  EXPECT_EQ(c.decrement, 0);
  EXPECT_EQ(c.indirect, 1);
  EXPECT_EQ(c.from_b, 0);
  EXPECT_EQ(dma_read(dma, 0x4350), 0x49);
  dma_write(dma, 0x435B, 0x12);  // $43xB and $43xF are one byte
  EXPECT_EQ(dma_read(dma, 0x435F), 0x12);
  dma_write(dma, 0x435D, 0x34);  // $43xC-$43xE hold nothing
  EXPECT_EQ(dma_read(dma, 0x435D), 0);
  for (uint16_t reg = 1; reg <= 0xA; ++reg) {
    dma_write(dma, 0x4350 | reg, uint8_t(0x10 + reg));
    EXPECT_EQ(dma_read(dma, 0x4350 | reg), 0x10 + reg) << reg;
  }
  EXPECT_EQ(c.a_address, 0x1312);
  EXPECT_EQ(c.size, 0x1615);
  EXPECT_EQ(c.table_address, 0x1918);
}

TEST_F(DmaTest, ModeOneToVramAlternatesTheDataPorts) {
  WriteReg(0x2115, 0x80);  // advance after the high byte
  WriteRegWord(0x2116, 0x0100);
  memcpy(wram(), "\x11\x22\x33\x44", 4);
  program(0, 0x01, 0x18, 0x7E0000, 4);
  run(0x01);
  // $2118, $2119, $2118, $2119: two whole words.
  EXPECT_EQ(g_ppu->vram[0x100], 0x2211);
  EXPECT_EQ(g_ppu->vram[0x101], 0x4433);
  EXPECT_EQ(g_ppu->ports.vram_addr, 0x102);
  EXPECT_EQ(dma->channels[0].size, 0);
  EXPECT_EQ(dma->channels[0].a_address, 4);
  EXPECT_EQ(dma->channels[0].dma_enabled, 0);
  EXPECT_EQ(dma->dma_active, 0);
  EXPECT_EQ(g_charged, 8u + 4 * 8);
}

TEST_F(DmaTest, SizeZeroMovesSixtyFourKibibytes) {
  for (uint32_t i = 0; i < 0x10000; ++i) wram()[i] = uint8_t(i * 13 + (i >> 8));
  wram_port(0x10000);
  program(0, 0x00, 0x80, 0x7E0000, 0);
  run(0x01);
  EXPECT_EQ(memcmp(wram() + 0x10000, wram(), 0x10000), 0);
  EXPECT_EQ(m.snes->wram_port_addr, 0u);  // 17-bit wrap
  EXPECT_EQ(dma->channels[0].a_address, 0);
  EXPECT_EQ(g_charged, 8u + 65536u * 8);
}

TEST_F(DmaTest, OneStartEndsEvenWhenTheSizeKeepsBeingRewritten) {
  // HDMA on the transfer's own channel ends it at its first line; HDMA on
  // another channel does not; and one start never moves more than 64 KiB a
  // channel, whatever rewrites the size.
  for (int i = 0; i < 300; ++i) memcpy(wram() + 0x1000 + i * 3, "\x01\x00\x00", 3);
  struct Case {
    int hdma_channel;  // -1: none
    DmaChargeFn charge;
    uint64_t bytes;
  };
  for (const Case& c : {Case{0, hdma_every_line, 1}, Case{1, hdma_every_line, 65536}, Case{-1, size_rewritten, 65536}}) {
    dma_reset(dma);
    g_beam_dma = dma;
    g_next_line = 0;
    g_charged = 0;
    wram_port(0x10000);
    // Channel 0 moves 64 KiB from its table's address; an indirect HDMA
    // channel (0 itself or 1) reads the table there.
    program(0, 0x40, 0x80, 0x7E1000, 0);
    if (c.hdma_channel == 1) program(1, 0x40, 0x80, 0x7E1000, 0);
    if (c.hdma_channel >= 0) dma_startDma(dma, uint8_t(1 << c.hdma_channel), true);
    run(0x01, c.charge);
    EXPECT_EQ(dma->dma_active, 0) << c.hdma_channel;
    EXPECT_EQ((g_charged - 8) / 8, c.bytes) << c.hdma_channel;
  }
}

TEST_F(DmaTest, AddressStepsDirectionAndChannelOrder) {
  memcpy(wram() + 0x100, "\xA0\xA1\xA2\xA3", 4);
  struct Case {
    uint8_t control;
    uint32_t source;
    const char* expect;  // bytes arriving at the WRAM port
  };
  const Case cases[] = {
      {0x00, 0x7E0100, "\xA0\xA1\xA2"},  // increment
      {0x08, 0x7E0101, "\xA1\xA1\xA1"},  // fixed
      {0x10, 0x7E0102, "\xA2\xA1\xA0"},  // decrement
  };
  for (const Case& c : cases) {
    wram_port(0x2000);
    program(1, c.control, 0x80, c.source, 3);
    run(0x02);
    EXPECT_EQ(memcmp(wram() + 0x2000, c.expect, 3), 0) << int(c.control);
  }

  // B bus to A bus: two reads of the WRAM port land at $7E:3000.
  wram_port(0x0100);
  program(2, 0x80, 0x80, 0x7E3000, 2);
  run(0x04);
  EXPECT_EQ(wram()[0x3000], 0xA0);
  EXPECT_EQ(wram()[0x3001], 0xA1);

  // The lowest channel goes first; each channel start costs 8 more.
  wram_port(0x4000);
  program(3, 0x00, 0x80, 0x7E0100, 1);
  program(6, 0x00, 0x80, 0x7E0103, 1);
  g_charged = 0;
  run(0x48);
  EXPECT_EQ(wram()[0x4000], 0xA0);
  EXPECT_EQ(wram()[0x4001], 0xA3);
  EXPECT_EQ(g_charged, 2u * (8 + 8));
}

TEST_F(DmaTest, SteppedRunnerWaitsBetweenBytes) {
  wram_port(0x5000);
  memcpy(wram() + 0x100, "\x01\x02", 2);
  program(0, 0x00, 0x80, 0x7E0100, 2);
  dma_startDma(dma, 0x01, false);
  EXPECT_EQ(dma->dma_wait, 16u);
  int calls = 0;
  while (dma->dma_active && calls < 1000) {
    dma_doDma(dma);
    ++calls;
  }
  // 16 to start (8 steps), a byte, 6 (3 steps), a byte with 6 + 8 more
  // (7 steps), then the call that finds no channel.
  EXPECT_EQ(calls, 8 + 1 + 3 + 1 + 7 + 1);
  EXPECT_EQ(wram()[0x5001], 0x02);
}

TEST_F(DmaTest, HdmaDirectTableCountsLinesAndRepeats) {
  // Line count 2 (one transfer, then a waiting line), then $81 (repeat for
  // one line), then the end of the table.
  const uint8_t table[] = {0x02, 0xAA, 0x81, 0xBB, 0x00};
  memcpy(wram() + 0x600, table, sizeof(table));
  wram_port(0x7000);
  program(0, 0x00, 0x80, 0x7E0600, 0);
  dma_startDma(dma, 0x01, true);
  EXPECT_EQ(dma_initHdmaWork(dma), 8u);
  const DmaChannel& c = dma->channels[0];
  EXPECT_EQ(c.line_counter, 2);
  EXPECT_EQ(c.do_transfer, 1);
  uint32_t costs[4];
  for (uint32_t& cost : costs) cost = dma_doHdmaWork(dma);
  EXPECT_EQ(wram()[0x7000], 0xAA);
  EXPECT_EQ(wram()[0x7001], 0xBB);
  EXPECT_EQ(m.snes->wram_port_addr, 0x7002u);
  EXPECT_EQ(c.terminated, 1);
  EXPECT_EQ(costs[0], 16u);      // 8 + one byte
  EXPECT_EQ(costs[1], 8u + 0u);  // a waiting line that loads the next entry (8 - 8)
  EXPECT_EQ(costs[2], 16u);
  EXPECT_EQ(costs[3], 0u);  // terminated
  EXPECT_EQ(dma_doHdmaWithClocks(dma), 0u);
}

TEST_F(DmaTest, HdmaTerminationRules) {
  // A table that starts with 0 ends at field start.
  wram()[0x800] = 0x00;
  program(0, 0x00, 0x80, 0x7E0800, 0);
  dma_startDma(dma, 0x01, true);
  EXPECT_EQ(dma_initHdmaWork(dma), 8u);
  EXPECT_EQ(dma->channels[0].terminated, 1);
  EXPECT_EQ(dma->channels[0].do_transfer, 0);

  // Indirect and last enabled: one address byte, taken as the high byte.
  const uint8_t table[] = {0x00, 0x12, 0x34};
  memcpy(wram() + 0x900, table, sizeof(table));
  program(0, 0x40, 0x80, 0x7E0900, 0);
  EXPECT_EQ(dma_initHdmaWork(dma), 16u);
  EXPECT_EQ(dma->channels[0].size, 0x1200);
  EXPECT_EQ(dma->channels[0].table_address, 0x0902);

  // With a later channel running HDMA, both address bytes are read.
  wram()[0xA00] = 0x01;
  program(4, 0x00, 0x80, 0x7E0A00, 0);
  dma_startDma(dma, 0x11, true);
  EXPECT_EQ(dma_initHdmaWork(dma), 24u + 8u);
  EXPECT_EQ(dma->channels[0].size, 0x3412);
  EXPECT_EQ(dma->channels[0].table_address, 0x0903);
  EXPECT_EQ(dma_hdmaMasterEstimate(dma), (8u + 8 + 16 + 8 + 8) * 224 + 4160);
}

TEST_F(DmaTest, HdmaEnabledMidFieldStartsOnTheNextLine) {
  const uint8_t table[] = {0x03, 0x01, 0x02, 0x03, 0x00};
  memcpy(wram() + 0xB00, table, sizeof(table));
  wram_port(0x7100);
  program(2, 0x00, 0x80, 0x7E0B00, 0);
  dma_startDma(dma, 0x04, true);
  EXPECT_EQ(dma_hdma_pending_init_get(dma), 0x04);
  // The first line only initialises the channel, the next ones transfer.
  dma_doHdmaWork(dma);
  EXPECT_EQ(dma_hdma_pending_init_get(dma), 0);
  EXPECT_EQ(m.snes->wram_port_addr, 0x7100u);
  // Priming performs the pending transfer and leaves the channel unchanged.
  DmaChannel before = dma->channels[2];
  dma_primeHdmaFirstLine(dma);
  EXPECT_EQ(wram()[0x7100], 0x01);
  EXPECT_EQ(memcmp(&before, &dma->channels[2], sizeof(DmaChannel)), 0);
  wram_port(0x7100);
  dma_doHdmaWork(dma);
  EXPECT_EQ(wram()[0x7100], 0x01);
  // Switching it off clears the pending bit too.
  dma_startDma(dma, 0x04, true);
  dma_startDma(dma, 0x00, true);
  EXPECT_EQ(dma->channels[2].hdma_enabled, 0);
}

TEST_F(DmaTest, SnapshotChunkChoosesItsForm) {
  program(3, 0x01, 0x18, 0x7E1234, 0x0042);
  dma->dma_wait = 0x11223344;
  dma->dma_active = 1;
  std::vector<uint8_t> chunk(222);
  RtlStateStream save = rtl_memory_stream(chunk.data(), chunk.size(), true);
  dma_saveload(dma, &save);
  ASSERT_EQ(save.position, 222u);
  uint32_t wait;
  memcpy(&wait, chunk.data() + 210, 4);
  EXPECT_EQ(wait, 0x11223344u);
  EXPECT_EQ(chunk[214], 1);

  // The current form, followed by anything but a PPU chunk header.
  std::vector<uint8_t> body = chunk;
  body.resize(300, 0xEE);
  Dma* other = m.snes->dma;
  dma_reset(other);
  RtlStateStream load = rtl_memory_stream(body.data(), body.size(), false);
  dma_saveload(other, &load);
  EXPECT_EQ(load.position, 222u);
  EXPECT_EQ(other->dma_wait, 0x11223344u);
  EXPECT_EQ(other->channels[3].a_address, 0x1234);

  // The older 216-byte form: wait at 208, active at 212, then the PPU chunk.
  std::vector<uint8_t> old(216, 0);
  memcpy(old.data(), chunk.data(), 208);
  uint32_t old_wait = 0x55667788;
  memcpy(old.data() + 208, &old_wait, 4);
  old[212] = 1;
  const uint8_t ppu_head[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};  // 66,656
  old.insert(old.end(), ppu_head, ppu_head + 8);
  dma_reset(other);
  load = rtl_memory_stream(old.data(), old.size(), false);
  dma_saveload(other, &load);
  EXPECT_EQ(load.position, 216u);
  EXPECT_EQ(other->dma_wait, 0x55667788u);
  EXPECT_EQ(other->dma_active, 1);
  EXPECT_EQ(other->channels[3].b_address, 0x18);

  // Stored indices are kept in range.
  chunk[3 * 26 + 16] = 0xFF;  // mode
  chunk[3 * 26 + 24] = 0xFF;  // unit index
  load = rtl_memory_stream(chunk.data(), chunk.size(), false);
  dma_saveload(other, &load);
  EXPECT_EQ(other->channels[3].mode, 7);
  EXPECT_EQ(other->channels[3].unit_index, 3);
}

TEST_F(DmaTest, OffMapSourceIsReportedOnce) {
  EXPECT_TRUE(dma_source_is_offmap(kCartLoRom, false, 0x80, 0x1000));
  EXPECT_FALSE(dma_source_is_offmap(kCartLoRom, true, 0x80, 0x1000));
  EXPECT_FALSE(dma_source_is_offmap(kCartHiRom, false, 0x80, 0x1000));
  EXPECT_FALSE(dma_source_is_offmap(kCartDsp1LoRom, false, 0x80, 0x8000));
  program(1, 0x00, 0x80, 0x801000, 5);
  testing::internal::CaptureStderr();
  run(0x02);
  run(0x02);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[dma] channel 1 armed from $80:1000, which is not ROM on this cartridge (5 bytes to $2180)\n");
}

TEST_F(DmaTest, NotifyHooksSeeVramAndSpriteWrites) {
  static std::vector<uint32_t> seen;
  seen.clear();
  dma_set_vram_notify_hook([](uint8_t bank, uint16_t address, uint16_t vram, uint16_t size) {
    seen.push_back(uint32_t(bank) << 24 | vram << 8 | size);
    return 0;
  });
  WriteRegWord(0x2116, 0x0345);
  program(0, 0x01, 0x18, 0x7E0000, 4);
  run(0x01);
  dma_set_vram_notify_hook(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], 0x7E034504u);

  // OAM: the hook hears of each completed X/Y word (even word address).
  seen.clear();
  dma_set_oam_xy_notify_hook([](uint8_t bank, uint16_t address, uint8_t sprite) {
    seen.push_back(uint32_t(address) << 8 | sprite);
  });
  WriteReg(0x2102, 0x00);
  WriteReg(0x2103, 0x00);
  program(0, 0x00, 0x04, 0x7E0000, 8);  // sprites 0 and 1: X/Y word, attribute word each
  run(0x01);
  dma_set_oam_xy_notify_hook(nullptr);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], 0x000100u);  // second byte of sprite 0's X/Y word
  EXPECT_EQ(seen[1], 0x000501u);
}
