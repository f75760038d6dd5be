/*
 * Creates, resets, frees and serialises the PPU record and holds the globals shared between
 * records. A record starts as zeroed memory; a reset returns it to that state but carries the
 * host's drawing bindings across. Its state leaves by two routes: the snapshot chunk holds the
 * registers and the memories, and the rollback residue holds the port latches and sprite history
 * that the chunk omits. Loading a chunk bumps the VRAM and OAM generation counters when their
 * contents change.
 */
#include "ppu/ppu.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "ppu/hd/hd_capture.h"
#include "ppu/hd/hd_frame.h"
#include "runtime/machine/snes.h"

// Set when the machine's own PPU is reset and cleared when that record is freed.
Ppu* g_ppu = nullptr;

uint8_t s_guest_scope = 0;
thread_local int32_t s_detached_line_depth = 0;
uint64_t s_span_lines = 0, s_reference_lines = 0, s_state_lines = 0;

namespace {

thread_local uint8_t s_pixels_requested = 1;

// Clears the history and switches it on; 0xFFFF lies outside the drawn lines, so it cannot be
// mistaken for one of them.
void history_first_use(PpuWsOamHistory* h) {
  memset(h, 0, sizeof(*h));
  h->on = 1;
  h->last_line = 0xFFFF;
}

// Reduces a restored byte to 0 or 1. The ports flip phases with ^= 1 and add oam_phase to a table
// index, so a value of 2 would go to 3 and back without reaching 0.
inline uint8_t flag(uint8_t v) { return v ? 1 : 0; }

}  // namespace

bool ppu_is_main(const Ppu* ppu) { return ppu && g_snes && g_snes->ppu == ppu; }

Ppu* ppu_init() {
  // Plain record: zeroed storage is its initial state.
  auto* ppu = static_cast<Ppu*>(calloc(1, sizeof(Ppu)));
  if (!ppu) return nullptr;
  history_first_use(&ppu->history);
  return ppu;
}

void ppu_free(Ppu* ppu) {
  if (!ppu) return;
  SnesHdCapture* cap = ppu->hd_capture;
  // The capture belongs to the host and may have been bound to another PPU since; it is emptied
  // and unbound only if it still points here.
  if (cap && cap->ppu == ppu) {
    SnesHdCaptureReset(cap);
    cap->ppu = nullptr;
  }
  if (g_ppu == ppu) g_ppu = nullptr;
  free(ppu);
}

// Clears the record in place. The draw target, drawing flags, capture, hires surface and overlay
// buffers are copied out first and put back, since the memset would lose them; the rest, such as
// ws, hd_frame and line_enhancer, returns to zero.
void ppu_reset(Ppu* ppu) {
  if (!ppu) return;
  const PpuDrawTarget target = ppu->target;
  const uint32_t drawing_flags = ppu->drawing_flags;
  SnesHdCapture* const capture = ppu->hd_capture;
  uint32_t* const hires_pixels = ppu->hires.pixels;
  const uint32_t hires_pitch = ppu->hires.pitch;
  uint32_t overlay_pitch[kPpuOverlaySlots];
  uint32_t* overlay_pixels[kPpuOverlaySlots];
  memcpy(overlay_pitch, ppu->overlay_pitch, sizeof(overlay_pitch));
  memcpy(overlay_pixels, ppu->overlay_pixels, sizeof(overlay_pixels));
  SnesHdCaptureReset(capture);

  memset(static_cast<void*>(ppu), 0, sizeof(*ppu));
  ppu->target = target;
  ppu->drawing_flags = drawing_flags;
  ppu->hd_capture = capture;
  ppu->hires.pixels = hires_pixels;
  ppu->hires.pitch = hires_pitch;
  memcpy(ppu->overlay_pitch, overlay_pitch, sizeof(overlay_pitch));
  memcpy(ppu->overlay_pixels, overlay_pixels, sizeof(overlay_pixels));

  // A step of 0 would hold the VRAM address still; 1 is what writing 0 to $2115 selects.
  ppu->ports.vram_step = 1;
  history_first_use(&ppu->history);
  // The machine resets its PPU before the first register access.
  if (ppu_is_main(ppu)) g_ppu = ppu;
}

// The same calls save and load, so their order and sizes define the chunk: 8 header bytes, 64 of
// registers, then the memories.
void ppu_saveload(Ppu* ppu, RtlStateStream* stream) {
  uint8_t header[8] = {'P', 'P', 'U', '0'};
  const uint32_t length = kPpuChunkPayload;
  memcpy(header + 4, &length, 4);
  rtl_sl(stream, header, sizeof(header));
  rtl_sl(stream, &ppu->regs, sizeof(ppu->regs));

  constexpr size_t kMemBytes = kPpuChunkPayload - sizeof(PpuRegisters);
  // Saving never changes memory, so only loads need the comparison copies.
  const bool saving = rtl_stream_saving(stream);
  std::unique_ptr<uint8_t[]> before;
  if (!saving) before.reset(new (std::nothrow) uint8_t[sizeof(ppu->vram) + sizeof(ppu->oam) + sizeof(ppu->oam_high)]);
  if (before) {
    memcpy(before.get(), ppu->vram, sizeof(ppu->vram));
    memcpy(before.get() + sizeof(ppu->vram), ppu->oam, sizeof(ppu->oam) + sizeof(ppu->oam_high));
  }
  // Runs on from cgram through oam, oam_high and vram: 66656 - 64 = 66592 bytes = 512 + 512 + 32 +
  // 65536. Reordering those fields or putting one between them would break the chunk.
  rtl_sl(stream, ppu->cgram, kMemBytes);
  if (saving) return;
  if (!before) {
    // No copy to compare with: assume both changed so every consumer refreshes.
    ppu->vram_generation++;
    ppu->oam_generation++;
    return;
  }
  if (memcmp(before.get(), ppu->vram, sizeof(ppu->vram)) != 0) ppu->vram_generation++;
  if (memcmp(before.get() + sizeof(ppu->vram), ppu->oam, sizeof(ppu->oam) + sizeof(ppu->oam_high)) != 0)
    ppu->oam_generation++;
}

void ppu_rb_residue_get(const Ppu* ppu, uint8_t out[kPpuRbResidueSize]) {
  if (!ppu || !out) return;
  PpuRbResidue r;
  // reserved0 is not assigned below, so this keeps its bytes zero and equal states give equal
  // records.
  memset(&r, 0, sizeof(r));
  const PpuPorts& p = ppu->ports;
  r.vram_addr = p.vram_addr;
  r.vram_read_latch = p.vram_read_latch;
  r.vram_inc_high = p.vram_inc_high;
  r.vram_remap = p.vram_remap;
  r.vram_step = p.vram_step;
  r.cgram_addr = p.cgram_addr;
  r.cgram_phase = p.cgram_phase;
  r.cgram_latch = p.cgram_latch;
  r.scroll_latch = p.scroll_latch;
  r.hscroll_latch = p.hscroll_latch;
  r.m7_latch = p.m7_latch;
  r.mosaic_restart = p.mosaic_restart;
  r.reserved_word[0] = p.reserved_word[0];
  r.reserved_word[1] = p.reserved_word[1];
  r.hcount_latch = p.hcount_latch;
  r.vcount_latch = p.vcount_latch;
  r.hcount_phase = p.hcount_phase;
  r.vcount_phase = p.vcount_phase;
  r.counters_latched = p.counters_latched;
  r.time_over = p.time_over;
  r.range_over = p.range_over;
  r.interlace_field = p.interlace_field;
  r.overscan_latched = p.overscan_latched;
  r.interlace_latched = p.interlace_latched;
  r.oam_addr = p.oam_addr;
  r.oam_high = p.oam_high;
  r.oam_phase = p.oam_phase;
  r.oam_latch = p.oam_latch;
  r.ppu1_open_bus = p.ppu1_open_bus;
  r.ppu2_open_bus = p.ppu2_open_bus;
  const PpuWsOamHistory& h = ppu->history;
  r.history_last_line = h.last_line;
  memcpy(r.history_last_x, h.last_x, sizeof(r.history_last_x));
  memcpy(r.history_last_identity, h.last_identity, sizeof(r.history_last_identity));
  memcpy(r.history_seen, h.seen, sizeof(r.history_seen));
  memcpy(r.history_motion, h.motion, sizeof(r.history_motion));
  memcpy(out, &r, sizeof(r));
}

// Mirror of ppu_rb_residue_get. Flag bytes are normalised; vram_remap needs no such step because
// remap masks it with 3. The history's on field is not in the record and keeps its present value.
void ppu_rb_residue_set(Ppu* ppu, const uint8_t in[kPpuRbResidueSize]) {
  if (!ppu || !in) return;
  PpuRbResidue r;
  memcpy(&r, in, sizeof(r));
  PpuPorts& p = ppu->ports;
  p.vram_addr = r.vram_addr;
  p.vram_read_latch = r.vram_read_latch;
  p.vram_inc_high = flag(r.vram_inc_high);
  p.vram_remap = r.vram_remap;
  p.vram_step = r.vram_step;
  p.cgram_addr = r.cgram_addr;
  p.cgram_phase = flag(r.cgram_phase);
  p.cgram_latch = r.cgram_latch;
  p.scroll_latch = r.scroll_latch;
  p.hscroll_latch = r.hscroll_latch;
  p.m7_latch = r.m7_latch;
  p.mosaic_restart = r.mosaic_restart;
  p.reserved_word[0] = r.reserved_word[0];
  p.reserved_word[1] = r.reserved_word[1];
  p.hcount_latch = r.hcount_latch;
  p.vcount_latch = r.vcount_latch;
  p.hcount_phase = flag(r.hcount_phase);
  p.vcount_phase = flag(r.vcount_phase);
  p.counters_latched = flag(r.counters_latched);
  p.time_over = flag(r.time_over);
  p.range_over = flag(r.range_over);
  p.interlace_field = flag(r.interlace_field);
  p.overscan_latched = flag(r.overscan_latched);
  p.interlace_latched = flag(r.interlace_latched);
  p.oam_addr = r.oam_addr;
  p.oam_high = flag(r.oam_high);
  p.oam_phase = flag(r.oam_phase);
  p.oam_latch = r.oam_latch;
  p.ppu1_open_bus = r.ppu1_open_bus;
  p.ppu2_open_bus = r.ppu2_open_bus;
  PpuWsOamHistory& h = ppu->history;
  h.last_line = r.history_last_line;
  memcpy(h.last_x, r.history_last_x, sizeof(h.last_x));
  memcpy(h.last_identity, r.history_last_identity, sizeof(h.last_identity));
  memcpy(h.seen, r.history_seen, sizeof(h.seen));
  memcpy(h.motion, r.history_motion, sizeof(h.motion));
}

void PpuResetWidescreenOamHistory(Ppu* ppu) {
  if (ppu) history_first_use(&ppu->history);
}

void ppu_setGuestScope(uint8_t flag) { s_guest_scope = flag; }

// Returns the old value so that a caller can put it back afterwards.
uint8_t PpuSetPixelsRequested(uint8_t requested) {
  const uint8_t previous = s_pixels_requested;
  s_pixels_requested = requested;
  return previous;
}

bool PpuPixelsRequested() { return s_pixels_requested != 0; }

bool PpuSpanRendererEnabled() { return true; }

void PpuReportFrameServices(FILE* file) {
  if (!file) return;
  fprintf(file,
          "{\"varlune_frame_services\":{\"provider\":\"%s\",\"span_lines\":%llu,\"reference_lines\":%llu,"
          "\"state_only_lines\":%llu}}\n",
          "span-ppu", static_cast<unsigned long long>(s_span_lines),
          static_cast<unsigned long long>(s_reference_lines), static_cast<unsigned long long>(s_state_lines));
}
