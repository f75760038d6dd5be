// Picture processing unit: the record, its life cycle, snapshot chunk and
// rollback residue. Ports, drawing targets and line jobs have their own headers,
// included here so that callers need only this one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "ppu/ppu_ports.h"
#include "ppu/ppu_raster.h"
#include "ppu/ppu_targets.h"
#include "ppu/widescreen/ppu_widescreen.h"
#include "runtime/state/state_stream.h"

struct SnesHdFrame;
struct SnesHdCapture;

constexpr uint32_t kPpuChunkPayload = 66656;  // after "PPU0" and the u32 length
constexpr uint32_t kPpuChunkSize = kPpuChunkPayload + 8;
constexpr uint32_t kPpuRbResidueSize = 956;
constexpr int kPpuLineCells = 1344;  // line buffer index 544 + x, x = -544..799
constexpr int kPpuLineOrigin = 544;
constexpr int kPpuOverlaySlots = 5;

// Saved as is in the snapshot chunk: 64 bytes, little-endian.
struct PpuRegisters {
  uint8_t inidisp, obsel, oamaddl, oamaddh, bgmode, mosaic;
  uint8_t bgsc[4];
  uint8_t bg12nba, bg34nba, m7sel, setini;
  uint16_t bg_hofs[4], bg_vofs[4];  // 10 bits
  int16_t m7a, m7b, m7c, m7d;
  uint16_t m7x, m7y, m7hofs, m7vofs;  // 13 bits, not sign-extended
  uint16_t fixed_color;               // BGR555
  uint8_t w12sel, w34sel, wobjsel, reserved;
  uint8_t wh[4];
  uint8_t wbglog, wobjlog, tm, ts, tmw, tsw, cgadsub, cgwsel;
};
static_assert(sizeof(PpuRegisters) == 64);
static_assert(offsetof(PpuRegisters, fixed_color) == 46);
static_assert(offsetof(PpuRegisters, cgwsel) == 63);

// Port latches and status, copied by the rollback residue.
struct PpuPorts {
  uint16_t vram_addr;
  uint8_t vram_inc_high;  // advance after the high byte
  uint8_t vram_remap;     // 0..3
  uint8_t vram_step;      // 1, 32 or 128
  uint8_t reserved0;
  uint16_t vram_read_latch;
  uint8_t cgram_addr, cgram_phase, cgram_latch;
  uint8_t oam_addr, oam_high, oam_phase, oam_latch;
  uint8_t time_over, range_over;
  uint8_t scroll_latch, hscroll_latch;
  uint8_t mosaic_restart;
  uint8_t m7_latch;
  uint8_t reserved1[3];
  uint32_t reserved_word[2];
  uint8_t interlace_field, overscan_latched, interlace_latched, reserved2;
  uint16_t hcount_latch, vcount_latch;
  uint8_t hcount_phase, vcount_phase, counters_latched;
  uint8_t ppu1_open_bus, ppu2_open_bus;
};

// 956-byte residue record, little-endian; embedded in the execution residue.
struct PpuRbResidue {
  uint16_t vram_addr;
  uint16_t vram_read_latch;
  uint8_t vram_inc_high, vram_remap, vram_step;
  uint8_t cgram_addr, cgram_phase, cgram_latch;
  uint8_t scroll_latch, hscroll_latch, m7_latch, mosaic_restart;
  uint16_t reserved0;
  uint32_t reserved_word[2];
  uint16_t hcount_latch, vcount_latch;
  uint8_t hcount_phase, vcount_phase, counters_latched;
  uint8_t time_over, range_over;
  uint8_t interlace_field, overscan_latched, interlace_latched;
  uint8_t oam_addr, oam_high, oam_phase, oam_latch;
  uint8_t ppu1_open_bus, ppu2_open_bus;
  uint16_t history_last_line;
  int16_t history_last_x[128];
  uint32_t history_last_identity[128];
  uint8_t history_seen[16];
  uint8_t history_motion[128];
};
static_assert(sizeof(PpuRbResidue) == kPpuRbResidueSize);
static_assert(offsetof(PpuRbResidue, reserved_word) == 16);
static_assert(offsetof(PpuRbResidue, hcount_latch) == 24);
static_assert(offsetof(PpuRbResidue, oam_addr) == 36);
static_assert(offsetof(PpuRbResidue, history_last_line) == 42);
static_assert(offsetof(PpuRbResidue, history_last_identity) == 300);
static_assert(offsetof(PpuRbResidue, history_motion) == 828);

struct PpuDrawTarget {
  uint32_t pitch;    // bytes
  uint32_t* pixels;  // 0x00RRGGBB, line n at row n - 1
};

struct PpuHiresSurface {
  uint32_t* pixels;
  uint32_t pitch;
  uint8_t line_flags[240];  // line n at index n, line 240 at index 0
  uint8_t frame_flag;
  // Where the frame's lines go in a picture woven from two interlaced fields:
  // 0 the frame is not interlaced, 1 the even rows, 2 the odd rows.
  uint8_t interlace_rows;
};

struct PpuOverlayCapture {
  int16_t x0, x1, y0, y1;
  uint8_t exclusive;
  uint8_t oam_first, oam_count;
  uint8_t pad;
};

struct Ppu {
  PpuRegisters regs;
  PpuPorts ports;
  PpuWidescreenConfig ws;
  PpuWsOamHistory history;
  // Line state.
  uint8_t mosaic_size_cache;  // mosaic size + 1 the mosaic table was built for
  uint8_t brightness_cache;
  uint8_t sprites_on_line;
  uint32_t drawing_flags;  // bit 3 lifts the per-line sprite limits
  int32_t m7_base_x, m7_base_y;  // Mode 7 texture position of screen x = 0 on the line being drawn
  // Line buffers (cells: index bits 0-7, layer 8-11, priority class 12-15).
  uint16_t main_line[kPpuLineCells];
  uint16_t sub_line[kPpuLineCells];
  uint16_t obj_line[kPpuLineCells];
  const PpuExtraObject* extra_objects;
  uint32_t extra_object_count;
  int16_t extra_pixels[kPpuLineCells];
  uint64_t extra_keys[kPpuLineCells];
  uint16_t capture_line[kPpuOverlaySlots][kPpuLineCells];
  PpuOverlayCapture captures[kPpuOverlaySlots];
  // Bindings; the buffers belong to their callers.
  PpuDrawTarget target;
  SnesHdFrame* hd_frame;
  SnesHdCapture* hd_capture;
  PpuHiresSurface hires;
  uint32_t overlay_pitch[kPpuOverlaySlots];
  uint32_t* overlay_pixels[kPpuOverlaySlots];
  // Colour and mosaic tables.
  uint8_t clamp_table[63];
  uint8_t half_table[64];
  uint8_t mosaic_table[256];
  // Colours of plain main-screen pixels by CGRAM index, with the brightness
  // and the CGRAM words they were made from (all zero is consistent: black at
  // brightness 0); compose brings them up to date once per line.
  uint32_t plain_rgb[256];
  uint16_t plain_rgb_cgram[256];
  uint8_t plain_rgb_brightness;
  PpuLineEnhancer line_enhancer;
  void* line_enhancer_user;
  // Bumped on every change of their memory.
  uint32_t vram_generation;
  uint32_t oam_generation;
  // Memories; saved as one block in this order.
  uint16_t cgram[256];
  uint16_t oam[256];
  uint8_t oam_high[32];
  uint16_t vram[0x8000];
};

// The line whose row a mosaic block shows at visible line `line`: the
// vertical blocks count from the first visible line (line 1).
inline int ppu_mosaic_line(const Ppu* ppu, int line) {
  return line >= 1 ? ppu->mosaic_table[(line - 1) & 0xFF] + 1 : line;
}
static_assert(offsetof(Ppu, oam) - offsetof(Ppu, cgram) == 512);
static_assert(offsetof(Ppu, oam_high) - offsetof(Ppu, cgram) == 1024);
static_assert(offsetof(Ppu, vram) - offsetof(Ppu, cgram) == 1056);
static_assert(sizeof(PpuRegisters) + 1056 + sizeof(Ppu::vram) == kPpuChunkPayload);

extern Ppu* g_ppu;

// Shared by every PPU record.
extern uint8_t s_guest_scope;
extern thread_local int32_t s_detached_line_depth;
extern uint64_t s_span_lines, s_reference_lines, s_state_lines;

Ppu* ppu_init();
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
void ppu_saveload(Ppu* ppu, RtlStateStream* stream);
void ppu_rb_residue_get(const Ppu* ppu, uint8_t out[kPpuRbResidueSize]);
void ppu_rb_residue_set(Ppu* ppu, const uint8_t in[kPpuRbResidueSize]);
void PpuResetWidescreenOamHistory(Ppu* ppu);

// The machine's PPU: the one that logs writes, records rasters and checks the beam.
bool ppu_is_main(const Ppu* ppu);

void ppu_setGuestScope(uint8_t flag);
uint8_t PpuSetPixelsRequested(uint8_t requested);
bool PpuPixelsRequested();
bool PpuSpanRendererEnabled();
void PpuReportFrameServices(FILE* file);
