/*
 * Calls the setters of the PPU's widescreen settings and reads back what they store in ppu->ws,
 * without drawing a line. The checks are mostly about limits: values that are cut to a range, and
 * bad bands that leave a cleared slot. Settings pile up within a test, so many expectations depend
 * on the calls before them, and setting the extra space clears several others. The tests at the
 * end cover an override taken from the environment, which is cached and therefore needs a new
 * process for each case.
 */
#include "ppu/widescreen/ppu_widescreen.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ppu/ppu_fixture.h"
#include "support/fresh_process.h"

namespace {

// The spaces follow the widths asked for, while the extents hold the room set aside: in the cases
// below they add up to twice the extra space, however the sides are split.
struct Sides {
  int left, right, lext, rext;
};

Sides sides(const Ppu* ppu) {
  const PpuWidescreenConfig& ws = ppu->ws;
  return {ws.left_space, ws.right_space, ws.left_extent, ws.right_extent};
}

bool operator==(const Sides& a, const Sides& b) {
  return a.left == b.left && a.right == b.right && a.lext == b.lext && a.rext == b.rext;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Sides;
// a failure then shows the four numbers instead of raw bytes.
void PrintTo(const Sides& s, std::ostream* os) {
  *os << "{" << s.left << "," << s.right << "," << s.lext << "," << s.rext << "}";
}

}  // namespace

TEST_F(PpuTest, ExtraSpaceClampsAndClearsBands) {
  PpuSetWidescreenLayerMirror(ppu, 3);
  // Masks are cut to the bits that exist, six for layers and two for windows.
  PpuSetWidescreenWindowExpansion(ppu, 0xFF, 0xFF);
  PpuSetWidescreenBg3Widen(ppu, 100);
  PpuSetWidescreenHudSplit(ppu, 40, 16, 200);
  PpuWsEnableOamFullX(ppu, 1);
  PpuSetWidescreenViewAnchor(ppu, 1);
  EXPECT_EQ(ppu->ws.bands.window_expand_layers, 0x3F);
  EXPECT_EQ(ppu->ws.bands.window_expand_windows, 3);

  // A new extra space is capped at 272 and drops the view anchor, the full X switch and the bands,
  // so those have to be set after it.
  PpuSetExtraSpace(ppu, 300);
  EXPECT_EQ(ppu->ws.extra, 272);
  EXPECT_EQ(sides(ppu), (Sides{272, 272, 272, 272}));
  EXPECT_EQ(ppu->ws.view_anchor, 0);
  EXPECT_EQ(ppu->ws.full_x_on, 0);
  EXPECT_EQ(ppu->ws.bands.mirror_bits, 0);
  EXPECT_EQ(ppu->ws.bands.window_expand_layers, 0);
  // Settings outside the band block stay.
  EXPECT_EQ(ppu->ws.bg3_widen_line, 100);
  EXPECT_EQ(ppu->ws.hud_flags & 0x7F, 40);

  // The centred form opens the extents but leaves both spaces at 0.
  PpuSetExtraSpaceCentered(ppu, 64);
  EXPECT_EQ(sides(ppu), (Sides{0, 0, 64, 64}));
  PpuSetExtraSpace(ppu, 0);
  EXPECT_EQ(sides(ppu), (Sides{0, 0, 0, 0}));
}

TEST_F(PpuTest, SideSpacesWithAndWithoutViewAnchor) {
  struct Case {
    int extra, anchor, left, right;
    Sides want;
  };
  // Without the anchor each side is held to 0..extra by itself, so 300 becomes 100 and -5 becomes
  // 0. With it the sides share twice the extra and the left is served first: for 200 and a request
  // of 300 + 300, the left gets 300 and the right the remaining 100.
  const Case cases[] = {
      {100, 0, 40, 300, {40, 100, 100, 100}},
      {100, 0, -5, 20, {0, 20, 100, 100}},
      {272, 1, 544, 0, {544, 0, 544, 0}},
      {200, 1, 100, 100, {100, 100, 200, 200}},
      {200, 1, 0, 0, {0, 0, 200, 200}},
      {200, 1, 300, 300, {300, 100, 300, 100}},
      {272, 1, 0, 544, {0, 544, 0, 544}},
  };
  for (const Case& c : cases) {
    PpuSetExtraSpace(ppu, static_cast<uint16_t>(c.extra));
    PpuSetWidescreenViewAnchor(ppu, c.anchor);
    PpuSetExtraSideSpace(ppu, c.left, c.right, 40);
    EXPECT_EQ(sides(ppu), c.want) << c.extra << " " << c.anchor << " " << c.left << " " << c.right;
    // The margin of 40 passed above is cut to 16, its upper limit; the lower one is 0.
    EXPECT_EQ(ppu->ws.margin, 16);
  }
  // Turning the anchor off places the current sides again within one side's budget.
  PpuSetExtraSpace(ppu, 272);
  PpuSetWidescreenViewAnchor(ppu, 1);
  PpuSetExtraSideSpace(ppu, 544, 0, 3);
  // The left side falls from 544 to 272, and the right keeps its 0 although room has become free.
  PpuSetWidescreenViewAnchor(ppu, 0);
  EXPECT_EQ(sides(ppu), (Sides{272, 0, 272, 272}));
  EXPECT_EQ(ppu->ws.margin, 3);
  PpuSetExtraSideSpace(ppu, 0, 0, -4);
  EXPECT_EQ(ppu->ws.margin, 0);
}

TEST_F(PpuTest, HudSettings) {
  PpuSetWidescreenHudAlwaysVisible(ppu, 3);
  // The line keeps seven bits, 0xC8 becoming 0x48, because bit 7 of hud_flags is the
  // always-visible switch.
  PpuSetWidescreenHudSplit(ppu, 0xC8, 16, 200);
  EXPECT_EQ(ppu->ws.hud_flags, 0x80 | 0x48);
  EXPECT_EQ(ppu->ws.hud_oam_line_limit, 0x48);
  EXPECT_EQ(ppu->ws.hud_left, 16);
  EXPECT_EQ(ppu->ws.hud_right, 200);
  // Unusable thresholds switch the split off but are kept.
  PpuSetWidescreenHudSplit(ppu, 40, 200, 200);
  EXPECT_EQ(ppu->ws.hud_flags, 0x80);
  EXPECT_EQ(ppu->ws.hud_oam_line_limit, 0);
  EXPECT_EQ(ppu->ws.hud_left, 200);
  PpuSetWidescreenHudAlwaysVisible(ppu, 2);
  EXPECT_EQ(ppu->ws.hud_flags, 0);

  PpuSetWidescreenHudSplit(ppu, 40, 16, 200);
  // A left threshold of 0 turns off the sprite limit that the split had set to 40.
  PpuSetWsHudOamBand(ppu, 30, 0, 100);
  EXPECT_EQ(ppu->ws.hud_oam_line_limit, 0);
  EXPECT_EQ(ppu->ws.hud_flags & 0x7F, 40);  // the split line stays
  PpuSetWsHudOamBand(ppu, 30, 10, 100);
  EXPECT_EQ(ppu->ws.hud_oam_line_limit, 30);

  PpuSetWsHudOamShift(ppu, 200);
  EXPECT_EQ(ppu->ws.hud_oam1_first, 0);
  EXPECT_EQ(ppu->ws.hud_oam1_count, 128);
  // A range is cut at the last of the 128 sprites, and the call returns the count kept: from 120
  // there are 8 left, from 128 none.
  EXPECT_EQ(PpuSetWsHudOamShiftRange(ppu, 120, 20), 8);
  EXPECT_EQ(ppu->ws.hud_oam1_first, 120);
  EXPECT_EQ(PpuSetWsHudOamShiftRange(ppu, 128, 5), 0);
  EXPECT_EQ(ppu->ws.hud_oam1_count, 0);
  EXPECT_EQ(PpuSetWsHudOamShiftRange2(ppu, 4, 0), 0);
  EXPECT_EQ(PpuSetWsHudOamShiftRange2(ppu, 4, 6), 6);
  EXPECT_EQ(ppu->ws.hud_oam2_first, 4);
}

TEST_F(PpuTest, LayerSettingsAndCapture) {
  PpuSetWidescreenLayerMask(ppu, 0x30);
  EXPECT_EQ(ppu->ws.layer_mask, 0);  // same as no mask: every layer gets margins
  PpuSetWidescreenLayerMask(ppu, 0x35);
  EXPECT_EQ(ppu->ws.layer_mask, 5);

  EXPECT_EQ(PpuGetMode2LayerCapture(ppu), nullptr);
  // The return value is the layer plus one, so that 0 can mean that capture is off, as after the
  // refused layer 7.
  EXPECT_EQ(PpuSetMode2LayerCapture(ppu, 0), 1);
  EXPECT_EQ(PpuGetMode2LayerCapture(ppu), &ppu->ws.layer_capture[0][0]);
  EXPECT_EQ(PpuSetMode2LayerCapture(ppu, 1), 2);
  EXPECT_EQ(PpuSetMode2LayerCapture(ppu, 7), 0);
  EXPECT_EQ(PpuGetMode2LayerCapture(ppu), nullptr);
  EXPECT_EQ(PpuGetMode2Bg1Palette(ppu), &ppu->ws.bg1_palette_capture[0][0]);

  const PpuWsBands& b = ppu->ws.bands;
  // Band arrays are indexed by slot, then layer; the call without a slot writes slot 0.
  PpuSetWidescreenLayerAnchorBand(ppu, 1, 10, 50, 40, 200);
  EXPECT_EQ(b.anchor_left[0][1], 40);
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 1, 1, 10, 50, 0, 200);  // left X 0 is refused
  EXPECT_EQ(b.anchor_start[1][1], 0);
  EXPECT_EQ(b.anchor_right[1][1], 0);
  // An empty line range clears the band stored in this slot above.
  PpuSetWidescreenLayerAnchorBand(ppu, 1, 50, 50, 40, 200);
  EXPECT_EQ(b.anchor_end[0][1], 0);
  PpuSetWidescreenLayerAnchorBandSlot(ppu, 2, 1, 10, 50, 40, 200);  // no slot 2
  PpuSetWidescreenLayerClampBand(ppu, 4, 1, 2);                     // no layer 4
  EXPECT_EQ(b.anchor_start[1][1] + b.clamp_start[3], 0);
}

TEST_F(PpuTest, WorldBandSlotsHoldOneKind) {
  const PpuWsBands& b = ppu->ws.bands;
  PpuSetWidescreenLayerWorldClipBandSlot(ppu, 1, 4, 10, 20, 2, 100, 300);
  EXPECT_EQ(b.world_clip_bits[1], 0x10);
  // The source is stored plus one, 2 as 3, which leaves 0 for a band without a clip source.
  EXPECT_EQ(b.world_clip_source[1][4], 3);
  EXPECT_EQ(b.world_x_end[1][4], 300);

  // A clip source of 4 (past BG4) stores a cleared band.
  PpuSetWidescreenLayerWorldClipBandSlot(ppu, 1, 4, 10, 20, 4, 100, 300);
  EXPECT_EQ(b.world_clip_bits[1], 0);
  EXPECT_EQ(b.world_start[1][4] + b.world_end[1][4] + b.world_clip_source[1][4], 0);

  PpuSetWidescreenLayerWorldClipBand(ppu, 0, 10, 20, 0, 100, 300);
  PpuSetWidescreenLayerWorldRepeatBand(ppu, 0, 10, 20, 100, 130, 64);
  EXPECT_EQ(b.world_clip_bits[0], 0);
  EXPECT_EQ(b.world_clip_source[0][0], 0);
  EXPECT_EQ(b.world_period[0][0], 30);  // at most the band's width
  // A mirror band is stored with period 0. A repeat band asked for with period 0 would hold the
  // same value, so below it clears the slot instead.
  PpuSetWidescreenLayerWorldMirrorBand(ppu, 0, 10, 20, 100, 130);
  EXPECT_EQ(b.world_period[0][0], 0);
  EXPECT_EQ(b.world_x_start[0][0], 100);
  PpuSetWidescreenLayerWorldRepeatBand(ppu, 0, 10, 20, 100, 130, 0);
  EXPECT_EQ(b.world_start[0][0] + b.world_end[0][0] + b.world_x_start[0][0] + b.world_x_end[0][0], 0);
  // Objects take clip bands only.
  PpuSetWidescreenLayerWorldMirrorBand(ppu, 4, 10, 20, 100, 130);
  EXPECT_EQ(b.world_end[0][4], 0);
}

TEST_F(PpuTest, ElasticBandsValidateTheirSegments) {
  const PpuWsBands& b = ppu->ws.bands;
  // Each segment is source start and end, then destination start and end, with the ends exclusive:
  // the first stretches 128 columns over 192.
  const PpuElasticSegment good[2] = {{0, 128, -64, 128}, {128, 256, 128, 320}};
  PpuSetWidescreenLayerElasticBandSlot(ppu, 5, 2, 1, 100, good, 2);
  EXPECT_EQ(b.elastic_count[5][2], 2);
  EXPECT_EQ(b.elastic[5][2][1].dst_end, 320);
  EXPECT_EQ(b.elastic[5][2][2].dst_end, 0);

  struct Case {
    const char* why;
    PpuElasticSegment seg[2];
    int count;
    uint8_t start, end;
  };
  const Case bad[] = {
      {"overlapping destinations", {{0, 128, -64, 128}, {128, 256, 127, 320}}, 2, 1, 100},
      {"source past 256", {{0, 257, 0, 256}, {}}, 1, 1, 100},
      {"empty source", {{10, 10, 0, 256}, {}}, 1, 1, 100},
      {"empty destination", {{0, 256, 5, 5}, {}}, 1, 1, 100},
      {"no segments", {}, 0, 1, 100},
      {"empty line range", {{0, 256, 0, 256}, {}}, 1, 100, 100},
  };
  for (const Case& c : bad) {
    // A valid band goes in first, so the zeros below show that a refused call clears the slot
    // rather than leaving the old band active.
    PpuSetWidescreenLayerElasticBandSlot(ppu, 5, 2, 1, 100, good, 2);
    PpuSetWidescreenLayerElasticBandSlot(ppu, 5, 2, c.start, c.end, c.seg, c.count);
    EXPECT_EQ(b.elastic_count[5][2], 0) << c.why;
    EXPECT_EQ(b.elastic_end[5][2], 0) << c.why;
    EXPECT_EQ(b.elastic[5][2][0].dst_end, 0) << c.why;
  }
  PpuSetWidescreenLayerElasticBand(ppu, 0, 1, 100, nullptr, 1);
  EXPECT_EQ(b.elastic_count[0][0], 0);
}

TEST_F(PpuTest, ElasticSplitBuildsSegments) {
  const PpuWsBands& b = ppu->ws.bands;
  PpuSetExtraSpace(ppu, 64);
  PpuSetExtraSideSpace(ppu, 32, 48, 0);
  ASSERT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 1, 0, 5, 9, 16, 64, 192, 240), 1);
  // The outer pieces keep their width and move by the side spaces, 0..16 by -32 and 240..256 by
  // +48. The pieces next to them stretch to fill the gap, 48 columns becoming 80 on the left and
  // 96 on the right, and the middle stays in place.
  const PpuElasticSegment want[5] = {
      {0, 16, -32, -16}, {16, 64, -16, 64}, {64, 192, 64, 192}, {192, 240, 192, 288}, {240, 256, 288, 304}};
  ASSERT_EQ(b.elastic_count[1][0], 5);
  for (int i = 0; i < 5; ++i) {
    const PpuElasticSegment& s = b.elastic[1][0][i];
    EXPECT_EQ(s.src_start, want[i].src_start) << i;
    EXPECT_EQ(s.src_end, want[i].src_end) << i;
    EXPECT_EQ(s.dst_start, want[i].dst_start) << i;
    EXPECT_EQ(s.dst_end, want[i].dst_end) << i;
  }
  // Neither side split: the identity.
  ASSERT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 1, 0, 5, 9, 0, 0, 0, 0), 1);
  EXPECT_EQ(b.elastic_count[1][0], 1);
  EXPECT_EQ(b.elastic[1][0][0].dst_end, 256);
  // Split columns out of order clear the slot.
  EXPECT_EQ(PpuSetWidescreenLayerElasticSplitBandSlot(ppu, 1, 0, 5, 9, 16, 200, 100, 240), 0);
  EXPECT_EQ(b.elastic_count[1][0], 0);
  EXPECT_EQ(b.elastic_end[1][0], 0);
}

TEST_F(PpuTest, SpriteHintsAndFullX) {
  uint8_t bits[16] = {};
  bits[1] = 0x80;
  PpuWsSetOamLeftHints(ppu, bits);
  EXPECT_EQ(ppu->ws.left_hints_on, 1);
  EXPECT_EQ(ppu->ws.left_hints[1], 0x80);
  PpuWsSetOamLeftHints(ppu, nullptr);
  EXPECT_EQ(ppu->ws.left_hints_on, 0);
  EXPECT_EQ(ppu->ws.left_hints[1], 0);

  PpuWsSetOamFullX(ppu, 9, -40);
  // Sprite 128 is past the end and a null PPU is ignored, so only sprite 9 is marked: byte 1, bit
  // 1.
  PpuWsSetOamFullX(ppu, 128, 5);
  PpuWsSetOamFullX(nullptr, 9, 5);
  PpuWsEnableOamFullX(nullptr, 1);
  EXPECT_EQ(ppu->ws.full_x[9], -40);
  EXPECT_EQ(ppu->ws.full_x_valid[1], 0x02);
  // A write to the sprite's X/Y word through the OAM port drops the override.
  w(0x02, 18);
  w(0x03, 0);
  w(0x04, 0x11);
  w(0x04, 0x22);
  EXPECT_EQ(ppu->ws.full_x_valid[1], 0);

  PpuExtraObject objs[2] = {};
  PpuSetExtraObjects(ppu, objs, 2);
  EXPECT_EQ(ppu->extra_object_count, 2u);
  PpuSetExtraObjects(ppu, nullptr, 2);
  EXPECT_EQ(ppu->extra_object_count, 0u);
}

// The override is read once per process; each case runs in its own process.
TEST(PpuWsExtraOverride, LargeValueIsCapped) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_WS_EXTRA", "1000", 1);
    EXPECT_EQ(PpuWsExtraOverride(), 272);
    setenv("VARLUNE_WS_EXTRA", "5", 1);
    EXPECT_EQ(PpuWsExtraOverride(), 272);  // cached
  });
}

// The cap works only upwards: a negative value is not raised to 0.
TEST(PpuWsExtraOverride, NegativeValueIsKept) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_WS_EXTRA", "-5", 1);
    EXPECT_EQ(PpuWsExtraOverride(), -5);
  });
}

TEST(PpuWsExtraOverride, EmptyMeansUnset) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_WS_EXTRA", "", 1);
    EXPECT_EQ(PpuWsExtraOverride(), -1);
  });
}
