#include "ppu/ppu_ports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ppu/ppu_fixture.h"

namespace {

std::vector<std::pair<uint16_t, uint8_t>> g_vram_log;
void log_vram(uint16_t byte_address, uint8_t value) { g_vram_log.emplace_back(byte_address, value); }

}  // namespace

TEST_F(PpuTest, VramIncrementsAfterTheChosenByte) {
  w(0x15, 0x80);
  w(0x16, 0x00);
  w(0x17, 0x10);
  w(0x18, 0x34);
  EXPECT_EQ(ppu->ports.vram_addr, 0x1000);
  w(0x19, 0x12);
  EXPECT_EQ(ppu->ports.vram_addr, 0x1001);
  EXPECT_EQ(ppu->vram[0x1000], 0x1234);

  w(0x15, 0x00);
  w(0x18, 0x78);
  EXPECT_EQ(ppu->ports.vram_addr, 0x1002);
  w(0x19, 0x56);
  EXPECT_EQ(ppu->ports.vram_addr, 0x1002);
  EXPECT_EQ(ppu->vram[0x1001], 0x0078);
  EXPECT_EQ(ppu->vram[0x1002], 0x5600);
  EXPECT_EQ(ppu->vram_generation, 4u);

  for (auto [vmain, step] : {std::pair{0x01, 32}, {0x02, 128}, {0x03, 128}}) {
    w(0x15, uint8_t(vmain));
    EXPECT_EQ(ppu->ports.vram_step, step);
  }
  // The word address wraps at 16 bits; the store lands at the 15-bit mirror.
  w(0x16, 0xFF);
  w(0x17, 0xFF);
  w(0x18, 0x99);
  EXPECT_EQ(ppu->ports.vram_addr, 127);
  EXPECT_EQ(ppu->vram[0x7FFF] & 0xFF, 0x99);
}

TEST_F(PpuTest, VramRemapping) {
  struct Case {
    uint8_t mode;
    uint16_t in, out;
  };
  for (Case c : {Case{0, 0x1234, 0x1234}, {1, 0x1234, 0x12A1}, {2, 0x1234, 0x13A0}, {3, 0x1234, 0x11A4}}) {
    w(0x15, uint8_t(c.mode << 2));
    w(0x16, uint8_t(c.in));
    w(0x17, uint8_t(c.in >> 8));
    EXPECT_EQ(ppu_getVramRemap(ppu), c.out) << int(c.mode);
  }
  w(0x15, 0x04);
  w(0x18, 0xCD);
  EXPECT_EQ(ppu->vram[0x12A1], 0x00CD);
}

TEST_F(PpuTest, VramBusyDuringActiveDisplay) {
  ppu->vram[0x0200] = 0xBEEF;
  w(0x16, 0x00);
  w(0x17, 0x02);
  beam_at(100);
  w(0x18, 0x11);  // dropped, the address still moves on
  EXPECT_EQ(ppu->vram[0x0200], 0xBEEF);
  EXPECT_EQ(ppu->ports.vram_addr, 0x0201);
  EXPECT_EQ(ppu->vram_generation, 0u);

  g_ppu_wlog_src = kPpuSrcHdma;
  w(0x18, 0x22);
  EXPECT_EQ(ppu->vram[0x0201], 0x0022);
  g_ppu_wlog_src = kPpuSrcCpu;

  w(0x00, 0x80);  // forced blank
  w(0x18, 0x33);
  EXPECT_EQ(ppu->vram[0x0202], 0x0033);
  w(0x00, 0x0F);

  w(0x16, 0x00);  // address write while busy: read latch 0
  EXPECT_EQ(ppu->ports.vram_read_latch, 0);

  struct Case {
    bool known;
    uint16_t line;
    uint8_t setini;
    uint8_t beam_enabled;
    bool main;
    uint8_t src;
    bool busy;
  };
  const Case cases[] = {
      {true, 0, 0, 1, true, 0, true},      {true, 224, 0, 1, true, 0, true},
      {true, 225, 0, 1, true, 0, false},   {true, 239, 0x04, 1, true, 0, true},
      {true, 240, 0x04, 1, true, 0, false}, {false, 100, 0, 1, true, 0, false},
      {true, 100, 0, 0, true, 0, false},   {true, 100, 0, 1, false, 0, false},
      {true, 100, 0, 1, true, kPpuSrcDma, true},
  };
  for (const Case& c : cases) {
    g_test_beam = BeamAnswer{c.known, 500, c.line};
    ppu->regs.setini = c.setini;
    snes.ppu_beam_enabled = c.beam_enabled;
    snes.ppu = c.main ? ppu : nullptr;
    g_ppu_wlog_src = c.src;
    EXPECT_EQ(ppu_vramBusy(ppu, 0x18), c.busy) << "line " << c.line;
    EXPECT_EQ(ppu_vramWritable(ppu, 0x18), !c.busy);
  }
  snes.ppu = ppu;
  snes.ppu_beam_enabled = 1;
  g_ppu_wlog_src = kPpuSrcReplay;  // a replay answers what was recorded
  s_replay_vram_busy = 1;
  EXPECT_TRUE(ppu_vramBusy(ppu, 0x18));
  s_replay_vram_busy = 0;
  g_test_beam.line = 100;
  EXPECT_FALSE(ppu_vramBusy(ppu, 0x18));
  g_ppu_wlog_src = kPpuSrcCpu;
  ppu_setGuestScope(1);
  EXPECT_FALSE(ppu_vramBusy(ppu, 0x18));
  ppu_setGuestScope(0);
}

TEST_F(PpuTest, VramWriteLogSeesAcceptedNonReplayWrites) {
  g_vram_log.clear();
  ppu_set_vram_write_log_hook(log_vram);
  w(0x15, 0x80);
  w(0x16, 0x10);
  w(0x18, 0xAB);
  w(0x19, 0xCD);
  g_ppu_wlog_src = kPpuSrcReplay;
  w(0x18, 0xEF);  // replayed: stored, not reported
  g_ppu_wlog_src = kPpuSrcCpu;
  beam_at(50);
  w(0x19, 0x01);  // busy: neither stored nor reported
  ppu_set_vram_write_log_hook(nullptr);
  ASSERT_EQ(g_vram_log.size(), 2u);
  EXPECT_EQ(g_vram_log[0], (std::pair<uint16_t, uint8_t>{0x20, 0xAB}));
  EXPECT_EQ(g_vram_log[1], (std::pair<uint16_t, uint8_t>{0x21, 0xCD}));
  EXPECT_EQ(ppu->vram[0x11], 0x00EF);
}

TEST_F(PpuTest, VramReadsThroughThePrefetchLatch) {
  ppu->vram[0x0200] = 0xBEEF;
  ppu->vram[0x0201] = 0x1234;
  w(0x15, 0x80);
  w(0x16, 0x00);
  w(0x17, 0x02);
  EXPECT_EQ(r(0x39), 0xEF);
  EXPECT_EQ(ppu->ports.vram_addr, 0x0200);
  // The latch refills from the address before it advances.
  EXPECT_EQ(r(0x3A), 0xBE);
  EXPECT_EQ(ppu->ports.vram_addr, 0x0201);
  EXPECT_EQ(ppu->ports.vram_read_latch, 0xBEEF);
  EXPECT_EQ(r(0x04), 0xBE);  // write-only ports answer with the PPU1 open bus

  w(0x15, 0x00);
  EXPECT_EQ(r(0x39), 0xEF);
  EXPECT_EQ(ppu->ports.vram_addr, 0x0202);
  EXPECT_EQ(r(0x39), 0x34);
}

TEST_F(PpuTest, CgramPortDropsBitFifteenByDefault) {
  w(0x21, 5);
  w(0x22, 0x34);
  EXPECT_EQ(ppu->cgram[5], 0);
  w(0x22, 0xFF);
  EXPECT_EQ(ppu->cgram[5], 0x7F34);
  EXPECT_EQ(ppu->ports.cgram_addr, 6);
  EXPECT_TRUE(ppu_cgram15On());
}

TEST_F(PpuTest, CgramPortKeepsBitFifteenWhenSwitchedOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process reads the switch afresh
  EXPECT_EXIT(
      {
        setenv("VARLUNE_CGRAM_15BIT", "0", 1);
        w(0x21, 5);
        w(0x22, 0x34);
        w(0x22, 0xFF);
        exit(ppu->cgram[5] == 0xFF34 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// With both render switches off, data writes during active display are stored
// and data reads answer the addressed entry; the prefetch of an address write
// and the $2139 read stay beam-checked.
TEST_F(PpuTest, RenderSwitchesOffLeaveTheDataPortsPlain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process reads the switches afresh
  EXPECT_EXIT(
      {
        setenv("VARLUNE_PPU_RENDER_VRAM_WRITES", "0", 1);
        setenv("VARLUNE_PPU_RENDER_READS", "0", 1);
        int bad = 0;
        ppu->vram[0x0200] = 0xBEEF;
        ppu->cgram[0] = 0x0155;
        ppu->cgram[5] = 0x1234;
        for (int i = 0; i < 256; ++i) ppu->oam[i] = uint16_t(i);
        beam_at(100, 400);
        w(0x16, 0x00);
        w(0x17, 0x02);
        if (ppu->ports.vram_read_latch != 0) bad |= 1;
        w(0x18, 0x11);
        if (ppu->vram[0x0200] != 0xBE11) bad |= 2;
        if (!ppu_vramBusy(ppu, 0x39)) bad |= 4;
        w(0x21, 5);
        if (r(0x3B) != 0x34) bad |= 8;
        w(0x02, 3);
        w(0x03, 0);
        if (r(0x38) != 0x03) bad |= 16;
        exit(bad);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PpuTest, CgramReads) {
  ppu->cgram[0] = 0x0155;
  ppu->cgram[5] = 0x7F80;
  w(0x21, 5);
  EXPECT_EQ(r(0x3B), 0x80);
  EXPECT_EQ(r(0x3B), 0xFF);  // bit 7 of the high byte is the PPU2 open bus
  EXPECT_EQ(ppu->ports.cgram_addr, 6);

  // During active display with no sub-screen layer the port shows entry 0.
  beam_at(100, 500);
  w(0x21, 5);
  EXPECT_EQ(r(0x3B), 0x55);
  w(0x2D, 0x01);
  w(0x21, 5);
  EXPECT_EQ(r(0x3B), 0x80);
  w(0x2D, 0x00);
  g_test_beam.h = 80;  // before the drawn part of the line
  w(0x21, 5);
  EXPECT_EQ(r(0x3B), 0x80);
}

TEST_F(PpuTest, OamPortLowAndHighTables) {
  w(0x02, 0);
  w(0x03, 0);
  w(0x04, 0x11);  // the first byte only latches
  EXPECT_EQ(ppu->oam[0], 0);
  EXPECT_EQ(ppu->oam_generation, 0u);
  w(0x04, 0x22);
  EXPECT_EQ(ppu->oam[0], 0x2211);
  EXPECT_EQ(ppu->oam_generation, 1u);
  for (int i = 2; i < 512; ++i) w(0x04, uint8_t(i));
  EXPECT_EQ(ppu->ports.oam_high, 1);
  EXPECT_EQ(ppu->ports.oam_addr, 0);
  EXPECT_EQ(ppu->oam[255], 0xFFFE);
  for (int i = 0; i < 32; ++i) w(0x04, uint8_t(0xA0 + i));
  for (int i = 0; i < 32; ++i) EXPECT_EQ(ppu->oam_high[i], 0xA0 + i);
  // Thirty-two bytes advance the word address to 16, short of its wrap, so the
  // high table stays selected (mirrored every 16 words).
  EXPECT_EQ(ppu->ports.oam_high, 1);
  EXPECT_EQ(ppu->ports.oam_addr, 16);
  w(0x04, 0x55);
  EXPECT_EQ(ppu->oam_high[0], 0x55);

  // A write of a sprite's X/Y word drops its full-X override; its tile word does not.
  ppu->ws.full_x_valid[0] = 0xFF;
  w(0x02, 2);  // word 2 = sprite 1's X/Y
  w(0x04, 1);
  w(0x04, 2);
  w(0x04, 3);
  w(0x04, 4);
  EXPECT_EQ(ppu->ws.full_x_valid[0], 0xFD);
  g_ppu_wlog_src = kPpuSrcReplay;
  w(0x02, 0);
  w(0x04, 1);
  w(0x04, 2);
  EXPECT_EQ(ppu->ws.full_x_valid[0], 0xFD);
}

TEST_F(PpuTest, OamReads) {
  for (int i = 0; i < 256; ++i) ppu->oam[i] = uint16_t(0x0100 * (i & 0xFF) + i);
  ppu->oam_high[1] = 0x77;
  w(0x02, 3);
  w(0x03, 0);
  EXPECT_EQ(r(0x38), 0x03);
  EXPECT_EQ(r(0x38), 0x03);
  EXPECT_EQ(ppu->ports.oam_addr, 4);
  w(0x02, 0);
  w(0x03, 1);
  EXPECT_EQ(r(0x38), ppu->oam_high[0]);
  EXPECT_EQ(r(0x38), 0x77);
  EXPECT_EQ(r(0x04), 0x77);

  // During active display the port shows the X byte of the sprite being evaluated.
  w(0x03, 0);
  beam_at(100, 400);  // dot 100: sprite 50
  EXPECT_EQ(r(0x38), uint8_t(ppu->oam[100]));
  EXPECT_EQ(ppu->ports.oam_phase, 1);  // the port itself still moves
}

TEST_F(PpuTest, CounterLatchAndStatus) {
  g_ppu_latch_position_hook = [](uint16_t* h, uint16_t* v) {
    *h = 0x123;
    *v = 0x0AB;
  };
  EXPECT_EQ(r(0x37), 0);
  EXPECT_FALSE(ppu_reg_drives_bus(0x37));
  ppu->ports.ppu2_open_bus = 0xF0;
  EXPECT_EQ(r(0x3C), 0x23);
  EXPECT_EQ(r(0x3C), 0x01 | (0x23 & 0xFE));
  EXPECT_EQ(r(0x3D), 0xAB);
  const uint8_t stat = r(0x3F);
  EXPECT_EQ(stat & 0x40, 0x40);
  EXPECT_EQ(stat & 0x0F, 0x03);
  EXPECT_EQ(r(0x3F) & 0x40, 0);
  EXPECT_EQ(ppu->ports.vcount_phase, 0);  // STAT78 resets both byte phases
  EXPECT_EQ(r(0x3D), 0xAB);

  // Without a hook the beam of the machine gives the counters; with the latch
  // line low nothing is latched.
  g_ppu_latch_position_hook = nullptr;
  snes.beam_h = 400;
  snes.beam_v = 17;
  r(0x37);
  EXPECT_EQ(ppu->ports.hcount_latch, 100);
  EXPECT_EQ(ppu->ports.vcount_latch, 17);
  snes.wrio_latch = 0;
  snes.beam_v = 18;
  r(0x3F);
  r(0x37);
  EXPECT_EQ(ppu->ports.vcount_latch, 17);
  EXPECT_EQ(ppu->ports.counters_latched, 0);

  ppu->ports.time_over = 1;
  ppu->ports.interlace_field = 1;
  ppu->ports.ppu1_open_bus = 0x10;
  EXPECT_EQ(r(0x3E), 0x80 | 0x10 | 1);
  EXPECT_EQ(r(0x3F) & 0x80, 0x80);
}

TEST_F(PpuTest, Mode7MultiplyAndOpenBus) {
  w(0x1B, 0x34);
  w(0x1B, 0x12);
  w(0x1C, 0x00);
  w(0x1C, 0xFE);  // M7B high byte -2
  EXPECT_EQ(ppu->regs.m7a, 0x1234);
  EXPECT_EQ(r(0x34), 0x98);  // 0x1234 x -2 = 0xFFDB98
  EXPECT_EQ(r(0x35), 0xDB);
  EXPECT_EQ(r(0x36), 0xFF);
  EXPECT_EQ(r(0x05), 0xFF);
  EXPECT_EQ(r(0x00), 0x00);  // not driven: the CPU keeps its open bus
  EXPECT_EQ(r(0x40), 0x00);

  for (int a = 0; a < 0x40; ++a) {
    const bool open = (a >= 0x04 && a <= 0x06) || (a >= 0x08 && a <= 0x0A) || (a >= 0x14 && a <= 0x16) ||
                      (a >= 0x18 && a <= 0x1A) || (a >= 0x24 && a <= 0x26) || (a >= 0x28 && a <= 0x2A);
    EXPECT_EQ(ppu_reg_drives_bus(uint8_t(a)), open || (a >= 0x34 && a != 0x37)) << a;
  }
  EXPECT_FALSE(ppu_reg_drives_bus(0x40));
}

TEST_F(PpuTest, ScrollMode7AndColourWrites) {
  w(0x0D, 0x45);
  w(0x0D, 0x01);
  EXPECT_EQ(ppu->regs.bg_hofs[0], 0x145);
  EXPECT_EQ(ppu->regs.m7hofs, 0x145);
  w(0x0F, 0xFF);  // BG2 shares the scroll latch
  EXPECT_EQ(ppu->regs.bg_hofs[1], (((0xFF << 8) | 0x01) & 0x3F8) | (0x01 & 7));
  w(0x10, 0x45);
  w(0x10, 0x03);
  EXPECT_EQ(ppu->regs.bg_vofs[1], 0x345);
  w(0x1F, 0xFF);
  w(0x1F, 0xFF);
  EXPECT_EQ(ppu->regs.m7x, 0x1FFF);

  w(0x32, 0xFF);
  EXPECT_EQ(ppu->regs.fixed_color, 0x7FFF);
  w(0x32, 0x40);
  EXPECT_EQ(ppu->regs.fixed_color, 0x7C1F);
  w(0x32, 0xA3);
  EXPECT_EQ(ppu->regs.fixed_color, 0x0C03);

  w(0x06, 0x31);
  EXPECT_EQ(ppu->regs.mosaic, 0x31);
  ppu->ports.mosaic_restart = 1;
  w(0x06, 0x31);
  EXPECT_EQ(ppu->ports.mosaic_restart, 0);
}

TEST_F(PpuTest, LateOamReadFollowsTheFetchWalk) {
  for (int i = 0; i < 128; ++i) ppu->oam[i * 2] = 0xE000;  // every sprite below the picture
  ppu->oam[5 * 2] = 20 << 8 | 10;                         // sprite 5: 8x8 at (10, 20)
  EXPECT_EQ(ppu_objTimeIndex(ppu, 25, 69, 99), 5);
  EXPECT_EQ(ppu_objTimeIndex(ppu, 100, 69, 99), 99);  // nothing listed: previous index
  ppu->oam_high[1] = 0x01 << 2;                        // X bit 8 of sprite 5
  ppu->oam[5 * 2] = 20 << 8 | 0xF0;                    // X = -16: wholly left of the screen
  EXPECT_EQ(ppu_objTimeIndex(ppu, 25, 69, 99), 99);
  ppu->oam[5 * 2] = 20 << 8 | 0x00;  // X = -256 still counts
  EXPECT_EQ(ppu_objTimeIndex(ppu, 25, 69, 99), 5);

  ppu->oam_high[1] = 0;
  ppu->oam[5 * 2] = 20 << 8 | 10;
  beam_at(26, 1200);  // past the evaluation: the fetch walk of the line decides
  EXPECT_EQ(r(0x38), 10);
}
