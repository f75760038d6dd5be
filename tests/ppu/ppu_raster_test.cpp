/*
 * Exercises the raster recorder, which logs PPU port accesses against the beam line and replays a
 * field line by line, in a register mode and a picture mode. Tests record through the port helpers
 * or ppu_rasterRecord and close a field with ppu_rasterFieldBoundary. They then replay it between
 * ppu_rasterRenderBegin and ppu_rasterRenderEnd, or save the state and inspect its raw bytes.
 * Recording state is shared by the whole process, so the fixture resets it around a test. A replay
 * borrows the live PPU, so several tests check what it hands back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "ppu/render_fixture.h"

namespace {

// Offsets inside the stored record.
constexpr size_t kField0 = 24;
// Both offsets count from the start of a field, after its kPpuRasterPictureSize bytes of picture;
// a layout change in the recorder has to be mirrored here.
constexpr size_t kCount = kPpuRasterPictureSize + 4;
constexpr size_t kEntries = kPpuRasterPictureSize + 12;

class RasterTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    // Recording state outlives a test, so entries left by an earlier one would shift the indexes
    // and counts checked here.
    ppu_rasterReset();
  }
  void TearDown() override {
    ppu_rasterReset();
    RenderTest::TearDown();
  }

  // Uses EXPECT because a fatal assertion cannot appear in a function that returns a value; after
  // a failed save the caller still gets a full-size buffer.
  std::vector<uint8_t> save() {
    std::vector<uint8_t> buf(kPpuRasterStateSize);
    RtlStateStream s = rtl_memory_stream(buf.data(), buf.size(), true);
    EXPECT_TRUE(ppu_rasterStateSave(&s));
    return buf;
  }
  bool load(std::vector<uint8_t> buf) {
    RtlStateStream s = rtl_memory_stream(buf.data(), buf.size(), false);
    return ppu_rasterStateLoad(&s);
  }
  // Goes through memcpy, as do the helpers below, because the record is plain bytes with no typed
  // object at that offset.
  static int32_t count(const std::vector<uint8_t>& rec, int field) {
    int32_t v;
    memcpy(&v, rec.data() + kField0 + field * kPpuRasterFieldSize + kCount, 4);
    return v;
  }
  static PpuRasterEntry entry(const std::vector<uint8_t>& rec, int field, int i) {
    PpuRasterEntry e;
    memcpy(&e, rec.data() + kField0 + field * kPpuRasterFieldSize + kEntries + i * sizeof(e), sizeof(e));
    return e;
  }
  static void put_entry(std::vector<uint8_t>& rec, int field, int i, PpuRasterEntry e) {
    memcpy(rec.data() + kField0 + field * kPpuRasterFieldSize + kEntries + i * sizeof(e), &e, sizeof(e));
  }
  static void put_count(std::vector<uint8_t>& rec, int field, int32_t v) {
    memcpy(rec.data() + kField0 + field * kPpuRasterFieldSize + kCount, &v, 4);
  }

  // Recorded port writes take their line from this counter, so set it before the write it should
  // apply to.
  void at_line(int line) { snes.beam_v = static_cast<uint16_t>(line); }
  // The port takes its value in two writes, low byte first, so both halves must land on the same
  // line.
  void scroll_bg1(int value) {
    w(0x0D, static_cast<uint8_t>(value));
    w(0x0D, static_cast<uint8_t>(value >> 8));
  }
  // One field of the beam driver's state-only line jobs, calling `during`
  // after each line's job; the field boundary closes it.
  template <typename During>
  void run_field(During during) {
    // The callback runs with the beam still on the line but after that line's job, so what it
    // writes can show from the next line at the earliest.
    for (int line = 0; line <= 224; ++line) {
      at_line(line);
      ppu_runLineState(ppu, line);
      during(line);
    }
    at_line(225);
    ppu_rasterFieldBoundary();
  }
  // The beam driver's draw of the completed field.
  void replay_frame() {
    // A fatal assertion here returns from this helper alone; the calling test carries on.
    ASSERT_TRUE(ppu_rasterReplayReady());
    ppu_rasterRenderBegin(ppu);
    for (int line = 1; line <= 224; ++line) {
      ppu_rasterApplyLine(ppu, line - 1);
      ppu_renderRasterLine(ppu, line);
    }
    ppu_rasterRenderEnd(ppu);
  }
};

// The field line is (beam line + 37) mod 262, which puts 225 at 0: 100 gives 137, and 240 gives
// 277 - 262 = 15.
TEST_F(RasterTest, FieldLinesCountFromVerticalBlank) {
  const int cases[][2] = {{100, 137}, {240, 15}, {0, 37}, {224, 261}, {225, 0}, {261, 36}};
  for (const auto& c : cases) EXPECT_EQ(ppu_rasterFieldLine(c[0]), c[1]) << c[0];

  ppu_rasterBeginPicture(ppu);
  at_line(100);
  w(0x05, 1);
  at_line(240);
  w(0x05, 2);
  const std::vector<uint8_t> rec = save();
  // Entries keep the order of writing, not of field line, so 137 is stored ahead of 15.
  ASSERT_EQ(count(rec, 0), 2);
  EXPECT_EQ(entry(rec, 0, 0).field_line, 137);
  EXPECT_EQ(entry(rec, 0, 0).reg, 0x2105);
  EXPECT_EQ(entry(rec, 0, 1).field_line, 15);
  EXPECT_EQ(entry(rec, 0, 1).value, 2);
}

// Of the five accesses in register mode, the VRAM and CGRAM data writes, the VRAM read and the
// write in guest scope are left out. Picture mode takes the VRAM data ports as well.
TEST_F(RasterTest, TakingRulesDependOnTheMode) {
  beam_at(100);  // active display: VRAM is busy
  at_line(100);
  ppu_rasterBegin(ppu);
  w(0x18, 0x55);
  w(0x22, 0x12);
  r(0x39);
  w(0x05, 1);
  ppu_setGuestScope(1);
  w(0x05, 2);
  // The scope is not tied to a PPU object, so it has to be closed before later accesses can be
  // recorded.
  ppu_setGuestScope(0);
  std::vector<uint8_t> rec = save();
  ASSERT_EQ(count(rec, 0), 1) << "register mode keeps the register write only";
  EXPECT_EQ(entry(rec, 0, 0).reg, 0x2105);

  ppu_rasterReset();
  ppu_rasterBeginPicture(ppu);
  w(0x18, 0x55);
  r(0x39);
  ppu_rasterRecord(0x2000, 0, 0);
  rec = save();
  ASSERT_EQ(count(rec, 0), 3);
  // The stored register carries flags above the port number: 0x1000 for busy VRAM and 0x8000 for a
  // read. So 0x2118 becomes 0x3118, and 0x2139 becomes 0xB139.
  EXPECT_EQ(entry(rec, 0, 0).reg, 0x3118) << "busy VRAM write";
  EXPECT_EQ(entry(rec, 0, 1).reg, 0xB139) << "busy VRAM read";
  EXPECT_EQ(entry(rec, 0, 2).reg, 0x2000);
}

// A field filled exactly to kPpuRasterEntries can still be replayed; a single drop rules it out,
// and that verdict moves with the field when it becomes the completed one.
TEST_F(RasterTest, FullFieldCountsDropsAndIsNotReplayed) {
  ppu_rasterBegin(ppu);
  at_line(10);
  for (int i = 0; i < kPpuRasterEntries; ++i) ppu_rasterRecord(0x2105, 10, 1);
  EXPECT_TRUE(ppu_rasterReplayReady());
  ppu_rasterRecord(0x2105, 10, 1);
  EXPECT_FALSE(ppu_rasterReplayReady()) << "the recording field is the one to draw";
  char dump[400];
  ppu_rasterDebugDump(dump, sizeof(dump));
  // The buffer is far too small for 65536 entries, yet the counters must still come through.
  EXPECT_NE(std::string(dump).find("\"count\":65536,\"dropped\":1"), std::string::npos) << dump;

  ppu_rasterFieldBoundary();
  EXPECT_FALSE(ppu_rasterReplayReady()) << "now completed";
  // This completes an empty field without drops, which takes the place of the damaged one.
  ppu_rasterFieldBoundary();
  EXPECT_TRUE(ppu_rasterReplayReady());
}

TEST_F(RasterTest, PictureModeSaveRefusesDroppedEntries) {
  ppu_rasterBeginPicture(ppu);
  // The <= makes one record more than fits, so exactly one is dropped.
  for (int i = 0; i <= kPpuRasterEntries; ++i) ppu_rasterRecord(0x2105, 10, 1);
  std::vector<uint8_t> buf(kPpuRasterStateSize);
  RtlStateStream s = rtl_memory_stream(buf.data(), buf.size(), true);
  EXPECT_FALSE(ppu_rasterStateSave(&s));
  // The refusal comes before the first byte, so the stream is not left with half a record.
  EXPECT_EQ(s.position, 0u);
}

TEST_F(RasterTest, StoredRecordRoundTripsAndIsValidated) {
  // A literal number, so that a layout change fails here even when the size constants move along
  // with it.
  EXPECT_EQ(ppu_rasterStateSize(), 921720u);
  ppu_rasterBeginPicture(ppu);
  at_line(30);
  // Field 0 gets two entries and, after the boundary, field 1 gets one; the damage cases below
  // rely on these counts.
  w(0x05, 3);
  r(0x39);
  ppu_rasterFieldBoundary();
  at_line(40);
  w(0x2C, 0x11);
  const std::vector<uint8_t> rec = save();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data()), 4), "PJR2");
  EXPECT_TRUE(ppu_rasterStateValid(rec.data(), rec.size()));

  ppu_rasterReset();
  ASSERT_TRUE(load(rec));
  EXPECT_TRUE(ppu_rasterReplayReady());
  EXPECT_EQ(save(), rec);

  struct Damage {
    const char* name;
    void (*apply)(std::vector<uint8_t>&);
  };
  // Each case breaks one rule. Field lines end at 261, a count runs from 0 to kPpuRasterEntries,
  // and bytes past the count must be zero. Cutting field 0's count from 2 to 1 turns its second
  // entry into a non-zero leftover.
  const Damage damages[] = {
      {"negative entry count", [](std::vector<uint8_t>& b) { put_count(b, 0, -1); }},
      {"count past the field", [](std::vector<uint8_t>& b) { put_count(b, 1, kPpuRasterEntries + 1); }},
      {"field line 262", [](std::vector<uint8_t>& b) { put_entry(b, 0, 0, {262, 0x2105, 3, 0}); }},
      {"register outside the ports", [](std::vector<uint8_t>& b) { put_entry(b, 0, 0, {40, 0x2134, 3, 0}); }},
      {"count below the entries stored", [](std::vector<uint8_t>& b) { put_count(b, 0, 1); }},
      {"flag above 1", [](std::vector<uint8_t>& b) { b[12] = 2; }},
      {"magic", [](std::vector<uint8_t>& b) { b[3] = '3'; }},
  };
  for (const Damage& d : damages) {
    // Starting from a fresh copy ties the refusal to this damage alone.
    std::vector<uint8_t> bad = rec;
    d.apply(bad);
    EXPECT_FALSE(ppu_rasterStateValid(bad.data(), bad.size())) << d.name;
    EXPECT_FALSE(load(bad)) << d.name;
  }
  EXPECT_FALSE(ppu_rasterStateValid(rec.data(), rec.size() - 1));
  EXPECT_FALSE(ppu_rasterStateValid(nullptr, rec.size()));
  EXPECT_EQ(save(), rec) << "refused loads change nothing";

  // A data-port read belongs to picture mode only.
  std::vector<uint8_t> reg = rec;
  // The record is cut down until the mode byte at 20 alone decides: 0xA139, port 0x2139 with the
  // read flag 0x8000, is refused with 0 and accepted with 1.
  reg[20] = 0;  // register mode
  put_count(reg, 0, 1);
  put_count(reg, 1, 0);
  put_entry(reg, 0, 0, {40, 0xA139, 0, 0});
  put_entry(reg, 0, 1, {0, 0, 0, 0});  // entries past the count are stored as zeros
  put_entry(reg, 1, 0, {0, 0, 0, 0});
  EXPECT_FALSE(ppu_rasterStateValid(reg.data(), reg.size()));
  reg[20] = 1;
  EXPECT_TRUE(ppu_rasterStateValid(reg.data(), reg.size()));
}

// Memory images are written and checked in place, files through copies: both
// carry the same bytes, and a save overwrites whatever its room held.
TEST_F(RasterTest, FileAndMemoryFormsCarryTheSameRecord) {
  ppu_rasterBeginPicture(ppu);
  at_line(30);
  w(0x05, 3);
  ppu_rasterFieldBoundary();
  at_line(41);
  w(0x2C, 0x11);
  const std::vector<uint8_t> rec = save();

  // The 0xA5 fill would expose bytes the save skips, and the start position of 8 checks that it
  // writes from the stream's offset.
  std::vector<uint8_t> dirty(kPpuRasterStateSize + 8, 0xA5);
  RtlStateStream into = rtl_memory_stream(dirty.data(), dirty.size(), true, 8);
  ASSERT_TRUE(ppu_rasterStateSave(&into));
  EXPECT_EQ(into.position, kPpuRasterStateSize + 8u);
  EXPECT_TRUE(std::equal(rec.begin(), rec.end(), dirty.begin() + 8));
  RtlStateStream tight = rtl_memory_stream(dirty.data(), kPpuRasterStateSize - 1, true);
  EXPECT_FALSE(ppu_rasterStateSave(&tight));

  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  RtlFileStateStream out = rtl_file_stream(f, true);
  ASSERT_TRUE(ppu_rasterStateSave(reinterpret_cast<RtlStateStream*>(&out)));
  // The spare byte lets fread reveal a file longer than the record; it is removed before the
  // comparison.
  std::vector<uint8_t> written(kPpuRasterStateSize + 1);
  rewind(f);
  EXPECT_EQ(fread(written.data(), 1, written.size(), f), size_t(kPpuRasterStateSize));
  written.pop_back();
  EXPECT_EQ(written, rec);

  ppu_rasterReset();
  // Besides returning to the start, this clears the end-of-file mark left by the oversized fread.
  rewind(f);
  RtlFileStateStream in = rtl_file_stream(f, false);
  ASSERT_TRUE(ppu_rasterStateLoad(reinterpret_cast<RtlStateStream*>(&in)));
  EXPECT_EQ(save(), rec);
  fclose(f);
}

TEST_F(RasterTest, ScrollChangedAtLine99DrawsFromLine100) {
  // These values put the BG1 map at word 0x1000 and its tiles at word 0x2000. They bypass the
  // ports and are not recorded, so they must be in place before ppu_rasterBeginPicture.
  ppu->regs.bgmode = 1;
  ppu->regs.bgsc[0] = 0x10;
  ppu->regs.bg12nba = 0x02;
  ppu->regs.tm = 0x01;
  for (int t = 1; t < 16; ++t) {
    solid_char(0x2000, 4, t, t);
    // 0x0421 is one step in each 5-bit channel, so colour t is a distinct grey.
    ppu->cgram[t] = static_cast<uint16_t>(t * 0x0421);
  }
  // Map column 0 uses tile 1 and column 1 uses tile 2, so the colour at x = 0 tells which column
  // is showing.
  for (int i = 0; i < 1024; ++i) ppu->vram[0x1000 + i] = static_cast<uint16_t>(1 + (i & 31) % 15);
  ppu_rasterBeginPicture(ppu);
  run_field([&](int line) {
    if (line == 99) scroll_bg1(8);  // map column 1 moves to x = 0
  });
  replay_frame();
  for (int line = 1; line <= 224; ++line) {
    const int colour = line <= 99 ? 1 : 2;
    ASSERT_EQ(px(line, 0), cg(colour)) << "line " << line;
  }
  EXPECT_EQ(ppu->regs.bg_hofs[0], 8) << "live registers come back";
}

// Makes the live memories differ from both ends of the replay, then checks that
// ppu_rasterRenderEnd brings back VRAM, CGRAM and the generation counter.
TEST_F(RasterTest, ReplayRestoresTheLiveMemories) {
  ppu_rasterBeginPicture(ppu);
  ppu->vram[0x1234] = 0x1111;
  ppu_rasterFieldBoundary();  // base picture holds 0x1111
  const uint16_t base_word = ppu->vram[0x5000], base_colour = ppu->cgram[5];
  run_field([&](int line) {
    if (line == 50) {
      w(0x16, 0x34);
      w(0x17, 0x12);
      // Writes the low byte alone, so 0x1111 becomes 0x1122 on replay.
      w(0x18, 0x22);
    }
    if (line == 60) {  // a block that ends the field as it began it
      w(0x16, 0x00);
      w(0x17, 0x50);
      w(0x18, 0xAB);
    }
    if (line == 70) {
      w(0x21, 5);
      w(0x22, 0x1F);
      w(0x22, 0x00);
    }
  });
  ppu->vram[0x1234] = 0x3333;  // after the field, never recorded
  ppu->vram[0x0007] = 0x4444;
  // With the starting values back, comparing the live memories before and after the field would
  // show no change here, although the replay does change both places.
  ppu->vram[0x5000] = base_word;
  ppu->cgram[5] = base_colour;
  std::vector<uint16_t> live(ppu->vram, ppu->vram + 0x8000);
  std::vector<uint16_t> live_cgram(ppu->cgram, ppu->cgram + 256);
  const uint32_t generation = ppu->vram_generation;

  ASSERT_TRUE(ppu_rasterReplayReady());
  ppu_rasterRenderBegin(ppu);
  EXPECT_EQ(ppu->vram[0x1234], 0x1111);
  ppu_rasterApplyLine(ppu, 50);
  EXPECT_EQ(ppu->vram[0x1234], 0x1122) << "the recorded write replays";
  for (int line = 51; line <= 224; ++line) ppu_rasterApplyLine(ppu, line);
  EXPECT_EQ(ppu->vram[0x5000], (base_word & 0xFF00) | 0xAB);
  EXPECT_EQ(ppu->cgram[5], 0x001F);
  ppu_rasterRenderEnd(ppu);
  EXPECT_EQ(std::vector<uint16_t>(ppu->vram, ppu->vram + 0x8000), live);
  EXPECT_EQ(std::vector<uint16_t>(ppu->cgram, ppu->cgram + 256), live_cgram);
  EXPECT_EQ(ppu->vram_generation, generation);
}

TEST_F(RasterTest, RegisterModeEndsOnTheLiveRegisters) {
  ppu->regs.bgmode = 1;
  ppu_rasterBegin(ppu);
  // Closes an empty field, so that run_field records a complete one starting from mode 1.
  ppu_rasterFieldBoundary();
  run_field([&](int line) {
    if (line == 50) w(0x05, 3);
  });
  w(0x05, 5);  // in the field being recorded now
  w(0x02, 0x40);
  w(0x04, 0x99);  // OAM address and phase move; the port itself is not recorded
  // Copied after the OAM writes: replaying the address write from 0x02 would otherwise move the
  // port back and lose its phase.
  const PpuPorts before = ppu->ports;
  ppu_rasterRenderBegin(ppu);
  EXPECT_EQ(ppu->regs.bgmode, 1);
  ppu_rasterApplyLine(ppu, 50);
  EXPECT_EQ(ppu->regs.bgmode, 3);
  ppu_rasterRenderEnd(ppu);
  // The write of 5 belongs to the field still being recorded, so it must win over the replayed 3.
  EXPECT_EQ(ppu->regs.bgmode, 5);
  EXPECT_EQ(ppu->ports.oam_addr, before.oam_addr);
  EXPECT_EQ(ppu->ports.oam_phase, before.oam_phase);
  EXPECT_EQ(ppu->ports.oam_latch, 0x99);
}

// The value recorded for 0x420C is not available until its line has been applied, and taking it
// uses it up.
TEST_F(RasterTest, ReplayedHdmaEnableIsTakenOnce) {
  ppu_rasterBeginPicture(ppu);
  ppu_rasterRecord(0x420C, 20, 0x0F);
  ppu_rasterFieldBoundary();
  uint8_t value = 0;
  ppu_rasterRenderBegin(ppu);
  ppu_rasterApplyLine(ppu, 10);
  EXPECT_FALSE(ppu_rasterTakeHdmaen(&value));
  ppu_rasterApplyLine(ppu, 20);
  ASSERT_TRUE(ppu_rasterTakeHdmaen(&value));
  EXPECT_EQ(value, 0x0F);
  EXPECT_FALSE(ppu_rasterTakeHdmaen(&value));
  ppu_rasterRenderEnd(ppu);
}

TEST_F(RasterTest, DebugDumpIsAlwaysClosedJson) {
  char small[200];
  ppu_rasterBeginPicture(ppu);
  for (int i = 0; i < 40; ++i) ppu_rasterRecord(0x2105, i, static_cast<uint8_t>(i));
  ppu_rasterDebugDump(small, sizeof(small));
  // When the full form does not fit, the dump falls back to this short object instead of cutting
  // the text.
  EXPECT_STREQ(small, "{\"armed\":1,\"have_completed\":0}");

  // Every size: parsable JSON (or nothing at all) and no byte written past it.
  std::vector<char> buf(2200);
  // The buffer is at least 200 bytes longer than any size tried, which leaves a guard area for the
  // check on '#'.
  for (size_t size = 1; size <= 2000; ++size) {
    std::fill(buf.begin(), buf.end(), '#');
    const int n = ppu_rasterDebugDump(buf.data(), size);
    ASSERT_LT(static_cast<size_t>(n), size);
    ASSERT_EQ(buf[n], '\0');
    for (size_t k = size; k < buf.size(); ++k) ASSERT_EQ(buf[k], '#') << "size " << size;
    if (n == 0) continue;
    // The last argument makes the parser reject anything between the JSON value and the
    // terminator.
    cJSON* root = cJSON_ParseWithOpts(buf.data(), nullptr, 1);
    ASSERT_NE(root, nullptr) << "size " << size << ": " << buf.data();
    cJSON_Delete(root);
  }

  std::vector<char> big(1 << 16);
  ppu_rasterDebugDump(big.data(), big.size());
  cJSON* root = cJSON_Parse(big.data());
  ASSERT_NE(root, nullptr);
  const cJSON* recording = cJSON_GetObjectItemCaseSensitive(root, "recording");
  ASSERT_NE(recording, nullptr);
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(recording, "entries")), 40);
  EXPECT_NE(cJSON_GetObjectItemCaseSensitive(root, "completed"), nullptr);
  cJSON_Delete(root);
}

}  // namespace
