/*
 * Records what each drawn line needs for its Mode 7 layer to be redrawn later: the finished
 * pixels, registers, transform, palette, window masks and object cells. SnesHdCaptureLine is fed
 * the visible lines in rising order, starts a frame at the first Mode 7 line and seals it at the
 * last line. SnesHdFrameCaptureLine fills one record and can also serve a frame the caller owns.
 * Lines that cannot be redrawn from registers are kept as plain pixels. VRAM is stored as pictures
 * that successive lines share while its contents stay the same.
 */
#include "ppu/hd/hd_capture.h"

#include <cstdlib>
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/render/ppu_window.h"

namespace {

constexpr int O = kPpuLineOrigin;
constexpr int kMaxExtra = 384;  // 256 + 2 x 384 columns fill a record

// Sign-extends the low 13 bits: 0x0FFF is 4095, 0x1000 is -4096 and 0x1FFF is -1.
inline int sign13(uint16_t v) { return (v & 0x1000) ? static_cast<int>(v & 0x1FFF) - 0x2000 : (v & 0x1FFF); }

// Lines count from 1 and rows from 0, and the pitch is in bytes, hence the step through a byte
// pointer.
uint32_t* output_row(const Ppu* ppu, int line) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->target.pixels) +
                                     static_cast<size_t>(line - 1) * ppu->target.pitch);
}

void unbind(SnesHdCapture* capture) {
  // The PPU's pointer is cleared only while it still names this capture. The PPU is written to
  // here, so it must outlive the binding.
  if (capture->ppu && capture->ppu->hd_capture == capture) capture->ppu->hd_capture = nullptr;
  capture->ppu = nullptr;
}

// An overlay surface captures the line away from the screen lines.
bool overlay_on_line(const Ppu* ppu, int line, bool allow_overlay) {
  for (int slot = 0; slot < kPpuOverlaySlots; ++slot) {
    const PpuOverlayCapture& c = ppu->captures[slot];
    if (!ppu->overlay_pixels[slot] || !ppu->overlay_pitch[slot]) continue;
    if (!(c.y0 < line && line <= c.y1 && c.x0 < c.x1)) continue;
    if (allow_overlay && (slot == 1 || slot == 4)) continue;
    return true;
  }
  return false;
}

// Whether the line's Mode 7 layer can be redrawn from the registers alone.
bool mode7_redrawable(const Ppu* ppu, int line, bool allow_overlay) {
  const PpuRegisters& r = ppu->regs;
  if ((r.bgmode & 7) != 7 || (r.inidisp & 0x80) || (r.setini & 0x09)) return false;
  const bool mosaic = (r.mosaic >> 4) != 0;
  // A mosaic size of 0 changes nothing, so the layer bits matter only above it. The second layer's
  // bit counts only when EXTBG (0x40 in SETINI) shows that layer.
  if (mosaic && (r.mosaic & 1)) return false;
  if (mosaic && (r.setini & 0x40) && (r.mosaic & 2)) return false;
  if (ppu->line_enhancer || (ppu->ws.hud_flags & 0x80)) return false;
  return !overlay_on_line(ppu, line, allow_overlay);
}

// Marks where one layer shows on each screen it is enabled on: the runs
// outside its window, or one full run when its window is off.
void mark_layer(uint8_t* mask, const Ppu* ppu, int line, int layer, int enable_bit, uint8_t main_bit,
                uint8_t sub_bit) {
  const PpuRegisters& r = ppu->regs;
  for (int screen = 0; screen < 2; ++screen) {
    // Screen 0 is the main screen and 1 the sub screen; a layer switched off by the debug mask
    // leaves no marks.
    const uint8_t enabled = (screen ? r.ts : r.tm) & g_snes_ppu_dbg_layer_mask;
    if (!((enabled >> enable_bit) & 1)) continue;
    const uint8_t windowed = screen ? r.tsw : r.tmw;
    PpuRunList runs;
    if ((windowed >> enable_bit) & 1)
      PpuWindows_CalcWithExtra(&runs, ppu, layer, line, ppu->ws.left_space, ppu->ws.right_space);
    else
      PpuWindows_Clear(&runs, ppu, layer, line);
    PpuHdMarkWindow(mask, runs, screen ? sub_bit : main_bit, false);
  }
}

}  // namespace

// All zeros is a valid start: unbound, no frames, and a sampling that counts as 1.
SnesHdCapture* SnesHdCaptureCreate() { return static_cast<SnesHdCapture*>(calloc(1, sizeof(SnesHdCapture))); }

void SnesHdCaptureDestroy(SnesHdCapture* capture) {
  if (!capture) return;
  // Unbinding comes first so that the PPU is not left with a pointer to freed memory.
  unbind(capture);
  SnesHdCaptureReset(capture);
  free(capture);
}

void SnesHdCaptureSetSampling(SnesHdCapture* capture, uint32_t n) {
  if (capture && n >= 1 && n <= kSnesHdMaxSampling) capture->sampling = n;
}

bool SnesHdCaptureBind(SnesHdCapture* capture, Ppu* ppu, uint32_t lines) {
  if (!capture) return false;
  if (!ppu) {
    unbind(capture);
    // With 0 lines SnesHdCaptureLine turns every line away.
    capture->lines = 0;
    SnesHdCaptureReset(capture);
    return true;
  }
  if (lines < 1 || lines > 240) return false;
  if (ppu->hd_capture && ppu->hd_capture != capture) return false;
  // Binding again with the same PPU and line count keeps the frames, so a host may repeat the
  // call; a change of either drops them.
  if (capture->ppu != ppu || capture->lines != lines) {
    unbind(capture);
    SnesHdCaptureReset(capture);
    capture->ppu = ppu;
    capture->lines = lines;
  }
  ppu->hd_capture = capture;
  return true;
}

SnesHdFrame* SnesHdCaptureFrame(SnesHdCapture* capture) { return capture ? capture->sealed : nullptr; }

void SnesHdCaptureReset(SnesHdCapture* capture) {
  if (!capture) return;
  SnesHdFrameDestroy(capture->building);
  SnesHdFrameDestroy(capture->sealed);
  capture->building = nullptr;
  capture->sealed = nullptr;
  // With last_line at 0 the next line counts as an advance, so a capture reset in mid-frame can
  // begin again at the next Mode 7 line.
  capture->last_line = 0;
  capture->failed = 0;
}

bool PpuSetHdFrameCapture(Ppu* ppu, SnesHdFrame* frame) {
  if (!ppu || (frame && (frame->sealed || frame->failed))) return false;
  // Only the pointer is stored: the frame stays the caller's and must live until it is unbound.
  ppu->hd_frame = frame;
  return true;
}

void SnesHdCaptureLine(SnesHdCapture* capture, Ppu* ppu, int line) {
  if (!capture || !ppu || line < 1 || ppu != capture->ppu || static_cast<uint32_t>(line) > capture->lines) return;
  const uint32_t extra = ppu->ws.extra;
  const uint32_t width = 256 + 2 * extra;
  if (line == 1 || static_cast<uint32_t>(line) <= capture->last_line || width != capture->width) {
    SnesHdFrameDestroy(capture->building);
    capture->building = nullptr;
    capture->failed = 0;
    capture->width = width;
  }
  capture->last_line = static_cast<uint32_t>(line);
  // The failure sticks until the next restart, so a frame with a bad line is never sealed.
  if (!ppu->target.pixels || extra > kMaxExtra || ppu->target.pitch < width * 4) capture->failed = 1;

  if (!capture->failed && !capture->building && (ppu->regs.bgmode & 7) == 7) {
    SnesHdFrame* f = SnesHdFrameCreate(width, capture->lines);
    capture->building = f;
    if (!f) {
      capture->failed = 1;
    } else {
      SnesHdFrameSetSampling(f, capture->sampling ? capture->sampling : 1);
      // The frame begins at its first Mode 7 line: the lines before it are plain.
      for (int i = 0; i < line - 1 && !capture->failed; ++i) {
        SnesHdLine* r = &f->lines[i];
        r->kind = kSnesHdPlain;
        memcpy(r->native, output_row(ppu, i + 1), width * 4);
        if (!SnesHdFrameSetLine(f, static_cast<uint32_t>(i), r)) capture->failed = 1;
      }
    }
  }
  if (capture->building && !capture->failed &&
      !SnesHdFrameCaptureLine(capture->building, line - 1, ppu, line, 0, false))
    capture->failed = 1;

  if (static_cast<uint32_t>(line) == capture->lines) {
    // The previous frame goes even when no new one replaces it, so a video frame without Mode 7
    // leaves SnesHdCaptureFrame with null. A pointer it returned is valid only until the last line
    // of the next frame.
    SnesHdFrameDestroy(capture->sealed);
    capture->sealed = nullptr;
    SnesHdFrame* f = capture->building;
    // At least one picture means that some line was stored as Mode 7; an all-plain frame is
    // dropped.
    if (f && !capture->failed && f->picture_count >= 1 && SnesHdFrameSeal(f)) {
      capture->sealed = f;
      f = nullptr;
    }
    SnesHdFrameDestroy(f);
    capture->building = nullptr;
  }
}

void PpuHdMarkWindow(uint8_t* mask, const PpuRunList& runs, uint8_t bits, bool inside) {
  for (int i = 0; i < runs.count; ++i) {
    if (ppu_runInside(runs, i) != inside) continue;
    // Edges are screen columns, negative in the left margin. A run covers edge[i] up to but not
    // including edge[i + 1], cut to the mask's bounds.
    int x0 = runs.edge[i] + O, x1 = runs.edge[i + 1] + O;
    if (x0 < 0) x0 = 0;
    if (x1 > kPpuLineCells) x1 = kPpuLineCells;
    for (int p = x0; p < x1; ++p) mask[p] |= bits;
  }
}

void RiruDure7HdMakeTransform(SnesHdLineTransform* out, const double registers[8], uint8_t m7sel, int line) {
  const double a = registers[0], b = registers[1], c = registers[2], d = registers[3];
  const double x = registers[4], y0 = registers[5];
  const double h = double(SnesHdClip(static_cast<int64_t>(registers[6] - x)));
  const double v = double(SnesHdClip(static_cast<int64_t>(registers[7] - y0)));
  const double y = (m7sel & 2) ? 255 - line : line;
  SnesHdLineTransform t{};
  t.s0 = (a * h + b * (v + y)) / 256 + x;
  t.t0 = (c * h + d * (v + y)) / 256 + y0;
  t.ds_dx = a / 256;
  t.dt_dx = c / 256;
  t.ds_dy = b / 256;
  t.dt_dy = d / 256;
  // A horizontal flip starts at what was column 255 and walks back. In the example above s0
  // becomes 255 and ds_dx -1.
  if (m7sel & 1) {
    t.s0 += 255 * a / 256;
    t.t0 += 255 * c / 256;
    t.ds_dx = -t.ds_dx;
    t.dt_dx = -t.dt_dx;
  }
  // The start already used 255 - line, so only the steps per line change sign here.
  if (m7sel & 2) {
    t.ds_dy = -t.ds_dy;
    t.dt_dy = -t.dt_dy;
  }
  t.m7sel = m7sel;
  *out = t;
}

bool SnesHdFrameCaptureLine(SnesHdFrame* frame, int index, Ppu* ppu, int line, int first_column, bool allow_overlay) {
  if (!frame || frame->sealed || frame->failed || !ppu || line < 1 || line > 240) return false;
  if (index < 0 || static_cast<uint32_t>(index) >= frame->line_count || !ppu->target.pixels) return false;
  const int d = 256 + 2 * ppu->ws.extra, x0 = first_column;
  // The record's full width must fit between the first column and the right end of the output row.
  if (x0 < 0 || x0 > d || static_cast<uint32_t>(d - x0) < frame->width) return false;
  if (ppu->target.pitch < static_cast<uint32_t>(d) * 4) return false;

  const uint32_t w = frame->width;
  SnesHdLine* const r = &frame->lines[index];
  memset(static_cast<void*>(r), 0, sizeof(*r));
  memcpy(r->native, output_row(ppu, line) + x0, w * 4);
  // The record stays plain until all its Mode 7 data is in place, so an early return leaves a
  // usable plain line.
  r->kind = kSnesHdPlain;
  if (!mode7_redrawable(ppu, line, allow_overlay)) return true;

  const PpuRegisters& g = ppu->regs;
  const bool extbg = g.setini & 0x40;
  uint8_t mask[kPpuLineCells] = {};
  // Mask bits per column: 0x01 and 0x02 for the first layer on main and sub screen, 0x04 and 0x08
  // for objects, 0x10 inside the colour window, 0x20 and 0x40 for the EXTBG layer.
  mark_layer(mask, ppu, line, 0, 0, 0x01, 0x02);
  mark_layer(mask, ppu, line, kPpuWinObj, 4, 0x04, 0x08);
  PpuRunList colour;
  PpuWindows_CalcWithExtra(&colour, ppu, kPpuWinColor, line, ppu->ws.left_space, ppu->ws.right_space);
  PpuHdMarkWindow(mask, colour, 0x10, true);
  if (extbg) mark_layer(mask, ppu, line, 1, 1, 0x20, 0x40);

  int picture;
  // Only the latest picture is compared, by VRAM address and generation. This relies on the
  // generation changing whenever VRAM does; otherwise lines would share an outdated picture.
  if (frame->picture_count && frame->last_source == ppu->vram && frame->last_change_count == ppu->vram_generation) {
    picture = static_cast<int>(frame->last_picture);
  } else {
    picture = SnesHdFrameAddPicture(frame, ppu->vram);
    if (picture < 0) return false;
    frame->last_source = ppu->vram;
    frame->last_change_count = ppu->vram_generation;
    frame->last_picture = static_cast<uint32_t>(picture);
  }

  double* m7 = r->registers;
  m7[0] = g.m7a;
  m7[1] = g.m7b;
  m7[2] = g.m7c;
  m7[3] = g.m7d;
  m7[4] = sign13(g.m7x);
  m7[5] = sign13(g.m7y);
  m7[6] = sign13(g.m7hofs);
  m7[7] = sign13(g.m7vofs);
  SnesHdLineTransform t;
  RiruDure7HdMakeTransform(&t, m7, g.m7sel, line);
  const double values[6] = {t.s0, t.t0, t.ds_dx, t.dt_dx, t.ds_dy, t.dt_dy};
  // The same transform with 8 fraction bits, cut toward zero: a step of 1.5 texels is stored as
  // 384.
  for (int i = 0; i < 6; ++i) r->fixed[i] = static_cast<int32_t>(values[i] * 256);
  const PpuWidescreenConfig& ws = ppu->ws;
  // Screen column of the record's first pixel: a left extent of 64 and first column 0 give -64.
  r->x_origin = static_cast<int16_t>(x0 - ws.left_extent);
  r->left_edge = static_cast<int16_t>(-ws.left_space);
  r->right_edge = static_cast<int16_t>(256 + ws.right_space);
  r->m7sel = g.m7sel;
  r->picture = static_cast<uint16_t>(picture);
  r->fixed_colour = g.fixed_color;
  r->brightness = g.inidisp & 15;
  r->cgwsel = g.cgwsel;
  r->cgadsub = g.cgadsub;
  // Copied for each line, because a game can change the palette between lines.
  memcpy(r->cgram, ppu->cgram, sizeof(r->cgram));
  r->line = static_cast<uint16_t>(line);
  r->mode_bits = static_cast<uint8_t>((extbg ? 2 : 0) | (g.cgwsel & 1));

  const bool extra = ppu->extra_objects != nullptr;
  const int base = x0 - ws.left_extent + O;
  for (uint32_t k = 0; k < w; ++k) {
    const int p = base + static_cast<int>(k);
    // Columns outside the PPU's line buffer get a fixed cell and palette entry 0; their mask stays
    // 0 from the memset.
    if (p < 0 || p >= kPpuLineCells) {
      r->cells[k] = 0x0500;
      r->colours[k] = ppu->cgram[0];
      continue;
    }
    const uint16_t cell = ppu->obj_line[p];
    r->masks[k] = mask[p];
    r->cells[k] = cell;
    // A negative extra pixel has its top bit set and carries a 15-bit colour of its own, taken
    // only when the cell's bits match. Otherwise the low byte of the cell picks the palette entry.
    r->colours[k] = (extra && (cell & 0x0D00) == 0x0400 && ppu->extra_pixels[p] < 0)
                        ? static_cast<uint16_t>(ppu->extra_pixels[p] & 0x7FFF)
                        : ppu->cgram[cell & 0xFF];
  }
  r->kind = kSnesHdMode7;
  return true;
}
