#include "ppu/ppu_targets.h"

#include <cstdlib>
#include <cstring>

#include "ppu/hd/hd_capture.h"
#include "ppu/ppu.h"
#include "ppu/ppu_raster.h"
#include "ppu/render/ppu_render.h"
#include "runtime/machine/snes.h"

uint8_t g_snes_ppu_dbg_layer_mask = 0xFF;

namespace {

PpuWlogEntry s_wlog[kPpuWlogCapacity];
// Runs freely and is masked on use. The capacity is a power of two, so slots stay in sequence even
// when the counter itself wraps.
uint32_t s_wlog_head = 0;
bool s_wlog_wrapped = false;  // sticky: survives the head counter's own wrap
int32_t s_wlog_line_frame = -1;
uint16_t s_wlog_line = 225;

// In bytes: 256 to 1344 whole 32-bit pixels. The upper bound matches the capture columns, -544 to
// 800.
inline bool surface_pitch_ok(uint32_t pitch) { return pitch >= 1024 && pitch <= 5376 && (pitch & 3) == 0; }

inline bool capture_rect_valid(const PpuOverlayCapture& c) { return c.x0 < c.x1 && c.y0 < c.y1; }

inline bool slot_captures(const Ppu* ppu, int slot, int line) {
  const PpuOverlayCapture& c = ppu->captures[slot];
  return ppu->overlay_pixels[slot] && ppu->overlay_pitch[slot] && capture_rect_valid(c) && c.y0 < line &&
         line <= c.y1;
}

inline uint16_t current_wlog_line() {
  return static_cast<int32_t>(snes_frame_counter) == s_wlog_line_frame ? s_wlog_line : 0;
}

void read_layer_mask_once() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* v = getenv("VARLUNE_LAYER_MASK");
  if (v && *v) g_snes_ppu_dbg_layer_mask = static_cast<uint8_t>(strtoul(v, nullptr, 0));
}

}  // namespace

void PpuBeginDrawing(Ppu* ppu, uint32_t* pixels, uint32_t pitch, uint32_t flags) {
  read_layer_mask_once();
  if (!ppu) return;
  ppu->target.pitch = pitch;
  ppu->target.pixels = pixels;
  ppu->drawing_flags = flags;
  if (ppu->hires.pixels) {
    memset(ppu->hires.line_flags, 0, sizeof(ppu->hires.line_flags));
    ppu->hires.frame_flag = 0;
    ppu->hires.interlace_rows = 0;
  }
}

void PpuSetWidescreenLineEnhancer(Ppu* ppu, PpuLineEnhancer callback, void* user) {
  if (!ppu) return;
  ppu->line_enhancer = callback;
  ppu->line_enhancer_user = callback ? user : nullptr;
}

bool PpuBindHiresSurface(Ppu* ppu, uint32_t* pixels, uint32_t pitch) {
  if (!ppu) return false;
  if (!pixels) {
    ppu->hires.pixels = nullptr;
    ppu->hires.pitch = 0;
    memset(ppu->hires.line_flags, 0, sizeof(ppu->hires.line_flags));
    ppu->hires.frame_flag = 0;
    ppu->hires.interlace_rows = 0;
    return true;
  }
  if (!surface_pitch_ok(pitch)) return false;
  ppu->hires.pixels = pixels;
  ppu->hires.pitch = pitch;
  return true;
}

bool PpuHiresLine(const Ppu* ppu, int line) {
  if (!ppu || line < 1 || line > 240) return false;
  return ppu->hires.line_flags[line % 240] != 0;
}

bool PpuHiresFrame(const Ppu* ppu) { return ppu && ppu->hires.frame_flag; }

int PpuInterlaceRows(const Ppu* ppu) { return ppu ? ppu->hires.interlace_rows : 0; }

// Passing null unbinds the slot and drops its rectangle; binding another surface keeps the
// rectangle. A bad pitch changes nothing.
bool PpuBindOverlaySurface(Ppu* ppu, int slot, uint32_t* pixels, uint32_t pitch) {
  if (!ppu || slot < 0 || slot >= kPpuOverlaySlots) return false;
  if (pixels && !surface_pitch_ok(pitch)) return false;
  ppu->overlay_pixels[slot] = pixels;
  ppu->overlay_pitch[slot] = pixels ? pitch : 0;
  if (!pixels) memset(&ppu->captures[slot], 0, sizeof(ppu->captures[slot]));
  return true;
}

// Clips the rectangle to columns -544 to 800 and rows 0 to 240, ends excluded, with 64-bit sums so
// that x + width cannot overflow. Y = 230 with height 20 keeps rows 230 to 239. Each successful
// call resets the sprite range, so PpuSetOverlayOamRange has to come after it.
bool PpuSetOverlayCapture(Ppu* ppu, int slot, int x, int y, int width, int height, int exclusive) {
  if (!ppu || slot < 0 || slot >= kPpuOverlaySlots || width <= 0 || height <= 0) return false;
  const int64_t x0 = x < -544 ? -544 : x;
  const int64_t x1 = int64_t{x} + width > 800 ? 800 : int64_t{x} + width;
  const int64_t y0 = y < 0 ? 0 : y;
  const int64_t y1 = int64_t{y} + height > 240 ? 240 : int64_t{y} + height;
  if (x0 >= x1 || y0 >= y1) return false;
  PpuOverlayCapture& c = ppu->captures[slot];
  c.x0 = static_cast<int16_t>(x0);
  c.x1 = static_cast<int16_t>(x1);
  c.y0 = static_cast<int16_t>(y0);
  c.y1 = static_cast<int16_t>(y1);
  c.exclusive = exclusive & 1;
  c.oam_first = 0;
  c.oam_count = slot == 4 ? 128 : 0;
  return true;
}

bool PpuSetOverlayOamRange(Ppu* ppu, int first, int count) {
  if (!ppu || first < 0 || first >= 128 || count < 1 || count > 128 - first) return false;
  PpuOverlayCapture& c = ppu->captures[4];
  if (!capture_rect_valid(c)) return false;
  c.oam_first = static_cast<uint8_t>(first);
  c.oam_count = static_cast<uint8_t>(count);
  return true;
}

void PpuClearOverlayCaptures(Ppu* ppu) {
  if (ppu) memset(ppu->captures, 0, sizeof(ppu->captures));
}

void PpuClearOverlayBindings(Ppu* ppu) {
  if (!ppu) return;
  memset(ppu->overlay_pixels, 0, sizeof(ppu->overlay_pixels));
  memset(ppu->overlay_pitch, 0, sizeof(ppu->overlay_pitch));
  memset(ppu->captures, 0, sizeof(ppu->captures));
}

// Picture column 0 lies m pixels into the row. A pitch of 1408 gives 352 pixels and m = 48, so a
// rectangle from -60 starts at x = -48, the first pixel of the row. Index 0 is written as zero,
// which clears stale pixels inside the rectangle.
void PpuWriteOverlayRenderLine(Ppu* ppu, int slot, int line) {
  if (!ppu || slot < 0 || slot >= kPpuOverlaySlots || line <= 0 || !slot_captures(ppu, slot, line)) return;
  const PpuOverlayCapture& c = ppu->captures[slot];
  const int w = static_cast<int>(ppu->overlay_pitch[slot] / 4);
  const int m = w > 256 ? (w - 256) / 2 : 0;
  const int start = c.x0 > -m ? c.x0 : -m;
  const int end = c.x1 < w - m ? c.x1 : w - m;
  if (end > 800 || start < -544) return;
  uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ppu->overlay_pixels[slot]) +
                                              static_cast<size_t>(line - 1) * ppu->overlay_pitch[slot]);
  const uint16_t* cells = ppu->capture_line[slot] + kPpuLineOrigin;
  const uint8_t* table = ppu->clamp_table;
  for (int x = start; x < end; ++x) {
    const uint8_t i = static_cast<uint8_t>(cells[x]);
    uint32_t px = 0;
    if (i) {
      const uint16_t color = ppu->cgram[i];
      px = 0xFF000000u | uint32_t{table[color & 0x1F]} << 16 | uint32_t{table[(color >> 5) & 0x1F]} << 8 |
           table[(color >> 10) & 0x1F];
    }
    row[x + m] = px;
  }
}

void ppu_updateMosaicTable(Ppu* ppu) {
  const uint8_t size = static_cast<uint8_t>((ppu->regs.mosaic >> 4) + 1);
  if (size == ppu->mosaic_size_cache) return;
  ppu->mosaic_size_cache = size;
  // Maps each column to the first of its block: with size 4, column 10 becomes 8.
  for (int i = 0; i < 256; ++i) ppu->mosaic_table[i] = static_cast<uint8_t>(i - i % size);
}

void ppu_lineZeroWork(Ppu* ppu) {
  ppu_updateMosaicTable(ppu);
  ppu->ports.mosaic_restart = 1;
  ppu->ports.time_over = 0;
  ppu->ports.range_over = 0;
  ppu->ports.interlace_field ^= 1;
}

void PpuRunLineJob(Ppu* ppu, int line, bool draw, bool live) {
  if (!ppu) return;
  if (live) {
    s_wlog_line = static_cast<uint16_t>(line + 1);
    s_wlog_line_frame = static_cast<int32_t>(snes_frame_counter);
  }
  PpuUpdateWidescreenOamHistory(ppu, line);
  if (line == 0) {
    if (live && !s_guest_scope && g_ppu_wlog_src != kPpuSrcReplay && ppu_is_main(ppu))
      ppu_rasterRecord(0x2000, 0, 0);
    ppu_lineZeroWork(ppu);
    return;
  }
  if (line == 1) {
    memset(ppu->hires.line_flags, 0, sizeof(ppu->hires.line_flags));
    ppu->hires.frame_flag = 0;
    ppu->hires.interlace_rows = 0;
  }
  if (line < 0 || line > 240) return;
  PpuDrawVisibleLine(ppu, line, draw, live);
}

void ppu_runLine(Ppu* ppu, int line) { PpuRunLineJob(ppu, line, true, true); }

void ppu_runLineState(Ppu* ppu, int line) { PpuRunLineJob(ppu, line, false, true); }

void ppu_drawCapturedLine(Ppu* ppu, int line, bool draw) { PpuRunLineJob(ppu, line, draw, false); }

void ppu_drawInspectionLine(Ppu* ppu, int line, bool draw) {
  if (!ppu || ppu_is_main(ppu)) return;
  // A counter, not a flag, so that nested detached work stays marked until the outermost call
  // ends.
  ++s_detached_line_depth;
  PpuRunLineJob(ppu, line, draw, false);
  --s_detached_line_depth;
}

void PpuDrawDetachedLine(Ppu* ppu, int line) {
  if (!ppu || !PpuPixelsRequested() || line < 0 || line > 240 || ppu_is_main(ppu)) return;
  if (line == 0) {
    ppu_updateMosaicTable(ppu);
    ppu->ports.mosaic_restart = 1;
    return;
  }
  if (!ppu->target.pixels) return;
  const uint8_t time_over = ppu->ports.time_over;
  const uint8_t range_over = ppu->ports.range_over;
  const PpuLineEnhancer enhancer = ppu->line_enhancer;
  void* const user = ppu->line_enhancer_user;
  ppu->line_enhancer = nullptr;
  ppu->line_enhancer_user = nullptr;
  ++s_detached_line_depth;
  PpuDrawVisibleLine(ppu, line, true, false);
  --s_detached_line_depth;
  ppu->line_enhancer = enhancer;
  ppu->line_enhancer_user = user;
  ppu->ports.time_over = time_over;
  ppu->ports.range_over = range_over;
}

void ppu_renderRasterLine(Ppu* ppu, int line) {
  if (!ppu || line < 1 || line > 240 || !PpuPixelsRequested()) return;
  PpuDrawVisibleLine(ppu, line, true, false);
  if (ppu->hd_capture && !s_guest_scope) SnesHdCaptureLine(ppu->hd_capture, ppu, line);
}

void ppu_checkOverscan(Ppu* ppu) {
  if (ppu) ppu->ports.overscan_latched = (ppu->regs.setini >> 2) & 1;
}

void ppu_handleVblank(Ppu* ppu) {
  if (!ppu) return;
  // Forced blank suppresses the reload, so the OAM address keeps its value; interlace is latched
  // either way.
  if (!(ppu->regs.inidisp & 0x80)) {
    ppu->ports.oam_addr = ppu->regs.oamaddl;
    ppu->ports.oam_high = ppu->regs.oamaddh & 1;
    ppu->ports.oam_phase = 0;
  }
  ppu->ports.interlace_latched = ppu->regs.setini & 1;
}

void ppu_wlog_note_reg(uint16_t reg, uint8_t value) {
  if (g_ppu_wlog_src == kPpuSrcReplay || s_guest_scope) return;
  PpuWlogEntry& e = s_wlog[s_wlog_head & (kPpuWlogCapacity - 1)];
  e.frame = snes_frame_counter;
  e.line = current_wlog_line();
  e.reg = reg;
  e.value = value;
  e.source = g_ppu_wlog_src;
  e.pad[0] = e.pad[1] = 0;
  // Set at the first overwrite, one past the capacity: a ring that is exactly full has lost
  // nothing.
  if (++s_wlog_head >= kPpuWlogCapacity + 1) s_wlog_wrapped = true;
}

uint16_t ppu_wlog_position(uint32_t* frame, uint16_t* line) {
  const uint16_t l = current_wlog_line();
  if (frame) *frame = snes_frame_counter;
  if (line) *line = l;
  return l;
}

int ppu_wlog_collect(uint32_t frame, PpuWlogEntry* entries, int capacity, uint8_t* lost) {
  const bool wrapped = s_wlog_wrapped;
  const uint32_t held = wrapped ? kPpuWlogCapacity : s_wlog_head;
  const uint32_t oldest = s_wlog_head - held;
  const uint32_t prev = frame - 1;
  if (lost) {
    *lost = 0;
    if (wrapped && held) {
      const PpuWlogEntry& o = s_wlog[oldest & (kPpuWlogCapacity - 1)];
      // Frames are compared relative to F - 1 so that the frame counter may wrap.
      const int32_t age = static_cast<int32_t>(o.frame - prev);
      // If the oldest entry kept already lies inside the wanted span, earlier entries of that span
      // may have been overwritten.
      if (age > 0 || (age == 0 && o.line > 224)) *lost = 1;
    }
  }
  if (!held || capacity < 1 || !entries) return 0;
  int count = 0;
  for (uint32_t k = 0; k < held && count < capacity; ++k) {
    const PpuWlogEntry& e = s_wlog[(oldest + k) & (kPpuWlogCapacity - 1)];
    if (e.frame == prev && e.line >= 225) {
      PpuWlogEntry copy = e;
      copy.frame = frame;
      copy.line = 0xFFFF;
      entries[count++] = copy;
    } else if (e.frame == frame && e.line <= 224) {
      entries[count++] = e;
    }
  }
  return count;
}
