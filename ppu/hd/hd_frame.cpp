/*
 * Builds one frame from per-line records and the pictures and tilemaps they refer to. While the
 * frame is open, pictures and tilemaps go in first, because a record naming an index that does not
 * exist yet is refused; records are then set one by one or copied from a sealed frame. Sealing
 * fits the Mode 7 registers over runs of matching lines and ends all changes, and only then can
 * the frame be viewed, copied from or asked for transforms. A frame marked failed takes no more
 * data and cannot be sealed. The frame owns its records, pictures and tilemaps until it is
 * destroyed.
 */
#include "ppu/hd/hd_frame.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kFnvBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

uint64_t picture_hash(const uint16_t* vram) {
  // FNV-1a steps over 16-bit words instead of bytes. The hash only narrows the search:
  // find_picture still compares the whole VRAM before it reuses a picture.
  uint64_t h = kFnvBasis;
  for (uint32_t i = 0; i < 0x8000; ++i) h = (h ^ vram[i]) * kFnvPrime;
  return h;
}

uint64_t tilemap_hash(const uint8_t* tiles, uint32_t width, uint32_t height) {
  // The size is mixed into the seed, so a 32 x 64 and a 64 x 32 tilemap with the same bytes start
  // from different values.
  uint64_t h = kFnvBasis ^ (uint64_t{height} << 32 | width);
  const size_t n = size_t{width} * height;
  for (size_t i = 0; i < n; ++i) h = (h ^ tiles[i]) * kFnvPrime;
  return h;
}

bool open(const SnesHdFrame* f) { return f && !f->sealed && !f->failed; }
bool readable(const SnesHdFrame* f) { return f && f->sealed && !f->failed; }
// Clearing the lowest set bit leaves zero only for a power of two: 64 & 63 is 0, while 96 & 95 is
// 64. Zero itself is refused.
bool pow2(uint32_t v) { return v && !(v & (v - 1)); }

int find_picture(const SnesHdFrame* f, uint64_t hash, const uint16_t* vram) {
  for (uint32_t i = 0; i < f->picture_count; ++i)
    if (f->pictures[i]->hash == hash && memcmp(f->pictures[i]->vram, vram, sizeof(f->pictures[i]->vram)) == 0)
      return static_cast<int>(i);
  return -1;
}

// The picture of a known hash: an equal one or a new one; a 513th or a failed
// allocation marks the frame failed.
int add_picture(SnesHdFrame* f, uint64_t hash, const uint16_t* vram) {
  // Searching before the limit check lets a full frame still accept a picture it already holds.
  const int found = find_picture(f, hash, vram);
  if (found >= 0) return found;
  if (f->picture_count >= kSnesHdMaxPictures) {
    f->failed = 1;
    return -1;
  }
  auto* p = static_cast<SnesHdPicture*>(malloc(sizeof(SnesHdPicture)));
  if (!p) {
    f->failed = 1;
    return -1;
  }
  p->hash = hash;
  memcpy(p->vram, vram, sizeof(p->vram));
  f->pictures[f->picture_count] = p;
  // The count grows only once the pointer is stored, so SnesHdFrameDestroy frees exactly the
  // pictures that were allocated.
  return static_cast<int>(f->picture_count++);
}

int find_tilemap(const SnesHdFrame* f, uint64_t hash, const uint8_t* tiles, uint32_t width, uint32_t height) {
  for (uint32_t i = 0; i < f->tilemap_count; ++i) {
    const SnesHdTilemap* t = f->tilemaps[i];
    // The sizes must match before memcmp runs, since they decide how many bytes are compared.
    if (t->hash == hash && t->width == width && t->height == height &&
        memcmp(t->tiles, tiles, size_t{width} * height) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

int add_tilemap(SnesHdFrame* f, uint64_t hash, const uint8_t* tiles, uint32_t width, uint32_t height) {
  const int found = find_tilemap(f, hash, tiles, width, height);
  if (found >= 0) return found;
  if (f->tilemap_count >= kSnesHdMaxTilemaps) return -1;
  // Zeroed, because the copy below fills only width x height bytes of the fixed 1,024 x 512 array.
  auto* t = static_cast<SnesHdTilemap*>(calloc(1, sizeof(SnesHdTilemap)));
  if (!t) return -1;
  t->hash = hash;
  t->width = width;
  t->height = height;
  memcpy(t->tiles, tiles, size_t{width} * height);
  f->tilemaps[f->tilemap_count] = t;
  return static_cast<int>(f->tilemap_count++);
}

bool finite_within(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

bool valid_record(const SnesHdFrame* f, const SnesHdLine& r) {
  if (r.kind < kSnesHdPlain || r.kind > kSnesHdMode7) return false;
  // A plain line needs no picture, so its index goes unchecked and must not be followed by later
  // code.
  if (r.kind != kSnesHdPlain && r.picture >= f->picture_count) return false;
  // The tilemap field is index + 1, so a value equal to the count is still valid: with two
  // tilemaps, 0, 1 and 2 pass.
  if (r.tilemap > f->tilemap_count || r.brightness > 15) return false;
  if (r.kind == kSnesHdMode7) {
    for (double v : r.registers)
      if (!finite_within(v, 32768.0)) return false;
    if (r.line > kSnesHdMaxLines) return false;
  } else if (r.kind == kSnesHdExplicit) {
    const double* e = r.explicit_transform;
    for (int i = 0; i < 8; ++i)
      if (!finite_within(e[i], 1e9)) return false;
    // The explicit transform is linear in x and in the position down the line, so its extremes lie
    // at the four corners: top and bottom (j) by left and right edge (k). Bounding those to
    // 2.56e8, which is 1,000,000 texels x 256, bounds every sample between them.
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) {
        const double x = r.x_origin + double(k) * f->width;
        for (int axis = 0; axis < 2; ++axis) {
          const double c = (e[2 + axis] + j * e[6 + axis]) * x + (e[axis] + j * e[4 + axis]);
          if (!finite_within(c, 2.56e8)) return false;
        }
      }
  }
  return true;
}

bool registers_close(double a, double b) {
  // The allowed gap is half the larger magnitude, but at least 64: 256 and 400 are close (144 <=
  // 200), 100 and 30 are not (70 > 64).
  const double larger = std::fmax(std::fabs(a), std::fabs(b));
  return std::fabs(a - b) <= std::fmax(64.0, larger / 2);
}

// Whether line b may be blended or fitted together with the line a before it.
bool compatible(const SnesHdLine& a, const SnesHdLine& b) {
  if (a.kind != kSnesHdMode7 || b.kind != kSnesHdMode7) return false;
  if (a.group_key != b.group_key || a.m7sel != b.m7sel || a.mode_bits != b.mode_bits) return false;
  // Only directly consecutive lines match, because both the fit and the blend use the line number
  // as their coordinate.
  if (b.line != a.line + 1) return false;
  // The centre and scroll registers must be equal; only M7A..M7D may drift from line to line.
  for (int i = 4; i < 8; ++i)
    if (a.registers[i] != b.registers[i]) return false;
  for (int i = 0; i < 4; ++i)
    if (!registers_close(a.registers[i], b.registers[i])) return false;
  return true;
}

enum FitMode { kReciprocal, kLeastSquares };

// Fits M7A..M7D over the run [start, end) by reciprocals linear in the line;
// the bits of the fitted registers, 0 when none varies or the fit fails.
uint8_t hd_fit(const SnesHdLine* lines, uint32_t start, uint32_t end, FitMode mode, double fit[8]) {
  const uint32_t n = end - start;
  // An eighth of the run is left out at each end, and at least four lines must remain. A run of 16
  // is fitted on its middle 12 lines, a run of 4 on all of them, and a run of 3 is refused. Lines
  // that are not Mode 7 form runs of one and so end here.
  const uint32_t b = start + n / 8, l = end - n / 8;
  if (l < b + 4) return 0;
  uint8_t bits = 0;
  for (int i = 0; i < 4; ++i) {
    const double first = lines[b].registers[i];
    bool varies = false, positive = false, negative_or_zero = false;
    for (uint32_t k = b; k < l; ++k) {
      const double v = lines[k].registers[i];
      varies |= v != first;
      if (v > 0) positive = true;
      else negative_or_zero = true;
    }
    // A register that is constant over the middle lines gets no bit, so SnesHdFrameTransform goes
    // on reading each line's own value, also for the trimmed ends.
    if (!varies) {
      fit[i] = first;
      fit[i + 4] = 0;
      continue;
    }
    // A reciprocal needs values that are all positive or all negative. A zero or a change of sign
    // refuses the whole fit, not just this register.
    bool mixed = positive && negative_or_zero;
    for (uint32_t k = b; k < l && !mixed; ++k) mixed = lines[k].registers[i] == 0;
    if (mixed) return 0;
    const double sign = positive ? 1.0 : -1.0;
    double slope = 0, intercept = 0;
    if (mode == kReciprocal) {
      const double y0 = 1 / lines[b].registers[i], y1 = 1 / lines[l - 1].registers[i];
      slope = (y1 - y0) / (double(lines[l - 1].line) - double(lines[b].line));
      intercept = y0 - slope * lines[b].line;
    } else {
      const double m = (double(lines[b].line) + double(lines[l - 1].line)) / 2;
      double sxy = 0, sxx = 0, sy = 0;
      for (uint32_t k = b; k < l; ++k) {
        const double d = lines[k].line - m, y = 1 / lines[k].registers[i];
        sxy += y * d;
        sxx += d * d;
        sy += y;
      }
      slope = sxy / sxx;
      intercept = sy / (l - b) - m * slope;
    }
    constexpr double kNearZero = 1.0 / 65536;
    // This covers the whole run, trimmed ends included, because every line of it will use the fit.
    // The transform evaluates up to half a line to either side of a line, so p must keep its sign
    // and stay away from zero at both of those edges too, or 1 / p would blow up.
    for (uint32_t k = start; k < end; ++k) {
      const double p = slope * lines[k].line + intercept;
      if (!std::isfinite(p)) return 0;
      const double lo = p - slope / 2, hi = p + slope / 2;
      if (p * sign <= 0 || lo * sign <= 0 || hi * sign <= 0) return 0;
      if (std::fabs(lo) <= kNearZero || std::fabs(hi) <= kNearZero) return 0;
      if (k >= b && k < l) {
        const double v = lines[k].registers[i];
        // Only the middle lines are held to the tolerance of 2.5 percent, but at least 2: a
        // register of 256 may be off by 6.4, one of 40 by 2.
        if (std::fabs(1 / p - v) > std::fmax(2.0, 0.025 * std::fabs(v))) return 0;
      }
    }
    fit[i] = intercept;
    fit[i + 4] = slope;
    bits = static_cast<uint8_t>(bits | 1u << i);
  }
  return bits;
}

// Moves one record into place with its columns shifted left by `first`.
void shifted_copy(SnesHdLine* dst, const SnesHdLine& src, uint32_t first) {
  *dst = src;
  // The caller has checked that `first` is at most the source width less the frame width, so it
  // stays below 1,024 and `keep` is at least 1.
  if (!first) return;
  auto shift = [first](auto* out, const auto* in) {
    const uint32_t keep = 1024 - first;
    memcpy(out, in + first, keep * sizeof(*in));
    memset(out + keep, 0, first * sizeof(*in));
  };
  shift(dst->native, src.native);
  shift(dst->overlay, src.overlay);
  shift(dst->cells, src.cells);
  shift(dst->colours, src.colours);
  shift(dst->masks, src.masks);
  shift(dst->native_mask, src.native_mask);
  // Moving the origin keeps every column at its screen X: with first = 16, new column 0 is old
  // column 16 and x_origin is 16 higher. The layer edges are screen positions and the palette is
  // not per column, so neither moves.
  dst->x_origin = static_cast<int16_t>(dst->x_origin + first);
}

bool copy_source_ok(const SnesHdFrame* frame, const SnesHdFrame* source) {
  // The target must be unsealed and the source sealed, so a frame can never be copied into itself.
  return open(frame) && readable(source);
}

}  // namespace

SnesHdFrame* SnesHdFrameCreate(uint32_t width, uint32_t lines) {
  if (lines < 1 || lines > kSnesHdMaxLines || width < 1 || width > kSnesHdMaxWidth) return nullptr;
  auto* f = static_cast<SnesHdFrame*>(calloc(1, sizeof(SnesHdFrame)));
  if (!f) return nullptr;
  // Zeroed records have the kind kSnesHdUnset, which is how SnesHdFrameSeal finds lines that were
  // never set.
  f->lines = static_cast<SnesHdLine*>(calloc(lines, sizeof(SnesHdLine)));
  if (!f->lines) {
    free(f);
    return nullptr;
  }
  f->width = width;
  f->line_count = lines;
  f->sampling = 1;
  return f;
}

void SnesHdFrameDestroy(SnesHdFrame* frame) {
  if (!frame) return;
  for (uint32_t i = 0; i < frame->picture_count; ++i) free(frame->pictures[i]);
  for (uint32_t i = 0; i < frame->tilemap_count; ++i) free(frame->tilemaps[i]);
  free(frame->lines);
  free(frame);
}

bool SnesHdFrameSetSampling(SnesHdFrame* frame, uint32_t n) {
  if (!frame || n < 1 || n > kSnesHdMaxSampling || frame->sealed) return false;
  frame->sampling = n;
  return true;
}

int SnesHdFrameAddPicture(SnesHdFrame* frame, const uint16_t* vram) {
  if (!open(frame) || !vram) return -1;
  return add_picture(frame, picture_hash(vram), vram);
}

int SnesHdFrameAddTilemap(SnesHdFrame* frame, const uint8_t* tiles, uint32_t width, uint32_t height) {
  // Power-of-two sizes let the tile lookup wrap coordinates with a mask of size - 1.
  if (!open(frame) || !tiles || !pow2(width) || !pow2(height) || width > 1024 || height > 512) return -1;
  return add_tilemap(frame, tilemap_hash(tiles, width, height), tiles, width, height);
}

bool SnesHdFrameSetLine(SnesHdFrame* frame, uint32_t index, const SnesHdLine* record) {
  if (!open(frame) || !record || index >= frame->line_count || !valid_record(frame, *record)) return false;
  SnesHdLine* dst = &frame->lines[index];
  // A caller may pass the frame's own record back, and memcpy must not be given overlapping
  // memory.
  if (dst != record) memcpy(dst, record, sizeof(*dst));
  dst->fit_bits = 0;
  return true;
}

bool SnesHdFrameSeal(SnesHdFrame* frame) {
  if (!open(frame)) return false;
  SnesHdLine* const lines = frame->lines;
  const uint32_t count = frame->line_count;
  for (uint32_t i = 0; i < count; ++i)
    if (lines[i].kind == kSnesHdUnset) return false;
  // Copied records bring along the fit bits of their source frame. They are cleared because the
  // runs are found anew here and may have other neighbours.
  for (uint32_t i = 0; i < count; ++i) lines[i].fit_bits = 0;
  for (uint32_t start = 0; start < count;) {
    uint32_t end = start + 1;
    while (end < count && compatible(lines[end - 1], lines[end])) ++end;
    double fit[8] = {};
    uint8_t bits = hd_fit(lines, start, end, kReciprocal, fit);
    // Both modes share `fit`. Values left by a failed first try do no harm, since a successful
    // second try writes all eight.
    if (!bits) bits = hd_fit(lines, start, end, kLeastSquares, fit);
    if (bits)
      for (uint32_t k = start; k < end; ++k) {
        lines[k].fit_bits = bits;
        memcpy(lines[k].fit, fit, sizeof(fit));
      }
    start = end;
  }
  frame->sealed = 1;
  return true;
}

bool SnesHdFrameTransform(const SnesHdFrame* frame, uint32_t index, double x, SnesHdLineTransform* out) {
  // Written as a negated range so that NaN is refused as well.
  if (!frame || !frame->sealed || index >= frame->line_count || !out || !(x >= 0 && x < 1)) return false;
  const SnesHdLine& r = frame->lines[index];
  SnesHdLineTransform t{};
  if (r.kind == kSnesHdExplicit) {
    const double* e = r.explicit_transform;
    t.s0 = e[0] + e[4] * x;
    t.t0 = e[1] + e[5] * x;
    t.ds_dx = e[2] + e[6] * x;
    t.dt_dx = e[3] + e[7] * x;
    *out = t;
    return true;
  }
  if (r.kind != kSnesHdMode7) return false;
  const double xp = x - 0.5;
  const double y = r.line + xp;
  double m[4];
  if (r.fit_bits) {
    for (int i = 0; i < 4; ++i)
      m[i] = ((r.fit_bits >> i) & 1) ? 1 / (r.fit[i + 4] * y + r.fit[i]) : r.registers[i];
  } else {
    // Without a fit, the registers blend towards the neighbour on the side x leans to. At x = 0.25
    // the previous line gets a weight of 0.25; at the border both lines weigh half, so
    // neighbouring lines meet there. With no compatible neighbour the line's own registers are
    // used unchanged.
    const SnesHdLine* n = nullptr;
    if (xp < 0) {
      if (index > 0 && compatible(frame->lines[index - 1], r)) n = &frame->lines[index - 1];
    } else if (index + 1 < frame->line_count && compatible(r, frame->lines[index + 1])) {
      n = &frame->lines[index + 1];
    }
    const double w = std::fabs(xp);
    for (int i = 0; i < 4; ++i) m[i] = n ? r.registers[i] + (n->registers[i] - r.registers[i]) * w : r.registers[i];
  }
  const double* g = r.registers;
  auto offset = [](double d) {
    // SnesHdClip takes integers, so the fraction is set aside and added back: 1030.25 becomes
    // 6.25, and -10.5 stays -10.5.
    const double whole = std::trunc(d);
    return (d - whole) + double(SnesHdClip(static_cast<int64_t>(whole)));
  };
  const double h = offset(g[6] - g[4]);
  // Bit 1 of M7SEL flips vertically by mirroring the line position about the 256-line screen.
  const double v = offset(g[7] - g[5]) + ((r.m7sel & 2) ? 255 - y : y);
  t.s0 = 256 * g[4] + m[0] * h + m[1] * v;
  t.t0 = 256 * g[5] + m[2] * h + m[3] * v;
  t.ds_dx = m[0];
  t.dt_dx = m[2];
  // Horizontal flip replaces x by 255 - x, which moves the start by 255 steps and reverses the
  // step.
  if (r.m7sel & 1) {
    t.s0 += 255 * m[0];
    t.t0 += 255 * m[2];
    t.ds_dx = -t.ds_dx;
    t.dt_dx = -t.dt_dx;
  }
  // Moves the origin back half a step so that the middle of a column, x + 0.5, gives the texel the
  // registers define for pixel x. It must follow the flip, as it needs the final sign of the step.
  t.s0 -= t.ds_dx / 2;
  t.t0 -= t.dt_dx / 2;
  *out = t;
  return true;
}

bool SnesHdFrameView(const SnesHdFrame* frame, SnesHdView* out) {
  if (!readable(frame) || !out) return false;
  SnesHdView v{};
  v.width = frame->width;
  v.line_count = frame->line_count;
  v.picture_count = frame->picture_count;
  // The view borrows the frame's arrays and is valid only until the frame is destroyed.
  v.lines = frame->lines;
  v.pictures = frame->pictures;
  v.total_bytes = uint64_t{frame->line_count} * sizeof(SnesHdLine) +
                  uint64_t{frame->picture_count} * sizeof(SnesHdPicture) +
                  uint64_t{frame->tilemap_count} * sizeof(SnesHdTilemap) + sizeof(SnesHdFrame);
  v.tilemap_count = frame->tilemap_count;
  v.tilemaps = frame->tilemaps;
  v.sampling = frame->sampling;
  *out = v;
  return true;
}

bool SnesHdFrameCopyLine(SnesHdFrame* frame, uint32_t index, const SnesHdFrame* source, uint32_t source_index,
                         uint32_t first_column) {
  if (!copy_source_ok(frame, source) || index >= frame->line_count || source_index >= source->line_count) return false;
  // The first test keeps the subtraction from wrapping. A 400-wide source can fill a 256-wide
  // frame from columns 0 to 144.
  if (first_column > source->width || source->width - first_column < frame->width) return false;
  const SnesHdLine& src = source->lines[source_index];
  // The tilemap goes first: a refused one leaves the frame as it was, while a
  // refused picture marks the frame failed anyway.
  int tilemap = 0;
  if (src.tilemap) {
    const SnesHdTilemap* t = source->tilemaps[src.tilemap - 1];
    const int i = add_tilemap(frame, t->hash, t->tiles, t->width, t->height);
    if (i < 0) return false;
    tilemap = i + 1;
  }
  int picture = src.picture;
  if (src.kind != kSnesHdPlain) {
    const SnesHdPicture* p = source->pictures[src.picture];
    picture = add_picture(frame, p->hash, p->vram);
    if (picture < 0) return false;
  }
  SnesHdLine* dst = &frame->lines[index];
  shifted_copy(dst, src, first_column);
  // The copy above brought over the source frame's indices, so both are replaced by those of this
  // frame.
  dst->picture = static_cast<uint16_t>(picture);
  dst->tilemap = static_cast<uint16_t>(tilemap);
  return true;
}

bool SnesHdFrameCopyRows(SnesHdFrame* frame, uint32_t first_line, const SnesHdFrame* source) {
  if (!copy_source_ok(frame, source) || frame->width != source->width) return false;
  if (first_line > frame->line_count || frame->line_count - first_line < source->line_count) return false;
  // Refuse before any change when the tilemaps would not fit.
  uint32_t new_tilemaps = 0;
  for (uint32_t i = 0; i < source->tilemap_count; ++i) {
    const SnesHdTilemap* t = source->tilemaps[i];
    // Tilemaps within a source are distinct, so each one missing here needs exactly one new slot.
    if (find_tilemap(frame, t->hash, t->tiles, t->width, t->height) < 0) ++new_tilemaps;
  }
  if (frame->tilemap_count + new_tilemaps > kSnesHdMaxTilemaps) return false;
  // Entry 0 stays 0, so lines without a replacement tilemap keep the VRAM one.
  uint16_t tilemap_map[kSnesHdMaxTilemaps + 1] = {};
  for (uint32_t i = 0; i < source->tilemap_count; ++i) {
    const SnesHdTilemap* t = source->tilemaps[i];
    const int k = add_tilemap(frame, t->hash, t->tiles, t->width, t->height);
    if (k < 0) return false;
    tilemap_map[i + 1] = static_cast<uint16_t>(k + 1);
  }
  // Both maps are complete before the first record is written, so a refusal up to here leaves the
  // lines untouched. Entries past the source's picture count stay unset and are not read, because
  // only lines that are not plain look their picture up.
  uint16_t picture_map[kSnesHdMaxPictures];
  for (uint32_t i = 0; i < source->picture_count; ++i) {
    const int k = add_picture(frame, source->pictures[i]->hash, source->pictures[i]->vram);
    if (k < 0) return false;
    picture_map[i] = static_cast<uint16_t>(k);
  }
  for (uint32_t i = 0; i < source->line_count; ++i) {
    const SnesHdLine& src = source->lines[i];
    SnesHdLine* dst = &frame->lines[first_line + i];
    *dst = src;
    if (src.kind != kSnesHdPlain) dst->picture = picture_map[src.picture];
    dst->tilemap = tilemap_map[src.tilemap];
  }
  return true;
}

bool SnesHdFrameSetOverlay(SnesHdFrame* frame, const uint32_t* pixels, uint32_t pitch) {
  // The pitch is in bytes. Call this after the records are set, because SnesHdFrameSetLine and the
  // copies replace the whole record, overlay included.
  if (!open(frame) || !pixels || pitch < frame->width * 4) return false;
  for (uint32_t i = 0; i < frame->line_count; ++i)
    memcpy(frame->lines[i].overlay, reinterpret_cast<const uint8_t*>(pixels) + size_t{i} * pitch, frame->width * 4);
  return true;
}

bool SnesHdFrameSetNative(SnesHdFrame* frame, const uint32_t* pixels, uint32_t pitch, const uint8_t* mask,
                          uint32_t mask_pitch) {
  if (!open(frame) || !pixels || pitch < frame->width * 4 || (mask && mask_pitch < frame->width)) return false;
  for (uint32_t i = 0; i < frame->line_count; ++i) {
    memcpy(frame->lines[i].native, reinterpret_cast<const uint8_t*>(pixels) + size_t{i} * pitch, frame->width * 4);
    // Without a mask, each record keeps the native mask it already has.
    if (mask) memcpy(frame->lines[i].native_mask, mask + size_t{i} * mask_pitch, frame->width);
  }
  return true;
}
