#include "ppu/widescreen/ppu_ws_bands.h"

#include <gtest/gtest.h>

#include <vector>

#include "ppu/ppu_fixture.h"

namespace {

constexpr int O = kPpuLineOrigin;

// A scratch line whose cell at picture column c names c, and a cleared line.
struct Lines {
  std::vector<uint16_t> scratch = std::vector<uint16_t>(kPpuLineCells, 0x0500);
  std::vector<uint16_t> line = std::vector<uint16_t>(kPpuLineCells, 0x0500);
  Lines() {
    for (int x = -544; x < 800; ++x) scratch[O + x] = static_cast<uint16_t>(0x8000 + x + 544);
  }
  // Column shown at screen x, -1 where nothing was merged.
  int at(int x) const { return line[O + x] == 0x0500 ? -1 : line[O + x] - 0x8000 - 544; }
};

}  // namespace

TEST_F(PpuTest, NoSideSpaceMeansNoBands) {
  PpuSetExtraSpaceCentered(ppu, 64);
  PpuSetWidescreenLayerWorldMirrorBand(ppu, 0, 1, 200, 0, 500);
  PpuSetWidescreenLayerWorldClipBand(ppu, 4, 1, 200, 0, 0, 500);
  for (int layer = 0; layer < 5; ++layer) {
    for (int line : {1, 100, 199}) EXPECT_EQ(PpuWidescreenLayerWorldBandAt(ppu, layer, line), -1) << layer;
  }
  int32_t l = 0, r = 0;
  EXPECT_FALSE(PpuWorldClipBounds(ppu, 4, 100, &l, &r));
}

TEST_F(PpuTest, WorldBandLookupFollowsLayerMargins) {
  PpuSetExtraSpace(ppu, 64);
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 1, 0, 10, 100, 0, 500);
  PpuSetWidescreenLayerWorldRepeatBandSlot(ppu, 0, 0, 50, 60, 0, 500, 16);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(ppu, 0, 9), -1);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(ppu, 0, 10), 1);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(ppu, 0, 55), 0);  // slot 0 first
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(ppu, 0, 100), -1);
  // A clamped layer, a layer outside the mask, and BG3 without its widen line have no margins.
  PpuSetWidescreenLayerClampBand(ppu, 0, 20, 30);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(ppu, 0, 25), -1);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(ppu, 0, 30), 1);
  PpuSetWidescreenLayerMask(ppu, 2);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(ppu, 0, 30), -1);
  PpuSetWidescreenLayerMask(ppu, 0);
  PpuSetWidescreenLayerWorldMirrorBand(ppu, 2, 10, 100, 0, 500);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(ppu, 2, 30), -1);
  PpuSetWidescreenBg3Widen(ppu, 30);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(ppu, 2, 30), 0);
  EXPECT_EQ(PpuWidescreenLayerWorldBandAt(ppu, 2, 31), -1);
}

TEST_F(PpuTest, WorldClipBounds) {
  PpuSetExtraSpace(ppu, 64);
  ppu->regs.bgmode = 1;
  ppu->regs.bg_hofs[1] = 100;
  PpuSetWidescreenLayerWorldClipBand(ppu, 0, 10, 100, 1, 50, 300);  // placed by BG2's scroll
  int32_t l = 0, r = 0;
  ASSERT_TRUE(PpuWorldClipBounds(ppu, 0, 20, &l, &r));
  EXPECT_EQ(l, -50);
  EXPECT_EQ(r, 256);  // never narrower than the picture
  ppu->regs.bg_hofs[1] = 20;
  ASSERT_TRUE(PpuWorldClipBounds(ppu, 0, 20, &l, &r));
  EXPECT_EQ(l, 0);
  EXPECT_EQ(r, 280);
  ppu->regs.bg_hofs[1] = 400;  // the band lies left of the screen
  EXPECT_FALSE(PpuWorldClipBounds(ppu, 0, 20, &l, &r));
  ppu->regs.bg_hofs[1] = 20;

  ppu->regs.mosaic = 0x11;  // BG1 mosaicked
  EXPECT_FALSE(PpuWorldClipBounds(ppu, 0, 20, &l, &r));
  ppu->regs.mosaic = 0x01;  // mosaic size 1 is no mosaic
  EXPECT_TRUE(PpuWorldClipBounds(ppu, 0, 20, &l, &r));
  ppu->regs.bgmode = 2;
  EXPECT_FALSE(PpuWorldClipBounds(ppu, 0, 20, &l, &r));
  ppu->regs.bgmode = 1;
  PpuSetWidescreenLayerAnchorBand(ppu, 0, 15, 25, 40, 200);
  EXPECT_FALSE(PpuWorldClipBounds(ppu, 0, 20, &l, &r));
  EXPECT_TRUE(PpuWorldClipBounds(ppu, 0, 30, &l, &r));
  const PpuElasticSegment id = {0, 256, 0, 256};
  PpuSetWidescreenLayerElasticBandSlot(ppu, 3, 0, 30, 31, &id, 1);
  EXPECT_FALSE(PpuWorldClipBounds(ppu, 0, 30, &l, &r));

  // Objects need neither mode 1 nor an unmosaicked layer.
  ppu->regs.bgmode = 7;
  PpuSetWidescreenLayerWorldClipBandSlot(ppu, 1, 4, 10, 100, 1, 50, 300);
  EXPECT_TRUE(PpuWorldClipBounds(ppu, 4, 20, &l, &r));
}

TEST_F(PpuTest, WorldBoundedMerges) {
  PpuSetExtraSpace(ppu, 64);
  {
    Lines m;  // mirror between lo = 10 and hi = 20, both on screen
    PpuMergeWorldBoundedBackground(ppu, m.line.data(), m.scratch.data(), 110, 120, 100, false, 0);
    EXPECT_EQ(m.at(5), 14);
    EXPECT_EQ(m.at(9), 10);
    EXPECT_EQ(m.at(10), 10);
    EXPECT_EQ(m.at(25), 14);
    EXPECT_EQ(m.at(35), -1);  // mirrors to 4, outside the band
    EXPECT_EQ(m.at(100), -1);
  }
  {
    Lines m;  // repeat with period 16 between lo = 100 and hi = 200
    PpuMergeWorldBoundedBackground(ppu, m.line.data(), m.scratch.data(), 100, 200, 0, false, 16);
    EXPECT_EQ(m.at(99), 115);
    EXPECT_EQ(m.at(84), 100);
    EXPECT_EQ(m.at(83), 115);
    EXPECT_EQ(m.at(150), 150);
    EXPECT_EQ(m.at(200), 184);
    EXPECT_EQ(m.at(215), 199);
    EXPECT_EQ(m.at(216), 184);
  }
  {
    Lines m;  // clip: the picture plus the band, nothing beyond
    PpuMergeWorldBoundedBackground(ppu, m.line.data(), m.scratch.data(), 0, 300, 20, true, 0);
    EXPECT_EQ(m.at(-20), -20);
    EXPECT_EQ(m.at(-21), -1);
    EXPECT_EQ(m.at(279), 279);
    EXPECT_EQ(m.at(280), -1);
  }
  {
    Lines m;  // only larger cells replace the line
    m.line[O + 5] = 0xF000;
    PpuMergeWorldBoundedBackground(ppu, m.line.data(), m.scratch.data(), 0, 300, 0, true, 0);
    EXPECT_EQ(m.line[O + 5], 0xF000);
  }
}

TEST_F(PpuTest, MarginFills) {
  PpuSetExtraSpace(ppu, 64);
  PpuSetExtraSideSpace(ppu, 32, 16, 0);
  {
    Lines m;
    PpuWsMergeMirrorRepeat(ppu, m.line.data(), m.scratch.data(), false, false);
    EXPECT_EQ(m.at(-1), 1);
    EXPECT_EQ(m.at(-32), 32);
    EXPECT_EQ(m.at(-33), -1);
    EXPECT_EQ(m.at(256), 254);
    EXPECT_EQ(m.at(271), 239);
    EXPECT_EQ(m.at(272), -1);
  }
  {
    Lines m;  // a repeat band fills the render extents
    PpuWsMergeMirrorRepeat(ppu, m.line.data(), m.scratch.data(), true, true);
    EXPECT_EQ(m.at(-1), 255);
    EXPECT_EQ(m.at(-64), 192);
    EXPECT_EQ(m.at(256), 0);
    EXPECT_EQ(m.at(319), 63);
    EXPECT_EQ(m.at(320), -1);
  }
  {
    Lines m;  // 384 rendered columns take the 256 picture columns
    PpuWsMergeStretch(ppu, m.line.data(), m.scratch.data());
    EXPECT_EQ(m.at(-64), 0);
    EXPECT_EQ(m.at(-62), 1);
    EXPECT_EQ(m.at(128), 128);
    EXPECT_EQ(m.at(319), 255);
  }
  {
    Lines m;  // elastic: the left half pulled over the left side space
    const PpuElasticSegment seg[2] = {{0, 128, -64, 128}, {128, 256, 128, 256}};
    PpuSetWidescreenLayerElasticBandSlot(ppu, 2, 1, 1, 10, seg, 2);
    PpuWsMergeElastic(ppu, 1, 2, m.line.data(), m.scratch.data());
    EXPECT_EQ(m.at(-33), -1);  // beyond the left side space
    EXPECT_EQ(m.at(-32), 21);
    EXPECT_EQ(m.at(127), 127);
    EXPECT_EQ(m.at(200), 200);
    EXPECT_EQ(m.at(256), -1);
  }
}

TEST_F(PpuTest, AnchorBandRuns) {
  PpuSetExtraSpace(ppu, 64);
  PpuSetExtraSideSpace(ppu, 32, 48, 0);
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 0, 1, 10, 20, 40, 200);
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 1, 1, 5, 30, 60, 100);
  PpuRunList runs;
  int16_t offsets[kPpuMaxRuns] = {};
  PpuWindows_Clear(&runs, ppu, 1, 15);
  ASSERT_TRUE(PpuApplyLayerAnchorBand(ppu, 1, 15, &runs, offsets));  // both slots hold line 15: the first wins
  const int edges[6] = {-32, 8, 40, 200, 248, 304};
  const int offs[5] = {32, 0, 0, 0, -48};
  ASSERT_EQ(runs.count, 5);
  EXPECT_EQ(runs.inside, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(runs.edge[i], edges[i]) << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(offsets[i], offs[i]) << i;
  PpuWindows_Clear(&runs, ppu, 1, 25);
  ASSERT_TRUE(PpuApplyLayerAnchorBand(ppu, 1, 25, &runs, offsets));
  EXPECT_EQ(runs.edge[2], 60);

  // HUD always visible anchors against the render extents.
  PpuSetWidescreenHudAlwaysVisible(ppu, 1);
  PpuWindows_Clear(&runs, ppu, 1, 15);
  ASSERT_TRUE(PpuApplyLayerAnchorBand(ppu, 1, 15, &runs, offsets));
  EXPECT_EQ(runs.edge[0], -64);
  EXPECT_EQ(runs.edge[5], 320);
  EXPECT_EQ(PpuWsAnchorLayer(ppu, 15), 1);

  // A windowed run list, or an elastic band on the line, keeps its runs.
  runs.inside = 1;
  EXPECT_FALSE(PpuApplyLayerAnchorBand(ppu, 1, 15, &runs, offsets));
  const PpuElasticSegment id = {0, 256, 0, 256};
  PpuSetWidescreenLayerElasticBand(ppu, 1, 14, 16, &id, 1);
  PpuWindows_Clear(&runs, ppu, 1, 15);
  EXPECT_FALSE(PpuApplyLayerAnchorBand(ppu, 1, 15, &runs, offsets));
}

TEST_F(PpuTest, MarginGapSplitsAtThePictureEdges) {
  PpuSetExtraSpace(ppu, 64);
  PpuSetWidescreenLayerMarginGap(ppu, 0, 10, 20);
  ppu->regs.w12sel = 0x02;  // window 1 on BG1 from 100 through the right margin
  ppu->regs.wh[0] = 100;
  ppu->regs.wh[1] = 255;
  PpuRunList runs;
  int16_t offsets[kPpuMaxRuns] = {};
  PpuWindows_CalcWithExtra(&runs, ppu, 0, 5, 64, 64);
  ASSERT_EQ(runs.count, 2);
  PpuApplyMarginGap(ppu, 0, &runs, offsets);
  const int edges[5] = {-64, 0, 100, 256, 320};
  ASSERT_EQ(runs.count, 4);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(runs.edge[i], edges[i]) << i;
  EXPECT_EQ(runs.inside, 0x0C);  // the split copies of the window run stay inside
  EXPECT_EQ(offsets[0], -10);
  EXPECT_EQ(offsets[1], 0);
  EXPECT_EQ(offsets[3], 20);
  // Without side spaces nothing changes.
  PpuSetExtraSpaceCentered(ppu, 64);
  PpuSetWidescreenLayerMarginGap(ppu, 0, 10, 20);
  PpuWindows_Clear(&runs, ppu, 0, 5);
  PpuApplyMarginGap(ppu, 0, &runs, offsets);
  EXPECT_EQ(runs.count, 1);
}
