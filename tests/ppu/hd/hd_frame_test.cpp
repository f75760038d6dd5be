// HD frame records: pictures and tilemaps, record checks, sealing with its
// runs and fits, the line transform, the view and copies between frames.
#include "ppu/hd/hd_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Frees the frame when a test ends, including when a failed ASSERT returns early.
struct FrameDeleter {
  void operator()(SnesHdFrame* f) const { SnesHdFrameDestroy(f); }
};
using FramePtr = std::unique_ptr<SnesHdFrame, FrameDeleter>;

FramePtr make_frame(uint32_t width, uint32_t lines) { return FramePtr(SnesHdFrameCreate(width, lines)); }

SnesHdLine plain_record() {
  SnesHdLine r{};
  r.kind = kSnesHdPlain;
  return r;
}

// A Mode 7 line with the given M7A; the other matrix entries fixed.
SnesHdLine mode7_record(uint16_t line, double a, double b = 0, double c = 0, double d = 256) {
  // Zeroed fields mean picture 0, no tilemap and no flip, so the frame needs one picture before it
  // takes this record. Registers are in raw units, where 256 is a scale of 1.
  SnesHdLine r{};
  r.kind = kSnesHdMode7;
  r.line = line;
  r.registers[0] = a;
  r.registers[1] = b;
  r.registers[2] = c;
  r.registers[3] = d;
  r.right_edge = 256;
  return r;
}

// A frame of Mode 7 lines 1..n with M7A given per line, sealed.
FramePtr sealed_mode7(const std::vector<double>& m7a) {
  // The picture goes in first because a Mode 7 record naming a picture the frame lacks is refused.
  // EXPECT is used throughout, as ASSERT cannot be used in a function that returns a value.
  FramePtr f = make_frame(256, uint32_t(m7a.size()));
  std::vector<uint16_t> vram(0x8000);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
  for (size_t i = 0; i < m7a.size(); ++i) {
    SnesHdLine r = mode7_record(uint16_t(i + 1), m7a[i]);
    EXPECT_TRUE(SnesHdFrameSetLine(f.get(), uint32_t(i), &r)) << i;
  }
  EXPECT_TRUE(SnesHdFrameSeal(f.get()));
  return f;
}

TEST(HdFrame, CreateChecksSizes) {
  // Widths run from 1 to 1024 and line counts from 1 to 512; a size just outside gives null, and
  // the largest allowed frame is made below.
  EXPECT_EQ(SnesHdFrameCreate(0, 10), nullptr);
  EXPECT_EQ(SnesHdFrameCreate(1025, 10), nullptr);
  EXPECT_EQ(SnesHdFrameCreate(256, 0), nullptr);
  EXPECT_EQ(SnesHdFrameCreate(256, 513), nullptr);
  FramePtr f = make_frame(1024, 512);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->sampling, 1u);
  // Sampling takes 1 to 4 and reports a refusal, leaving the earlier value in place.
  EXPECT_FALSE(SnesHdFrameSetSampling(f.get(), 0));
  EXPECT_FALSE(SnesHdFrameSetSampling(f.get(), 5));
  EXPECT_TRUE(SnesHdFrameSetSampling(f.get(), 4));
  EXPECT_EQ(f->sampling, 4u);
  SnesHdFrameDestroy(nullptr);
}

TEST(HdFrame, PicturesAreDeduplicatedByContent) {
  FramePtr f = make_frame(256, 4);
  std::vector<uint16_t> vram(0x8000, 0x1234);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
  std::vector<uint16_t> same = vram;
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), same.data()), 0);
  // Changing the last of the 0x8000 words shows that the comparison covers the whole of VRAM.
  same[0x7FFF] ^= 1;
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), same.data()), 1);
  // Found again although another picture was added after it, so the search goes beyond the latest
  // entry.
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
  EXPECT_EQ(f->picture_count, 2u);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), nullptr), -1);
  EXPECT_EQ(SnesHdFrameAddPicture(nullptr, vram.data()), -1);
}

TEST(HdFrame, The513thPictureFailsTheFrame) {
  FramePtr f = make_frame(256, 1);
  std::vector<uint16_t> vram(0x8000);
  for (int i = 0; i < 512; ++i) {
    // A different first word each time keeps the pictures from being merged, so the indices rise
    // from 0 to 511.
    vram[0] = uint16_t(i);
    ASSERT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), i);
  }
  vram[0] = 512;
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), -1);
  EXPECT_EQ(f->failed, 1);
  // A failed frame takes nothing more and cannot be sealed.
  vram[0] = 0;
  // With word 0 back at 0 the content equals picture 0, yet the failed frame refuses it instead of
  // returning the known index.
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), -1);
  SnesHdLine r = plain_record();
  EXPECT_FALSE(SnesHdFrameSetLine(f.get(), 0, &r));
  EXPECT_FALSE(SnesHdFrameSeal(f.get()));
}

TEST(HdFrame, TilemapsNeedPowerOfTwoSizesAndStopAtSixteen) {
  FramePtr f = make_frame(256, 1);
  // Room for the largest accepted map. The 1024 x 1024 case would need twice as much, so it has to
  // be refused before its bytes are read.
  std::vector<uint8_t> tiles(1024 * 512);
  struct Case {
    uint32_t width, height;
    bool ok;
  } cases[] = {{384, 64, false}, {64, 384, false}, {0, 64, false}, {2048, 1, false},
               {1024, 1024, false}, {1024, 512, true}, {1, 1, true}};
  for (const Case& c : cases)
    EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), tiles.data(), c.width, c.height) >= 0, c.ok) << c.width << "x" << c.height;
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), nullptr, 8, 8), -1);
  // Same bytes, other sizes: a different tilemap. Same bytes and sizes: the same one.
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), tiles.data(), 2, 1), 2);
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), tiles.data(), 2, 1), 2);
  // Indices 0 and 1 went to the two accepted sizes and 2 to the 2 x 1 map, so thirteen more fill
  // the sixteen places.
  for (int i = 3; i < 16; ++i) {
    tiles[0] = uint8_t(i);
    ASSERT_EQ(SnesHdFrameAddTilemap(f.get(), tiles.data(), 8, 8), i);
  }
  tiles[0] = 200;
  EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), tiles.data(), 8, 8), -1);
  // Running out of tilemaps does not spoil the frame, whereas a 513th picture does; the caller can
  // carry on without the map.
  EXPECT_EQ(f->failed, 0);
  EXPECT_EQ(f->tilemap_count, 16u);
}

TEST(HdFrame, SetLineRefusesBadRecords) {
  FramePtr f = make_frame(256, 2);
  std::vector<uint16_t> vram(0x8000);
  ASSERT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
  // Each edit breaks or stretches one field of a valid record. Pictures count from 0, so with one
  // picture index 1 is out of range. Tilemaps count from 1 with 0 for none, so 1 is out of range
  // as well while the frame has none. A plain record does not use its picture, so 9 passes. At the
  // right end 1,000,001 x 256 goes over the coordinate limit, and at the left -2 x 1.3e8 = -2.6e8
  // does.
  struct Case {
    const char* what;
    void (*edit)(SnesHdLine&);
    bool ok;
  } cases[] = {
      {"plain", [](SnesHdLine& r) { r.kind = kSnesHdPlain; r.picture = 9; }, true},
      {"mode 7", [](SnesHdLine&) {}, true},
      {"kind 0", [](SnesHdLine& r) { r.kind = 0; }, false},
      {"kind 5", [](SnesHdLine& r) { r.kind = 5; }, false},
      {"picture", [](SnesHdLine& r) { r.picture = 1; }, false},
      {"tilemap", [](SnesHdLine& r) { r.tilemap = 1; }, false},
      {"brightness", [](SnesHdLine& r) { r.brightness = 16; }, false},
      {"register 32768", [](SnesHdLine& r) { r.registers[7] = -32768; }, true},
      {"register 32769", [](SnesHdLine& r) { r.registers[7] = 32769; }, false},
      {"register nan", [](SnesHdLine& r) { r.registers[0] = std::nan(""); }, false},
      {"line 513", [](SnesHdLine& r) { r.line = 513; }, false},
      {"explicit", [](SnesHdLine& r) { r.kind = kSnesHdExplicit; r.explicit_transform[2] = 256; }, true},
      {"explicit 1e10", [](SnesHdLine& r) { r.kind = kSnesHdExplicit; r.explicit_transform[5] = 1e10; }, false},
      {"explicit inf", [](SnesHdLine& r) { r.kind = kSnesHdExplicit; r.explicit_transform[0] = std::numeric_limits<double>::infinity(); }, false},
      // ds/dx + dds = 1e6 at the right end (x origin 0 + width 256): 2.56e8 is the limit.
      {"coordinate at limit", [](SnesHdLine& r) { r.kind = kSnesHdExplicit; r.explicit_transform[2] = 5e5; r.explicit_transform[6] = 5e5; }, true},
      {"coordinate past", [](SnesHdLine& r) { r.kind = kSnesHdExplicit; r.explicit_transform[2] = 5e5; r.explicit_transform[6] = 5e5 + 1; }, false},
      {"coordinate left", [](SnesHdLine& r) { r.kind = kSnesHdExplicit; r.x_origin = -2; r.explicit_transform[3] = 1.3e8; }, false},
  };
  for (const Case& c : cases) {
    SnesHdLine r = mode7_record(1, 256);
    // Fits are worked out by sealing, so bits supplied by the caller have to be cleared when a
    // record is accepted.
    r.fit_bits = 0xF;
    c.edit(r);
    EXPECT_EQ(SnesHdFrameSetLine(f.get(), 0, &r), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(f->lines[0].fit_bits, 0) << c.what;
    }
  }
  SnesHdLine r = plain_record();
  EXPECT_FALSE(SnesHdFrameSetLine(f.get(), 2, &r));
  EXPECT_FALSE(SnesHdFrameSetLine(f.get(), 0, nullptr));
  EXPECT_FALSE(SnesHdFrameSetLine(nullptr, 0, &r));
}

TEST(HdFrame, SealingNeedsEveryRecordAndFreezesTheFrame) {
  FramePtr f = make_frame(256, 2);
  SnesHdLine r = plain_record();
  ASSERT_TRUE(SnesHdFrameSetLine(f.get(), 0, &r));
  EXPECT_FALSE(SnesHdFrameSeal(f.get()));
  // A failed seal leaves the frame open; once the missing record is set, the same frame seals.
  EXPECT_EQ(f->sealed, 0);
  SnesHdView view;
  EXPECT_FALSE(SnesHdFrameView(f.get(), &view));
  ASSERT_TRUE(SnesHdFrameSetLine(f.get(), 1, &r));
  EXPECT_TRUE(SnesHdFrameSeal(f.get()));
  EXPECT_FALSE(SnesHdFrameSeal(f.get()));
  EXPECT_FALSE(SnesHdFrameSetLine(f.get(), 0, &r));
  EXPECT_FALSE(SnesHdFrameSetSampling(f.get(), 2));
  std::vector<uint16_t> vram(0x8000);
  EXPECT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), -1);
  // One row of 256 pixels at a pitch of 1024 bytes matches the frame's width, so being sealed is
  // the reason for the refusal.
  std::vector<uint32_t> px(256);
  EXPECT_FALSE(SnesHdFrameSetOverlay(f.get(), px.data(), 1024));
}

TEST(HdFrame, ViewReportsTheFrameAndItsSize) {
  FramePtr f = make_frame(256, 224);
  std::vector<uint16_t> vram(0x8000);
  for (int i = 0; i < 3; ++i) {
    // Word 5 differs each time, giving three separate pictures.
    vram[5] = uint16_t(i);
    ASSERT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), i);
  }
  SnesHdLine r = plain_record();
  for (uint32_t i = 0; i < 224; ++i) ASSERT_TRUE(SnesHdFrameSetLine(f.get(), i, &r));
  ASSERT_TRUE(SnesHdFrameSetSampling(f.get(), 3));
  ASSERT_TRUE(SnesHdFrameSeal(f.get()));
  SnesHdView v;
  // Filled with a pattern first, so a field that the view call skipped would keep it and fail the
  // checks, the zero fields included.
  memset(&v, 0xAB, sizeof(v));
  ASSERT_TRUE(SnesHdFrameView(f.get(), &v));
  EXPECT_EQ(v.total_bytes, 3584208u);
  EXPECT_EQ(v.width, 256u);
  EXPECT_EQ(v.line_count, 224u);
  EXPECT_EQ(v.picture_count, 3u);
  EXPECT_EQ(v.tilemap_count, 0u);
  EXPECT_EQ(v.sampling, 3u);
  EXPECT_EQ(v.zero0 | v.zero1 | v.zero2, 0u);
  // The view points into the frame instead of copying it, so it must not be used after the frame
  // is destroyed.
  EXPECT_EQ(v.lines, f->lines);
  EXPECT_EQ(v.pictures[2], f->pictures[2]);
  EXPECT_FALSE(SnesHdFrameView(f.get(), nullptr));
}

TEST(HdFrame, TransformTakesPositionsInsideTheLine) {
  FramePtr f = sealed_mode7({256, 256});
  SnesHdLineTransform t;
  // A position is the share of the line's height from its top. 0.0 belongs to the line and 1.0
  // does not, being the start of the next. NaN is refused like any position outside.
  EXPECT_FALSE(SnesHdFrameTransform(f.get(), 0, 1.0, &t));
  EXPECT_FALSE(SnesHdFrameTransform(f.get(), 0, -0.01, &t));
  EXPECT_FALSE(SnesHdFrameTransform(f.get(), 0, std::nan(""), &t));
  EXPECT_FALSE(SnesHdFrameTransform(f.get(), 2, 0.5, &t));
  EXPECT_FALSE(SnesHdFrameTransform(f.get(), 0, 0.5, nullptr));
  EXPECT_TRUE(SnesHdFrameTransform(f.get(), 0, 0.0, &t));
  EXPECT_TRUE(SnesHdFrameTransform(f.get(), 0, 0.999, &t));
  // Open frames and plain lines have no transform.
  FramePtr open = make_frame(256, 1);
  EXPECT_FALSE(SnesHdFrameTransform(open.get(), 0, 0.5, &t));
}

TEST(HdFrame, Mode7TransformAtTheLineCentreMatchesTheRegisters) {
  std::vector<uint16_t> vram(0x8000);
  // M7A 0x180, M7B 0x20, M7C -0x40, M7D 0x100; centre (100, 50), scroll (30, -20), line 10.
  SnesHdLine r = mode7_record(10, 384, 32, -64, 256);
  const double regs[4] = {100, 50, 30, -20};
  for (int i = 0; i < 4; ++i) r.registers[4 + i] = regs[i];
  // Values are in 1/256 texel at position 0.5, the centre of the line. s0 belongs to the left edge
  // of column 0, half a step before its centre, hence the -192, half of M7A, and the +32, half of
  // M7C negated. With the horizontal flip the steps change sign, and so do these halves.
  struct Case {
    uint8_t m7sel;
    double s0, t0, ds, dt;
  } cases[] = {
      // h = 30 - 100 = -70, v = -20 - 50 + 10 = -60.
      {0x00, 256 * 100 - 384 * 70 - 32 * 60 - 192, 256 * 50 + 64 * 70 - 256 * 60 + 32, 384, -64},
      // Horizontal flip: s0 += 255 M7A, the steps negated.
      {0x01, 256 * 100 - 384 * 70 - 32 * 60 + 255 * 384 + 192, 256 * 50 + 64 * 70 - 256 * 60 - 255 * 64 - 32, -384, 64},
      // Vertical flip: v = -70 + (255 - 10).
      {0x02, 256 * 100 - 384 * 70 + 32 * 175 - 192, 256 * 50 + 64 * 70 + 256 * 175 + 32, 384, -64},
  };
  for (const Case& c : cases) {
    // A new frame for each flip, since a sealed one takes no other record.
    FramePtr g = make_frame(256, 1);
    ASSERT_EQ(SnesHdFrameAddPicture(g.get(), vram.data()), 0);
    r.m7sel = c.m7sel;
    ASSERT_TRUE(SnesHdFrameSetLine(g.get(), 0, &r));
    ASSERT_TRUE(SnesHdFrameSeal(g.get()));
    SnesHdLineTransform t;
    ASSERT_TRUE(SnesHdFrameTransform(g.get(), 0, 0.5, &t));
    EXPECT_NEAR(t.s0, c.s0, 1e-9) << int(c.m7sel);
    EXPECT_NEAR(t.t0, c.t0, 1e-9) << int(c.m7sel);
    EXPECT_NEAR(t.ds_dx, c.ds, 1e-9);
    EXPECT_NEAR(t.dt_dx, c.dt, 1e-9);
  }
}

TEST(HdFrame, ExplicitTransformMovesAcrossTheLine) {
  FramePtr f = make_frame(256, 1);
  std::vector<uint16_t> vram(0x8000);
  ASSERT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
  SnesHdLine r{};
  r.kind = kSnesHdExplicit;
  // Start, step across, change of the start down the line and change of the step, each as an s and
  // t pair. At 0.25 this gives s0 = 1000 + 25, t0 = 2000 - 12.5, ds/dx = 256 + 2 and dt/dx = -128
  // + 1.
  const double e[8] = {1000, 2000, 256, -128, 100, -50, 8, 4};
  memcpy(r.explicit_transform, e, sizeof(e));
  ASSERT_TRUE(SnesHdFrameSetLine(f.get(), 0, &r));
  ASSERT_TRUE(SnesHdFrameSeal(f.get()));
  SnesHdLineTransform t;
  ASSERT_TRUE(SnesHdFrameTransform(f.get(), 0, 0.25, &t));
  EXPECT_NEAR(t.s0, 1025, 1e-9);
  EXPECT_NEAR(t.t0, 1987.5, 1e-9);
  EXPECT_NEAR(t.ds_dx, 258, 1e-9);
  EXPECT_NEAR(t.dt_dx, -127, 1e-9);
}

// Without a fit, the matrix at a quarter line below a line's centre moves a
// quarter of the way toward the next line's, unless that line is too far off.
TEST(HdFrame, LargeJumpsEndARun) {
  // In these rows the largest step within a run is half the size of the first value, but 64 when
  // that is larger. Position 0.75 is a quarter line below the centre, so 1000 to 600 gives 1000 -
  // 400 / 4 = 900. The negative rows show that the size counts and not the sign.
  struct Case {
    double from, to, expect;
  } cases[] = {
      {1000, 600, 900},   // 400 <= 500: same run
      {1000, 400, 1000},  // 600 > 500: the run ends
      {30, 90, 45},       // 60 <= 64
      {30, 95, 30},       // 65 > 64
      {-1000, -400, -1000},
      {-1000, -600, -900},
  };
  for (const Case& c : cases) {
    FramePtr f = sealed_mode7({c.from, c.to});
    // Two lines are too few for a fit, so the blend between neighbours is what gets measured.
    EXPECT_EQ(f->lines[0].fit_bits, 0);
    SnesHdLineTransform t;
    ASSERT_TRUE(SnesHdFrameTransform(f.get(), 0, 0.75, &t));
    EXPECT_NEAR(t.ds_dx, c.expect, 1e-9) << c.from << " -> " << c.to;
    // Above the centre the previous line counts; line 0 has none.
    ASSERT_TRUE(SnesHdFrameTransform(f.get(), 0, 0.25, &t));
    EXPECT_NEAR(t.ds_dx, c.from, 1e-9);
  }
}

TEST(HdFrame, OtherDifferencesEndARun) {
  struct Case {
    const char* what;
    void (*edit)(SnesHdLine&);
  } cases[] = {
      {"group key", [](SnesHdLine& r) { r.group_key = 1; }},
      {"m7sel", [](SnesHdLine& r) { r.m7sel = 0x80; }},
      {"mode bits", [](SnesHdLine& r) { r.mode_bits = 2; }},
      {"centre", [](SnesHdLine& r) { r.registers[4] = 1; }},
      {"scroll", [](SnesHdLine& r) { r.registers[7] = 1; }},
      {"line gap", [](SnesHdLine& r) { r.line = 5; }},
  };
  for (const Case& c : cases) {
    FramePtr f = make_frame(256, 2);
    std::vector<uint16_t> vram(0x8000);
    ASSERT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
    // From 1000 to 600 would be one run and give 900 at position 0.75, as in the test above. Each
    // edit alone has to end the run, which leaves the first line at its own 1000.
    SnesHdLine a = mode7_record(1, 1000), b = mode7_record(2, 600);
    c.edit(b);
    ASSERT_TRUE(SnesHdFrameSetLine(f.get(), 0, &a));
    ASSERT_TRUE(SnesHdFrameSetLine(f.get(), 1, &b));
    ASSERT_TRUE(SnesHdFrameSeal(f.get()));
    SnesHdLineTransform t;
    ASSERT_TRUE(SnesHdFrameTransform(f.get(), 0, 0.75, &t));
    EXPECT_NEAR(std::fabs(t.ds_dx), 1000, 1e-9) << c.what;
  }
}

// M7A = 1 / (slope x line + intercept), rounded: a perspective floor.
std::vector<double> perspective(int lines, double slope, double intercept) {
  std::vector<double> v;
  for (int line = 1; line <= lines; ++line) v.push_back(std::round(1 / (slope * line + intercept)));
  return v;
}

TEST(HdFrame, RunsWithReciprocalLinearMatricesAreFitted) {
  const double slope = 1.0 / 4096, intercept = 1.0 / 512;
  FramePtr f = sealed_mode7(perspective(16, slope, intercept));
  for (uint32_t i = 0; i < 16; ++i) {
    ASSERT_EQ(f->lines[i].fit_bits, 1) << i;
    EXPECT_NEAR(f->lines[i].fit[4], slope, slope * 0.05);
    EXPECT_NEAR(f->lines[i].fit[0], intercept, intercept * 0.05);
    EXPECT_EQ(f->lines[i].fit[3], 256);  // M7D is constant
  }
  // Between lines the matrix follows the curve, not a straight blend.
  SnesHdLineTransform t;
  ASSERT_TRUE(SnesHdFrameTransform(f.get(), 7, 0.0, &t));
  const double line = 8 - 0.5;
  EXPECT_NEAR(t.ds_dx, 1 / (f->lines[7].fit[4] * line + f->lines[7].fit[0]), 1e-9);
  EXPECT_NEAR(t.ds_dx, 1 / (slope * line + intercept), 2.0);

  // Too few inner lines: no fit.
  FramePtr shortrun = sealed_mode7(perspective(3, slope, intercept));
  EXPECT_EQ(shortrun->lines[0].fit_bits, 0);
}

TEST(HdFrame, RunsWhoseMatrixChangesSignAreNotFitted) {
  std::vector<double> v;
  // M7A goes from 18 to -8 between records 7 and 8. Its reciprocal has no finite value at the zero
  // between them, so no line through the reciprocals can describe the run. Steps of 26 are small
  // enough not to split it.
  for (int i = 0; i < 16; ++i) v.push_back(200 - 26.0 * i);  // 200 .. -190
  FramePtr f = sealed_mode7(v);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(f->lines[i].fit_bits, 0) << i;
  // A linear matrix (not its reciprocal) fails the check as well.
  std::vector<double> linear;
  // Steps of 60 stay within the 64 that a run always allows, so the sixteen lines form one run and
  // it is the fit itself that is turned down.
  for (int i = 0; i < 16; ++i) linear.push_back(100 + 60.0 * i);
  FramePtr g = sealed_mode7(linear);
  EXPECT_EQ(g->lines[8].fit_bits, 0);
}

// Copies go between frames that each keep their own tables of pictures and tilemaps, so the index
// in a copied record has to be translated to the target's table.
struct HdFrameCopy : ::testing::Test {
  // A sealed source of `lines` Mode 7 lines 512 wide, picture `tag`, with a
  // tilemap on line 0 and column-numbered pixels.
  FramePtr source(uint32_t lines, uint16_t tag, uint8_t tilemap_tag = 1) {
    FramePtr f = make_frame(512, lines);
    std::vector<uint16_t> vram(0x8000, tag);
    EXPECT_EQ(SnesHdFrameAddPicture(f.get(), vram.data()), 0);
    std::vector<uint8_t> tiles(64, tilemap_tag);
    EXPECT_EQ(SnesHdFrameAddTilemap(f.get(), tiles.data(), 8, 8), 0);
    for (uint32_t i = 0; i < lines; ++i) {
      SnesHdLine r = mode7_record(uint16_t(i + 1), 256);
      for (uint32_t k = 0; k < 512; ++k) {
        // Pixels that carry their column number show directly which source column a copied pixel
        // came from.
        r.native[k] = k;
        r.masks[k] = uint8_t(k);
      }
      r.x_origin = -128;
      r.tilemap = i == 0 ? 1 : 0;
      EXPECT_TRUE(SnesHdFrameSetLine(f.get(), i, &r));
    }
    EXPECT_TRUE(SnesHdFrameSeal(f.get()));
    return f;
  }
};

TEST_F(HdFrameCopy, CopyLineShiftsColumnsAndMapsPictureAndTilemap) {
  FramePtr src = source(2, 7);
  FramePtr dst = make_frame(256, 1);
  // A different picture takes index 0 in the target, so the source's picture 0 must arrive as 1
  // and a copied raw index would be noticed.
  std::vector<uint16_t> other(0x8000, 1);
  ASSERT_EQ(SnesHdFrameAddPicture(dst.get(), other.data()), 0);
  // Columns 100 to 355 of the source fill the 256 of the target, and the origin moves along: -128
  // + 100 = -28. The last start that fits is 512 - 256 = 256.
  ASSERT_TRUE(SnesHdFrameCopyLine(dst.get(), 0, src.get(), 0, 100));
  const SnesHdLine& r = dst->lines[0];
  EXPECT_EQ(r.native[0], 100u);
  EXPECT_EQ(r.native[255], 355u);
  EXPECT_EQ(r.masks[1], 101);
  EXPECT_EQ(r.x_origin, -28);
  EXPECT_EQ(r.picture, 1);
  EXPECT_EQ(r.tilemap, 1);
  EXPECT_EQ(dst->picture_count, 2u);
  EXPECT_EQ(dst->tilemap_count, 1u);
  // Columns short of the width, an open source, indices out of range.
  EXPECT_FALSE(SnesHdFrameCopyLine(dst.get(), 0, src.get(), 0, 257));
  EXPECT_FALSE(SnesHdFrameCopyLine(dst.get(), 1, src.get(), 0, 0));
  EXPECT_FALSE(SnesHdFrameCopyLine(dst.get(), 0, src.get(), 2, 0));
  // Its single record is in range and it is wide enough, but it was not sealed, and copies are
  // taken from sealed frames.
  FramePtr open = make_frame(512, 1);
  EXPECT_FALSE(SnesHdFrameCopyLine(dst.get(), 0, open.get(), 0, 0));
}

TEST_F(HdFrameCopy, CopyNeedingA17thTilemapChangesNothing) {
  FramePtr src = source(1, 7, 99);
  FramePtr dst = make_frame(256, 1);
  std::vector<uint8_t> tiles(64);
  for (int i = 0; i < 16; ++i) {
    tiles[0] = uint8_t(i);
    ASSERT_EQ(SnesHdFrameAddTilemap(dst.get(), tiles.data(), 8, 8), i);
  }
  SnesHdLine before = plain_record();
  // A marked pixel in a valid record, so the comparison below shows that the old line survives the
  // refused copy.
  before.native[0] = 0xABCDEF;
  ASSERT_TRUE(SnesHdFrameSetLine(dst.get(), 0, &before));
  EXPECT_FALSE(SnesHdFrameCopyLine(dst.get(), 0, src.get(), 0, 0));
  EXPECT_EQ(memcmp(&dst->lines[0], &before, sizeof(before)), 0);
  // The copy would also need a new picture. The count of 0 shows that none was left behind, so
  // room for the tilemap is settled before anything is added.
  EXPECT_EQ(dst->picture_count, 0u);
  EXPECT_EQ(dst->failed, 0);

  // The same for a copy of whole frames, which needs equal widths; the record stays unset instead
  // of being half filled.
  FramePtr rows_dst = make_frame(512, 1);
  for (int i = 0; i < 16; ++i) {
    tiles[0] = uint8_t(i);
    ASSERT_EQ(SnesHdFrameAddTilemap(rows_dst.get(), tiles.data(), 8, 8), i);
  }
  EXPECT_FALSE(SnesHdFrameCopyRows(rows_dst.get(), 0, src.get()));
  EXPECT_EQ(rows_dst->lines[0].kind, kSnesHdUnset);
  EXPECT_EQ(rows_dst->picture_count, 0u);
}

TEST_F(HdFrameCopy, CopyRowsMapsEveryIndex) {
  // Different tags give the two sources different pictures and tilemaps, though both use index 0
  // for them in their own frames.
  FramePtr a = source(2, 7, 1), b = source(3, 8, 2);
  FramePtr dst = make_frame(512, 6);
  ASSERT_TRUE(SnesHdFrameCopyRows(dst.get(), 0, a.get()));
  ASSERT_TRUE(SnesHdFrameCopyRows(dst.get(), 2, b.get()));
  EXPECT_FALSE(SnesHdFrameCopyRows(dst.get(), 4, b.get()));  // 4 + 3 > 6
  EXPECT_EQ(dst->picture_count, 2u);
  EXPECT_EQ(dst->tilemap_count, 2u);
  EXPECT_EQ(dst->lines[1].picture, 0);
  EXPECT_EQ(dst->lines[2].picture, 1);
  EXPECT_EQ(dst->lines[2].tilemap, 2);
  EXPECT_EQ(dst->lines[3].tilemap, 0);
  EXPECT_EQ(dst->lines[4].native[511], 511u);
  // Unlike CopyLine, which can cut a narrower part out of a line, this copy wants the same width
  // on both sides.
  FramePtr narrow = make_frame(256, 6);
  EXPECT_FALSE(SnesHdFrameCopyRows(narrow.get(), 0, a.get()));
}

TEST(HdFrame, OverlayAndNativePixelsFillEveryRecord) {
  FramePtr f = make_frame(4, 2);
  // Rows of five pixels for a frame four wide, so the pitch is 20 bytes and the 99 is padding. A
  // pitch of 12 is less than the 16 bytes a row needs, and a mask pitch of 3 less than its 4.
  const uint32_t px[2][5] = {{1, 2, 3, 4, 99}, {5, 6, 7, 8, 99}};
  const uint8_t mask[2][4] = {{1, 0, 0, 1}, {0, 1, 1, 0}};
  EXPECT_FALSE(SnesHdFrameSetOverlay(f.get(), &px[0][0], 12));
  EXPECT_FALSE(SnesHdFrameSetOverlay(f.get(), nullptr, 20));
  EXPECT_FALSE(SnesHdFrameSetNative(f.get(), &px[0][0], 20, &mask[0][0], 3));
  ASSERT_TRUE(SnesHdFrameSetOverlay(f.get(), &px[0][0], 20));
  ASSERT_TRUE(SnesHdFrameSetNative(f.get(), &px[0][0], 20, &mask[0][0], 4));
  EXPECT_EQ(f->lines[1].overlay[0], 5u);
  // The padding value 99 must not get into the record; past the frame's width the overlay stays 0.
  EXPECT_EQ(f->lines[1].overlay[4], 0u);
  EXPECT_EQ(f->lines[0].native[3], 4u);
  EXPECT_EQ(f->lines[1].native_mask[1], 1);
  EXPECT_EQ(f->lines[0].native_mask[1], 0);
}

}  // namespace
