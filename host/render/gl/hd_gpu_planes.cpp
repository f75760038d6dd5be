/*
 * Prepares on the CPU the data that one frame's draw needs: a target size that fits the texture
 * limit and byte budget, arrays of per-line and per-row values, and cache slots for pictures and
 * tilemaps. hd_planes_size must run first, because the filling functions write into its arrays
 * without checking them. hd_affine_rows then stores one transform per raster row, and
 * hd_cpu_planes expands those into per-column texel coordinates, so it must follow with the same
 * scale and sampling. hd_fill_lines copies the line data and writes layer numbers of the kind
 * hd_caches_match assigns. Failures are reported by returning false.
 */
#include "host/render/gl/hd_gpu_planes.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Halves both sides (1 and 2 become 1) until `fits` holds; false when 1 x 1 does not fit.
template <typename Fits>
bool halve_until(uint64_t* w, uint64_t* h, Fits fits) {
  // Each pass shrinks at least one side, so the loop ends: 5 x 3 becomes 2 x 1, then 1 x 1.
  while (!fits(*w, *h)) {
    if (*w <= 1 && *h <= 1) return false;
    *w = *w > 1 ? *w / 2 : 1;
    *h = *h > 1 ? *h / 2 : 1;
  }
  return true;
}

// Stores a new uninitialised block in *p without freeing or copying what *p pointed to. On failure
// *p is unchanged, so callers null it first to be able to free a half-built set.
template <typename T>
bool grow(T** p, size_t count) {
  void* q = malloc(count * sizeof(T));
  if (!q) return false;
  *p = static_cast<T*>(q);
  return true;
}

// The planes sized by the picture's lines, and those sized by its rows.
void free_line_planes(const HdPlanes& p) {
  free(p.native);
  free(p.overlay);
  free(p.object);
  free(p.palette);
  free(p.metadata);
}

void free_row_planes(const HdPlanes& p) {
  free(p.affine);
  free(p.affine_single);
  free(p.coordinates);
}

// u snapped to the nearest integer when it lies within rounding noise of
// one, as whole texels and a 16-bit fraction (bit 16: a zero step). Plain
// conversions instead of floor(): no library call per column.
inline void coordinate(double u, bool zero_step, int32_t* whole, int32_t* fraction) {
  // Keeps the conversion to int32_t below in range, with room for the later ++f.
  u = u < -0x1p30 ? -0x1p30 : u > 0x1p30 ? 0x1p30 : u;
  const double magnitude = std::fabs(u);
  // The tolerance is 2^-29 up to a magnitude of 2^20 and grows in proportion beyond it; both
  // formulas agree at 2^20.
  const double noise = magnitude > 0x1p20 ? magnitude * 0x1p-49 : 0x1p-29;
  int32_t f = static_cast<int32_t>(u);
  // The cast truncates toward zero, so negative non-integers need one less: -1.25 gives -1, then
  // -2, leaving d = 0.75 and a fraction of 49152.
  f -= static_cast<double>(f) > u ? 1 : 0;
  double d = u - static_cast<double>(f);  // exact, in [0, 1)
  // Just below an integer counts as that integer: 2.9999999999 becomes 3 with fraction 0. Since d
  // stays below 1, the fraction stays below 65536 and bit 16 is free for the flag.
  if (1.0 - d <= noise) {
    ++f;
    d = 0;
  } else if (d <= noise) {
    d = 0;
  }
  *whole = f;
  *fraction = static_cast<int32_t>(d * 65536.0) | (zero_step ? 0x10000 : 0);
}

}  // namespace

bool hd_full_target(uint32_t width, uint32_t lines, uint32_t scale, uint64_t budget, uint32_t max_texture,
                    uint32_t* out_width, uint32_t* out_height) {
  uint64_t w = uint64_t{scale} * width, h = uint64_t{scale} * lines;
  // Bytes of one row of the coordinates plane: width + 1 columns of four 32-bit values.
  const uint64_t row = uint64_t{width} * 16 + 16;
  // For 256 x 224 at scale 32, 8192 x 7168 would need (32768 + 4112) * 7168 = 264,355,840 bytes.
  // With a budget of 134,217,728 it is halved to 4096 x 3584, which needs 73,457,664.
  if (!halve_until(&w, &h, [&](uint64_t a, uint64_t b) {
        return a <= max_texture && b <= max_texture && (a * 4 + row) * b <= budget;
      }))
    return false;
  *out_width = static_cast<uint32_t>(w);
  *out_height = static_cast<uint32_t>(h);
  return true;
}

// Yields the size before supersampling; the raster is `sampling` times larger on each side. A
// viewport size that exceeds the limits on its own is refused, but one that only fails once
// sampling is counted is halved like a full target.
bool hd_target_size(uint32_t width, uint32_t lines, uint32_t scale, uint32_t viewport_width,
                    uint32_t viewport_height, bool visible_samples, uint64_t budget, uint32_t max_texture,
                    uint32_t sampling, uint32_t* out_width, uint32_t* out_height) {
  const uint64_t row = uint64_t{width} * 16 + 16;
  uint32_t tw = 0, th = 0;
  if (visible_samples) {
    if (!viewport_width || !viewport_height || viewport_width > max_texture || viewport_height > max_texture)
      return false;
    if ((row + uint64_t{viewport_width} * 4) * viewport_height > budget) return false;
    tw = viewport_width;
    th = viewport_height;
  } else if (!hd_full_target(width, lines, scale, budget, max_texture, &tw, &th)) {
    return false;
  }
  const uint64_t m = sampling < 1 ? 1 : sampling;
  // The enlarged raster must still fit in a texture, so each side may use only max_texture / m.
  const uint64_t limit = max_texture / m;
  // Without supersampling a pixel costs 4 bytes. Otherwise it costs m * m samples plus the
  // resolved pixel, so 20 bytes for m = 2.
  const uint64_t per_pixel = 4 * (m == 1 ? 1 : m * m + 1);
  uint64_t w = tw, h = th;
  if (!halve_until(&w, &h, [&](uint64_t a, uint64_t b) {
        return a <= limit && b <= limit && a * b * per_pixel + b * row * m <= budget;
      }))
    return false;
  *out_width = static_cast<uint32_t>(w);
  *out_height = static_cast<uint32_t>(h);
  return true;
}

uint32_t hd_raster_row(uint32_t row, uint32_t lines, uint32_t scale, uint32_t height, uint32_t sampling) {
  const uint64_t d = sampling < 1 ? 1 : sampling;
  uint64_t blocks = height / d;
  if (!blocks) blocks = 1;
  const uint64_t p = uint64_t{lines} * (scale / d) * (2 * (row / d) + 1) / (2 * blocks);
  return static_cast<uint32_t>(row % d + d * p);
}

// Reallocates only the group whose dimensions changed; a new width changes both. New arrays hold
// no defined content. On failure everything is released, the old arrays included, and planes is
// left empty.
bool hd_planes_size(HdPlanes* planes, uint32_t width, uint32_t lines, uint32_t rows) {
  HdPlanes next = *planes;
  const size_t pixels = size_t{width} * lines;
  const bool lines_changed = !planes->native || planes->width != width || planes->lines != lines;
  const bool rows_changed = !planes->affine || planes->width != width || planes->rows != rows;
  if (lines_changed) {
    // next still holds the old pointers here. Without clearing them, a failed allocation would
    // free them through next and again through hd_planes_free.
    next.native = nullptr;
    next.overlay = nullptr;
    next.object = nullptr;
    next.palette = nullptr;
    next.metadata = nullptr;
    if (!grow(&next.native, pixels) || !grow(&next.overlay, pixels) || !grow(&next.object, pixels * 4) ||
        !grow(&next.palette, size_t{lines} * 256) || !grow(&next.metadata, size_t{lines} * kHdMetadataValues)) {
      free_line_planes(next);
      hd_planes_free(planes);
      return false;
    }
  }
  if (rows_changed) {
    next.affine = nullptr;
    next.affine_single = nullptr;
    next.coordinates = nullptr;
    if (!grow(&next.affine, size_t{rows} * 4) || !grow(&next.affine_single, size_t{rows} * 8) ||
        !grow(&next.coordinates, size_t{rows} * (width + 1) * 4)) {
      free_row_planes(next);
      // Line planes in next are freed only if they are new; otherwise planes owns the same
      // pointers and frees them itself.
      if (lines_changed) free_line_planes(next);
      hd_planes_free(planes);
      return false;
    }
  }
  // The old arrays go only after every allocation succeeded; an unchanged group lives on through
  // the copy in next.
  if (lines_changed) free_line_planes(*planes);
  if (rows_changed) free_row_planes(*planes);
  next.width = width;
  next.lines = lines;
  next.rows = rows;
  *planes = next;
  return true;
}

void hd_planes_free(HdPlanes* planes) {
  free_line_planes(*planes);
  free_row_planes(*planes);
  *planes = HdPlanes{};
}

void hd_affine_rows(const SnesHdFrame* frame, HdPlanes* planes, uint32_t scale, uint32_t sampling) {
  const uint32_t rows = planes->rows;
  for (uint32_t i = 0; i < rows; ++i) {
    const uint32_t p = hd_raster_row(i, planes->lines, scale, rows, sampling);
    SnesHdLineTransform t{};
    double* out = planes->affine + size_t{i} * 4;
    float* single = planes->affine_single + size_t{i} * 8;
    if (SnesHdFrameTransform(frame, p / scale, double(p % scale) / double(scale), &t)) {
      out[0] = t.s0;
      out[1] = t.t0;
      out[2] = t.ds_dx;
      out[3] = t.dt_dx;
    } else {
      // A row without a transform gets zeros, which hd_cpu_planes turns into coordinate 0 with the
      // zero-step flag set.
      out[0] = out[1] = out[2] = out[3] = 0;
    }
    for (int k = 0; k < 4; ++k) single[k] = static_cast<float>(out[k]);
    for (int k = 4; k < 8; ++k) single[k] = 0;
  }
}

// The planes must already be sized for the view's width and line count.
void hd_fill_lines(const SnesHdView& view, HdPlanes* planes, const HdLineInputs& in) {
  const uint32_t w = view.width;
  for (uint32_t y = 0; y < view.line_count; ++y) {
    const SnesHdLine& r = view.lines[y];
    const size_t at = size_t{y} * w;
    // The pitch is in bytes, hence the arithmetic on uint8_t pointers.
    const uint32_t* native =
        in.native ? reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(in.native) + y * in.native_pitch)
                  : r.native;
    const uint32_t* overlay =
        in.overlay
            ? reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(in.overlay) + y * in.overlay_pitch)
            : r.overlay;
    memcpy(planes->native + at, native, size_t{w} * 4);
    memcpy(planes->overlay + at, overlay, size_t{w} * 4);
    uint16_t* object = planes->object + at * 4;
    for (uint32_t x = 0; x < w; ++x) {
      object[4 * x] = r.cells[x];
      object[4 * x + 1] = r.colours[x];
      object[4 * x + 2] = r.masks[x];
      object[4 * x + 3] = r.native_mask[x];
    }
    memcpy(planes->palette + size_t{y} * 256, r.cgram, sizeof(r.cgram));

    int32_t* m = planes->metadata + size_t{y} * kHdMetadataValues;
    const bool plain = r.kind == kSnesHdPlain;
    // Tilemap numbers start at 1; 0 or a number past the count means no tilemap.
    const SnesHdTilemap* tilemap = r.tilemap && r.tilemap <= view.tilemap_count ? view.tilemaps[r.tilemap - 1] : nullptr;
    bool exact = false;
    // Explicit lines qualify only while both sums of coefficient magnitudes stay below 65536; a
    // NaN fails the comparison and leaves exact false.
    if (in.affine_program && in.scale <= 64) {
      const double* e = r.explicit_transform;
      exact = r.kind == kSnesHdMode7 ||
              (r.kind == kSnesHdExplicit && std::fabs(e[2]) + std::fabs(e[6]) < 65536 &&
               std::fabs(e[3]) + std::fabs(e[7]) < 65536);
    }
    // The position of each value is its meaning to the reader, so the order must not change. The
    // tilemap layer is stored plus one, keeping 0 for none, while a plain line or an invalid
    // picture index gets picture layer 0.
    const int32_t values[kHdMetadataValues] = {
        r.kind,
        plain || r.picture >= view.picture_count ? 0 : in.picture_layers[r.picture],
        r.m7sel,
        r.brightness,
        r.fixed[0],
        r.fixed[1],
        r.fixed[2],
        r.fixed[3],
        r.fixed[4],
        r.fixed[5],
        r.x_origin,
        r.left_edge,
        r.right_edge,
        r.fixed_colour,
        r.cgwsel,
        r.cgadsub,
        tilemap ? in.tilemap_layers[r.tilemap - 1] + 1 : 0,
        tilemap ? int32_t(tilemap->width) : 0,
        tilemap ? int32_t(tilemap->height) : 0,
        exact ? 1 : 0,
        static_cast<int32_t>(r.tilemap_x),
        static_cast<int32_t>(r.tilemap_y),
        r.mode_bits,
        0,
    };
    memcpy(m, values, sizeof(values));
  }
}

// Evaluates each row's transform at width + 1 columns, starting from the line's x_origin. Each
// column is computed directly rather than by adding steps, so rounding errors do not build up.
void hd_cpu_planes(const SnesHdView& view, HdPlanes* planes, uint32_t scale, uint32_t sampling) {
  const uint32_t rows = planes->rows, columns = view.width + 1;
  for (uint32_t i = 0; i < rows; ++i) {
    const uint32_t line = hd_raster_row(i, view.line_count, scale, rows, sampling) / scale;
    const int64_t x0 = line < view.line_count ? view.lines[line].x_origin : 0;
    const double* a = planes->affine + size_t{i} * 4;
    const double ou = a[0], ov = a[1], du = a[2], dv = a[3];
    int32_t* out = planes->coordinates + size_t{i} * columns * 4;
    for (uint32_t j = 0; j < columns; ++j, out += 4) {
      const double x = double(x0 + j);
      // Transforms are in 1/256 texel: du = 128, ou = 64 and x = 3 give 448 / 256 = 1.75, stored
      // as whole 1 and fraction 49152. The order is whole u, whole v, fraction u, fraction v.
      coordinate((du * x + ou) * (1.0 / 256), du == 0, &out[0], &out[2]);
      coordinate((dv * x + ov) * (1.0 / 256), dv == 0, &out[1], &out[3]);
    }
  }
}

bool hd_caches_init(HdCaches* caches, uint32_t picture_slots) {
  *caches = HdCaches{};
  // At least one slot is requested because calloc may return null for zero elements, which would
  // look like a failure. Zeroed slots have no copy and stamp 0, so generations passed to
  // hd_caches_match must not be 0.
  caches->pictures = static_cast<HdCacheSlot*>(calloc(picture_slots ? picture_slots : 1, sizeof(HdCacheSlot)));
  if (!caches->pictures) return false;
  caches->picture_slots = picture_slots;
  return true;
}

void hd_caches_free(HdCaches* caches) {
  if (caches->pictures)
    for (uint32_t i = 0; i < caches->picture_slots; ++i) free(caches->pictures[i].copy);
  free(caches->pictures);
  for (HdCacheSlot& s : caches->tilemaps) free(s.copy);
  *caches = HdCaches{};
}

namespace {

struct Item {
  uint64_t hash;
  uint32_t width, height;
  const void* bytes;
  size_t size;
};

// Matches `count` items to `slots`; see hd_caches_match.
bool match(HdCacheSlot* slots, uint32_t slot_count, const Item* items, uint32_t count, uint64_t generation,
           uint16_t* layers, uint8_t* changed, size_t copy_bytes) {
  uint32_t unmatched = 0;
  for (uint32_t i = 0; i < count; ++i) {
    layers[i] = 0xFFFF;
    changed[i] = 0;
    for (uint32_t s = 0; s < slot_count; ++s) {
      HdCacheSlot& slot = slots[s];
      // The hash only rejects quickly; the byte comparison decides, so a hash collision cannot
      // pick the wrong slot.
      if (slot.copy && slot.hash == items[i].hash && slot.width == items[i].width && slot.height == items[i].height &&
          memcmp(slot.copy, items[i].bytes, items[i].size) == 0) {
        layers[i] = static_cast<uint16_t>(s);
        // Stamping hits in this first pass protects them from being chosen for replacement below.
        slot.stamp = generation;
        break;
      }
    }
    if (layers[i] == 0xFFFF) ++unmatched;
  }
  // Free slots: not stamped in this generation. Copies are allocated before
  // any slot's content changes, so a refusal leaves the cache usable.
  uint32_t s = 0;
  uint16_t picks[kSnesHdMaxPictures];
  for (uint32_t k = 0; k < unmatched; ++k) {
    while (s < slot_count && slots[s].stamp == generation) ++s;
    // Takes the first unstamped slots in index order, not the oldest: with four slots and a hit in
    // slot 1, two misses get 0 and 2.
    if (s >= slot_count) return false;
    // Allocates the full capacity rather than the item's size, so a later, larger item can reuse
    // the buffer.
    if (!slots[s].copy && !(slots[s].copy = static_cast<uint8_t*>(malloc(copy_bytes)))) return false;
    picks[k] = static_cast<uint16_t>(s++);
  }
  uint32_t k = 0;
  // Equal items that both missed get separate slots, as the first pass compared them only with
  // earlier content.
  for (uint32_t i = 0; i < count; ++i) {
    if (layers[i] == 0xFFFF) {
      HdCacheSlot& slot = slots[picks[k]];
      layers[i] = picks[k++];
      changed[i] = 1;
      slot.hash = items[i].hash;
      slot.width = items[i].width;
      slot.height = items[i].height;
      memcpy(slot.copy, items[i].bytes, items[i].size);
    }
    slots[layers[i]].stamp = generation;
  }
  return true;
}

}  // namespace

bool hd_caches_match(HdCaches* caches, const SnesHdView& view, uint64_t generation, uint16_t* picture_layers,
                     uint8_t* picture_changed, uint16_t* tilemap_layers, uint8_t* tilemap_changed) {
  // These limits also keep the fixed arrays below within bounds.
  if (view.picture_count > caches->picture_slots || view.picture_count > kSnesHdMaxPictures ||
      view.tilemap_count > kHdTilemapSlots)
    return false;
  Item pictures[kSnesHdMaxPictures];
  // Pictures have one fixed byte size, so their width and height are left at 0 and always compare
  // equal.
  for (uint32_t i = 0; i < view.picture_count; ++i)
    pictures[i] = {view.pictures[i]->hash, 0, 0, view.pictures[i]->vram, kHdPictureBytes};
  Item tilemaps[kHdTilemapSlots];
  for (uint32_t i = 0; i < view.tilemap_count; ++i) {
    const SnesHdTilemap* t = view.tilemaps[i];
    tilemaps[i] = {t->hash, t->width, t->height, t->tiles, size_t{t->width} * t->height};
  }
  // Tilemaps first: their refusal must not leave pictures half matched.
  if (!match(caches->tilemaps, kHdTilemapSlots, tilemaps, view.tilemap_count, generation, tilemap_layers,
             tilemap_changed, sizeof(SnesHdTilemap::tiles)))
    return false;
  if (!match(caches->pictures, caches->picture_slots, pictures, view.picture_count, generation, picture_layers,
             picture_changed, kHdPictureBytes)) {
    // Tilemap slots refilled above no longer match what their layers hold.
    for (uint32_t i = 0; i < view.tilemap_count; ++i)
      if (tilemap_changed[i]) {
        HdCacheSlot& slot = caches->tilemaps[tilemap_layers[i]];
        // A slot without a copy cannot match, so the next call marks this tilemap as changed
        // again.
        free(slot.copy);
        slot = HdCacheSlot{};
      }
    return false;
  }
  return true;
}
