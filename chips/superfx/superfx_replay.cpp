/*
 * Re-runs a Super FX job on a private copy of the chip and its RAM, so the second run draws
 * without touching live RAM. Both modes take the same path: a job start whose bank and R15 match
 * the trigger copies the state, the job's stop turns that into a pending flag, and the serve call
 * later steps the copy until GO clears. Mode 1 patches two bounds in the copied RAM and collects
 * plots in a wide working frame, which the latch call swaps with the shown one. Mode 2 hands the
 * finished copy to a callback.
 */
#include "chips/superfx/superfx_replay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed by the low two bits of SCMR; values 1 and 2 both mean 4 bits per pixel.
constexpr uint8_t kBpp[4] = {2, 4, 4, 8};

bool have_buffers(const SuperFxWidescreen& ws) {
  return ws.pixels && ws.coverage && ws.shown_pixels && ws.shown_coverage && ws.chip_copy && ws.ram_copy;
}

void free_buffers(SuperFxWidescreen& ws) {
  for (uint8_t** p : {&ws.pixels, &ws.coverage, &ws.shown_pixels, &ws.shown_coverage, &ws.ram_copy}) {
    free(*p);
    *p = nullptr;
  }
  free(ws.chip_copy);
  ws.chip_copy = nullptr;
}

// All or nothing: if one allocation fails the rest are freed, so have_buffers never sees a partial
// set as usable. The RAM copy is sized from ram_size here, and widescreen_arm relies on that when
// it copies.
bool allocate_buffers(SuperFx* s) {
  SuperFxWidescreen& ws = s->ws;
  free_buffers(ws);
  for (uint8_t** p : {&ws.pixels, &ws.coverage, &ws.shown_pixels, &ws.shown_coverage})
    *p = static_cast<uint8_t*>(calloc(kSuperFxWideFrameBytes, 1));
  ws.chip_copy = static_cast<SuperFx*>(calloc(1, sizeof(SuperFx)));
  ws.ram_copy = static_cast<uint8_t*>(calloc(std::max<uint32_t>(s->ram_size, 1), 1));
  if (have_buffers(ws)) return true;
  free_buffers(ws);
  return false;
}

// A copy never feeds back into the live chip's enhancements.
void detach_copy(SuperFx* copy) {
  copy->replay = nullptr;
  copy->enhancement_mode = 0;
  copy->ws.armed = copy->ws.pending = copy->ws.replay_active = 0;
  copy->ws.frame_valid = copy->ws.replay_completed = 0;
  copy->redirect = 0;
}

// Returns true at once if GO is already clear. The step guard bounds a program that never reaches
// STOP, and false then means the copy is still mid-job.
bool run_to_stop(SuperFx* s) {
  for (uint32_t i = 0; i < kSuperFxReplayStepGuard && (s->sfr & kSfrGo); ++i) superfx_run_one(s);
  return !(s->sfr & kSfrGo);
}

uint16_t read_u16(const uint8_t* ram, uint32_t offset) { return uint16_t(ram[offset] | ram[offset + 1] << 8); }
void write_u16(uint8_t* ram, uint32_t offset, uint16_t value) {
  ram[offset] = uint8_t(value);
  ram[offset + 1] = uint8_t(value >> 8);
}

// Bound offsets must leave room for their second byte.
bool word_fits(const SuperFx* s, uint32_t offset) { return s->ram && offset + 1 < s->ram_size; }

void widescreen_arm(SuperFx* s) {
  SuperFxWidescreen& ws = s->ws;
  // Zero extra columns means widescreen is off. Otherwise the job must start exactly at the
  // trigger bank and R15, with R15 read before the job has moved it.
  if (!ws.extra || s->pbr != ws.trigger_bank || s->r[15] != ws.trigger_pc || !have_buffers(ws)) return;
  if (!word_fits(s, ws.left_offset) || !word_fits(s, ws.right_offset)) return;
  ws.left = read_u16(s->ram, ws.left_offset);
  ws.right = read_u16(s->ram, ws.right_offset);
  // Keeps the width within the frame buffer. With right = 255 and extra = 48, the last wide column
  // is 255 + 96 = 351, so the width is 352.
  if (uint32_t(ws.right) + 2u * ws.extra >= kSuperFxWideFrameWidth || ws.right < ws.left) return;
  ws.width = uint16_t(ws.right + 2 * ws.extra + 1);
  *ws.chip_copy = *s;
  // The struct copy still points at live RAM, which the job is about to change, so the contents
  // are saved separately and joined up again in widescreen_replay.
  memcpy(ws.ram_copy, s->ram, s->ram_size);
  ws.armed = 1;
}

void presentation_capture(SuperFx* s) {
  SuperFxPresentationReplay* p = s->replay;
  if (!p || !p->start || s->pbr != p->bank || s->r[15] != p->pc) return;
  // The state is taken before the start callback runs. The copy gets its own RAM and no hooks,
  // since the hook table belongs to the live chip.
  p->copy = *s;
  if (s->ram) memcpy(p->ram, s->ram, s->ram_size);
  p->copy.ram = p->ram;
  detach_copy(&p->copy);
  p->copy.hooks = nullptr;
  p->copy.hook_count = p->copy.hook_capacity = 0;
  // A true return only marks the job as accepted; superfx_replay_job_stopped turns it into a
  // pending replay. Clearing pending drops an unserved earlier replay, whose state was just
  // overwritten.
  p->result = p->start(p->user_data, s, p->ram) ? 1 : 0;
  p->pending = 0;
}

void widescreen_replay(SuperFx* s) {
  SuperFxWidescreen& ws = s->ws;
  ws.pending = 0;
  ws.replay_completed = 0;
  // Extra columns changed since the trigger: the copy no longer fits the frame.
  if (!have_buffers(ws) || uint32_t(ws.right) + 2u * ws.extra + 1 != ws.width) return;
  memset(ws.pixels, 0, kSuperFxWideFrameBytes);
  memset(ws.coverage, 0, kSuperFxWideFrameBytes);
  const uint32_t ram_size = s->ram_size;
  // A scratch copy keeps ram_copy as it was at the trigger. Asking for at least one byte avoids a
  // zero-size malloc, which may return null.
  uint8_t* ram = static_cast<uint8_t*>(malloc(std::max<uint32_t>(ram_size, 1)));
  if (!ram) return;
  memcpy(ram, ws.ram_copy, ram_size);

  SuperFx replay = *ws.chip_copy;
  replay.ram = ram;
  replay.enhancement_mode = 1;
  replay.replay = nullptr;
  replay.hooks = nullptr;
  replay.hook_count = replay.hook_capacity = 0;
  replay.redirect = 0;
  // The copy shares the live chip's working buffers, so its plots land directly in the frame that
  // will be latched.
  replay.ws.pixels = ws.pixels;
  replay.ws.coverage = ws.coverage;
  replay.ws.width = ws.width;
  replay.ws.height = ws.height;
  replay.ws.extra = ws.extra;
  replay.ws.left = ws.left;
  replay.ws.right = ws.right;
  replay.ws.armed = replay.ws.pending = 0;
  // Makes superfx_replay_job_stopped return early for this copy, so its own STOP cannot queue
  // another replay.
  replay.ws.replay_active = 1;

  for (uint32_t i = 0; i < ws.zero_word_count; ++i) {
    const uint32_t w = ws.zero_words[i];
    if (w + 1 < ram_size) ram[w] = ram[w + 1] = 0;
  }
  // Pixels still waiting in the two caches must reach the scratch RAM before the loop below reads
  // it. The primary entry goes last, so its pixels win where both cover the same row segment.
  superfx_flush_pixel(&replay, 1);
  superfx_flush_pixel(&replay, 0);
  // Seeds the frame with the picture already in RAM, shifted right by extra: with extra = 48,
  // column 0 lands in column 48. Coverage stays 0 here, so it marks only what the replay plots.
  for (uint32_t y = 0; y < ws.height; ++y)
    for (uint32_t x = 0; x <= ws.right; ++x)
      ws.pixels[y * ws.width + ws.extra + x] = superfx_peek_pixel(&replay, uint8_t(x), uint8_t(y));
  // Widens the program's own bounds after the seeding. With left = 0, right = 255 and extra = 48
  // they become 48 and 351, the old range shifted by 48 plus 48 more columns on the right.
  if (word_fits(s, ws.left_offset)) write_u16(ram, ws.left_offset, uint16_t(ws.left + ws.extra));
  if (word_fits(s, ws.right_offset)) write_u16(ram, ws.right_offset, uint16_t(ws.right + 2 * ws.extra));

  const bool stopped = run_to_stop(&replay);
  if (!stopped) fputs("[superfx] widescreen replay exceeded guard\n", stderr);
  free(ram);
  ws.drawn_width = ws.width;
  ws.drawn_height = ws.height;
  ws.replay_completed = stopped ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Mode

void superfx_set_enhancement_mode(SuperFx* sfx, uint32_t mode) {
  if (!sfx) return;
  if (mode >= 3) mode = 0;
  // A real mode change drops frames and results of the old mode. Width 0 can never equal right + 2
  // * extra + 1, so a widescreen job armed before the change fails the size check in
  // widescreen_replay.
  if (mode != sfx->enhancement_mode) {
    if (sfx->replay) sfx->replay->result = 0;
    sfx->ws.replay_active = sfx->ws.frame_valid = sfx->ws.replay_completed = 0;
    sfx->ws.zero_word_count = 0;
    sfx->ws.width = 0;
  }
  sfx->enhancement_mode = mode;
}

uint32_t superfx_get_enhancement_mode(const SuperFx* sfx) { return sfx ? sfx->enhancement_mode : 0; }

// ---------------------------------------------------------------------------
// Widescreen

void superfx_set_widescreen(SuperFx* sfx, uint16_t extra, uint8_t bank, uint16_t pc, uint16_t left_offset,
                            uint16_t right_offset, uint8_t height) {
  if (!sfx) return;
  SuperFxWidescreen& ws = sfx->ws;
  if (sfx->enhancement_mode != 1) {
    ws.extra = 0;
    return;
  }
  extra = std::min(extra, kSuperFxWideMaxExtra);
  // A shown frame drawn with a different number of extra columns is withdrawn until the next
  // latch.
  if (extra == 0 || extra != ws.extra) ws.frame_valid = 0;
  if (extra == 0) ws.armed = ws.pending = ws.replay_active = 0;
  ws.extra = extra;
  ws.trigger_bank = bank;
  ws.trigger_pc = pc;
  ws.left_offset = left_offset;
  ws.right_offset = right_offset;
  ws.height = uint8_t(std::min<uint32_t>(height, kSuperFxWideFrameHeight));
  // Buffers are allocated on first use and kept for later calls. On failure extra falls back to 0,
  // which keeps widescreen_arm from arming.
  if (extra && !have_buffers(ws) && !allocate_buffers(sfx)) ws.extra = 0;
}

void superfx_set_widescreen_replay_zero_words(SuperFx* sfx, const uint16_t* addresses, uint32_t count) {
  if (!sfx) return;
  SuperFxWidescreen& ws = sfx->ws;
  if (sfx->enhancement_mode != 1 || !addresses) {
    ws.zero_word_count = 0;
    return;
  }
  ws.zero_word_count = uint16_t(std::min<uint32_t>(count, 8));
  for (uint32_t i = 0; i < ws.zero_word_count; ++i) ws.zero_words[i] = addresses[i];
}

// Swaps pointers instead of copying. Clearing replay_completed makes a second call without a new
// replay do nothing, so the old working frame is not swapped back in.
void superfx_latch_widescreen_frame(SuperFx* sfx) {
  if (!sfx || sfx->enhancement_mode != 1 || !sfx->ws.replay_completed) return;
  SuperFxWidescreen& ws = sfx->ws;
  std::swap(ws.pixels, ws.shown_pixels);
  std::swap(ws.coverage, ws.shown_coverage);
  ws.shown_width = ws.drawn_width;
  ws.shown_height = ws.drawn_height;
  ws.frame_valid = 1;
  ws.replay_completed = 0;
}

// The returned pointers stay owned by the chip. After the next latch the same memory is the
// working frame, which the next replay clears and redraws.
bool superfx_get_widescreen_frame(const SuperFx* sfx, const uint8_t** pixels_out, const uint8_t** coverage_out,
                                  uint16_t* width_out, uint8_t* height_out) {
  if (!sfx || sfx->enhancement_mode != 1) return false;
  const SuperFxWidescreen& ws = sfx->ws;
  if (!ws.frame_valid || !ws.shown_pixels || !ws.shown_coverage) return false;
  if (pixels_out) *pixels_out = ws.shown_pixels;
  if (coverage_out) *coverage_out = ws.shown_coverage;
  if (width_out) *width_out = ws.shown_width;
  if (height_out) *height_out = ws.shown_height;
  return true;
}

// ---------------------------------------------------------------------------
// Presentation replay

bool superfx_set_presentation_replay(SuperFx* sfx, uint8_t bank, uint16_t pc, SuperFxReplayStartFn start,
                                     SuperFxReplayDoneFn done, void* user_data) {
  if (!sfx || sfx->enhancement_mode != 2) return false;
  SuperFxPresentationReplay* p = sfx->replay;
  if (!p) {
    p = static_cast<SuperFxPresentationReplay*>(calloc(1, sizeof(SuperFxPresentationReplay)));
    uint8_t* ram = static_cast<uint8_t*>(calloc(std::max<uint32_t>(sfx->ram_size, 1), 1));
    // The object is attached only once both allocations succeed, so a non-null replay always has
    // its RAM.
    if (!p || !ram) {
      free(p);
      free(ram);
      return false;
    }
    p->ram = ram;
    sfx->replay = p;
  }
  if (p->bank != bank || p->pc != pc || p->start != start || p->done != done || p->user_data != user_data)
    p->result = 0;
  p->bank = bank;
  p->pc = pc;
  p->start = start;
  p->done = done;
  p->user_data = user_data;
  return true;
}

bool superfx_replay_snapshot(const SuperFx* src, uint8_t* ram_copy, SuperFx* dst) {
  return superfx_replay_snapshot_with_hooks(src, ram_copy, dst, nullptr, 0);
}

// Runs a copy of src to STOP in dst. The caller must fill ram_copy beforehand with at least
// ram_size bytes, as nothing is copied into it here, and dst keeps pointing at it afterwards. True
// means STOP was reached within the guard.
bool superfx_replay_snapshot_with_hooks(const SuperFx* src, uint8_t* ram_copy, SuperFx* dst,
                                        const SuperFxPcHook* hooks, uint32_t count) {
  if (!src || !ram_copy || !dst || src == dst || ram_copy == src->ram) return false;
  if (count > 0xFFFF || (count && !hooks) || src->enhancement_mode != 2) return false;
  SuperFxPcHook* list = nullptr;
  if (count) {
    // The list is a heap copy because a hook may grow it during the run, and so that masking
    // addresses to 24 bits leaves the caller's array unchanged.
    list = static_cast<SuperFxPcHook*>(malloc(count * sizeof(SuperFxPcHook)));
    if (!list) return false;
    for (uint32_t i = 0; i < count; ++i) {
      list[i] = hooks[i];
      list[i].address &= 0xFFFFFF;
      if (!list[i].callback) {
        free(list);
        return false;
      }
    }
  }
  *dst = *src;
  dst->ram = ram_copy;
  detach_copy(dst);
  dst->hooks = list;
  dst->hook_count = dst->hook_capacity = uint16_t(count);
  run_to_stop(dst);
  free(dst->hooks);  // a hook may have grown the list
  dst->hooks = nullptr;
  dst->hook_count = dst->hook_capacity = 0;
  return !(dst->sfr & kSfrGo);
}

// ---------------------------------------------------------------------------
// Called by the chip

void superfx_replay_job_started(SuperFx* sfx) {
  if (sfx->enhancement_mode == 2) presentation_capture(sfx);
  else if (sfx->enhancement_mode == 1) widescreen_arm(sfx);
}

void superfx_replay_job_stopped(SuperFx* sfx) {
  if (sfx->ws.replay_active) return;
  // Only the armed job is replayed: a later job without a fresh copy would
  // replay a stale one.
  sfx->ws.pending = sfx->enhancement_mode == 1 && sfx->ws.armed;
  sfx->ws.armed = 0;
  // Result 1 is used up here, so one accepted start gives one replay.
  if (sfx->replay && sfx->replay->result == 1) {
    sfx->replay->pending = 1;
    sfx->replay->result = 0;
  }
}

// Pending flags are cleared before the work they stand for. The done callback gets null when the
// copy ran into the step guard, otherwise the stopped copy, which stays owned by the replay
// object.
void superfx_replay_serve(SuperFx* sfx) {
  SuperFxPresentationReplay* p = sfx->replay;
  if (p && p->pending) {
    p->pending = 0;
    const bool stopped = run_to_stop(&p->copy);
    if (p->done) p->done(p->user_data, stopped ? &p->copy : nullptr);
  }
  if (sfx->ws.pending) {
    if (sfx->enhancement_mode == 1) widescreen_replay(sfx);
    else sfx->ws.pending = 0;
  }
}

void superfx_replay_plot(SuperFx* sfx, uint16_t x, uint8_t y) {
  SuperFxWidescreen& ws = sfx->ws;
  const uint32_t bpp = kBpp[sfx->scmr & 3];
  // With POR bit 0 clear, colour 0 is not plotted. Only the low four bits are tested, except at 8
  // bits per pixel with POR bit 3 clear: COLR 0x30 is skipped at 4 bits but plotted there.
  if (!(sfx->por & 0x01)) {
    const uint8_t tested = (bpp == 8 && !(sfx->por & 0x08)) ? sfx->colr : (sfx->colr & 0x0F);
    if (!tested) return;
  }
  uint8_t c = sfx->colr;
  // Dithering picks a nibble by the parity of column and row. Subtracting extra keeps the pattern
  // aligned with the original columns: COLR 0x5A gives 0xA at original (0, 0) and 5 at (1, 0).
  if ((sfx->por & 0x02) && bpp < 8) c = ((uint32_t(x - ws.extra) ^ y) & 1) ? uint8_t(c >> 4) : uint8_t(c & 0x0F);
  if (x >= ws.width || y >= ws.height || !ws.pixels || !ws.coverage) return;
  const uint32_t at = uint32_t(y) * ws.width + x;
  ws.pixels[at] = c;
  // Plotting colour 0 overwrites the pixel but clears its coverage.
  ws.coverage[at] = c != 0;
}

uint8_t superfx_replay_rpix(const SuperFx* sfx, uint16_t x, uint8_t y) {
  const SuperFxWidescreen& ws = sfx->ws;
  if (x >= ws.width || y >= ws.height || !ws.pixels) return 0;
  return ws.pixels[uint32_t(y) * ws.width + x];
}

// Frees what the replays own, but not the chip itself. Pointers are nulled, so a repeated call is
// harmless.
void superfx_replay_free(SuperFx* sfx) {
  free_buffers(sfx->ws);
  if (sfx->replay) {
    free(sfx->replay->ram);
    free(sfx->replay);
    sfx->replay = nullptr;
  }
}
