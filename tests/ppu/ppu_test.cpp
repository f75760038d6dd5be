/*
 * Checks the PPU's state handling apart from drawing: the bytes of the saved chunk and of the
 * residue, what a reset keeps or clears, and the small services around a frame. The chunk carries
 * registers and memories, the residue carries port latches and sprite history, and neither
 * overlaps the other. Both are tested by putting known values in one PPU, checking the bytes at
 * fixed offsets, then loading them into a second PPU and saving again. The pixel request and the
 * line counters outlive a single test, so the tests that change them put them back.
 */
#include "ppu/ppu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ppu/hd/hd_capture.h"
#include "ppu/ppu_fixture.h"

namespace {

// Runs the same save twice. The first pass has no buffer and only advances the stream position,
// which gives the size; the second writes into a buffer of exactly that size, so a pass that wrote
// more than it counted would set the failed flag.
std::vector<uint8_t> save_chunk(Ppu* ppu) {
  RtlStateStream count = rtl_memory_stream(nullptr, 0, true);
  ppu_saveload(ppu, &count);
  std::vector<uint8_t> buf(count.position);
  RtlStateStream out = rtl_memory_stream(buf.data(), buf.size(), true);
  ppu_saveload(ppu, &out);
  EXPECT_FALSE(out.failed);
  return buf;
}

// The position check makes sure the load consumes the whole buffer, so a field that is saved but
// not read back shows up here.
void load_chunk(Ppu* ppu, std::vector<uint8_t>& buf) {
  RtlStateStream in = rtl_memory_stream(buf.data(), buf.size(), false);
  ppu_saveload(ppu, &in);
  EXPECT_FALSE(in.failed);
  EXPECT_EQ(in.position, buf.size());
}

// Copies the bytes out because an offset into the buffer need not be aligned for T. The caller
// must keep off + sizeof(T) within the buffer.
template <typename T>
T at(const std::vector<uint8_t>& b, size_t off) {
  T v;
  memcpy(&v, b.data() + off, sizeof(v));
  return v;
}

// Writes straight into the arrays, so the generation counters stay where they were. Each memory
// has its own step and start, which makes a swapped or shifted block visible: cgram[5] is 16,
// oam[7] is 37. VRAM values wrap at 16 bits but do not repeat, since 7 is odd.
void fill(Ppu* p) {
  p->regs.inidisp = 0x8F;
  p->regs.fixed_color = 0x1234;
  p->regs.cgwsel = 0xAB;
  for (int i = 0; i < 256; ++i) p->cgram[i] = uint16_t(i * 3 + 1);
  for (int i = 0; i < 256; ++i) p->oam[i] = uint16_t(i * 5 + 2);
  for (int i = 0; i < 32; ++i) p->oam_high[i] = uint8_t(i + 9);
  for (int i = 0; i < 0x8000; ++i) p->vram[i] = uint16_t(i * 7 + 1);
}

// The caller owns the result and must pass it to ppu_free.
Ppu* fresh() {
  Ppu* p = ppu_init();
  ppu_reset(p);
  return p;
}

}  // namespace

TEST(PpuChunk, LayoutAndByteExactRoundTrip) {
  Ppu* a = fresh();
  fill(a);
  std::vector<uint8_t> buf = save_chunk(a);
  // An 8-byte header, 64 bytes of registers, 512 of CGRAM, 512 of OAM, 32 of OAM high table and
  // 65536 of VRAM. The blocks therefore start at 8, 72, 584, 1096 and 1128, and the size field
  // leaves out the header: 66664 - 8 = 66656.
  ASSERT_EQ(buf.size(), 66664u);
  EXPECT_EQ(memcmp(buf.data(), "PPU0", 4), 0);
  EXPECT_EQ(at<uint32_t>(buf, 4), 66656u);
  EXPECT_EQ(buf[8], 0x8F);                       // INIDISP opens the register block
  EXPECT_EQ(at<uint16_t>(buf, 8 + 46), 0x1234);  // fixed colour
  EXPECT_EQ(buf[8 + 63], 0xAB);                  // CGWSEL closes it
  EXPECT_EQ(at<uint16_t>(buf, 72 + 2 * 5), a->cgram[5]);
  EXPECT_EQ(at<uint16_t>(buf, 584 + 2 * 7), a->oam[7]);
  EXPECT_EQ(buf[1096 + 3], a->oam_high[3]);
  EXPECT_EQ(at<uint16_t>(buf, 1128 + 2 * 0x7FFF), a->vram[0x7FFF]);
  EXPECT_EQ(a->vram_generation, 0u);  // saving changes nothing

  Ppu* b = fresh();
  load_chunk(b, buf);
  EXPECT_EQ(memcmp(&a->regs, &b->regs, sizeof(a->regs)), 0);
  // One compare runs from cgram through the end of vram, so it relies on the four memories lying
  // next to each other in Ppu, in chunk order and without padding.
  EXPECT_EQ(memcmp(a->cgram, b->cgram, kPpuChunkPayload - 64), 0);
  EXPECT_EQ(save_chunk(b), buf);
  ppu_free(a);
  ppu_free(b);
}

TEST(PpuChunk, GenerationsMoveOnlyWhenMemoryChanges) {
  Ppu* a = fresh();
  fill(a);
  std::vector<uint8_t> buf = save_chunk(a);
  Ppu* b = fresh();
  load_chunk(b, buf);
  // The load replaces a whole memory but moves its counter by one, not once per changed word.
  EXPECT_EQ(b->vram_generation, 1u);
  EXPECT_EQ(b->oam_generation, 1u);

  load_chunk(b, buf);  // same memory again
  EXPECT_EQ(b->vram_generation, 1u);
  EXPECT_EQ(b->oam_generation, 1u);

  buf[1096 + 31] ^= 0x40;  // last byte of the OAM high table
  // Byte 1127 is the last before VRAM starts at 1128, so a comparison that ran one byte long or
  // short would move the wrong counter.
  load_chunk(b, buf);
  EXPECT_EQ(b->vram_generation, 1u);
  EXPECT_EQ(b->oam_generation, 2u);

  buf[72] ^= 1;  // CGRAM has no counter
  load_chunk(b, buf);
  EXPECT_EQ(b->vram_generation, 1u);
  EXPECT_EQ(b->oam_generation, 2u);

  buf[1128 + 100] ^= 1;
  load_chunk(b, buf);
  EXPECT_EQ(b->vram_generation, 2u);
  EXPECT_EQ(b->oam_generation, 2u);
  ppu_free(a);
  ppu_free(b);
}

TEST(PpuResidue, FieldsAtTheirOffsets) {
  Ppu* p = fresh();
  PpuPorts& q = p->ports;
  q.vram_addr = 0x1357;
  q.vram_read_latch = 0x2468;
  q.vram_inc_high = 1;
  q.vram_remap = 3;
  q.vram_step = 128;
  q.cgram_addr = 0x11;
  q.cgram_phase = 1;
  q.cgram_latch = 0x12;
  q.scroll_latch = 0x13;
  q.hscroll_latch = 0x14;
  q.m7_latch = 0x15;
  q.mosaic_restart = 1;
  q.reserved_word[0] = 0xA1A2A3A4;
  q.reserved_word[1] = 0xB1B2B3B4;
  q.hcount_latch = 0x0155;
  q.vcount_latch = 0x0106;
  q.hcount_phase = 1;
  q.counters_latched = 1;
  q.range_over = 1;
  q.interlace_latched = 1;
  q.oam_addr = 0x77;
  q.oam_high = 1;
  q.oam_latch = 0x78;
  q.ppu1_open_bus = 0x79;
  q.ppu2_open_bus = 0x7A;
  p->history.last_line = 0x00C8;
  p->history.last_x[1] = -3;
  p->history.last_identity[127] = 0x01020304;
  p->history.seen[15] = 0x80;
  p->history.motion[127] = 4;
  p->regs.inidisp = 0x55;  // registers are not part of the residue

  // The 0xEE filler exposes bytes the getter leaves unwritten. Offset 14 must come back as 0, and
  // the later comparison with a zero-filled buffer matches only if every byte of the residue is
  // written.
  std::vector<uint8_t> res(kPpuRbResidueSize, 0xEE);
  ppu_rb_residue_get(p, res.data());
  struct Field {
    size_t off;
    uint32_t value;
    int size;
  };
  // The history offsets follow from the element sizes: last_x starts at 44 with two bytes per
  // sprite, so entry 1 is at 46 and last_identity begins at 44 + 256 = 300. The value -3 is stored
  // as 0xFFFD.
  const Field fields[] = {
      {0, 0x1357, 2}, {2, 0x2468, 2}, {4, 1, 1},    {5, 3, 1},       {6, 128, 1},
      {7, 0x11, 1},   {8, 1, 1},      {9, 0x12, 1}, {10, 0x13, 1},   {11, 0x14, 1},
      {12, 0x15, 1},  {13, 1, 1},     {14, 0, 2},   {16, 0xA1A2A3A4, 4}, {20, 0xB1B2B3B4, 4},
      {24, 0x155, 2}, {26, 0x106, 2}, {28, 1, 1},   {29, 0, 1},      {30, 1, 1},
      {31, 0, 1},     {32, 1, 1},     {33, 0, 1},   {34, 0, 1},      {35, 1, 1},
      {36, 0x77, 1},  {37, 1, 1},     {38, 0, 1},   {39, 0x78, 1},   {40, 0x79, 1},
      {41, 0x7A, 1},  {42, 0xC8, 2},  {46, 0xFFFD, 2}, {300 + 127 * 4, 0x01020304, 4},
      {812 + 15, 0x80, 1}, {828 + 127, 4, 1},
  };
  for (const Field& f : fields) {
    // Cleared first because only f.size low bytes are copied; this reads the fields as
    // little-endian.
    uint32_t v = 0;
    memcpy(&v, res.data() + f.off, f.size);
    EXPECT_EQ(v, f.value) << "offset " << f.off;
  }

  Ppu* b = fresh();
  ppu_rb_residue_set(b, res.data());
  std::vector<uint8_t> again(kPpuRbResidueSize);
  ppu_rb_residue_get(b, again.data());
  EXPECT_EQ(again, res);
  EXPECT_EQ(b->regs.inidisp, 0);
  ppu_free(p);
  ppu_free(b);
}

TEST(PpuResidue, FlagsBecomeOneOtherFieldsStayAsStored) {
  Ppu* p = fresh();
  uint8_t res[kPpuRbResidueSize] = {};
  // These offsets are the twelve fields read back below, in the same order. A stored 2 must come
  // back as 1 for them.
  for (int off : {4, 8, 28, 29, 30, 31, 32, 33, 34, 35, 37, 38}) res[off] = 0x02;
  res[5] = 0x02;   // remapping mode
  res[13] = 0x02;  // mosaic restart is not a flag
  ppu_rb_residue_set(p, res);
  const PpuPorts& q = p->ports;
  for (uint8_t f : {q.vram_inc_high, q.cgram_phase, q.hcount_phase, q.vcount_phase, q.counters_latched, q.time_over,
                    q.range_over, q.interlace_field, q.overscan_latched, q.interlace_latched, q.oam_high, q.oam_phase})
    EXPECT_EQ(f, 1);
  EXPECT_EQ(q.vram_remap, 2);
  EXPECT_EQ(q.mosaic_restart, 2);

  ppu_rb_residue_set(nullptr, res);  // ignored
  ppu_rb_residue_set(p, nullptr);
  ppu_rb_residue_get(p, nullptr);
  ppu_free(p);
}

TEST_F(PpuTest, InitLeavesStepZeroResetMakesItOne) {
  Ppu* raw = ppu_init();
  EXPECT_EQ(raw->ports.vram_step, 0);
  EXPECT_EQ(raw->history.last_line, 0xFFFF);
  ppu_free(raw);

  // One write to the low data port moves the address from 0x40 to 0x41, which needs the step of 1
  // that a reset sets. With the step of 0 left by ppu_init it would stay at 0x40.
  w(0x16, 0x40);
  w(0x18, 0xAA);
  EXPECT_EQ(ppu->ports.vram_addr, 0x41);
}

TEST_F(PpuTest, ResetKeepsBindingsAndDropsTheRest) {
  std::vector<uint32_t> frame(256 * 240), hires(512 * 240), overlay(320 * 240);
  PpuBeginDrawing(ppu, frame.data(), 1024, 8);
  ASSERT_TRUE(PpuBindHiresSurface(ppu, hires.data(), 2048));
  ASSERT_TRUE(PpuBindOverlaySurface(ppu, 4, overlay.data(), 1280));
  ASSERT_TRUE(PpuSetOverlayCapture(ppu, 4, 0, 0, 10, 10, 1));
  // Only its address matters: a user pointer that is not null lets the test see the reset clear
  // it.
  int user = 0;
  PpuSetWidescreenLineEnhancer(ppu, [](Ppu*, int, int, void*) {}, &user);
  SnesHdCapture capture{};
  capture.ppu = ppu;
  capture.lines = 224;
  capture.last_line = 100;
  capture.failed = 1;
  ppu->hd_capture = &capture;
  w(0x2C, 0x1F);

  ppu_reset(ppu);
  EXPECT_EQ(ppu->target.pixels, frame.data());
  EXPECT_EQ(ppu->target.pitch, 1024u);
  EXPECT_EQ(ppu->drawing_flags, 8u);
  EXPECT_EQ(ppu->hires.pixels, hires.data());
  EXPECT_EQ(ppu->hires.pitch, 2048u);
  EXPECT_EQ(ppu->overlay_pixels[4], overlay.data());
  EXPECT_EQ(ppu->overlay_pitch[4], 1280u);
  EXPECT_EQ(ppu->hd_capture, &capture);
  EXPECT_EQ(capture.ppu, ppu);
  EXPECT_EQ(capture.lines, 224u);
  // A bound capture keeps its PPU and line count through the reset, while its progress and failure
  // mark start over.
  EXPECT_EQ(capture.last_line, 0u);
  EXPECT_EQ(capture.failed, 0);
  EXPECT_EQ(ppu->line_enhancer, nullptr);
  EXPECT_EQ(ppu->line_enhancer_user, nullptr);
  EXPECT_EQ(ppu->captures[4].x1, 0);
  EXPECT_EQ(ppu->regs.tm, 0);
  EXPECT_EQ(ppu->ports.vram_step, 1);
  EXPECT_EQ(ppu->history.last_line, 0xFFFF);
  EXPECT_EQ(g_ppu, ppu);  // the machine's PPU is designated by its reset

  // Freeing the PPU unbinds a capture bound to it.
  ppu_free(ppu);
  // The fixture still holds this pointer after the free, so it is cleared to keep later code from
  // using released memory.
  ppu = nullptr;
  EXPECT_EQ(capture.ppu, nullptr);
  EXPECT_EQ(g_ppu, nullptr);
}

TEST(PpuHistory, ResetPutsFirstUseState) {
  Ppu* p = fresh();
  p->history.last_line = 12;
  p->history.last_x[3] = 9;
  p->history.motion[3] = 2;
  PpuResetWidescreenOamHistory(p);
  PpuResetWidescreenOamHistory(nullptr);
  EXPECT_EQ(p->history.last_line, 0xFFFF);
  EXPECT_EQ(p->history.last_x[3], 0);
  EXPECT_EQ(p->history.motion[3], 0);
  EXPECT_EQ(p->history.on, 1);
  ppu_free(p);
}

TEST(PpuThreadState, PixelsRequestedIsPerThread) {
  EXPECT_TRUE(PpuPixelsRequested());
  uint8_t other_before = 0, other_after = 0;
  std::thread t([&] {
    other_before = PpuPixelsRequested();
    // The setter returns the previous value, here the 1 that a new thread starts with. The main
    // thread still reads 1 after the join.
    EXPECT_EQ(PpuSetPixelsRequested(0), 1);
    other_after = PpuPixelsRequested();
  });
  t.join();
  EXPECT_EQ(other_before, 1);
  EXPECT_EQ(other_after, 0);
  EXPECT_TRUE(PpuPixelsRequested());
  EXPECT_EQ(PpuSetPixelsRequested(0), 1);
  EXPECT_FALSE(PpuPixelsRequested());
  // Later tests on this thread would otherwise run with pixels turned off.
  PpuSetPixelsRequested(1);
}

TEST(PpuReport, FrameServicesLine) {
  s_span_lines = 12;
  s_reference_lines = 3;
  s_state_lines = 45;
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  PpuReportFrameServices(f);
  // Moves back to the start of the file, which is also required when a stream switches from
  // writing to reading.
  rewind(f);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
  fclose(f);
  EXPECT_EQ(std::string(line),
            "{\"varlune_frame_services\":{\"provider\":\"span-ppu\",\"span_lines\":12,\"reference_lines\":3,"
            "\"state_only_lines\":45}}\n");
  EXPECT_TRUE(PpuSpanRendererEnabled());
  // The counters are shared by the whole program, so they go back to zero for whatever runs next.
  s_span_lines = s_reference_lines = s_state_lines = 0;
}
