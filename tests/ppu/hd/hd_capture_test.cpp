// HD Mode 7 capture: binding, the frame a capture builds from the drawn lines,
// and the record of one captured line.
#include "ppu/hd/hd_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ppu/hd_fixture.h"
#include "ppu/render/ppu_window.h"

namespace {

TEST_F(HdTest, BindChecksLinesAndOwnership) {
  // A capture takes 1 to 240 lines when bound to a PPU. A refused bind leaves the PPU without a
  // capture, so the checks can run one after another.
  EXPECT_FALSE(SnesHdCaptureBind(nullptr, ppu, 224));
  EXPECT_FALSE(SnesHdCaptureBind(capture, ppu, 241));
  EXPECT_FALSE(SnesHdCaptureBind(capture, ppu, 0));
  EXPECT_EQ(ppu->hd_capture, nullptr);
  ASSERT_TRUE(SnesHdCaptureBind(capture, ppu, 240));
  EXPECT_EQ(ppu->hd_capture, capture);
  EXPECT_EQ(capture->lines, 240u);

  SnesHdCapture* second = SnesHdCaptureCreate();
  // A PPU feeds one capture at a time. A second one is turned away instead of replacing the first,
  // which stays bound.
  EXPECT_FALSE(SnesHdCaptureBind(second, ppu, 224));
  EXPECT_EQ(ppu->hd_capture, capture);
  SnesHdCaptureDestroy(second);

  // A new line count drops the frames; binding the same again keeps them.
  draw_live(1, 240);
  ASSERT_NE(SnesHdCaptureFrame(capture), nullptr);
  ASSERT_TRUE(SnesHdCaptureBind(capture, ppu, 240));
  EXPECT_NE(SnesHdCaptureFrame(capture), nullptr);
  ASSERT_TRUE(SnesHdCaptureBind(capture, ppu, 8));
  EXPECT_EQ(SnesHdCaptureFrame(capture), nullptr);

  // A null PPU means unbind and clears both sides of the link. The line count 0, refused above
  // together with a PPU, is accepted here.
  ASSERT_TRUE(SnesHdCaptureBind(capture, nullptr, 0));
  EXPECT_EQ(ppu->hd_capture, nullptr);
  EXPECT_EQ(capture->ppu, nullptr);
  EXPECT_EQ(capture->lines, 0u);

  // Destroying a bound capture unbinds it.
  SnesHdCapture* third = SnesHdCaptureCreate();
  ASSERT_TRUE(SnesHdCaptureBind(third, ppu, 8));
  // The PPU holds a plain pointer to its capture. If destroying left it set, the next drawn line
  // would go through freed memory.
  SnesHdCaptureDestroy(third);
  EXPECT_EQ(ppu->hd_capture, nullptr);
}

TEST_F(HdTest, SamplingTakesOneToFour) {
  ASSERT_TRUE(SnesHdCaptureBind(capture, ppu, 4));
  SnesHdCaptureSetSampling(capture, 3);
  // Values outside 1 to 4 are ignored rather than clamped, so the 3 set before stays: 0 does not
  // become 1, nor 5 become 4.
  SnesHdCaptureSetSampling(capture, 0);
  SnesHdCaptureSetSampling(capture, 5);
  EXPECT_EQ(capture->sampling, 3u);
  draw_live(1, 4);
  ASSERT_NE(SnesHdCaptureFrame(capture), nullptr);
  // The setting is copied into the frame built after it.
  EXPECT_EQ(SnesHdCaptureFrame(capture)->sampling, 3u);
}

TEST_F(HdTest, Mode7FromLine100GivesPlainRecordsBefore) {
  ASSERT_TRUE(SnesHdCaptureBind(capture, ppu, 224));
  ppu->regs.bgmode = 1;
  ppu->regs.tm = 0x01;
  draw_live(1, 99);
  // Lines in other modes do not open a frame. Work starts at the first Mode 7 line, which then has
  // to account for the lines above it.
  EXPECT_EQ(capture->building, nullptr);
  ppu->regs.bgmode = 7;
  draw_live(100, 224);
  const SnesHdFrame* f = SnesHdCaptureFrame(capture);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(capture->building, nullptr);
  EXPECT_EQ(f->sealed, 1);
  EXPECT_EQ(f->width, 256u);
  EXPECT_EQ(f->line_count, 224u);
  EXPECT_EQ(f->picture_count, 1u);
  for (int line = 1; line <= 224; ++line) {
    const SnesHdLine& r = f->lines[line - 1];
    ASSERT_EQ(r.kind, line < 100 ? kSnesHdPlain : kSnesHdMode7) << line;
    ASSERT_EQ(memcmp(r.native, &frame[(line - 1) * 256], 256 * 4), 0) << line;
    if (line >= 100) {
      EXPECT_EQ(r.line, line);
    }
  }
}

TEST_F(HdTest, AFrameWithoutMode7SealsNothing) {
  ASSERT_TRUE(SnesHdCaptureBind(capture, ppu, 8));
  draw_live(1, 8);
  ASSERT_NE(SnesHdCaptureFrame(capture), nullptr);
  ppu->regs.bgmode = 1;
  // Seven of eight lines: whether the new picture has Mode 7 is not settled until the last one,
  // and the earlier frame is served meanwhile.
  draw_live(1, 7);
  EXPECT_NE(SnesHdCaptureFrame(capture), nullptr);  // kept until the last line
  draw_live(8, 8);
  EXPECT_EQ(SnesHdCaptureFrame(capture), nullptr);
  EXPECT_EQ(capture->building, nullptr);
}

TEST_F(HdTest, LinesPastTheBoundCountOrFromAnotherPpuAreIgnored) {
  ASSERT_TRUE(SnesHdCaptureBind(capture, ppu, 8));
  draw_live(1, 8);
  SnesHdFrame* sealed = SnesHdCaptureFrame(capture);
  ASSERT_NE(sealed, nullptr);
  SnesHdCaptureLine(capture, ppu, 9);
  SnesHdCaptureLine(capture, ppu, 0);
  Ppu* other = ppu_init();
  SnesHdCaptureLine(capture, other, 1);
  ppu_free(other);
  EXPECT_EQ(capture->building, nullptr);
  // The same pointer shows that the sealed frame was neither dropped nor rebuilt by the ignored
  // calls.
  EXPECT_EQ(SnesHdCaptureFrame(capture), sealed);
  EXPECT_EQ(capture->last_line, 8u);
}

TEST_F(HdTest, ANewWidescreenExtraRestartsTheFrame) {
  std::vector<uint32_t> wide(512 * 240);
  PpuBeginDrawing(ppu, wide.data(), 512 * 4, 0);
  ASSERT_TRUE(SnesHdCaptureBind(capture, ppu, 8));
  draw_live(1, 4);
  ASSERT_NE(capture->building, nullptr);
  EXPECT_EQ(capture->building->width, 256u);
  PpuSetExtraSpace(ppu, 32);
  draw_live(5, 8);
  const SnesHdFrame* f = SnesHdCaptureFrame(capture);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->width, 320u);
  // The first four lines were drawn in Mode 7, but after the restart just their output pixels are
  // available, so they come back as plain records.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f->lines[i].kind, kSnesHdPlain) << i;
  for (int i = 4; i < 8; ++i) EXPECT_EQ(f->lines[i].kind, kSnesHdMode7) << i;
  // Column 300 exists only at the new width, so the earlier lines were taken again from the output
  // buffer at 320 columns.
  EXPECT_EQ(f->lines[0].native[300], wide[300]);
  // A capture with no output pixels fails the frame.
  PpuBeginDrawing(ppu, nullptr, 0, 0);
  draw_live(1, 8);
  EXPECT_EQ(SnesHdCaptureFrame(capture), nullptr);
}

TEST_F(HdTest, LinesTheRegistersCannotRedrawArePlain) {
  std::vector<uint32_t> overlay(256 * 240);
  // Each edit changes one thing on a Mode 7 line that can be redrawn. In the mosaic register the
  // high four bits give the size less one and the low four the layers: 0x11 is size 2 on BG1, 0x01
  // is size 1 and alters nothing, and 0x12 touches just BG2, which counts once EXTBG shows it.
  // allow_overlay lets a sprite overlay pass but not one on BG1.
  struct Case {
    const char* what;
    void (*edit)(Ppu*, uint32_t*);
    bool allow_overlay;
    uint8_t kind;
  } cases[] = {
      {"mode 7", [](Ppu*, uint32_t*) {}, false, kSnesHdMode7},
      {"mode 1", [](Ppu* p, uint32_t*) { p->regs.bgmode = 1; }, false, kSnesHdPlain},
      {"forced blank", [](Ppu* p, uint32_t*) { p->regs.inidisp = 0x8F; }, false, kSnesHdPlain},
      {"pseudo hi-res", [](Ppu* p, uint32_t*) { p->regs.setini = 0x08; }, false, kSnesHdPlain},
      {"interlace", [](Ppu* p, uint32_t*) { p->regs.setini = 0x01; }, false, kSnesHdPlain},
      {"BG1 mosaic", [](Ppu* p, uint32_t*) { p->regs.mosaic = 0x11; }, false, kSnesHdPlain},
      {"mosaic size 1", [](Ppu* p, uint32_t*) { p->regs.mosaic = 0x01; }, false, kSnesHdMode7},
      {"BG2 mosaic", [](Ppu* p, uint32_t*) { p->regs.mosaic = 0x12; }, false, kSnesHdMode7},
      {"EXTBG BG2 mosaic", [](Ppu* p, uint32_t*) { p->regs.setini = 0x40; p->regs.mosaic = 0x12; }, false, kSnesHdPlain},
      {"line enhancer", [](Ppu* p, uint32_t*) { PpuSetWidescreenLineEnhancer(p, [](Ppu*, int, int, void*) {}, nullptr); }, false, kSnesHdPlain},
      {"HUD always visible", [](Ppu* p, uint32_t*) { PpuSetWidescreenHudAlwaysVisible(p, 1); }, false, kSnesHdPlain},
      {"BG1 overlay", [](Ppu* p, uint32_t* o) { PpuBindOverlaySurface(p, 0, o, 1024); PpuSetOverlayCapture(p, 0, 0, 5, 16, 10, 0); }, false, kSnesHdPlain},
      {"BG1 overlay allowed", [](Ppu* p, uint32_t* o) { PpuBindOverlaySurface(p, 0, o, 1024); PpuSetOverlayCapture(p, 0, 0, 5, 16, 10, 0); }, true, kSnesHdPlain},
      {"sprite overlay allowed", [](Ppu* p, uint32_t* o) { PpuBindOverlaySurface(p, 4, o, 1024); PpuSetOverlayCapture(p, 4, 0, 5, 16, 10, 0); }, true, kSnesHdMode7},
      {"overlay off the line", [](Ppu* p, uint32_t* o) { PpuBindOverlaySurface(p, 0, o, 1024); PpuSetOverlayCapture(p, 0, 0, 10, 16, 10, 0); }, false, kSnesHdMode7},
  };
  // Registers as the fixture set them, put back before each case because the edits write to the
  // live PPU.
  const PpuRegisters regs = ppu->regs;
  for (const Case& c : cases) {
    ppu->regs = regs;
    // The enhancer, HUD switch and overlay bindings are set through calls of their own, so each is
    // undone separately from the registers.
    PpuSetWidescreenLineEnhancer(ppu, nullptr, nullptr);
    PpuSetWidescreenHudAlwaysVisible(ppu, 0);
    PpuClearOverlayBindings(ppu);
    c.edit(ppu, overlay.data());
    HdFramePtr f(SnesHdFrameCreate(256, 1));
    // The line has to be drawn before it is captured, since the record takes its native pixels
    // from the output buffer.
    draw(10);
    ASSERT_TRUE(SnesHdFrameCaptureLine(f.get(), 0, ppu, 10, 0, c.allow_overlay)) << c.what;
    EXPECT_EQ(f->lines[0].kind, c.kind) << c.what;
    EXPECT_EQ(memcmp(f->lines[0].native, &frame[9 * 256], 256 * 4), 0) << c.what;
  }
}

TEST_F(HdTest, CaptureLineRefusals) {
  HdFramePtr f(SnesHdFrameCreate(256, 2));
  draw(1);
  EXPECT_FALSE(SnesHdFrameCaptureLine(nullptr, 0, ppu, 1, 0, false));
  EXPECT_FALSE(SnesHdFrameCaptureLine(f.get(), 0, nullptr, 1, 0, false));
  EXPECT_FALSE(SnesHdFrameCaptureLine(f.get(), 0, ppu, 0, 0, false));
  EXPECT_FALSE(SnesHdFrameCaptureLine(f.get(), 0, ppu, 241, 0, false));
  EXPECT_FALSE(SnesHdFrameCaptureLine(f.get(), 2, ppu, 1, 0, false));
  EXPECT_FALSE(SnesHdFrameCaptureLine(f.get(), 0, ppu, 1, 1, false));  // 255 columns left
  HdFramePtr narrow(SnesHdFrameCreate(200, 1));
  // The start column plus the frame width may reach the end of the drawn line but not pass it: 56
  // + 200 = 256 fits, 57 + 200 does not.
  EXPECT_TRUE(SnesHdFrameCaptureLine(narrow.get(), 0, ppu, 1, 56, false));
  EXPECT_FALSE(SnesHdFrameCaptureLine(narrow.get(), 0, ppu, 1, 57, false));
  EXPECT_EQ(narrow->lines[0].native[0], px(1, 56));
  EXPECT_EQ(narrow->lines[0].x_origin, 56);
  // A pitch of 1020 bytes is 255 pixels, one short of the 256 columns the frame needs.
  PpuBeginDrawing(ppu, frame.data(), 1020, 0);
  EXPECT_FALSE(SnesHdFrameCaptureLine(f.get(), 0, ppu, 1, 0, false));
}

TEST_F(HdTest, Mode7RecordHoldsWhatTheLineWasComposedFrom) {
  PpuRegisters& r = ppu->regs;
  // Matrix registers count in 1/256, so 0x180 is 1.5. M7D is not written here; the 256 expected
  // below is the value it already has.
  r.m7a = 0x180;
  r.m7b = 0x20;
  r.m7c = -0x40;
  r.m7x = 100;
  r.m7y = 50;
  r.m7hofs = 30;
  // Scroll values are 13-bit signed numbers: 0x1FEC is 8172, and 8172 - 8192 = -20.
  r.m7vofs = 0x1FEC;  // -20
  // Bit 0 is the horizontal flip, which the expected start and steps below take into account.
  r.m7sel = 0x81;
  r.inidisp = 0x07;
  r.fixed_color = 0x1234;
  r.cgwsel = 0x12;
  r.cgadsub = 0x41;
  // BG1 on the main screen hidden inside window 1 (columns 50..99), which is
  // also the colour window; sprites everywhere on the main screen.
  r.tmw = 0x01;
  r.w12sel = 0x02;
  r.wobjsel = 0x20;
  r.wh[0] = 50;
  r.wh[1] = 99;
  // In the attribute word 0x0E00 selects palette 7 and 0x3000 priority 3.
  sprite(0, 10, 9, 0x3E00 | 5);
  HdFramePtr f(SnesHdFrameCreate(256, 1));
  draw(10);
  ASSERT_TRUE(SnesHdFrameCaptureLine(f.get(), 0, ppu, 10, 0, false));
  const SnesHdLine& rec = f->lines[0];
  ASSERT_EQ(rec.kind, kSnesHdMode7);
  EXPECT_EQ(rec.line, 10);
  EXPECT_EQ(rec.m7sel, 0x81);
  EXPECT_EQ(rec.brightness, 7);
  EXPECT_EQ(rec.fixed_colour, 0x1234);
  EXPECT_EQ(rec.cgwsel, 0x12);
  EXPECT_EQ(rec.cgadsub, 0x41);
  EXPECT_EQ(rec.mode_bits, 0);
  EXPECT_EQ(rec.x_origin, 0);
  EXPECT_EQ(rec.left_edge, 0);
  EXPECT_EQ(rec.right_edge, 256);
  EXPECT_EQ(memcmp(rec.cgram, ppu->cgram, 512), 0);
  const double regs[8] = {384, 32, -64, 256, 100, 50, 30, -20};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(rec.registers[i], regs[i]) << i;
  // Texels x 256: s0 = 256 M7X + M7A h + M7B v (h = -70, v = -60) and the
  // horizontal flip adds 255 M7A and negates the steps.
  EXPECT_EQ(rec.fixed[0], 256 * 100 - 384 * 70 - 32 * 60 + 255 * 384);
  // With the numbers put in, 12800 + 4480 - 15360 - 16320 = -14400. The flip takes off 255 steps
  // of M7C, since column 0 then shows what column 255 showed.
  EXPECT_EQ(rec.fixed[1], 256 * 50 + 64 * 70 - 256 * 60 - 255 * 64);
  EXPECT_EQ(rec.fixed[2], -384);
  EXPECT_EQ(rec.fixed[3], 64);
  // The steps from line to line are plain M7B and M7D; a horizontal flip leaves them alone.
  EXPECT_EQ(rec.fixed[4], 32);
  EXPECT_EQ(rec.fixed[5], 256);
  for (int x = 0; x < 256; ++x) {
    const bool window = x >= 50 && x <= 99;
    // Both window edges belong to the window: columns 49 and 100 give 0x05, columns 50 and 99 give
    // 0x14.
    EXPECT_EQ(rec.masks[x], (window ? 0x10 : 0x01) | 0x04) << x;
    const uint16_t cell = ppu->obj_line[kPpuLineOrigin + x];
    ASSERT_EQ(rec.cells[x], cell) << x;
    // The low byte of a sprite cell is its palette index; the record stores the colour found there
    // beside the cell.
    EXPECT_EQ(rec.colours[x], ppu->cgram[cell & 0xFF]) << x;
  }
  // Sprite 0 (palette 7, priority 3) shows over columns 10..17 where its pixels are opaque.
  int sprite_cells = 0;
  for (int x = 10; x < 18; ++x) sprite_cells += (rec.cells[x] & 0xFF00) == 0xE400;
  // The loop above compares with the PPU's own sprite line and would also pass if that were empty,
  // so some sprite pixels must be present.
  EXPECT_GT(sprite_cells, 0);
}

TEST_F(HdTest, ExtbgMarksBg2AndTheModeBits) {
  PpuRegisters& r = ppu->regs;
  r.setini = 0x40;
  r.cgwsel = 0x01;
  r.tm = 0x02;
  r.ts = 0x03;
  HdFramePtr f(SnesHdFrameCreate(256, 1));
  draw(3);
  ASSERT_TRUE(SnesHdFrameCaptureLine(f.get(), 0, ppu, 3, 0, false));
  // One bit comes from EXTBG and the other from the low bit of cgwsel; with both clear, the test
  // above expects 0.
  EXPECT_EQ(f->lines[0].mode_bits, 3);
  // tm selects BG2 alone and ts selects BG1 and BG2, so three layer bits are set and BG1's
  // main-screen bit 0x01 is not.
  EXPECT_EQ(f->lines[0].masks[0], 0x20 | 0x40 | 0x02);
}

TEST_F(HdTest, UnchangedVramKeepsItsPicture) {
  HdFramePtr f(SnesHdFrameCreate(256, 3));
  draw(1);
  ASSERT_TRUE(SnesHdFrameCaptureLine(f.get(), 0, ppu, 1, 0, false));
  ASSERT_TRUE(SnesHdFrameCaptureLine(f.get(), 1, ppu, 1, 0, false));
  EXPECT_EQ(f->picture_count, 1u);
  // A write through the data port changes VRAM and its change count.
  w(0x15, 0x80);
  w(0x16, 0x00);
  w(0x17, 0x00);
  // The complement of the stored low byte is sure to differ from it. Writing the old value back
  // would leave the same picture content.
  w(0x18, static_cast<uint8_t>(~ppu->vram[0]));
  ASSERT_TRUE(SnesHdFrameCaptureLine(f.get(), 2, ppu, 1, 0, false));
  EXPECT_EQ(f->picture_count, 2u);
  // Records taken before the write keep pointing at the old picture, so one frame can show VRAM
  // that changed halfway down.
  EXPECT_EQ(f->lines[1].picture, 0);
  EXPECT_EQ(f->lines[2].picture, 1);
}

TEST_F(HdTest, DirectlyBoundFrameTakesEveryDrawnLine) {
  HdFramePtr f(SnesHdFrameCreate(256, 4));
  EXPECT_FALSE(PpuSetHdFrameCapture(nullptr, f.get()));
  ASSERT_TRUE(PpuSetHdFrameCapture(ppu, f.get()));
  for (int line = 1; line <= 4; ++line) draw(line);  // not live
  for (int i = 0; i < 4; ++i) EXPECT_EQ(f->lines[i].kind, kSnesHdMode7) << i;
  // Detached before sealing, because a sealed frame takes no more lines; the last check shows that
  // binding one is refused.
  ASSERT_TRUE(PpuSetHdFrameCapture(ppu, nullptr));
  EXPECT_EQ(ppu->hd_frame, nullptr);
  ASSERT_TRUE(SnesHdFrameSeal(f.get()));
  EXPECT_FALSE(PpuSetHdFrameCapture(ppu, f.get()));
}

TEST(HdTransform, Mode7TransformInTexels) {
  // M7A 0x180, M7B 0x20, M7C -0x40, M7D 0x100, centre (100, 50), scroll (30, -20).
  const double regs[8] = {384, 32, -64, 256, 100, 50, 30, -20};
  // Values are in texels, the register sums divided by 256. In the first row s0 = (-26880 - 1920)
  // / 256 + 100 = -12.5 and ds/dx = 384 / 256 = 1.5. The vertical flip counts lines from the
  // bottom, so v = -20 - 50 + (255 - 10) = 175.
  struct Case {
    uint8_t m7sel;
    int line;
    double s0, t0, dsdx, dtdx, dsdy, dtdy;
  } cases[] = {
      {0x00, 10, (384 * -70 + 32 * -60) / 256.0 + 100, (-64 * -70 + 256 * -60) / 256.0 + 50, 1.5, -0.25, 0.125, 1},
      {0x01, 10, (384 * -70 + 32 * -60 + 255 * 384) / 256.0 + 100, (-64 * -70 + 256 * -60 - 255 * 64) / 256.0 + 50,
       -1.5, 0.25, 0.125, 1},
      {0x02, 10, (384 * -70 + 32 * 175) / 256.0 + 100, (-64 * -70 + 256 * 175) / 256.0 + 50, 1.5, -0.25, -0.125, -1},
  };
  for (const Case& c : cases) {
    SnesHdLineTransform t;
    // Filled with ones so that the padding bytes checked below are zero only if the function
    // writes them.
    memset(&t, 0xFF, sizeof(t));
    RiruDure7HdMakeTransform(&t, regs, c.m7sel, c.line);
    EXPECT_DOUBLE_EQ(t.s0, c.s0) << int(c.m7sel);
    EXPECT_DOUBLE_EQ(t.t0, c.t0) << int(c.m7sel);
    EXPECT_DOUBLE_EQ(t.ds_dx, c.dsdx);
    EXPECT_DOUBLE_EQ(t.dt_dx, c.dtdx);
    EXPECT_DOUBLE_EQ(t.ds_dy, c.dsdy);
    EXPECT_DOUBLE_EQ(t.dt_dy, c.dtdy);
    EXPECT_EQ(t.m7sel, c.m7sel);
    for (uint8_t z : t.zero) EXPECT_EQ(z, 0);
  }
  // The offset clip keeps ten bits: 600 - (-600) = 1,200 gives 176.
  const double far[8] = {256, 0, 0, 256, -600, 0, 600, 0};
  SnesHdLineTransform t;
  RiruDure7HdMakeTransform(&t, far, 0, 0);
  // 1200 - 1024 = 176, and adding the centre of -600 gives -424. Without the clip the result would
  // be 600.
  EXPECT_DOUBLE_EQ(t.s0, 176 - 600);
}

TEST(HdMarkWindow, MarksRunsOfOneSide) {
  // Three runs, -10..4, 5..19 and 20..29, where each edge starts a run and ends the one before.
  // Bit 1 of inside makes the middle run the inside one.
  PpuRunList runs{};
  runs.count = 3;
  runs.edge[0] = -10;
  runs.edge[1] = 5;
  runs.edge[2] = 20;
  runs.edge[3] = 30;
  runs.inside = 0x2;
  // A bit already present shows that marking adds to a cell and does not replace it.
  std::vector<uint8_t> mask(kPpuLineCells, 0x80);
  PpuHdMarkWindow(mask.data(), runs, 0x01, false);
  PpuHdMarkWindow(mask.data(), runs, 0x10, true);
  EXPECT_EQ(mask[kPpuLineOrigin - 11], 0x80);
  EXPECT_EQ(mask[kPpuLineOrigin - 10], 0x81);
  EXPECT_EQ(mask[kPpuLineOrigin + 4], 0x81);
  EXPECT_EQ(mask[kPpuLineOrigin + 5], 0x90);
  EXPECT_EQ(mask[kPpuLineOrigin + 19], 0x90);
  EXPECT_EQ(mask[kPpuLineOrigin + 29], 0x81);
  // The last edge is exclusive, so column 30 is as untouched as column -11.
  EXPECT_EQ(mask[kPpuLineOrigin + 30], 0x80);
}

}  // namespace
