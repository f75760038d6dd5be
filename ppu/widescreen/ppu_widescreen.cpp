/*
 * Turns widescreen requests into settings stored in a Ppu record: how many columns exist beyond
 * the 256, how many are shown per side, where HUD parts stand, and which line bands fill a layer's
 * margins in their own way. Values are clamped, and an invalid band is stored as empty, which the
 * readers treat as off. Order matters: changing the extra space wipes the bands and the view
 * anchor, so it comes first, then the anchor, the side spaces and the bands. A null Ppu is ignored
 * throughout.
 */
#include "ppu/widescreen/ppu_widescreen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ppu/ppu.h"

namespace {

// Side spaces and render extents from the requested sides, within the budget.
void place_sides(PpuWidescreenConfig& ws, int left, int right, int margin) {
  const int e = ws.extra;
  int lext = e, rext = e;
  if (!ws.view_anchor) {
    left = std::min(left, e);
    right = std::min(right, e);
  } else {
    // With the anchor both sides share a budget of twice the extra, and the left request is served
    // first. For extra 100, a request of 150 and 80 ends as 150 and 50, because only 50 columns
    // remain for the right.
    const int total = 2 * e;
    const int cap = std::min(total, kPpuWsMaxSide);
    left = std::min(left, cap);
    right = std::min({right, cap, total - left});
    // Columns nobody asked for are split between the extents, which still add up to the budget.
    // For extra 100 with sides 120 and 40, the spare 40 gives extents 140 and 60.
    lext = left + (total - left - right) / 2;
    lext = std::min(std::max(lext, total - kPpuWsMaxSide), kPpuWsMaxSide);
    rext = total - lext;
  }
  ws.left_space = static_cast<uint16_t>(left);
  ws.right_space = static_cast<uint16_t>(right);
  ws.left_extent = static_cast<uint16_t>(lext);
  ws.right_extent = static_cast<uint16_t>(rext);
  ws.margin = static_cast<uint8_t>(std::min(std::max(margin, 0), 16));
}

// The extents take the full extra even in the centred form, where the shown spaces are 0. Margin,
// HUD settings and stored full-X values survive; only the full-X switch goes off.
void set_extra(Ppu* ppu, uint16_t extra, bool centred) {
  if (!ppu) return;
  PpuWidescreenConfig& ws = ppu->ws;
  const uint16_t e = std::min<uint16_t>(extra, kPpuWsMaxExtra);
  ws.extra = e;
  ws.left_space = ws.right_space = centred ? 0 : e;
  ws.left_extent = ws.right_extent = e;
  ws.view_anchor = 0;
  ws.full_x_on = 0;
  memset(&ws.bands, 0, sizeof(ws.bands));
}

// Stored OAM range: a first index past the table or an empty count clears it.
int set_oam_range(uint8_t* first_out, uint8_t* count_out, uint8_t first, uint8_t count) {
  // The count is cut at the end of the 128-entry table below: first 120 with count 20 stores 8.
  if (first >= 128 || count == 0) {
    *first_out = *count_out = 0;
    return 0;
  }
  *first_out = first;
  *count_out = static_cast<uint8_t>(std::min(count, static_cast<uint8_t>(128 - first)));
  return *count_out;
}

inline bool bg_layer(int layer) { return layer >= 0 && layer < 4; }
inline bool slot2(int slot) { return slot == 0 || slot == 1; }

void set_anchor(Ppu* ppu, int slot, int layer, uint8_t start, uint8_t end, uint8_t left_x, uint8_t right_x) {
  if (!ppu || !slot2(slot) || !bg_layer(layer)) return;
  PpuWsBands& b = ppu->ws.bands;
  const bool valid = left_x != 0 && start < end && left_x < right_x;
  b.anchor_start[slot][layer] = valid ? start : 0;
  b.anchor_end[slot][layer] = valid ? end : 0;
  b.anchor_left[slot][layer] = valid ? left_x : 0;
  b.anchor_right[slot][layer] = valid ? right_x : 0;
}

// Writes one world slot of a layer; every kind overwrites whatever the slot held.
void set_world(PpuWsBands& b, int slot, int layer, bool valid, uint8_t start, uint8_t end, uint16_t x_start,
               uint16_t x_end) {
  b.world_start[slot][layer] = valid ? start : 0;
  b.world_end[slot][layer] = valid ? end : 0;
  b.world_x_start[slot][layer] = valid ? x_start : 0;
  b.world_x_end[slot][layer] = valid ? x_end : 0;
  // Clip bit, period and source are reset here, so a slot left as it is afterwards is a mirror
  // band. Callers that want clipping or repetition must add their marks after this call.
  b.world_clip_bits[slot] &= static_cast<uint8_t>(~(1u << layer));
  b.world_period[slot][layer] = 0;
  b.world_clip_source[slot][layer] = 0;
}

void clear_elastic(PpuWsBands& b, int slot, int layer) {
  b.elastic_start[slot][layer] = b.elastic_end[slot][layer] = b.elastic_count[slot][layer] = 0;
  memset(b.elastic[slot][layer], 0, sizeof(b.elastic[slot][layer]));
}

bool store_elastic(PpuWsBands& b, int slot, int layer, uint8_t start, uint8_t end, const PpuElasticSegment* seg,
                   int count) {
  bool ok = start < end && seg && count >= 1 && count <= 8;
  PpuElasticSegment copy[8];
  for (int i = 0; ok && i < count; ++i) {
    // Working from a copy lets the caller pass segments that lie in the very slot being cleared
    // below.
    const PpuElasticSegment& s = copy[i] = seg[i];
    // Sources must lie within the 256 picture columns. Destinations must go left to right without
    // overlap, though gaps are allowed; source ranges may repeat or overlap.
    ok = s.src_start >= 0 && s.src_start < s.src_end && s.src_end <= 256 && s.dst_start < s.dst_end &&
         (i == 0 || s.dst_start >= copy[i - 1].dst_end);
  }
  clear_elastic(b, slot, layer);
  if (!ok) return false;
  b.elastic_start[slot][layer] = start;
  b.elastic_end[slot][layer] = end;
  b.elastic_count[slot][layer] = static_cast<uint8_t>(count);
  memcpy(b.elastic[slot][layer], copy, sizeof(PpuElasticSegment) * count);
  return true;
}

inline void set_bit(uint8_t* bits, int i, bool on) {
  if (on)
    bits[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
  else
    bits[i >> 3] &= static_cast<uint8_t>(~(1u << (i & 7)));
}

void set_hints(uint8_t* on, uint8_t* bits, const uint8_t* src) {
  *on = src ? 1 : 0;
  if (src)
    memcpy(bits, src, 16);
  else
    memset(bits, 0, 16);
}

}  // namespace

int PpuWsExtraOverride() {
  static const int value = [] {
    const char* v = getenv("VARLUNE_WS_EXTRA");
    if (!v || !*v) return -1;
    // Only the upper end is capped: 300 becomes 272, and text without a number reads as 0.
    return std::min(atoi(v), kPpuWsMaxExtra);
  }();
  return value;
}

void PpuSetExtraSpace(Ppu* ppu, uint16_t extra) { set_extra(ppu, extra, false); }
void PpuSetExtraSpaceCentered(Ppu* ppu, uint16_t extra) { set_extra(ppu, extra, true); }

void PpuSetExtraSideSpace(Ppu* ppu, int left, int right, int margin) {
  if (!ppu) return;
  place_sides(ppu->ws, std::max(left, 0), std::max(right, 0), margin);
}

void PpuSetWidescreenViewAnchor(Ppu* ppu, int anchor) {
  if (!ppu) return;
  PpuWidescreenConfig& ws = ppu->ws;
  ws.view_anchor = static_cast<uint8_t>(anchor);
  // Works from the stored sides, which may already have been cut. With extra 100, a left request
  // of 150 made before the anchor was on was stored as 100 and stays 100, so set the anchor first.
  place_sides(ws, ws.left_space, ws.right_space, ws.margin);
}

void PpuSetWidescreenHudSplit(Ppu* ppu, uint8_t line, uint8_t left, uint8_t right) {
  if (!ppu) return;
  PpuWidescreenConfig& ws = ppu->ws;
  ws.hud_left = left;
  ws.hud_right = right;
  // Columns that do not form a range turn the split off. The line keeps 7 bits because bit 7 of
  // the flags belongs to the always-visible switch.
  const uint8_t split = (left == 0 || left >= right) ? 0 : (line & 0x7F);
  ws.hud_flags = static_cast<uint8_t>((ws.hud_flags & 0x80) | split);
  // The sprite limit follows the split, so a separate limit from PpuSetWsHudOamBand has to be set
  // after this call.
  ws.hud_oam_line_limit = split;
}

void PpuSetWidescreenHudAlwaysVisible(Ppu* ppu, int on) {
  if (!ppu) return;
  ppu->ws.hud_flags = static_cast<uint8_t>((ppu->ws.hud_flags & 0x7F) | (on & 1) << 7);
}

// Shares its two columns with the BG3 split, so this call also moves the edges that
// PpuWsApplyBg3HudSplit uses. Unlike the split line, the limit keeps all 8 bits.
void PpuSetWsHudOamBand(Ppu* ppu, uint8_t limit, uint8_t left, uint8_t right) {
  if (!ppu) return;
  PpuWidescreenConfig& ws = ppu->ws;
  ws.hud_left = left;
  ws.hud_right = right;
  ws.hud_oam_line_limit = (left == 0 || left >= right) ? 0 : limit;
}

void PpuSetWsHudOamShift(Ppu* ppu, uint8_t count) {
  if (!ppu) return;
  ppu->ws.hud_oam1_first = 0;
  ppu->ws.hud_oam1_count = std::min<uint8_t>(count, 128);
}

int PpuSetWsHudOamShiftRange(Ppu* ppu, uint8_t first, uint8_t count) {
  if (!ppu) return 0;
  return set_oam_range(&ppu->ws.hud_oam1_first, &ppu->ws.hud_oam1_count, first, count);
}

int PpuSetWsHudOamShiftRange2(Ppu* ppu, uint8_t first, uint8_t count) {
  if (!ppu) return 0;
  return set_oam_range(&ppu->ws.hud_oam2_first, &ppu->ws.hud_oam2_count, first, count);
}

void PpuSetWidescreenBg3Widen(Ppu* ppu, uint8_t line) {
  if (ppu) ppu->ws.bg3_widen_line = line;
}

// A mask of 0 means no restriction, not that all layers are off: PpuWsLayerHasMargins looks at
// single bits only when the mask is nonzero.
void PpuSetWidescreenLayerMask(Ppu* ppu, int mask) {
  if (ppu) ppu->ws.layer_mask = static_cast<uint8_t>(mask & 0x0F);
}

int PpuSetMode2LayerCapture(Ppu* ppu, int which) {
  if (!ppu) return 0;
  ppu->ws.mode2_capture = which == 0 ? 1 : which == 1 ? 2 : 0;
  return ppu->ws.mode2_capture;
}

uint8_t* PpuGetMode2LayerCapture(Ppu* ppu) {
  if (!ppu || !ppu->ws.mode2_capture) return nullptr;
  return &ppu->ws.layer_capture[0][0];
}

uint8_t* PpuGetMode2Bg1Palette(Ppu* ppu) { return ppu ? &ppu->ws.bg1_palette_capture[0][0] : nullptr; }

void PpuSetWidescreenLayerClamp(Ppu* ppu, uint8_t bits) {
  if (ppu) ppu->ws.bands.clamp_bits = bits;
}
void PpuSetWidescreenLayerMirror(Ppu* ppu, uint8_t bits) {
  if (ppu) ppu->ws.bands.mirror_bits = bits;
}
void PpuSetWidescreenLayerRepeat(Ppu* ppu, uint8_t bits) {
  if (ppu) ppu->ws.bands.repeat_bits = bits;
}

void PpuSetWidescreenWindowExpansion(Ppu* ppu, int layers, int windows) {
  if (!ppu) return;
  ppu->ws.bands.window_expand_layers = static_cast<uint8_t>(layers & 0x3F);
  ppu->ws.bands.window_expand_windows = static_cast<uint8_t>(windows & 3);
}

// A band whose start is not below its end holds no line, so 0 and 0 switch it off. The same goes
// for the repeat and stretch bands.
void PpuSetWidescreenLayerClampBand(Ppu* ppu, int layer, uint8_t start, uint8_t end) {
  if (!ppu || !bg_layer(layer)) return;
  ppu->ws.bands.clamp_start[layer] = start;
  ppu->ws.bands.clamp_end[layer] = end;
}

void PpuSetWidescreenLayerRepeatBand(Ppu* ppu, int layer, uint8_t start, uint8_t end) {
  if (!ppu || !bg_layer(layer)) return;
  ppu->ws.bands.repeat_start[layer] = start;
  ppu->ws.bands.repeat_end[layer] = end;
}

void PpuSetWidescreenLayerStretchBand(Ppu* ppu, int layer, uint8_t start, uint8_t end) {
  if (!ppu || !bg_layer(layer)) return;
  ppu->ws.bands.stretch_start[layer] = start;
  ppu->ws.bands.stretch_end[layer] = end;
}

void PpuSetWidescreenLayerAnchorBand(Ppu* ppu, int layer, uint8_t start, uint8_t end, uint8_t left_x,
                                     uint8_t right_x) {
  set_anchor(ppu, 0, layer, start, end, left_x, right_x);
}

void PpuSetWidescreenLayerAnchorBandSlot(Ppu* ppu, int slot, int layer, uint8_t start, uint8_t end, uint8_t left_x,
                                         uint8_t right_x) {
  set_anchor(ppu, slot, layer, start, end, left_x, right_x);
}

void PpuSetWidescreenLayerMarginGap(Ppu* ppu, int layer, uint8_t left, uint8_t right) {
  if (!ppu || !bg_layer(layer)) return;
  ppu->ws.bands.gap_left[layer] = left;
  ppu->ws.bands.gap_right[layer] = right;
}

void PpuSetWidescreenLayerViewportInset(Ppu* ppu, int layer, uint8_t left, uint8_t right) {
  if (!ppu || !bg_layer(layer)) return;
  ppu->ws.bands.inset_left[layer] = left;
  ppu->ws.bands.inset_right[layer] = right;
}

void PpuSetWidescreenLayerWorldMirrorBand(Ppu* ppu, int layer, uint8_t start, uint8_t end, uint16_t x_start,
                                          uint16_t x_end) {
  PpuSetWidescreenLayerWorldMirrorBandSlot(ppu, 0, layer, start, end, x_start, x_end);
}

void PpuSetWidescreenLayerWorldMirrorBandSlot(Ppu* ppu, int slot, int layer, uint8_t start, uint8_t end,
                                              uint16_t x_start, uint16_t x_end) {
  if (!ppu || !slot2(slot) || !bg_layer(layer)) return;
  set_world(ppu->ws.bands, slot, layer, start < end && x_start < x_end, start, end, x_start, x_end);
}

void PpuSetWidescreenLayerWorldClipBand(Ppu* ppu, int layer, uint8_t start, uint8_t end, int source,
                                        uint16_t x_start, uint16_t x_end) {
  PpuSetWidescreenLayerWorldClipBandSlot(ppu, 0, layer, start, end, source, x_start, x_end);
}

void PpuSetWidescreenLayerWorldClipBandSlot(Ppu* ppu, int slot, int layer, uint8_t start, uint8_t end, int source,
                                            uint16_t x_start, uint16_t x_end) {
  if (!ppu || !slot2(slot) || layer < 0 || layer > 4) return;
  PpuWsBands& b = ppu->ws.bands;
  // A clip band always names the BG layer whose scroll places it.
  const bool valid = source >= 0 && source < 4 && start < end && x_start < x_end;
  set_world(b, slot, layer, valid, start, end, x_start, x_end);
  if (!valid) return;
  b.world_clip_bits[slot] |= static_cast<uint8_t>(1u << layer);
  // Stored one higher so that 0 means no source: BG2, passed as 1, becomes 2.
  b.world_clip_source[slot][layer] = static_cast<uint8_t>(source + 1);
}

void PpuSetWidescreenLayerWorldRepeatBand(Ppu* ppu, int layer, uint8_t start, uint8_t end, uint16_t x_start,
                                          uint16_t x_end, uint16_t period) {
  PpuSetWidescreenLayerWorldRepeatBandSlot(ppu, 0, layer, start, end, x_start, x_end, period);
}

void PpuSetWidescreenLayerWorldRepeatBandSlot(Ppu* ppu, int slot, int layer, uint8_t start, uint8_t end,
                                              uint16_t x_start, uint16_t x_end, uint16_t period) {
  if (!ppu || !slot2(slot) || !bg_layer(layer)) return;
  PpuWsBands& b = ppu->ws.bands;
  const bool valid = period != 0 && start < end && x_start < x_end;
  set_world(b, slot, layer, valid, start, end, x_start, x_end);
  // The cap keeps the source column inside the band when the merge repeats it: a band from 256 to
  // 512 with period 400 gets period 256. A nonzero period is also what sets a repeat band apart
  // from a mirror band.
  if (valid) b.world_period[slot][layer] = std::min<uint16_t>(period, static_cast<uint16_t>(x_end - x_start));
}

void PpuSetWidescreenLayerElasticBand(Ppu* ppu, int layer, uint8_t start, uint8_t end,
                                      const PpuElasticSegment* segments, int count) {
  PpuSetWidescreenLayerElasticBandSlot(ppu, 0, layer, start, end, segments, count);
}

void PpuSetWidescreenLayerElasticBandSlot(Ppu* ppu, int slot, int layer, uint8_t start, uint8_t end,
                                          const PpuElasticSegment* segments, int count) {
  if (!ppu || slot < 0 || slot >= 6 || !bg_layer(layer)) return;
  store_elastic(ppu->ws.bands, slot, layer, start, end, segments, count);
}

// Builds an elastic band in which only columns a to b and c to d stretch, while the outer parts
// move to the edges of the widened line. The side spaces are read now, so the band must be built
// again when they change.
int PpuSetWidescreenLayerElasticSplitBandSlot(Ppu* ppu, int slot, int layer, uint8_t start, uint8_t end, uint16_t a,
                                              uint16_t b, uint16_t c, uint16_t d) {
  if (!ppu || slot < 0 || slot >= 6 || !bg_layer(layer)) return 0;
  PpuWsBands& bands = ppu->ws.bands;
  const int l = ppu->ws.left_space, r = ppu->ws.right_space;
  PpuElasticSegment seg[5];
  int n = 0;
  auto add = [&](int s0, int s1, int d0, int d1) {
    seg[n++] = PpuElasticSegment{static_cast<int16_t>(s0), static_cast<int16_t>(s1), static_cast<int16_t>(d0),
                                 static_cast<int16_t>(d1)};
  };
  // Two empty ranges give the picture unstretched in its place. One empty range alone, or ranges
  // out of order, ends in the last branch, which empties the slot and returns 0.
  if (!(a < b) && !(c < d)) {
    add(0, 256, 0, 256);
  } else if (a < b && c < d && b <= c && d <= 256) {
    // With 40 columns per side and a to d at 64, 96, 160 and 192, source 0 to 64 lands on -40 to
    // 24, 64 to 96 on 24 to 96, 96 to 160 stays, 160 to 192 fills 160 to 232, and 192 to 256 lands
    // on 232 to 296. Empty pieces are left out, since store_elastic would reject the whole band
    // for them.
    if (a != 0) add(0, a, -l, a - l);
    add(a, b, a - l, b);
    if (b < c) add(b, c, b, c);
    add(c, d, c, d + r);
    if (d < 256) add(d, 256, d + r, 256 + r);
  } else {
    clear_elastic(bands, slot, layer);
    return 0;
  }
  return store_elastic(bands, slot, layer, start, end, seg, n) ? 1 : 0;
}

void PpuWsSetOamLeftHints(Ppu* ppu, const uint8_t* bits) {
  if (ppu) set_hints(&ppu->ws.left_hints_on, ppu->ws.left_hints, bits);
}

void PpuWsSetOamRightHints(Ppu* ppu, const uint8_t* bits) {
  if (ppu) set_hints(&ppu->ws.right_hints_on, ppu->ws.right_hints, bits);
}

// The value and its valid bit are only stored here; PpuWsEnableOamFullX sets the separate switch,
// which a change of the extra space turns off.
void PpuWsSetOamFullX(Ppu* ppu, int index, int16_t x) {
  if (!ppu || index < 0 || index > 127) return;
  ppu->ws.full_x[index] = x;
  set_bit(ppu->ws.full_x_valid, index, true);
}

void PpuWsEnableOamFullX(Ppu* ppu, int on) {
  if (ppu) ppu->ws.full_x_on = on ? 1 : 0;
}

void PpuSetExtraObjects(Ppu* ppu, const PpuExtraObject* objects, uint32_t count) {
  if (!ppu) return;
  // Only the pointer is kept, so the array must stay alive while it is set. A null array forces
  // the count to 0.
  ppu->extra_objects = objects;
  ppu->extra_object_count = objects ? count : 0;
}
