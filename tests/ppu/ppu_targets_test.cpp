/*
 * Checks the PPU's output side: binding hires and overlay surfaces, clipping capture rectangles,
 * the per-line and per-frame hooks, and the register write log. The tests set PPU fields or write
 * ports, run one call and read the fields or pixels back. Some work on a copy from ppu_init, which
 * must neither log nor disturb the machine's PPU. The frame counter, log source, guest scope and
 * layer mask are process-wide, so tests that change them restore them or run in a separate
 * process.
 */
#include "ppu/ppu_targets.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ppu/ppu_fixture.h"

TEST_F(PpuTest, HiresSurfacePitchRules) {
  // Sized for the widest accepted pitch: 5376 bytes are 1344 pixels, times 240 lines.
  std::vector<uint32_t> px(5376 / 4 * 240);
  struct Case {
    uint32_t pitch;
    bool ok;
  };
  // A pitch is in bytes, must be a multiple of 4 and lies between 1024 (256 pixels) and 5376; 1026
  // is in range but not a multiple.
  for (Case c : {Case{1020, false}, {1026, false}, {1024, true}, {5376, true}, {5380, false}, {0, false}}) {
    // Unbinding first makes a refused bind visible as a null pointer, not as the previous case's
    // surface.
    PpuBindHiresSurface(ppu, nullptr, 0);
    EXPECT_EQ(PpuBindHiresSurface(ppu, px.data(), c.pitch), c.ok) << c.pitch;
    EXPECT_EQ(ppu->hires.pixels, c.ok ? px.data() : nullptr);
  }
  EXPECT_FALSE(PpuBindHiresSurface(nullptr, px.data(), 1024));
  ASSERT_TRUE(PpuBindHiresSurface(ppu, px.data(), 1024));

  ppu->hires.line_flags[7] = 1;
  ppu->hires.line_flags[0] = 1;
  ppu->hires.frame_flag = 1;
  EXPECT_TRUE(PpuHiresLine(ppu, 7));
  EXPECT_TRUE(PpuHiresLine(ppu, 240));  // stored at index 0
  EXPECT_FALSE(PpuHiresLine(ppu, 0));
  EXPECT_FALSE(PpuHiresLine(ppu, 241));
  EXPECT_TRUE(PpuHiresFrame(ppu));
  EXPECT_FALSE(PpuHiresFrame(nullptr));

  // A new frame clears the flags; unbinding clears them too.
  std::vector<uint32_t> frame(256 * 224);
  PpuBeginDrawing(ppu, frame.data(), 1024, 0);
  EXPECT_FALSE(PpuHiresLine(ppu, 7));
  EXPECT_FALSE(PpuHiresFrame(ppu));
  // Set again after the frame start cleared it, so that the unbinding below has a flag to clear.
  ppu->hires.line_flags[5] = 1;
  EXPECT_TRUE(PpuBindHiresSurface(ppu, nullptr, 0));
  EXPECT_EQ(ppu->hires.pitch, 0u);
  EXPECT_FALSE(PpuHiresLine(ppu, 5));
}

TEST_F(PpuTest, OverlaySurfacesAndCaptures) {
  std::vector<uint32_t> px(320 * 240);
  EXPECT_FALSE(PpuBindOverlaySurface(ppu, 5, px.data(), 1280));
  EXPECT_FALSE(PpuBindOverlaySurface(ppu, 0, px.data(), 1022));
  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 0, px.data(), 1280));
  EXPECT_FALSE(PpuBindOverlaySurface(ppu, 0, px.data(), 6000));  // refused, old binding stays
  EXPECT_EQ(ppu->overlay_pitch[0], 1280u);

  // The rectangle is x, y, width, height. Here x runs from -600 to -500 and is clipped at -544,
  // and y runs from -5 to 5 and is clipped at 0.
  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 0, -600, -5, 100, 10, 3));
  const PpuOverlayCapture& c = ppu->captures[0];
  EXPECT_EQ(c.x0, -544);
  EXPECT_EQ(c.x1, -500);
  EXPECT_EQ(c.y0, 0);
  EXPECT_EQ(c.y1, 5);
  EXPECT_EQ(c.exclusive, 1);
  EXPECT_EQ(c.oam_count, 0);
  EXPECT_FALSE(PpuSetOverlayCapture(ppu, 0, -700, 0, 100, 10, 0));  // clipped to nothing
  EXPECT_FALSE(PpuSetOverlayCapture(ppu, 0, 0, 240, 10, 10, 0));
  EXPECT_FALSE(PpuSetOverlayCapture(ppu, 0, 0, 0, 0, 10, 0));
  EXPECT_FALSE(PpuSetOverlayCapture(ppu, 5, 0, 0, 10, 10, 0));
  // The sum of x and width overflows a 32-bit int and would wrap to -32, so the refusal must not
  // depend on that sum.
  EXPECT_FALSE(PpuSetOverlayCapture(ppu, 1, 0x7FFFFFF0, 0, 0x7FFFFFF0, 10, 0));

  EXPECT_FALSE(PpuSetOverlayOamRange(ppu, 100, 28));  // no slot 4 rectangle yet
  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 4, 0, 0, 256, 224, 0));
  // A new slot 4 rectangle starts with all 128 sprites; slot 0 above got a count of 0.
  EXPECT_EQ(ppu->captures[4].oam_count, 128);
  // The range must end within the 128 sprites: 100 + 28 just fits, 100 + 29 does not.
  EXPECT_FALSE(PpuSetOverlayOamRange(ppu, 100, 29));
  EXPECT_FALSE(PpuSetOverlayOamRange(ppu, 128, 1));
  EXPECT_FALSE(PpuSetOverlayOamRange(ppu, 0, 0));
  EXPECT_TRUE(PpuSetOverlayOamRange(ppu, 100, 28));
  EXPECT_EQ(ppu->captures[4].oam_first, 100);
  EXPECT_EQ(ppu->captures[4].oam_count, 28);

  // Unbinding a slot forgets its rectangle.
  EXPECT_TRUE(PpuBindOverlaySurface(ppu, 0, nullptr, 1280));
  EXPECT_EQ(ppu->overlay_pitch[0], 0u);
  EXPECT_EQ(ppu->captures[0].x1, 0);
  PpuClearOverlayCaptures(ppu);
  EXPECT_EQ(ppu->captures[4].oam_count, 0);
  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 2, px.data(), 1280));
  PpuClearOverlayBindings(ppu);
  EXPECT_EQ(ppu->overlay_pixels[2], nullptr);
}

// The 320-pixel row puts picture column 0 at (320 - 256) / 2 = 32, so cell -32 lands in pixel 0
// and cell 287 in pixel 319.
TEST_F(PpuTest, OverlayLineIsCentredAndColoured) {
  std::vector<uint32_t> px(320 * 12, 0xDEADBEEF);  // 320 columns: margin 32
  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 1, px.data(), 1280));
  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 1, -40, 0, 340, 10, 0));
  // Each 5-bit level is scaled by 8 and held at 31 * 8 = 248, so the colour below becomes red
  // 0x08, green 0x10, blue 0xF8.
  for (int i = 0; i < 63; ++i) ppu->clamp_table[i] = uint8_t((i < 31 ? i : 31) * 8);
  ppu->cgram[7] = 0x7C00 | (2 << 5) | 1;  // blue 31, green 2, red 1
  uint16_t* cells = ppu->capture_line[1] + kPpuLineOrigin;
  cells[-32] = 0x0107;  // only the CGRAM index counts
  // Index 0 comes out as pixel value 0, without the 0xFF alpha that a drawn colour gets.
  cells[0] = 0x0000;
  cells[287] = 0x0007;

  PpuWriteOverlayRenderLine(ppu, 1, 3);
  const uint32_t* row = px.data() + 2 * 320;
  EXPECT_EQ(row[0], 0xFF081000u | 0xF8);
  EXPECT_EQ(row[32], 0u);
  EXPECT_EQ(row[319], 0xFF0810F8u);
  EXPECT_EQ(px[1 * 320], 0xDEADBEEF);  // other rows untouched

  // The surface has 12 rows and the rectangle 10, so row 10 exists and a stray write would be seen
  // there.
  PpuWriteOverlayRenderLine(ppu, 1, 11);  // below the rectangle
  PpuWriteOverlayRenderLine(ppu, 1, 0);
  EXPECT_EQ(px[10 * 320], 0xDEADBEEF);
  EXPECT_EQ(px[0], 0xDEADBEEF);
}

TEST_F(PpuTest, LineZeroStartsTheFrame) {
  ppu->ports.time_over = 1;
  ppu->ports.range_over = 1;
  // The table maps a position to the start of its mosaic block: with size 4, 7 gives 4 and 255
  // gives 252.
  w(0x06, 0x30);  // mosaic size 4
  ppu_runLineState(ppu, 0);
  EXPECT_EQ(ppu->ports.interlace_field, 1);
  EXPECT_EQ(ppu->ports.time_over, 0);
  EXPECT_EQ(ppu->ports.range_over, 0);
  EXPECT_EQ(ppu->ports.mosaic_restart, 1);
  EXPECT_EQ(ppu->mosaic_table[7], 4);
  EXPECT_EQ(ppu->mosaic_table[255], 252);
  ppu_runLine(ppu, 0);
  EXPECT_EQ(ppu->ports.interlace_field, 0);

  // A detached PPU's line 0 rebuilds its mosaic but keeps field and flags.
  Ppu* copy = ppu_init();
  *copy = *ppu;
  copy->ports.time_over = 1;
  // Size 2 maps position 3 to 2, where the copied size 4 table would give 0, so a skipped rebuild
  // shows.
  copy->regs.mosaic = 0x10;
  std::vector<uint32_t> frame(256 * 224);
  PpuBeginDrawing(copy, frame.data(), 1024, 0);
  PpuDrawDetachedLine(copy, 0);
  EXPECT_EQ(copy->ports.interlace_field, 0);
  EXPECT_EQ(copy->ports.time_over, 1);
  EXPECT_EQ(copy->mosaic_table[3], 2);
  PpuDrawDetachedLine(ppu, 0);  // never for the machine's PPU
  EXPECT_EQ(ppu->mosaic_table[7], 4);
  ppu_drawInspectionLine(ppu, 0, false);
  EXPECT_EQ(ppu->ports.interlace_field, 0);
  ppu_free(copy);
}

// Drawing a detached line must leave the caller's enhancer and its user pointer installed and
// bring the nesting depth back to 0.
TEST_F(PpuTest, DetachedLineKeepsFlagsAndEnhancer) {
  Ppu* copy = ppu_init();
  *copy = *ppu;
  int user = 0;
  PpuSetWidescreenLineEnhancer(copy, [](Ppu*, int, int, void*) {}, &user);
  std::vector<uint32_t> frame(256 * 224);
  PpuBeginDrawing(copy, frame.data(), 1024, 0);
  copy->ports.range_over = 1;
  PpuDrawDetachedLine(copy, 10);
  EXPECT_EQ(copy->ports.range_over, 1);
  EXPECT_NE(copy->line_enhancer, nullptr);
  EXPECT_EQ(copy->line_enhancer_user, &user);
  EXPECT_EQ(s_detached_line_depth, 0);
  // Clearing the callback drops the user pointer too, even though one is passed.
  PpuSetWidescreenLineEnhancer(copy, nullptr, &user);
  EXPECT_EQ(copy->line_enhancer_user, nullptr);
  ppu_free(copy);
}

// Vertical blank reloads the OAM address written through 0x02 and 0x03 and resets the phase,
// unless forced blank is on. The interlace setting is latched in both cases.
TEST_F(PpuTest, FrameHooks) {
  w(0x02, 0x20);
  w(0x03, 0x01);
  // A single data byte leaves the phase at 1, which makes the reload visible.
  w(0x04, 0x00);  // moves the OAM port
  w(0x33, 0x05);
  ppu_checkOverscan(ppu);
  EXPECT_EQ(ppu->ports.overscan_latched, 1);
  ppu_handleVblank(ppu);
  EXPECT_EQ(ppu->ports.oam_addr, 0x20);
  EXPECT_EQ(ppu->ports.oam_high, 1);
  EXPECT_EQ(ppu->ports.oam_phase, 0);
  EXPECT_EQ(ppu->ports.interlace_latched, 1);

  w(0x00, 0x80);  // forced blank keeps the port where it is
  w(0x04, 0x00);
  w(0x33, 0x00);
  ppu_handleVblank(ppu);
  EXPECT_EQ(ppu->ports.oam_phase, 1);
  EXPECT_EQ(ppu->ports.interlace_latched, 0);
  ppu_checkOverscan(nullptr);
  ppu_handleVblank(nullptr);
}

TEST_F(PpuTest, WriteLogStampsLines) {
  // No other log test uses this frame number, so collecting it cannot pick up their entries.
  snes_frame_counter = 5000;
  w(0x05, 0x01);  // before the frame's first live line job
  ppu_runLineState(ppu, 50);
  w(0x05, 0x02);
  uint32_t frame = 0;
  uint16_t line = 0;
  EXPECT_EQ(ppu_wlog_position(&frame, &line), 51);
  EXPECT_EQ(frame, 5000u);
  EXPECT_EQ(line, 51);
  w(0x18, 0x00);  // data ports are not logged
  w(0x22, 0x00);
  g_ppu_wlog_src = kPpuSrcReplay;
  w(0x05, 0x03);
  g_ppu_wlog_src = kPpuSrcDma;
  w(0x05, 0x04);
  g_ppu_wlog_src = kPpuSrcCpu;
  ppu_setGuestScope(1);
  w(0x05, 0x05);
  ppu_setGuestScope(0);
  ppu_drawCapturedLine(ppu, 80, false);  // not live: the stamp stays
  ppu_wlog_note_reg(0x420C, 0x06);

  PpuWlogEntry e[8] = {};
  // Starts non-zero to prove that the call stores a result here.
  uint8_t lost = 9;
  ASSERT_EQ(ppu_wlog_collect(5000, e, 8, &lost), 4);
  EXPECT_EQ(e[0].line, 0);
  EXPECT_EQ(e[0].reg, 0x2105);
  EXPECT_EQ(e[1].line, 51);
  EXPECT_EQ(e[1].value, 0x02);
  EXPECT_EQ(e[2].value, 0x04);
  EXPECT_EQ(e[2].source, kPpuSrcDma);
  EXPECT_EQ(e[3].reg, 0x420C);
  EXPECT_EQ(e[3].line, 51);
  EXPECT_EQ(lost, 0);

  // A PPU that is not the machine's does not log.
  Ppu* copy = ppu_init();
  // The count stays at 4 below because this write goes to the copy.
  ppu_write(copy, 0x05, 0x07);
  EXPECT_EQ(ppu_wlog_collect(5000, e, 8, nullptr), 4);
  ppu_free(copy);
  snes_frame_counter = 0;
}

TEST_F(PpuTest, WriteLogCollectsTheVblankBeforeTheFrame) {
  snes_frame_counter = 7009;
  ppu_runLineState(ppu, 10);
  w(0x2C, 0x01);  // frame 9, line 11: not part of frame 10
  ppu_runLineState(ppu, 224);
  w(0x2C, 0x02);  // frame 9's vertical blank
  snes_frame_counter = 7010;
  w(0x2C, 0x03);  // frame 10 before its first line job
  ppu_runLineState(ppu, 100);
  w(0x2C, 0x04);
  ppu_runLineState(ppu, 224);
  w(0x2C, 0x05);  // frame 10's vertical blank belongs to frame 11

  PpuWlogEntry e[8] = {};
  ASSERT_EQ(ppu_wlog_collect(7010, e, 8, nullptr), 3);
  EXPECT_EQ(e[0].value, 0x02);
  EXPECT_EQ(e[0].frame, 7010u);
  EXPECT_EQ(e[0].line, 0xFFFF);
  EXPECT_EQ(e[1].value, 0x03);
  EXPECT_EQ(e[1].line, 0);
  EXPECT_EQ(e[2].value, 0x04);
  EXPECT_EQ(e[2].line, 101);
  // The return value is the number of entries stored, so a smaller buffer caps it at 2.
  EXPECT_EQ(ppu_wlog_collect(7010, e, 2, nullptr), 2);
  EXPECT_EQ(ppu_wlog_collect(7010, e, 0, nullptr), 0);
  snes_frame_counter = 0;
}

TEST_F(PpuTest, WriteLogReportsLossAfterWrapping) {
  snes_frame_counter = 9000;
  ppu_runLineState(ppu, 10);
  // The <= writes one entry more than the log holds; the entry with value 0 is overwritten and
  // value 1 becomes the oldest.
  for (uint32_t i = 0; i <= kPpuWlogCapacity; ++i) ppu_wlog_note_reg(0x2100, uint8_t(i));
  uint8_t lost = 0;
  std::vector<PpuWlogEntry> e(kPpuWlogCapacity);
  EXPECT_EQ(ppu_wlog_collect(9000, e.data(), int(e.size()), &lost), int(kPpuWlogCapacity));
  EXPECT_EQ(lost, 1);  // the oldest kept entry is from frame 9000 itself
  EXPECT_EQ(e[0].value, 1);
  ppu_wlog_collect(9001, nullptr, 0, &lost);
  EXPECT_EQ(lost, 0);  // frame 9000's entries before line 225 are not 9001's
  snes_frame_counter = 0;
}

// The switch is read once per process, so the body runs in a child: "15" must give 0x0F, and the
// later "0x1F" must not change it. The child exits with 0 when both hold, and its environment
// changes end with it.
TEST(PpuLayerMask, ReadOnceAtFirstBeginDrawing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process reads the switch afresh
  EXPECT_EXIT(
      {
        setenv("VARLUNE_LAYER_MASK", "15", 1);
        Ppu* p = ppu_init();
        PpuBeginDrawing(p, nullptr, 0, 0);
        const bool first = g_snes_ppu_dbg_layer_mask == 0x0F;
        setenv("VARLUNE_LAYER_MASK", "0x1F", 1);
        PpuBeginDrawing(p, nullptr, 0, 0);
        ppu_free(p);
        exit(first && g_snes_ppu_dbg_layer_mask == 0x0F ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
