/*
 * Doubles a picture horizontally, line by line: the left half of each pair comes from the
 * companion surface on flagged lines, the right half from the main one. All size and pitch checks
 * come before the first write, so a refused call leaves the destination untouched.
 */
#include "host/render/hires_compose.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr int kMaxLines = 240;

}  // namespace

int host_compose_hires(uint32_t* destination, int pitch, const SnesHostHiresSources* src, int width, int height) {
  if (!destination || !src || !src->main || !src->companion || !src->line_flags) return 0;
  const int sw = src->source_width;
  // 268435455 * 8 is 2147483640, so a valid row size still fits a positive int pitch.
  if (sw <= 0 || height < 1 || height > kMaxLines || width > 268435455 || width < sw || (width - sw) % 2 != 0)
    return 0;
  if (int64_t(pitch) < int64_t(width) * 8 || int64_t(src->main_pitch) < int64_t(sw) * 4 ||
      int64_t(src->companion_pitch) < int64_t(sw) * 4)
    return 0;
  // In output pixels: width 260 over source 256 starts at 4, leaving 4 black pixels at each end.
  const int start = (width - sw) / 2 * 2;
  for (int m = 0; m < height; ++m) {
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(destination) + size_t(m) * pitch);
    memset(out, 0, size_t(width) * 8);
    const auto* main = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(src->main) +
                                                         size_t(m) * src->main_pitch);
    const auto* companion = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(src->companion) +
                                                              size_t(m) * src->companion_pitch);
    const bool hires = src->line_flags[(m + 1) % kMaxLines] != 0;
    for (int i = 0; i < sw; ++i) {
      out[start + 2 * i] = hires ? companion[i] : main[i];
      out[start + 2 * i + 1] = main[i];
    }
  }
  return 1;
}
