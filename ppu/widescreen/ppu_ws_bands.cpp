/*
 * Decides line by line which margin rule a layer follows, merges a scratch line into the line
 * buffer under that rule, and cuts a line into runs that are shifted towards the edges. The slot
 * lookups read the stored bands and the other functions use them to settle conflicts: an elastic
 * band beats an anchor band, and on BG layers both beat a world clip band. In the merges the
 * larger cell stays, and screen column 0 sits at a fixed origin so that negative columns reach the
 * left margin. The run functions edit a list of edges with one offset per run.
 */
#include "ppu/widescreen/ppu_ws_bands.h"

#include <algorithm>

#include "ppu/ppu.h"

namespace {

constexpr int O = kPpuLineOrigin;

inline bool holds(uint8_t start, uint8_t end, int line) { return start < end && start <= line && line < end; }

inline void put_larger(uint16_t* dst, int x, uint16_t cell) {
  if (cell > dst[O + x]) dst[O + x] = cell;
}

// Floor modulo for the negative distances of the margins.
inline int wrap(int v, int p) {
  const int m = v % p;
  return m < 0 ? m + p : m;
}

}  // namespace

bool PpuWsLayerHasMargins(const Ppu* ppu, int layer, int line, bool bg3_rule) {
  const PpuWidescreenConfig& ws = ppu->ws;
  if (ws.left_space == 0 && ws.right_space == 0) return false;
  if (layer >= 4) return true;
  if (ws.layer_mask && !((ws.layer_mask >> layer) & 1)) return false;
  const PpuWsBands& b = ws.bands;
  if (((b.clamp_bits | b.mirror_bits | b.repeat_bits) >> layer) & 1) return false;
  if (holds(b.clamp_start[layer], b.clamp_end[layer], line) || holds(b.repeat_start[layer], b.repeat_end[layer], line) ||
      holds(b.stretch_start[layer], b.stretch_end[layer], line))
    return false;
  if (bg3_rule && layer == 2 && (ws.bg3_widen_line == 0 || line > ws.bg3_widen_line)) return false;
  return true;
}

int PpuWsElasticSlotAt(const Ppu* ppu, int layer, int line) {
  if (layer < 0 || layer > 3) return -1;
  const PpuWsBands& b = ppu->ws.bands;
  for (int s = 0; s < 6; ++s)
    if (b.elastic_count[s][layer] && holds(b.elastic_start[s][layer], b.elastic_end[s][layer], line)) return s;
  return -1;
}

int PpuWsAnchorSlotAt(const Ppu* ppu, int layer, int line) {
  if (layer < 0 || layer > 3) return -1;
  const PpuWsBands& b = ppu->ws.bands;
  for (int s = 0; s < 2; ++s) {
    if (!holds(b.anchor_start[s][layer], b.anchor_end[s][layer], line)) continue;
    // The first slot holding the line decides, even when its columns are unusable.
    const int d = b.anchor_left[s][layer], e = b.anchor_right[s][layer];
    return (d > 0 && d < e) ? s : -1;
  }
  return -1;
}

int PpuWidescreenLayerWorldBandAt(const Ppu* ppu, int layer, int line) {
  if (!ppu || layer < 0 || layer > 4 || !PpuWsLayerHasMargins(ppu, layer, line)) return -1;
  const PpuWsBands& b = ppu->ws.bands;
  // Unlike the anchor lookup, a slot with an unusable X range is passed over and the next one is
  // tried.
  for (int s = 0; s < 2; ++s)
    if (holds(b.world_start[s][layer], b.world_end[s][layer], line) && b.world_x_start[s][layer] < b.world_x_end[s][layer])
      return s;
  return -1;
}

bool PpuWorldClipBounds(const Ppu* ppu, int layer, int line, int32_t* left, int32_t* right) {
  if (!ppu || layer < 0 || layer > 4) return false;
  const PpuWsBands& b = ppu->ws.bands;
  const uint8_t bit = static_cast<uint8_t>(1u << layer);
  if (!((b.world_clip_bits[0] | b.world_clip_bits[1]) & bit)) return false;
  const PpuRegisters& r = ppu->regs;
  if (layer < 4) {
    // BG layers are clipped only in mode 1 and without mosaic on that layer; objects skip this
    // test.
    const bool mosaic = (r.mosaic >> 4) > 0 && ((r.mosaic >> layer) & 1);
    if ((r.bgmode & 7) != 1 || mosaic) return false;
  }
  // The first world band on the line decides: if slot 0 holds a mirror band there, a clip band in
  // slot 1 is not used.
  const int s = PpuWidescreenLayerWorldBandAt(ppu, layer, line);
  if (s < 0 || !(b.world_clip_bits[s] & bit)) return false;
  if (layer < 4) {
    if (PpuWsLayerHasMargins(ppu, layer, line) && PpuWsElasticSlotAt(ppu, layer, line) >= 0) return false;
    if (PpuWsAnchorSlotAt(ppu, layer, line) >= 0) return false;
  }
  const int source = b.world_clip_source[s][layer];
  const int scroll = (source >= 1 && source <= 4) ? r.bg_hofs[source - 1] : 0;
  // World X minus the source layer's scroll gives screen columns: world 512 to 1024 at scroll 600
  // becomes -88 to 424.
  const int lo = b.world_x_start[s][layer] - scroll;
  const int hi = b.world_x_end[s][layer] - scroll;
  if (lo > 256 || hi < 0) return false;
  // The bounds are widened to take in the whole 256-column picture, so a left edge of 40 is
  // returned as 0. They are not limited to the shown margins.
  if (left) *left = std::min(lo, 0);
  if (right) *right = std::max(hi, 256);
  return true;
}

void PpuMergeWorldBoundedBackground(const Ppu* ppu, uint16_t* line_buf, const uint16_t* scratch, int world_x_start,
                                    int world_x_end, int scroll, bool clip, int period) {
  if (!ppu || !line_buf || !scratch) return;
  const int l = ppu->ws.left_space, r = ppu->ws.right_space;
  const int lo = world_x_start - scroll, hi = world_x_end - scroll;
  for (int x = -l; x < 256 + r; ++x) {
    int src;
    if (clip) {
      // A clip band leaves the picture itself alone and limits only the margin columns.
      if (!((x >= 0 && x <= 255) || (x >= lo && x < hi))) continue;
      src = x;
    } else if (period > 0) {
      // Outside the band the world repeats, on screen too.
      if (x < lo)
        src = lo + period - 1 - wrap(lo - 1 - x, period);
      else if (x >= hi)
        src = hi - period + wrap(x - hi, period);
      else
        src = x;
    } else {
      // Reflects with the edge column doubled: for lo 0, x -1 reads 0 and -5 reads 4. There is a
      // single reflection, so columns farther out than the band is wide get nothing.
      src = x < lo ? 2 * lo - 1 - x : x >= hi ? 2 * hi - 1 - x : x;
      if (src < lo || src >= hi) continue;
    }
    if (src < -l || src >= 256 + r) continue;
    put_larger(line_buf, x, scratch[O + src]);
  }
}

void PpuWsMergeElastic(const Ppu* ppu, int layer, int slot, uint16_t* line_buf, const uint16_t* scratch) {
  if (layer < 0 || layer > 3 || slot < 0 || slot > 5) return;
  const PpuWsBands& b = ppu->ws.bands;
  const int l = ppu->ws.left_space, r = ppu->ws.right_space;
  for (int i = 0; i < b.elastic_count[slot][layer] && i < 8; ++i) {
    const PpuElasticSegment& s = b.elastic[slot][layer][i];
    const int src_w = s.src_end - s.src_start, dst_w = s.dst_end - s.dst_start;
    if (src_w <= 0 || dst_w <= 0) continue;
    const int x1 = std::min<int>(s.dst_end, 256 + r);
    for (int x = std::max<int>(s.dst_start, -l); x < x1; ++x) {
      // Pixel centres of the destination sample the source.
      const int col = s.src_start + ((2 * (x - s.dst_start) + 1) * src_w) / (2 * dst_w);
      if (col < 0 || col > 255) continue;
      put_larger(line_buf, x, scratch[O + col]);
    }
  }
}

void PpuWsMergeStretch(const Ppu* ppu, uint16_t* line_buf, const uint16_t* scratch) {
  // Uses the rendered extents, not the shown spaces, so hidden columns share in the scale. With
  // extents of 64 the line is 384 wide, and x 0, at i 64, reads column 42.
  const int p = ppu->ws.left_extent, q = ppu->ws.right_extent;
  const int width = p + q + 256;
  for (int i = 0; i < width; ++i) {
    const int col = std::min(i * 256 / width, 255);
    put_larger(line_buf, i - p, scratch[O + col]);
  }
}

void PpuWsMergeMirrorRepeat(const Ppu* ppu, uint16_t* line_buf, const uint16_t* scratch, bool repeat,
                            bool render_extents) {
  const PpuWidescreenConfig& ws = ppu->ws;
  const int l = render_extents ? ws.left_extent : ws.left_space;
  const int r = render_extents ? ws.right_extent : ws.right_space;
  for (int x = 0; x < 256; ++x) put_larger(line_buf, x, scratch[O + x]);
  for (int x = -l; x < 256 + r; ++x) {
    if (x >= 0 && x < 256) continue;
    int col;
    if (repeat)
      col = wrap(x, 256);
    else
      col = x < 0 ? -x : 510 - x;  // -n shows n, 256 + k shows 254 - k
    // A mirrored margin has nothing to show beyond x -255 and 510, where the source runs out. The
    // edge column is not doubled here, unlike in a world mirror band.
    if (col < 0 || col > 255) continue;
    put_larger(line_buf, x, scratch[O + col]);
  }
}

namespace {

// Splits run i at x (inside it): the new run copies the offset and window bit.
bool split_run(PpuRunList* runs, int16_t* offsets, int i, int x) {
  // A full list is left untouched. The caller must pass an x strictly between the edges of run i,
  // or an empty run results.
  if (runs->count >= kPpuMaxRuns) return false;
  for (int k = runs->count + 1; k > i + 1; --k) runs->edge[k] = runs->edge[k - 1];
  for (int k = runs->count; k > i + 1; --k) offsets[k] = offsets[k - 1];
  runs->edge[i + 1] = static_cast<int16_t>(x);
  offsets[i + 1] = offsets[i];
  // Bits up to i stay, higher ones move up by one, and bit i is copied into the gap. For i 0,
  // binary 101 becomes 1011.
  const uint8_t low = static_cast<uint8_t>(runs->inside & ((1u << (i + 1)) - 1));
  const uint8_t high = static_cast<uint8_t>(runs->inside & ~((1u << (i + 1)) - 1));
  const uint8_t bit = static_cast<uint8_t>((runs->inside >> i) & 1);
  runs->inside = static_cast<uint8_t>(low | bit << (i + 1) | high << 1);
  runs->count++;
  return true;
}

void set_runs(PpuRunList* runs, int16_t* offsets, const int* edges, const int* offs, int n) {
  for (int i = 0; i <= n; ++i) runs->edge[i] = static_cast<int16_t>(edges[i]);
  for (int i = 0; i < n; ++i) offsets[i] = static_cast<int16_t>(offs[i]);
  runs->count = static_cast<uint8_t>(n);
  runs->inside = 0;
}

inline bool single_outside(const PpuRunList* runs) { return runs->count == 1 && !(runs->inside & 1); }

}  // namespace

void PpuApplyMarginGap(const Ppu* ppu, int layer, PpuRunList* runs, int16_t* offsets) {
  if (!ppu || !runs || !offsets || layer < 0 || layer > 3) return;
  const PpuWidescreenConfig& ws = ppu->ws;
  const int gl = ws.bands.gap_left[layer], gr = ws.bands.gap_right[layer];
  if ((gl == 0 && gr == 0) || (ws.left_space == 0 && ws.right_space == 0)) return;
  for (int i = 0; i < runs->count; ++i) {
    // Cuts at 0 and 256 put margins and picture in separate runs, so that the shift below moves
    // only the margins. If the list is full, a run that still crosses keeps its offset.
    if (runs->edge[i] < 0 && runs->edge[i + 1] > 0) {
      split_run(runs, offsets, i, 0);
      break;
    }
  }
  for (int i = 0; i < runs->count; ++i) {
    if (runs->edge[i] <= 255 && runs->edge[i + 1] >= 257) {
      split_run(runs, offsets, i, 256);
      break;
    }
  }
  for (int i = 0; i < runs->count; ++i) {
    if (runs->edge[i + 1] <= 0) offsets[i] = static_cast<int16_t>(offsets[i] - gl);
    if (runs->edge[i] >= 256) offsets[i] = static_cast<int16_t>(offsets[i] + gr);
  }
}

bool PpuApplyLayerAnchorBand(const Ppu* ppu, int layer, int line, PpuRunList* runs, int16_t* offsets) {
  if (!ppu || !runs || !offsets || layer < 0 || layer > 3 || !single_outside(runs)) return false;
  if (PpuWsLayerHasMargins(ppu, layer, line, false) && PpuWsElasticSlotAt(ppu, layer, line) >= 0) return false;
  const int slot = PpuWsAnchorSlotAt(ppu, layer, line);
  if (slot < 0) return false;
  const PpuWidescreenConfig& ws = ppu->ws;
  const int d = ws.bands.anchor_left[slot][layer], e = ws.bands.anchor_right[slot][layer];
  // With the HUD always visible the anchored parts go to the rendered extents, otherwise to the
  // shown spaces.
  const bool extents = (ws.hud_flags & 0x80) && ws.extra;
  const int a = extents ? ws.left_extent : ws.left_space;
  const int b = extents ? ws.right_extent : ws.right_space;
  if (a == 0 && b == 0) return false;
  // With 64 columns per side, left 80 and right 176, the edges are -64, 16, 80, 176, 240 and 320.
  // In the first run x plus 64 gives columns 0 to 80, in the last x minus 64 gives 176 to 256, and
  // the three between stay in place.
  const int edges[6] = {-a, d - a, d, e, e + b, 256 + b};
  const int offs[5] = {a, 0, 0, 0, -b};
  set_runs(runs, offsets, edges, offs, 5);
  return true;
}

bool PpuWsHudRow(const Ppu* ppu, int line) {
  const PpuWidescreenConfig& ws = ppu->ws;
  const int split = ws.hud_flags & 0x7F;
  return (ws.hud_flags & 0x80) && split && line < split && ws.extra;
}

// A limit of 0 turns this off; otherwise lines from 224 up count whatever the limit is.
bool PpuWsHudSpriteLine(const Ppu* ppu, int line) {
  const PpuWidescreenConfig& ws = ppu->ws;
  return (ws.hud_flags & 0x80) && ws.hud_oam_line_limit && (line < ws.hud_oam_line_limit || line >= 224) &&
         (ws.hud_oam1_count || ws.hud_oam2_count) && ws.extra;
}

int PpuWsAnchorLayer(const Ppu* ppu, int line) {
  if (!(ppu->ws.hud_flags & 0x80) || !ppu->ws.extra) return -1;
  for (int layer = 0; layer < 4; ++layer)
    if (PpuWsAnchorSlotAt(ppu, layer, line) >= 0) return layer;
  return -1;
}

bool PpuWsApplyBg3HudSplit(const Ppu* ppu, int line, PpuRunList* runs, int16_t* offsets) {
  if (!ppu || !runs || !offsets) return false;
  const PpuWidescreenConfig& ws = ppu->ws;
  const int split = ws.hud_flags & 0x7F;
  const int e = ws.extra;
  if (!split || line >= split || !e) return false;
  // Without the always-visible flag a line cut by windows is refused. With it the window runs are
  // replaced, so the HUD row ignores them.
  if (!(ws.hud_flags & 0x80) && !single_outside(runs)) return false;
  const int p = ws.left_extent, q = ws.right_extent, lt = ws.hud_left, rt = ws.hud_right;
  const int edges[6] = {-p, lt - p, lt + (e - p), rt + (e - p), rt + q, 256 + q};
  // The middle part is centred in the widened line, which matters when the extents differ. With
  // extra 100 and extents 150 and 50 it moves by -50, and its offset of 50 leads back to columns
  // lt to rt. This relies on the extents adding up to twice the extra, as place_sides ensures.
  const int offs[5] = {p, 0, -(e - p), 0, -q};
  set_runs(runs, offsets, edges, offs, 5);
  return true;
}
