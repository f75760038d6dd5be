// Output colour table: finished pixels passed through a 32,768-entry table
// that re-creates the look of a kind of display (primaries, gamma, gain and
// black level of the display, converted to sRGB).
#pragma once
#include <cstddef>
#include <cstdint>

// Chromaticities (x, y) of the red, green and blue primaries and the white point.
struct SnesColorPrimaries {
  double rx, ry, gx, gy, bx, by, wx, wy;
};

extern const SnesColorPrimaries kSmpteC;
extern const SnesColorPrimaries kTrinitron;
extern const SnesColorPrimaries kSrgb;

// Kinds: 0 raw (no table), 1 CRT, 2 composite, 3 Trinitron.
enum : int { kSnesColorRaw = 0, kSnesColorCrt = 1, kSnesColorComposite = 2, kSnesColorTrinitron = 3 };

// The table, indexed by the 15-bit colour r | g << 5 | b << 10, entries
// 0x00RRGGBB; allocated on first use and kept for the run.
extern uint32_t* g_lut;

// Exact lower-case names: "raw", "crt", "composite", "trinitron".
bool snes_color_lut_kind_from_name(const char* name, int* kind);
// Display name; unknown kinds give "Raw".
const char* snes_color_lut_kind_name(int kind);
// 0 for kind 0 (table off), 1 when kinds 1-3 were built and are in force, -1
// for other kinds or a failed allocation; the table is off unless 1.
int snes_color_lut_setup_kind(int kind);
// "VARLUNE_SCREEN", read at each call: a table name other than "raw" builds
// that kind; anything else leaves the table as it is and gives false.
bool snes_color_lut_setup();
bool snes_color_lut_active();
// With the table in force each pixel's colour goes through it (the top byte
// kept); otherwise the pixels are copied.
void snes_color_lut_map(const uint32_t* source, uint32_t* destination, size_t count);
// RGB-to-XYZ matrix (row-major) of the primaries and white point.
void rgb_to_xyz(double out[3][3], const SnesColorPrimaries& p);
