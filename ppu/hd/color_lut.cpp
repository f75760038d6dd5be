/*
 * Builds and applies a table that maps 15-bit colours to sRGB values as a chosen display would
 * show them. Setup picks a row of kDisplays, and build turns each colour into linear light,
 * carries it from the display's primaries to sRGB's through XYZ, lifts the black level and encodes
 * it. snes_color_lut_map then needs one lookup per pixel. The table and its active flag are shared
 * by the whole program and have no lock, so setup must not overlap with mapping.
 */
#include "ppu/hd/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

// All three sets share one white point, so equal red, green and blue stay a neutral grey through
// the conversion.
const SnesColorPrimaries kSmpteC = {0.63, 0.34, 0.31, 0.595, 0.155, 0.07, 0.3127, 0.329};
const SnesColorPrimaries kTrinitron = {0.625, 0.34, 0.28, 0.595, 0.155, 0.07, 0.3127, 0.329};
const SnesColorPrimaries kSrgb = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};

uint32_t* g_lut = nullptr;

namespace {

bool s_active = false;

struct Display {
  const char* name;
  const char* display_name;
  double gamma, gain, black;
  const SnesColorPrimaries* primaries;
};

// The position in this array is the kind number, so the order must match the kSnesColor constants.
// The raw row has no primaries and must not reach build.
const Display kDisplays[] = {
    {"raw", "Raw", 0, 0, 0, nullptr},
    {"crt", "CRT", 2.4, 0.92, 0.004, &kSmpteC},
    {"composite", "Composite", 2.5, 0.90, 0.012, &kSmpteC},
    {"trinitron", "Trinitron", 2.35, 0.95, 0.002, &kTrinitron},
};

// Inverse as the transposed cofactors over the determinant. The cyclic indices already carry the
// signs, so no alternating minus is needed. The determinant must not be 0, which holds for
// primaries that do not lie on one line.
void invert(double out[3][3], const double m[3][3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Cofactor of (c, r), the transposed position.
      const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
      out[r][c] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
    }
}

double srgb_encode(double v) {
  if (v <= 0) return 0;
  if (v >= 1) return 1;
  return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

void build(const Display& d) {
  double kind[3][3], srgb[3][3], to_srgb[3][3], m[3][3];
  rgb_to_xyz(kind, *d.primaries);
  rgb_to_xyz(srgb, kSrgb);
  invert(to_srgb, srgb);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = to_srgb[r][0] * kind[0][c] + to_srgb[r][1] * kind[1][c] + to_srgb[r][2] * kind[2][c];
  double linear[32];
  // Full input gives the gain itself: level 31 of the CRT kind becomes 0.92.
  for (int c = 0; c < 32; ++c) linear[c] = std::min(1.0, d.gain * std::pow(c / 31.0, d.gamma));
  for (uint32_t colour = 0; colour < 32768; ++colour) {
    const double in[3] = {linear[colour & 31], linear[(colour >> 5) & 31], linear[(colour >> 10) & 31]};
    uint32_t entry = 0;
    for (int ch = 0; ch < 3; ++ch) {
      double v = m[ch][0] * in[0] + m[ch][1] * in[1] + m[ch][2] * in[2];
      v = std::clamp(v, 0.0, 1.0);
      // Squeezes 0..1 into black..1. For CRT, black input becomes 0.004, which encodes to 13, so
      // entry 0 is 0x0D0D0D.
      v = v * (1 - d.black) + d.black;
      v = std::clamp(srgb_encode(v), 0.0, 1.0);
      entry = entry << 8 | static_cast<uint32_t>(255 * v + 0.5);
    }
    g_lut[colour] = entry;
  }
}

}  // namespace

void rgb_to_xyz(double out[3][3], const SnesColorPrimaries& p) {
  const double xy[3][2] = {{p.rx, p.ry}, {p.gx, p.gy}, {p.bx, p.by}};
  double prim[3][3];  // columns: XYZ of each primary at Y = 1
  for (int c = 0; c < 3; ++c) {
    prim[0][c] = xy[c][0] / xy[c][1];
    prim[1][c] = 1;
    prim[2][c] = (1 - xy[c][0] - xy[c][1]) / xy[c][1];
  }
  const double white[3] = {p.wx / p.wy, 1, (1 - p.wx - p.wy) / p.wy};
  double inv[3][3];
  invert(inv, prim);
  for (int c = 0; c < 3; ++c) {
    // Scales each primary so that red, green and blue at 1 add up to the white point.
    const double s = inv[c][0] * white[0] + inv[c][1] * white[1] + inv[c][2] * white[2];
    for (int r = 0; r < 3; ++r) out[r][c] = prim[r][c] * s;
  }
}

bool snes_color_lut_kind_from_name(const char* name, int* kind) {
  if (!name || !kind) return false;
  for (int k = 0; k < 4; ++k)
    if (strcmp(name, kDisplays[k].name) == 0) {
      *kind = k;
      return true;
    }
  return false;
}

const char* snes_color_lut_kind_name(int kind) {
  return kind >= 0 && kind <= 3 ? kDisplays[kind].display_name : "Raw";
}

int snes_color_lut_setup_kind(int kind) {
  // Switched off first, so raw, an unknown kind or a failed allocation leaves the table out of
  // force.
  s_active = false;
  if (kind == kSnesColorRaw) return 0;
  if (kind < 0 || kind > 3) return -1;
  if (!g_lut) g_lut = static_cast<uint32_t*>(malloc(32768 * sizeof(uint32_t)));
  if (!g_lut) return -1;
  build(kDisplays[kind]);
  s_active = true;
  return 1;
}

bool snes_color_lut_setup() {
  int kind = 0;
  if (!snes_color_lut_kind_from_name(getenv("VARLUNE_SCREEN"), &kind) || kind == kSnesColorRaw) return false;
  return snes_color_lut_setup_kind(kind) == 1;
}

bool snes_color_lut_active() { return s_active; }

void snes_color_lut_map(const uint32_t* source, uint32_t* destination, size_t count) {
  if (!source || !destination) return;
  if (!s_active) {
    // memmove, because the two ranges may overlap.
    if (source != destination) memmove(destination, source, count * sizeof(uint32_t));
    return;
  }
  const uint32_t* const lut = g_lut;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = source[i];
    // Keeps the top five bits of each channel and swaps red to the low end: 0xFF8040C0 gives 16 |
    // 8 << 5 | 24 << 10 = 24848.
    const uint32_t index = (p >> 19 & 31) | (p >> 11 & 31) << 5 | (p >> 3 & 31) << 10;
    destination[i] = (p & 0xFF000000u) | lut[index];
  }
}
