/*
 * Turns a sealed frame into pixels at a whole-number scale, either a rectangle or one sample at a
 * time. For each output row the renderer takes the source line's transform at every sub-row, then
 * walks the samples: screen position to texel, texel to colour index, and index with masks,
 * sprites and overlay to the final colour. With sampling above 1, s x s samples are averaged per
 * pixel. A cache that follows the current record saves repeated texel lookups and colour mixing.
 */
#include "ppu/hd/hd_region.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

// One source line as the samples of an output row see it.
struct LineContext {
  const SnesHdLine* r;
  const uint16_t* vram;
  const SnesHdTilemap* tilemap;
  // Samples per source pixel along each axis, which is the output scale times the sampling count
  // when rendering a region.
  uint32_t scale;
  SnesHdLineTransform tr;
};

LineContext line_context(const SnesHdFrame* frame, uint32_t line, uint32_t scale, const SnesHdLineTransform& tr) {
  const SnesHdLine* r = &frame->lines[line];
  LineContext ctx{r, nullptr, nullptr, scale, tr};
  // An index out of range leaves vram null, and colour_index then returns 0, the transparent
  // index.
  if (r->kind != kSnesHdPlain && r->picture < frame->picture_count) ctx.vram = frame->pictures[r->picture]->vram;
  if (r->tilemap && r->tilemap <= frame->tilemap_count) ctx.tilemap = frame->tilemaps[r->tilemap - 1];
  return ctx;
}

inline int64_t floor_div(int64_t a, int64_t b) {
  // C++ division rounds towards zero, so -1 / 256 gives 0; the correction makes it -1.
  const int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// floor(u), with u first moved to an integer lying within rounding noise of it.
inline int64_t texel_of(double u) {
  constexpr double kLimit = 0x1p62;
  // The negated test also catches NaN, which would be undefined to convert to an integer; it ends
  // up at the negative limit.
  if (!(std::fabs(u) < kLimit)) return u > 0 ? int64_t{1} << 62 : -(int64_t{1} << 62);
  double f = std::floor(u);
  const double magnitude = std::fabs(u);
  // The tolerance is 2^-29 up to a magnitude of 2^20 and grows with the value beyond that. So
  // 6.9999999999 counts as 7, while 6.999 stays 6.
  if (f + 1 - u <= (magnitude > 0x1p20 ? magnitude : 0x1p20) * 0x1p-49) f += 1;
  return static_cast<int64_t>(f);
}

void cache_follow(SnesHdSampleCache* cache, const SnesHdLine* r) {
  if (cache->record == r) return;
  cache->record = r;
  // Raising the generation makes all stored entries stale without clearing them. Only when the
  // counter wraps to 0 are the stamps reset, or very old entries would look current again. Records
  // are told apart by address, so a cache must not be kept beyond the life of its frame.
  if (++cache->generation == 0) {
    memset(cache->stamp, 0, sizeof(cache->stamp));
    cache->texel_generation = 0;
    cache->generation = 1;
  }
}

uint8_t colour_index(const LineContext& ctx, SnesHdSampleCache* cache, int64_t tx, int64_t ty) {
  // Neighbouring samples often hit the same texel when enlarged, so the last one is remembered.
  if (cache && cache->texel_generation == cache->generation && cache->texel_x == tx && cache->texel_y == ty)
    return cache->texel_index;
  const SnesHdLine& r = *ctx.r;
  const uint16_t* vram = ctx.vram;
  uint8_t i = 0;
  // Screen over: past the 1,024-texel plane on either axis, in either direction.
  const bool outside = (r.m7sel & 0x80) && (static_cast<uint64_t>(tx) >= 1024 || static_cast<uint64_t>(ty) >= 1024);
  // Outside the plane, bit 6 of M7SEL chooses tile 0 as the fill; without it the index stays 0.
  // The unsigned casts above turn negative coordinates into huge ones, so one comparison covers
  // both directions.
  if (vram && !(outside && !(r.m7sel & 0x40))) {
    unsigned tile = 0;
    if (!outside) {
      if (const SnesHdTilemap* tm = ctx.tilemap) {
        const uint64_t row = static_cast<uint64_t>((ty + r.tilemap_y) >> 3) & (tm->height - 1);
        const uint64_t col = static_cast<uint64_t>((tx + r.tilemap_x) >> 3) & (tm->width - 1);
        tile = tm->tiles[row * tm->width + col];
      } else {
        // The low byte of a VRAM word is the tile number, the high byte a tile pixel. Texel (13,
        // 9) reads its tile from word 129; for tile 2 the pixel is then the high byte of word 128
        // + 8 + 5 = 141.
        tile = vram[((ty >> 3) & 127) << 7 | ((tx >> 3) & 127)] & 0xFF;
      }
    }
    i = static_cast<uint8_t>(vram[tile << 6 | (ty & 7) << 3 | (tx & 7)] >> 8);
  }
  if (cache) {
    cache->texel_generation = cache->generation;
    cache->texel_x = tx;
    cache->texel_y = ty;
    cache->texel_index = i;
  }
  return i;
}

// CGWSEL region rule of the colour window: 0 never, 1 outside, 2 inside, 3 always.
inline bool applies(int rule, bool inside) { return rule == 3 || (rule == 1 && !inside) || (rule == 2 && inside); }

uint32_t compose(const SnesHdLine& r, uint32_t c, uint8_t i, uint8_t m, uint16_t k, uint32_t o) {
  // A cell holds the colour in its low byte, the layer in bits 8-11 and the priority above that,
  // so the larger number is in front. 0x0500 is the backdrop, layer 5.
  uint16_t main = (i && (m & 1)) ? uint16_t(i | 0x5000) : uint16_t{0x0500};
  uint16_t sub = (i && (m & 2)) ? uint16_t(i | 0x5000) : uint16_t{0x0500};
  if ((r.mode_bits & 2) && (i & 0x7F)) {
    // With EXTBG, bit 7 of the index is the BG2 priority: index 0x85 gives 0x9105, in front of
    // BG1's 0x5085, while 0x05 gives 0x1105, behind 0x5005.
    const uint16_t bg2 = static_cast<uint16_t>((i >> 7) << 15 | (i & 0x7F) | 0x1100);
    if ((m & 0x20) && bg2 > main) main = bg2;
    if ((m & 0x40) && bg2 > sub) sub = bg2;
  }
  if ((m & 4) && k > main) main = k;
  if ((m & 8) && k > sub) sub = k;

  const bool inside = m & 0x10;
  const bool black = applies(r.cgwsel >> 6, inside);
  const int layer = (main >> 8) & 15;
  // Cells with a layer number above 5 never take colour math.
  const bool math = layer <= 5 && !applies((r.cgwsel >> 4) & 3, inside) && ((r.cgadsub >> layer) & 1);
  bool half = math && !black && (r.cgadsub & 0x40);
  uint16_t operand = r.fixed_colour;
  if (math && (r.cgwsel & 2)) {
    // A transparent sub screen falls back to the fixed colour and is not halved.
    if (sub & 0xFF) operand = SnesHdPixelColor(r, c, sub);
    else half = false;
  }
  const uint16_t colour = black ? 0 : SnesHdPixelColor(r, c, main);
  const int b = r.brightness;
  uint32_t out = 0;
  for (int shift = 0; shift < 15; shift += 5) {
    int e = (colour >> shift) & 31;
    if (math) {
      const int a = (operand >> shift) & 31;
      e = (r.cgadsub & 0x80) ? e - a : e + a;
      // Halving comes between the two clamps: 20 + 20 halves to 20, whereas clamping to 31 first
      // would give 15.
      if (e < 0) e = 0;
      if (half) e >>= 1;
      if (e > 31) e = 31;
    }
    // f / 30 is e x b / 15 rounded, and f / 120 is its top three bits, which fill the low end of
    // the 8-bit value. At full brightness 31 gives f = 945, then 248 | 7 = 255.
    const int f = 2 * e * b + 15;
    const uint32_t v = static_cast<uint32_t>((f / 30) << 3 | f / 120);
    out |= v << (16 - (shift / 5) * 8);  // red 16-23, green 8-15, blue 0-7
  }
  if (const uint32_t alpha = o >> 24) {
    uint32_t blended = 0;
    for (int shift = 0; shift < 24; shift += 8) {
      const uint32_t oc = (o >> shift) & 0xFF, rc = (out >> shift) & 0xFF;
      // The overlay is premultiplied, so only the pixel below is scaled: alpha 128, overlay 100
      // over 200 gives 200. An overlay channel larger than its alpha could carry into the next
      // channel.
      blended |= ((oc * 255 + rc * (255 - alpha) + 127) / 255) << shift;
    }
    out = blended;
  }
  return out;
}

// Sample at sub-pixel (sx, sy) of column c; `fraction` is sx / scale.
inline uint32_t sample_at(const LineContext& ctx, uint32_t c, uint32_t sx, uint32_t sy, double fraction,
                          SnesHdSampleCache* cache) {
  const SnesHdLine& r = *ctx.r;
  if (ctx.scale == 1 || r.kind == kSnesHdPlain || r.native_mask[c]) return r.native[c];
  const int64_t t = int64_t{c} + r.x_origin;
  if (t < r.left_edge || t >= r.right_edge) return 0;
  int64_t tx, ty;
  if (r.kind == kSnesHdFixed) {
    tx = SnesHdCoordinate(r.fixed[0], r.fixed[2], r.fixed[4], t, sx, sy, ctx.scale);
    ty = SnesHdCoordinate(r.fixed[1], r.fixed[3], r.fixed[5], t, sx, sy, ctx.scale);
  } else {
    // ctx.tr was already taken at this sub-row's height, so only the horizontal position is added
    // and sy plays no part.
    const double p = double(t) + fraction;
    tx = texel_of((ctx.tr.ds_dx * p + ctx.tr.s0) * (1.0 / 256));
    ty = texel_of((ctx.tr.dt_dx * p + ctx.tr.t0) * (1.0 / 256));
  }
  const uint8_t i = colour_index(ctx, cache, tx, ty);
  const uint8_t m = r.masks[c];
  const uint32_t o = r.overlay[c];
  const uint16_t k = r.cells[c];
  // Overlay and sprites vary by column, so only samples free of both depend on nothing but the
  // index and the mask within one record.
  const bool cacheable = cache && o == 0 && (!(m & 0x0C) || !(k & 0xFF));
  // Drops the two object bits and packs the other five mask bits above the index: mask 0x31 with
  // index 0x12 gives 0xD12.
  const uint32_t key = static_cast<uint32_t>((m & 3) | ((m >> 2) & 0x1C)) << 8 | i;
  if (cacheable && cache->stamp[key] == cache->generation) return cache->value[key];
  const uint32_t result = compose(r, c, i, m, k, o);
  if (cacheable) {
    cache->stamp[key] = cache->generation;
    cache->value[key] = result;
  }
  return result;
}

// Samples x0 .. x0 + count - 1 of row y, handed to sink(n, value) in order.
template <typename Sink>
void sample_row(const LineContext& ctx, uint32_t x0, uint32_t count, uint32_t y, SnesHdSampleCache* cache,
                Sink sink) {
  const uint32_t scale = ctx.scale;
  if (cache) cache_follow(cache, ctx.r);
  // Room for the largest scale of 64 times the largest sampling of 4; a greater ctx.scale would
  // overrun it.
  double fraction[kSnesHdMaxSampling * 64];
  for (uint32_t s = 0; s < scale; ++s) fraction[s] = double(s) / double(scale);
  uint32_t c = x0 / scale, sx = x0 % scale;
  const uint32_t sy = y % scale;
  for (uint32_t n = 0; n < count; ++n) {
    sink(n, sample_at(ctx, c, sx, sy, fraction[sx], cache));
    if (++sx == scale) {
      sx = 0;
      ++c;
    }
  }
}

}  // namespace

int64_t SnesHdCoordinate(int64_t base, int64_t dx, int64_t dy, int64_t t, int64_t sub_x, int64_t sub_y,
                         int64_t scale) {
  // Whole texels are split off before multiplying by the scale, which keeps the products small.
  // With dx = 384, t = 3, sub_x = 1 and scale 2: 1152 is 4 texels and 128, then 2 x 128 + 384 =
  // 640 adds one more, giving 5.
  int64_t v = base + dx * t;
  const int64_t h = floor_div(v, 256);
  v = scale * (v - 256 * h) + dy * sub_y + dx * sub_x;
  return floor_div(v, 256 * scale) + h;
}

uint16_t SnesHdPixelColor(const SnesHdLine& record, uint32_t column, uint16_t cell) {
  if ((cell & 0x0F00) || !(record.mode_bits & 1)) {
    // Layers 4 and 6 take their colour from the column, all other cells from the palette.
    if ((cell & 0x0D00) == 0x0400 && column < 1024) return record.colours[column];
    return record.cgram[cell & 0xFF];
  }
  const unsigned i = cell & 0xFF;
  // Direct colour spreads three red, three green and two blue bits over the top of each BGR555
  // field: 0xFF becomes 0x639C.
  return static_cast<uint16_t>((i & 7) << 2 | ((i >> 3) & 7) << 7 | (i >> 6) << 13);
}

uint32_t SnesHdSample(const SnesHdFrame* frame, uint32_t scale, uint32_t x, uint32_t y,
                      const SnesHdLineTransform& transform, SnesHdSampleCache* cache) {
  if (!frame || !frame->sealed || frame->failed || scale == 0) return 0;
  const uint32_t line = y / scale;
  if (line >= frame->line_count || x / scale >= frame->width) return 0;
  // sample_at trusts the cache to belong to the current record, so the switch has to come first.
  if (cache) cache_follow(cache, &frame->lines[line]);
  return sample_at(line_context(frame, line, scale, transform), x / scale, x % scale, y % scale,
                   double(x % scale) / double(scale), cache);
}

bool SnesHdFrameRenderRegion(const SnesHdFrame* frame, uint32_t scale, uint32_t x0, uint32_t y0, uint32_t width,
                             uint32_t height, uint32_t* pixels, size_t pitch) {
  if (!frame || !frame->sealed || frame->failed || !width || !height || !pixels) return false;
  if (scale < 1 || scale > 64) return false;
  // Added in 64 bits so that a large origin cannot wrap past the check.
  if (uint64_t{x0} + width > uint64_t{scale} * frame->width) return false;
  if (uint64_t{y0} + height > uint64_t{scale} * frame->line_count) return false;
  if (pitch / 4 < width) return false;
  uint64_t total = 0;
  if (__builtin_mul_overflow(uint64_t{height}, uint64_t{pitch}, &total)) return false;

  std::unique_ptr<SnesHdSampleCache> cache(new (std::nothrow) SnesHdSampleCache());
  // All refusals come before the first write, so a false result leaves the pixels unchanged.
  if (!cache) return false;
  const uint32_t sampling = frame->sampling < 1 ? 1 : frame->sampling;
  for (uint32_t row = 0; row < height; ++row) {
    uint32_t* const out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t{row} * pitch);
    const uint32_t y = y0 + row;
    const uint32_t line = y / scale;
    const SnesHdLine& r = frame->lines[line];
    const uint32_t s = r.kind == kSnesHdPlain ? 1 : sampling;
    // Plain lines have nothing to resample, and at one sample per pixel neither does any other
    // kind, so native pixels are repeated.
    if (s == 1 && (scale == 1 || r.kind == kSnesHdPlain)) {
      for (uint32_t j = 0; j < width; ++j) out[j] = r.native[(x0 + j) / scale];
      continue;
    }
    LineContext ctx[kSnesHdMaxSampling];
    for (uint32_t k = 0; k < s; ++k) {
      SnesHdLineTransform tr{};
      // Position of the sub-row inside the line: at scale 4 with two samples, row 3 and k = 1 give
      // 7 / 8.
      const double at = double((y % scale) * s + k) / double(scale * s);
      // Fixed-point lines have no such transform and get a zero one, which sample_at does not read
      // for them.
      if (!SnesHdFrameTransform(frame, line, at, &tr)) tr = SnesHdLineTransform{};
      ctx[k] = line_context(frame, line, scale * s, tr);
    }
    if (s == 1) {
      sample_row(ctx[0], x0, width, y, cache.get(), [out](uint32_t j, uint32_t v) { out[j] = v; });
      continue;
    }
    // The s x s samples of pixel j: columns s j .. s j + s - 1 of sub-rows s y + k.
    uint32_t sums[3][1024];
    // Sums are kept for at most 1,024 pixels at a time, so the buffer has a fixed size for any
    // region width.
    for (uint32_t j0 = 0; j0 < width; j0 += 1024) {
      const uint32_t chunk = width - j0 < 1024 ? width - j0 : 1024;
      memset(sums, 0, sizeof(sums));
      for (uint32_t k = 0; k < s; ++k)
        sample_row(ctx[k], s * (x0 + j0), s * chunk, s * y + k, cache.get(), [&sums, s](uint32_t n, uint32_t v) {
          const uint32_t j = n / s;
          sums[0][j] += (v >> 16) & 0xFF;
          sums[1][j] += (v >> 8) & 0xFF;
          sums[2][j] += v & 0xFF;
        });
      // Adding n / 2 rounds to nearest: four samples adding up to 2 give (2 + 2) / 4 = 1.
      const uint32_t n = s * s;
      for (uint32_t j = 0; j < chunk; ++j)
        out[j0 + j] = (sums[0][j] + n / 2) / n << 16 | (sums[1][j] + n / 2) / n << 8 | (sums[2][j] + n / 2) / n;
    }
  }
  return true;
}
