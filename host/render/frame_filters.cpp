/*
 * Two filters that edit a 32-bit frame in place, each with its own history of the frame before.
 * The blend averages a frame with the previous input; the flash guard watches the mean colour and,
 * when it jumps too far from the last output, moves the picture only part of the way. Both keep
 * their history as tightly packed rows whatever the frame's pitch, and drop it when the frame size
 * changes. The caller owns the objects and must apply them once per frame in display order,
 * because every call compares against the state the last one left.
 */
#include "host/render/frame_filters.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

struct OstrelFrameBlend {
  uint32_t* previous;
  size_t capacity;  // pixels
  int32_t width, height;
  bool has_previous;
};

struct OstrelFlashGuard {
  uint32_t* previous;  // the last output
  size_t capacity;
  int32_t width, height;
  bool has_previous;
  int32_t limit;
  uint32_t out_mean[3];  // blue, green, red of the last output
  uint32_t in_mean[3];   // and of the last input
  uint32_t consecutive;
  int direction;  // of the last large change: -1, 0, +1
  uint32_t armed;  // frames left after a flash
  uint64_t frames_seen, frames_limited, flashes;
  int32_t largest_change;
};

namespace {

constexpr int kArmedFrames = 45;

bool frame_ok(const uint32_t* pixels, int width, int height, int pitch) {
  // Widened to 64 bits so that width * 4 cannot overflow; a negative pitch fails here too.
  return pixels && width > 0 && height > 0 && int64_t(pitch) >= int64_t(width) * 4;
}

uint32_t* row_of(uint32_t* pixels, int pitch, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(y) * size_t(pitch));
}

// Grows `*buffer` to `pixels`; false (nothing changed) when it cannot.
bool reserve(uint32_t** buffer, size_t* capacity, size_t pixels) {
  // The buffer never shrinks, and growing does not carry the old pixels over, so callers must drop
  // their history after a size change.
  if (*buffer && pixels <= *capacity) return true;
  auto* grown = static_cast<uint32_t*>(malloc(pixels * 4));
  if (!grown) return false;
  free(*buffer);
  *buffer = grown;
  *capacity = pixels;
  return true;
}

// The per-byte mean of two pixels, rounded down.
inline uint32_t mean(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// Returns 1 when the pixels were blended. A normal call stores the frame as it came in, before
// blending, so older frames do not build up into a trail. A holding call blends against the stored
// frame but leaves it in place; with no history it does nothing.
int blend_frame(OstrelFrameBlend* b, uint32_t* pixels, int width, int height, int pitch, bool holding) {
  if (!b || !frame_ok(pixels, width, height, pitch)) return 0;
  if (width != b->width || height != b->height || !b->previous) {
    if (!reserve(&b->previous, &b->capacity, size_t(width) * size_t(height))) return 0;
    b->width = width;
    b->height = height;
    b->has_previous = false;
  }
  const bool had = b->has_previous;
  if (holding && !had) return 0;
  for (int y = 0; y < height; ++y) {
    uint32_t* __restrict row = row_of(pixels, pitch, y);
    uint32_t* __restrict prev = b->previous + size_t(y) * size_t(width);
    if (!had) {
      memcpy(prev, row, size_t(width) * 4);
    } else if (holding) {
      for (int x = 0; x < width; ++x) row[x] = mean(row[x], prev[x]);
    } else {
      for (int x = 0; x < width; ++x) {
        // The input is saved before the row is overwritten, since prev must receive the unblended
        // pixel.
        const uint32_t a = row[x];
        row[x] = mean(a, prev[x]);
        prev[x] = a;
      }
    }
  }
  if (!holding) b->has_previous = true;
  return had ? 1 : 0;
}

// The measure takes every fourth pixel of every second row.
struct ColourSum {
  uint64_t blue = 0, green = 0, red = 0, count = 0;
  // A sampled row: red and blue add up side by side in one word, which holds
  // 256 samples before a lane could overflow.
  void add_row(const uint32_t* row, int width) {
    uint64_t rb = 0, g = 0;
    int in_word = 0;
    for (int x = 0; x < width; x += 4) {
      rb += row[x] & 0x00FF00FFu;
      g += (row[x] >> 8) & 0xFF;
      // 256 samples of at most 255 add up to 65280, which still fits the 16-bit blue lane; one
      // more could carry into red.
      if (++in_word == 256) {
        flush(&rb);
        in_word = 0;
      }
    }
    flush(&rb);
    green += g;
    // Rounded up because column 0 is always sampled: a width of 5 takes x = 0 and 4, and (5 + 3) /
    // 4 = 2.
    count += uint64_t(width + 3) / 4;
  }
  void flush(uint64_t* rb) {
    blue += *rb & 0xFFFF;
    red += (*rb >> 16) & 0xFFFFFF;
    *rb = 0;
  }
  void means(uint32_t out[3]) const {
    const uint64_t n = count ? count : 1;
    out[0] = uint32_t(blue / n);
    out[1] = uint32_t(green / n);
    out[2] = uint32_t(red / n);
  }
};

// Mean blue, green and red of the frame's samples.
void measure(uint32_t* pixels, int width, int height, int pitch, uint32_t out[3]) {
  ColourSum sum;
  for (int y = 0; y < height; y += 2) sum.add_row(row_of(pixels, pitch, y), width);
  sum.means(out);
}

int largest_difference(const uint32_t a[3], const uint32_t b[3]) {
  int e = 0;
  for (int i = 0; i < 3; ++i) {
    const int d = abs(int(a[i]) - int(b[i]));
    if (d > e) e = d;
  }
  return e;
}

// For frames that pass unchanged, where the output equals the input. Limited frames skip this
// because limit_row writes the history itself.
void keep_output(OstrelFlashGuard* g, uint32_t* pixels, int width, int height, int pitch, const uint32_t means[3]) {
  for (int y = 0; y < height; ++y)
    memcpy(g->previous + size_t(y) * size_t(width), row_of(pixels, pitch, y), size_t(width) * 4);
  memcpy(g->out_mean, means, sizeof(g->out_mean));
}

// The limited row into both `row` and `prev`. Each colour byte moves from
// the previous output p toward the new value n by floor((n - p) x g / 256),
// which is floor((p x (256 - g) + n x g) / 256): a weighted mean that fits
// 16-bit lanes. The top byte is the new pixel's (weight 256). The vector
// forms return how many pixels they did.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) int limit_avx2(uint32_t* __restrict row, uint32_t* __restrict prev, int width,
                                                int g) {
  const short k = short(g);
  const __m256i zero = _mm256_setzero_si256();
  // The 256 sits in the top-byte lane of each pixel, so hw is 0 there and the new top byte comes
  // through whole. The two products sum to at most 255 * 256 = 65280, so the low 16 bits are the
  // full result, provided the shift down is the logical one.
  const __m256i gw = _mm256_set_epi16(256, k, k, k, 256, k, k, k, 256, k, k, k, 256, k, k, k);
  const __m256i hw = _mm256_sub_epi16(_mm256_set1_epi16(256), gw);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prev + x));
    const __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(p, zero), hw),
                                                          _mm256_mullo_epi16(_mm256_unpacklo_epi8(n, zero), gw)),
                                         8);
    const __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(p, zero), hw),
                                                          _mm256_mullo_epi16(_mm256_unpackhi_epi8(n, zero), gw)),
                                         8);
    // Unpack and pack both work within each 128-bit half, so the pixels return to their original
    // order without a permute.
    const __m256i out = _mm256_packus_epi16(lo, hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), out);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(prev + x), out);
  }
  return x;
}

int limit_sse2(uint32_t* __restrict row, uint32_t* __restrict prev, int width, int g) {
  const short k = short(g);
  const __m128i zero = _mm_setzero_si128();
  const __m128i gw = _mm_set_epi16(256, k, k, k, 256, k, k, k);
  const __m128i hw = _mm_sub_epi16(_mm_set1_epi16(256), gw);
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i n = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + x));
    const __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), hw), _mm_mullo_epi16(_mm_unpacklo_epi8(n, zero), gw)),
        8);
    const __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), hw), _mm_mullo_epi16(_mm_unpackhi_epi8(n, zero), gw)),
        8);
    const __m128i out = _mm_packus_epi16(lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), out);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(prev + x), out);
  }
  return x;
}

// Chosen once at start-up; limit_avx2 must not run on a processor without these instructions.
bool s_avx2 = __builtin_cpu_supports("avx2");
#endif

void limit_row(uint32_t* __restrict row, uint32_t* __restrict prev, int width, int g) {
  int x = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  x = s_avx2 ? limit_avx2(row, prev, width, g) : limit_sse2(row, prev, width, g);
#endif
  // Finishes the pixels left over from the vector loop, at most 7 after AVX2 or 3 after SSE2, or
  // the whole row on other targets. The rounding is the same, so there is no seam.
  for (; x < width; ++x) {
    const uint32_t n = row[x], p = prev[x];
    uint32_t out = n & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8)
      out |= (((p >> shift) & 0xFF) * uint32_t(256 - g) + ((n >> shift) & 0xFF) * uint32_t(g)) >> 8 << shift;
    row[x] = out;
    prev[x] = out;
  }
}

}  // namespace

OstrelFrameBlend* ostrel_frame_blend_create() {
  // Zeroed memory is the valid empty state: a null buffer makes the first apply allocate.
  return static_cast<OstrelFrameBlend*>(calloc(1, sizeof(OstrelFrameBlend)));
}

void ostrel_frame_blend_destroy(OstrelFrameBlend* blend) {
  if (!blend) return;
  free(blend->previous);
  free(blend);
}

void ostrel_frame_blend_reset(OstrelFrameBlend* blend) {
  if (blend) blend->has_previous = false;
}

int ostrel_frame_blend_apply(OstrelFrameBlend* blend, uint32_t* pixels, int width, int height, int pitch) {
  return blend_frame(blend, pixels, width, height, pitch, false);
}

int ostrel_frame_blend_apply_holding(OstrelFrameBlend* blend, uint32_t* pixels, int width, int height, int pitch) {
  return blend_frame(blend, pixels, width, height, pitch, true);
}

OstrelFlashGuard* ostrel_flash_guard_create() {
  auto* g = static_cast<OstrelFlashGuard*>(calloc(1, sizeof(OstrelFlashGuard)));
  if (g) g->limit = 12;
  return g;
}

void ostrel_flash_guard_destroy(OstrelFlashGuard* guard) {
  if (!guard) return;
  free(guard->previous);
  free(guard);
}

void ostrel_flash_guard_set_limit(OstrelFlashGuard* guard, int limit) {
  // Kept to 0..255, the range of a mean; 0 turns the guard off.
  if (guard) guard->limit = limit < 0 ? 0 : limit > 255 ? 255 : limit;
}

int ostrel_flash_guard_get_limit(const OstrelFlashGuard* guard) { return guard ? guard->limit : 0; }

// Forgets the history but keeps the limit, the buffer and the counters. The stored means may stay
// stale, since they are not read until has_previous is set again.
void ostrel_flash_guard_reset(OstrelFlashGuard* guard) {
  if (!guard) return;
  guard->has_previous = false;
  guard->consecutive = 0;
  guard->direction = 0;
  guard->armed = 0;
}

// Returns 1 when the frame was limited. Changes between inputs decide whether there is flashing;
// the distance from the last output decides how much to hold back. A frame of a new size is passed
// through and becomes the new starting point.
int ostrel_flash_guard_apply(OstrelFlashGuard* g, uint32_t* pixels, int width, int height, int pitch) {
  if (!g || !frame_ok(pixels, width, height, pitch) || g->limit == 0) return 0;
  if (width != g->width || height != g->height || !g->previous) {
    if (!reserve(&g->previous, &g->capacity, size_t(width) * size_t(height))) return 0;
    g->width = width;
    g->height = height;
    ostrel_flash_guard_reset(g);
  }
  ++g->frames_seen;
  uint32_t means[3];
  measure(pixels, width, height, pitch, means);
  if (g->has_previous) {
    int e = 0, sum = 0;
    for (int i = 0; i < 3; ++i) {
      const int d = int(means[i]) - int(g->in_mean[i]);
      sum += d;
      if (abs(d) > e) e = abs(d);
    }
    if (e > g->largest_change) g->largest_change = e;
    // A change with a zero sum, such as red up 20 and blue down 20, has no direction and is
    // ignored.
    if (sum != 0 && e >= g->limit) {
      const int direction = sum > 0 ? 1 : -1;
      // A flash is a large change against the direction of the last large one, however many quiet
      // frames lie between. Further reversals while armed extend the period but count as the same
      // flash.
      if (g->direction != 0 && g->direction != direction) {
        if (g->armed == 0) ++g->flashes;
        g->armed = kArmedFrames;
      }
      g->direction = direction;
    }
  }
  // Counted down before the test below, so a reversal leaves 44 on its own frame and the guard
  // stays armed for 44 frames including that one.
  if (g->armed > 0) --g->armed;
  memcpy(g->in_mean, means, sizeof(g->in_mean));
  if (!g->has_previous) {
    keep_output(g, pixels, width, height, pitch, means);
    g->has_previous = true;
    g->consecutive = 0;
    return 0;
  }
  const int f = largest_difference(means, g->out_mean);
  // Unless armed, at most two frames in a row are limited and the third passes whole, so a plain
  // scene cut is only briefly softened. While armed there is no such end.
  if (f > g->limit && (g->consecutive < 2 || g->armed > 0)) {
    // The share of the way to the new frame, in 256ths, that moves the mean by about the limit.
    // From black to white with limit 12, f is 255 and the strength 3072 / 255 = 12, so pixels go
    // to 255 * 12 / 256 = 11; the next frame reaches 22.
    int strength = g->limit * 256 / f;
    strength = strength < 1 ? 1 : strength > 255 ? 255 : strength;
    // The limited frame's means, from each sampled row while it is at hand.
    ColourSum sum;
    for (int y = 0; y < height; ++y) {
      uint32_t* row = row_of(pixels, pitch, y);
      limit_row(row, g->previous + size_t(y) * size_t(width), width, strength);
      // The same even rows that measure samples, so these means compare fairly with the next
      // input's.
      if (y % 2 == 0) sum.add_row(row, width);
    }
    sum.means(g->out_mean);
    ++g->consecutive;
    ++g->frames_limited;
    return 1;
  }
  g->consecutive = 0;
  keep_output(g, pixels, width, height, pitch, means);
  return 0;
}

void ostrel_flash_guard_get_stats(const OstrelFlashGuard* g, OstrelFlashGuardStats* stats) {
  if (!stats) return;
  *stats = OstrelFlashGuardStats{};
  if (!g) return;
  stats->frames_seen = g->frames_seen;
  stats->frames_limited = g->frames_limited;
  stats->flashes_detected = g->flashes;
  stats->largest_mean_change = g->largest_change;
  stats->armed = g->armed > 0 ? 1 : 0;
}

void ostrel_flash_guard_allow_avx2_for_test(bool allow) {
#if defined(__x86_64__) && defined(__GNUC__)
  // Allowing it still asks the processor, so a test can only turn AVX2 off, not force it on.
  s_avx2 = allow && __builtin_cpu_supports("avx2");
#endif
}
