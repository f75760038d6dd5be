/*
 * Draws one visible line at a time into the bound frame as 32-bit pixels. PpuDrawVisibleLine
 * refreshes the lookup tables, resets the sprite line and evaluates sprites, then stops if no
 * pixels are wanted. Otherwise it hands the line to the reference renderer or to the span path.
 * The span path fills the main and, when colour math needs it, the sub line with cells holding a
 * layer id and a CGRAM index, and compose turns these into colours. Everything passes through
 * buffers in the Ppu, so the order of these steps matters.
 */
#include "ppu/ppu_render.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ppu/hd_capture.h"
#include "ppu/ppu.h"
#include "ppu/ppu_reference.h"
#include "ppu/ppu_span.h"
#include "ppu/ppu_sprites.h"
#include "ppu/ppu_window.h"
#include "runtime/execution_mode.h"

namespace {

// Kinds of fallback lines already reported (bit = mode + 8 for the colour
// cases + 16 for pseudo-hires).
uint32_t s_reported_service_modes = 0;
uint32_t s_reported_reference_modes = 0;

// Index of screen x = 0 in the line buffers; columns left of it are reached with negative x.
constexpr int O = kPpuLineOrigin;
// Layer id 5 with colour index 0: CGADSUB bit 5 governs its math, and the zero low byte marks a
// transparent sub pixel.
constexpr uint16_t kBackdrop = 0x0500;

// Rounds v * brightness / 15 to the nearest 5-bit level, then widens it to 8 bits by repeating the
// top bits. Brightness 7 with v = 31 gives 449 / 30 = 14, stored as 112 | 3 = 115.
inline uint8_t scaled(int brightness, int v) {
  const int u = (2 * brightness * v + 15) / 30;
  return static_cast<uint8_t>(u << 3 | u >> 2);
}

void update_colour_tables(Ppu* ppu) {
  const uint8_t b = ppu->regs.inidisp & 15;
  if (b == ppu->brightness_cache) return;
  // Two 5-bit components add up to at most 62, so 63 entries cover each sum and those above 31
  // saturate. A sum of 36 reads as 31 here and as 18 in the half table.
  for (int i = 0; i < 63; ++i) ppu->clamp_table[i] = scaled(b, i < 31 ? i : 31);
  for (int i = 0; i < 64; ++i) ppu->half_table[i] = scaled(b, i >> 1);
  ppu->brightness_cache = b;
}

inline uint32_t* frame_row(const Ppu* ppu, int line) {
  if (!ppu->target.pixels) return nullptr;
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->target.pixels) +
                                     static_cast<size_t>(line - 1) * ppu->target.pitch);
}

// CGWSEL region rule: 0 always, 1 inside the colour window, 2 outside, 3 never.
inline bool region(int rule, bool inside) {
  switch (rule & 3) {
    case 0: return true;
    case 1: return inside;
    case 2: return !inside;
    default: return false;
  }
}

inline uint32_t rgb(const uint8_t* table, int r, int g, int b) {
  return uint32_t{table[r]} << 16 | uint32_t{table[g]} << 8 | table[b];
}

// Main line to 32-bit pixels through the colour window, colour math and
// brightness; `out` is the row column of screen x = 0.
void compose(Ppu* ppu, int line, bool sub_drawn, uint32_t* out) {
  const PpuRegisters& r = ppu->regs;
  PpuRunList win;
  PpuWindows_CalcWithExtra(&win, ppu, kPpuWinColor, line, ppu->ws.left_space, ppu->ws.right_space);

  // Colour-math enable by cell bits 5-11 (layer id and the top of the index):
  // Mode 0 shares layer id 1 between BG2 and BG4, told apart by palette block.
  const uint8_t math_bits = r.cgadsub & 0x3F;
  const bool mode0 = (r.bgmode & 7) == 0;
  uint8_t math_of[128];
  for (int layer = 0; layer < 16; ++layer)
    memset(math_of + layer * 8, layer < 6 ? (math_bits >> layer) & 1 : 0, 8);
  // The index is the layer id times 8 plus the palette index's top three bits. Cell 0x0165 gives 8
  // + 3, so in Mode 0 it follows BG4's enable bit instead of BG2's.
  if (mode0) math_of[8 + 3] = math_of[8 + 7] = (math_bits >> 3) & 1;

  const uint16_t* const main = ppu->main_line + O;
  const uint16_t* const sub = ppu->sub_line + O;
  const uint16_t* const cgram = ppu->cgram;
  const uint8_t* const clamp = ppu->clamp_table;
  const bool add_sub = r.cgwsel & 2, half = r.cgadsub & 0x40, subtract = r.cgadsub & 0x80;
  const uint16_t fixed = r.fixed_color;
  const int fr = fixed & 31, fg = (fixed >> 5) & 31, fb = (fixed >> 10) & 31;

  for (int i = 0; i < win.count; ++i) {
    const bool inside = ppu_runInside(win, i);
    const bool keep = region(r.cgwsel >> 6, inside);
    const bool allow = region(r.cgwsel >> 4, inside);
    // With no sub screen, no halving and a zero fixed colour, math would change nothing, so the
    // run takes the shorter loop.
    const bool math = allow && math_bits && (sub_drawn || half || fixed != 0);
    // A zero mask blackens the main colour but still lets math add to it; such a run is not
    // halved.
    const int mask = keep ? 31 : 0;
    const uint8_t* const halving = (half && keep) ? ppu->half_table : clamp;
    const int x0 = win.edge[i], x1 = win.edge[i + 1];
    if (!math) {
      for (int x = x0; x < x1; ++x) {
        const uint16_t c = cgram[main[x] & 0xFF];
        out[x] = rgb(clamp, c & mask, (c >> 5) & mask, (c >> 10) & mask);
      }
      continue;
    }
    for (int x = x0; x < x1; ++x) {
      const uint16_t m = main[x];
      const uint16_t c = cgram[m & 0xFF];
      int cr = c & mask, cg = (c >> 5) & mask, cb = (c >> 10) & mask;
      if (!math_of[(m >> 5) & 0x7F]) {
        out[x] = rgb(clamp, cr, cg, cb);
        continue;
      }
      int ar = fr, ag = fg, ab = fb;
      const uint8_t* table = halving;
      if (add_sub) {
        const uint16_t s = sub[x];
        // Reading the sub line is sound here even if sub_drawn is false: draw_span_line fills it
        // with backdrop whenever math can use it.
        if (s & 0xFF) {
          const uint16_t sc = cgram[s & 0xFF];
          ar = sc & 31;
          ag = (sc >> 5) & 31;
          ab = (sc >> 10) & 31;
        } else {
          table = clamp;  // the sub screen is transparent: the fixed colour, never halved
        }
      }
      if (subtract) {
        // Stopping at zero also keeps the table index from going negative.
        cr = cr > ar ? cr - ar : 0;
        cg = cg > ag ? cg - ag : 0;
        cb = cb > ab ? cb - ab : 0;
      } else {
        cr += ar;
        cg += ag;
        cb += ab;
      }
      out[x] = rgb(table, cr, cg, cb);
    }
  }
}

bool unsupported_line(const Ppu* ppu, bool* colour_case, bool* hires_case) {
  const PpuRegisters& r = ppu->regs;
  const int mode = r.bgmode & 7;
  const bool direct = r.cgwsel & 1;
  // Direct colour is drawn only by the reference renderer, in Mode 3 as in Mode 7.
  *colour_case = (mode == 7 && ((r.setini & 0x40) || direct)) || (mode == 3 && direct);
  *hires_case = ppu->hires.pixels && (r.setini & 8);
  return (mode >= 4 && mode <= 6) || *colour_case || *hires_case;
}

void report_fallback(const Ppu* ppu, bool live, bool colour_case, bool hires_case) {
  const PpuRegisters& r = ppu->regs;
  const unsigned mode = r.bgmode & 7;
  // The largest key is 7 + 8 + 16 = 31, which just fits the 32-bit masks. Mode 3 with direct
  // colour gives 11.
  const int key = static_cast<int>(mode) + (colour_case ? 8 : 0) + (hires_case ? 16 : 0);
  const uint32_t bit = 1u << key;
  // The service note has its own mask, so a line that is not live cannot use up the report for a
  // later live one.
  if (live && !s_guest_scope && !(s_reported_service_modes & bit)) {
    s_reported_service_modes |= bit;
    varlune_execution_note_fallback("ppu.span-unsupported");
  }
  if (!(s_reported_reference_modes & bit)) {
    s_reported_reference_modes |= bit;
    fprintf(stderr, "[frame] counted reference fallback: mode=%u extbg=%u pseudo_hires=%u\n", mode,
            (r.setini >> 6) & 1u, (r.setini >> 3) & 1u);
  }
}

void call_enhancer(Ppu* ppu, int line, int screen) {
  if (ppu->line_enhancer && (ppu->ws.left_space || ppu->ws.right_space))
    ppu->line_enhancer(ppu, line, screen, ppu->line_enhancer_user);
}

// Span-drawn pixels of a supported line.
void draw_span_line(Ppu* ppu, int line, int first, int end) {
  const PpuRegisters& r = ppu->regs;
  // Overlay rows are cleared before the forced-blank return, so a blanked line keeps no earlier
  // overlay pixels.
  for (int slot = 0; slot < kPpuOverlaySlots; ++slot) {
    if (ppu->overlay_pixels[slot] && ppu->overlay_pitch[slot])
      memset(reinterpret_cast<uint8_t*>(ppu->overlay_pixels[slot]) + static_cast<size_t>(line - 1) * ppu->overlay_pitch[slot],
             0, ppu->overlay_pitch[slot]);
  }
  uint32_t* const row = frame_row(ppu, line);
  if (r.inidisp & 0x80) {
    if (row) memset(row, 0, sizeof(uint32_t) * (256 + 2 * ppu->ws.extra));
    return;
  }
  std::fill(ppu->main_line + first, ppu->main_line + end, kBackdrop);
  PpuDrawBackgrounds(ppu, line, 0);
  call_enhancer(ppu, line, 0);

  bool sub_drawn = false;
  // The sub screen is worth drawing only if math is allowed somewhere, takes the sub screen as
  // operand and is enabled for some layer.
  if ((r.cgwsel & 0x30) != 0x30 && (r.cgwsel & 2) && (r.cgadsub & 0x3F)) {
    std::fill(ppu->sub_line + first, ppu->sub_line + end, kBackdrop);
    // With no layer on the sub screen its line stays backdrop, and compose falls back to the fixed
    // colour.
    if (r.ts) {
      PpuDrawBackgrounds(ppu, line, 1);
      call_enhancer(ppu, line, 1);
      sub_drawn = true;
    }
  }
  if (row) compose(ppu, line, sub_drawn, row + ppu->ws.left_extent);
  PpuWriteOverlayRenderLine(ppu, 4, line);
}

}  // namespace

void PpuDrawVisibleLine(Ppu* ppu, int line, bool draw, bool live) {
  if (!ppu || line < 1 || line > 240) return;
  ppu_updateMosaicTable(ppu);
  update_colour_tables(ppu);
  int first = 0, end = 0;
  ppu_renderedRange(ppu, &first, &end);
  std::fill(ppu->obj_line + first, ppu->obj_line + end, kBackdrop);
  if (ppu->overlay_pixels[4] && ppu->overlay_pitch[4]) memset(ppu->capture_line[4], 0, sizeof(ppu->capture_line[4]));

  const bool pixels = draw && PpuPixelsRequested();
  // Detached lines are drawn like others but leave the line counters, fallback reports and HD
  // captures untouched.
  const bool detached = s_detached_line_depth != 0;
  ppu->sprites_on_line = 0;
  // Sprites are evaluated even when no pixels are wanted; forced blank skips this and leaves the
  // count at 0.
  if (!(ppu->regs.inidisp & 0x80)) PpuEvaluateSprites(ppu, line, pixels);
  if (!pixels) {
    if (!detached) ++s_state_lines;
    return;
  }

  bool colour_case = false, hires_case = false;
  if (unsupported_line(ppu, &colour_case, &hires_case)) {
    if (!detached) {
      ++s_reference_lines;
      report_fallback(ppu, live, colour_case, hires_case);
    }
    ppu_draw_whole_line_legacy(ppu, line);
  } else {
    if (!detached) ++s_span_lines;
    draw_span_line(ppu, line, first, end);
  }

  if (ppu->hd_frame && !detached) SnesHdFrameCaptureLine(ppu->hd_frame, line - 1, ppu, line, 0, false);
  // Unlike the frame capture above, this one takes only live lines outside a guest scope.
  if (live && ppu->hd_capture && !s_guest_scope && !detached) SnesHdCaptureLine(ppu->hd_capture, ppu, line);
}
