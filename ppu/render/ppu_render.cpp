/*
 * Produces one visible line at a time. PpuDrawVisibleLine refreshes the brightness tables, clears
 * the object cells and evaluates sprites, then passes the line either to the per-pixel reference
 * renderer or to draw_span_line. There the backgrounds are drawn into main_line and, when colour
 * math can read it, sub_line, as cells holding a layer id and a CGRAM index; compose then turns
 * the cells into 32-bit pixels. The order matters, because compose and plain_colours rely on
 * tables already built for the current brightness. Lines drawn without pixels stop after sprite
 * evaluation.
 */
#include "ppu/render/ppu_render.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ppu/hd/hd_capture.h"
#include "ppu/ppu.h"
#include "ppu/render/ppu_reference.h"
#include "ppu/render/ppu_span.h"
#include "ppu/render/ppu_sprites.h"
#include "ppu/render/ppu_window.h"
#include "ppu/widescreen/ppu_ws_bands.h"
#include "runtime/dispatch/execution_mode.h"

namespace {

// Kinds of fallback lines already reported (bit = mode + 8 for the colour
// cases + 16 for pseudo-hires).
uint32_t s_reported_service_modes = 0;
uint32_t s_reported_reference_modes = 0;

// Added to the line arrays so that screen x can index them directly, including the negative x of
// the left margin.
constexpr int O = kPpuLineOrigin;
// A cell with layer id 5 in bits 8-11 and colour index 0. The zero index is what compose tests to
// find a transparent sub screen pixel.
constexpr uint16_t kBackdrop = 0x0500;

// Scales a 5-bit channel by brightness/15, rounded to nearest, then widens it to 8 bits by
// repeating its top bits. Brightness 15 and v 31 give u = 945 / 30 = 31, hence 255; brightness 7
// gives 449 / 30 = 14, hence 115.
inline uint8_t scaled(int brightness, int v) {
  const int u = (2 * brightness * v + 15) / 30;
  return static_cast<uint8_t>(u << 3 | u >> 2);
}

void update_colour_tables(Ppu* ppu) {
  const uint8_t b = ppu->regs.inidisp & 15;
  if (b == ppu->brightness_cache) return;
  // Indexed by the sum of two 5-bit channels, at most 62, so entries above 31 saturate. The table
  // does the clamping and no caller has to.
  for (int i = 0; i < 63; ++i) ppu->clamp_table[i] = scaled(b, i < 31 ? i : 31);
  // Halves the sum before scaling: 20 + 25 = 45 reads as 22 here, but as 31 through clamp_table.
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

// The plain colours (Ppu::plain_rgb) for the current CGRAM and brightness.
const uint32_t* plain_colours(Ppu* ppu) {
  // A brightness change invalidates all 256 entries; otherwise only entries whose CGRAM word
  // differs from the saved copy are rebuilt, and an unchanged palette costs one memcmp.
  // clamp_table must already match this brightness.
  const uint8_t b = ppu->regs.inidisp & 15;
  const bool all = b != ppu->plain_rgb_brightness;
  if (!all && !memcmp(ppu->plain_rgb_cgram, ppu->cgram, sizeof ppu->plain_rgb_cgram)) return ppu->plain_rgb;
  const uint8_t* const clamp = ppu->clamp_table;
  for (int i = 0; i < 256; ++i) {
    const uint16_t c = ppu->cgram[i];
    if (!all && c == ppu->plain_rgb_cgram[i]) continue;
    ppu->plain_rgb_cgram[i] = c;
    ppu->plain_rgb[i] = rgb(clamp, c & 31, (c >> 5) & 31, (c >> 10) & 31);
  }
  ppu->plain_rgb_brightness = b;
  return ppu->plain_rgb;
}

// Half-open band: the end line is outside it, and start >= end means no band.
inline bool holds(uint8_t start, uint8_t end, int line) { return start < end && start <= line && line < end; }

// Whether some BG layer repeats or stretches its picture over the margins on `line`.
bool layer_spreads(const Ppu* ppu, int line) {
  const PpuWsBands& b = ppu->ws.bands;
  for (int layer = 0; layer < 4; ++layer)
    if (holds(b.repeat_start[layer], b.repeat_end[layer], line) || holds(b.stretch_start[layer], b.stretch_end[layer], line))
      return true;
  return false;
}

// Main line to 32-bit pixels through the colour window, colour math and
// brightness; `row` is the frame row, whose column 0 shows screen x = -left
// render extent. Columns that the line does not show are written black.
void compose(Ppu* ppu, int line, bool sub_drawn, uint32_t* row) {
  const PpuRegisters& r = ppu->regs;
  const PpuWidescreenConfig& ws = ppu->ws;
  const int left = ws.left_space, right = ws.right_space;
  const int p = ws.left_extent, q = ws.right_extent;

  // HUD rows, HUD sprite lines and anchored layers reach into the rendered
  // margins beyond the shown ones.
  const bool hud_row = PpuWsHudRow(ppu, line);
  const bool hud_sprites = PpuWsHudSpriteLine(ppu, line);
  const int anchor = PpuWsAnchorLayer(ppu, line);
  PpuRunList win;
  // With such content the window runs span the full render extents p and q, otherwise only the
  // shown side spaces.
  if (hud_row || hud_sprites || anchor >= 0) {
    PpuWindows_CalcWithExtra(&win, ppu, kPpuWinColor, line, p, q);
  } else {
    PpuWindows_CalcWithExtra(&win, ppu, kPpuWinColor, line, left, right);
    const int split = ws.hud_flags & 0x7F;
    if (ws.extra && win.count == 1 && !ppu_runInside(win, 0) &&
        ((split && line < split) || layer_spreads(ppu, line))) {
      win.edge[0] = static_cast<int16_t>(-p);
      win.edge[1] = static_cast<int16_t>(256 + q);
    }
  }
  uint32_t* const out = row + p;  // column of screen x = 0
  // The runs cover [written0, written1) in screen x. Columns of the row outside that range get no
  // pixel from the loop below, so they are blacked here to keep old frame contents from showing.
  const int written0 = win.edge[0], written1 = win.edge[win.count];
  if (written0 > -p) memset(row, 0, sizeof(uint32_t) * (written0 + p));
  if (written1 < 256 + q) memset(out + written1, 0, sizeof(uint32_t) * (256 + q - written1));
  // Beyond the side spaces only the parts that reach there are shown.
  const bool check_shown = written0 < -left || written1 > 256 + right;
  auto shown = [&](int x, uint16_t m) {
    if (x >= -left && x < 256 + right) return true;
    const int id = (m >> 8) & 15;
    return (hud_row && id == 2) || id == anchor || (hud_sprites && (id == 4 || id == 6));
  };
  // Extra objects bring their own colours into the sprite cells.
  const bool extra = ppu->extra_objects != nullptr;
  const int16_t* const extra_px = ppu->extra_pixels + O;
  auto colour_of = [&](int x, uint16_t cell) -> uint16_t {
    // The mask ignores bit 9, so it accepts both object ids, 4 and 6. A negative entry has bit 15
    // set, marking a colour held in the low 15 bits; otherwise the cell's CGRAM index applies.
    if (extra && (cell & 0x0D00) == 0x0400 && extra_px[x] < 0) return static_cast<uint16_t>(extra_px[x] & 0x7FFF);
    return ppu->cgram[cell & 0xFF];
  };
  const bool slow = check_shown || extra;

  // Colour-math enable by cell bits 5-11 (layer id and the top of the index):
  // Mode 0 shares layer id 1 between BG2 and BG4, told apart by palette block.
  const uint8_t math_bits = r.cgadsub & 0x3F;
  const bool mode0 = (r.bgmode & 7) == 0;
  // Indexed by layer id * 8 + the top three bits of the colour index. Ids 6 and up stay 0, so
  // object pixels of palettes 0-3 never take part in colour math.
  uint8_t math_of[128];
  for (int layer = 0; layer < 16; ++layer)
    memset(math_of + layer * 8, layer < 6 ? (math_bits >> layer) & 1 : 0, 8);
  // Colour indices 0x60-0x7F and 0xE0-0xFF under id 1 follow the BG4 enable bit instead of that of
  // BG2.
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
    // Without a sub screen, halving or a fixed colour, math would add or subtract zero, so the run
    // can take the cheaper path.
    const bool math = allow && math_bits && (sub_drawn || half || fixed != 0);
    // Outside the keep region the main colour becomes black, but math may still add to it. Halving
    // is then off as well.
    const int mask = keep ? 31 : 0;
    const uint8_t* const halving = (half && keep) ? ppu->half_table : clamp;
    const int x0 = win.edge[i], x1 = win.edge[i + 1];
    if (!math && !slow) {
      if (keep) {
        const uint32_t* const colours = plain_colours(ppu);
        for (int x = x0; x < x1; ++x) out[x] = colours[main[x] & 0xFF];
      } else {
        std::fill(out + x0, out + x1, rgb(clamp, 0, 0, 0));
      }
      continue;
    }
    // Null when the main colour is blacked or extra objects or margin checks need a per-pixel
    // decision; otherwise pixels without math are plain lookups.
    const uint32_t* const colours = keep && !slow ? plain_colours(ppu) : nullptr;
    for (int x = x0; x < x1; ++x) {
      const uint16_t m = main[x];
      if (check_shown && !shown(x, m)) {
        out[x] = 0;
        continue;
      }
      if (colours && (!math || !math_of[(m >> 5) & 0x7F])) {
        out[x] = colours[m & 0xFF];
        continue;
      }
      const uint16_t c = slow ? colour_of(x, m) : cgram[m & 0xFF];
      int cr = c & mask, cg = (c >> 5) & mask, cb = (c >> 10) & mask;
      if (!math || !math_of[(m >> 5) & 0x7F]) {
        out[x] = rgb(clamp, cr, cg, cb);
        continue;
      }
      int ar = fr, ag = fg, ab = fb;
      const uint8_t* table = halving;
      if (add_sub) {
        const uint16_t s = sub[x];
        if (s & 0xFF) {
          const uint16_t sc = slow ? colour_of(x, s) : cgram[s & 0xFF];
          ar = sc & 31;
          ag = (sc >> 5) & 31;
          ab = (sc >> 10) & 31;
        } else {
          table = clamp;  // the sub screen is transparent: the fixed colour, never halved
        }
      }
      // Differences stop at 0 here, since a negative value would index before the table; sums are
      // left to the table to limit.
      if (subtract) {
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
  // The largest key is 7 + 8 + 16 = 31, so the kinds just fit a 32-bit mask. Direct colour in Mode
  // 3 gives 11.
  const int key = static_cast<int>(mode) + (colour_case ? 8 : 0) + (hires_case ? 16 : 0);
  const uint32_t bit = 1u << key;
  // The execution note has its own mask, so a kind first met on a line that is not live still gets
  // noted on a later live one.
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
  // Overlay rows are cleared before the forced blank test, so a blanked line leaves them empty
  // too.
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
  // These are the conditions under which compose can read sub_line: math not barred everywhere,
  // sub screen selected, some layer enabled. Keep both in step, or compose would read cells of an
  // earlier line.
  if ((r.cgwsel & 0x30) != 0x30 && (r.cgwsel & 2) && (r.cgadsub & 0x3F)) {
    // Filled even when no layer is on the sub screen, so compose finds index 0 and falls back to
    // the fixed colour.
    std::fill(ppu->sub_line + first, ppu->sub_line + end, kBackdrop);
    if (r.ts) {
      PpuDrawBackgrounds(ppu, line, 1);
      call_enhancer(ppu, line, 1);
      sub_drawn = true;
    }
  }
  if (row) compose(ppu, line, sub_drawn, row);
  PpuWriteOverlayRenderLine(ppu, 4, line);
}

}  // namespace

// Draws or merely evaluates one line. Detached lines leave the counters, interlace state and HD
// captures untouched.
void PpuDrawVisibleLine(Ppu* ppu, int line, bool draw, bool live) {
  if (!ppu || line < 1 || line > 240) return;
  ppu_updateMosaicTable(ppu);
  update_colour_tables(ppu);
  int first = 0, end = 0;
  ppu_renderedRange(ppu, &first, &end);
  const bool pixels = draw && PpuPixelsRequested();
  const bool detached = s_detached_line_depth != 0;
  // A line without pixels draws no sprite cells: only drawn lines clear them.
  if (pixels) {
    std::fill(ppu->obj_line + first, ppu->obj_line + end, kBackdrop);
    if (ppu->overlay_pixels[4] && ppu->overlay_pitch[4]) memset(ppu->capture_line[4], 0, sizeof(ppu->capture_line[4]));
    if (ppu->extra_objects && !(ppu->regs.inidisp & 0x80)) {
      // Zero leaves bit 15 clear, so cells without an extra object pixel take their colour from
      // CGRAM.
      memset(ppu->extra_pixels, 0, sizeof(ppu->extra_pixels));
      memset(ppu->extra_keys, 0xFF, sizeof(ppu->extra_keys));
    }
  }
  ppu->sprites_on_line = 0;
  // Runs for lines without pixels too, and must stay ahead of the early return; in forced blank
  // the count remains 0.
  if (!(ppu->regs.inidisp & 0x80)) PpuEvaluateSprites(ppu, line, pixels);
  if (!pixels) {
    if (!detached) ++s_state_lines;
    return;
  }

  // Field 0 draws the odd rows of the interlaced picture (the renderers' own rule).
  if (ppu->hires.pixels && (ppu->regs.setini & 1) && !detached)
    ppu->hires.interlace_rows = ppu->ports.interlace_field ? 1 : 2;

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

  // Captured after drawing, with line - 1 as the zero-based row. This one also takes lines that
  // are not live, unlike the capture below.
  if (ppu->hd_frame && !detached) SnesHdFrameCaptureLine(ppu->hd_frame, line - 1, ppu, line, 0, false);
  if (live && ppu->hd_capture && !s_guest_scope && !detached) SnesHdCaptureLine(ppu->hd_capture, ppu, line);
}
