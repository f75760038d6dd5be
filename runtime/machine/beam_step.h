// The beam's common step, inline for the interpreter's run core: an advance
// of a few clocks that stays inside the current line with nothing due on the
// way only moves h. beam.cpp takes its own short steps through these.
#pragma once
#include <cstdint>

#include "runtime/machine/beam.h"
#include "runtime/machine/snes.h"

// No line end, no HDMA point, no IRQ test, no deferred field-start HDMA and
// not the vertical-blank line: the general loop would only move h.
inline bool snes_beam_advance_is_quiet(const Snes* s, uint32_t clocks, bool full) {
  const uint32_t h = s->beam_h, v = s->beam_v, end = h + clocks;
  if (h == 0 || v == kVblankLine || s->hdma_init_cost || end >= kShortLineClocks) return false;
  if (full && !s->hdma_beam_off && v < kVblankLine && h < kHdmaPoint && end >= kHdmaPoint) return false;
  const bool irq_on = full && !s_raster_irq_beam_off && (s->h_irq_enabled || s->v_irq_enabled);
  return !irq_on || (s->v_irq_enabled && v != s->vtime);
}

inline void snes_beam_advance_quietly(Snes* s, uint32_t clocks) {
  s->beam_h = uint16_t(s->beam_h + clocks);
  if (s->autojoy_busy) s->autojoy_busy = s->autojoy_busy > clocks ? uint16_t(s->autojoy_busy - clocks) : 0;
  s->in_vblank = s->beam_v >= kVblankLine;
}

// The master clock before which every advance from now only moves h (as
// snes_beam_advance_is_quiet with `full` decides), or 0 when the next one
// may not. Valid as long as nothing but such advances changes the beam.
inline uint64_t snes_beam_quiet_until(const Snes* s) {
  if (s_beam_hold || s->sync_busy) return 0;
  const uint32_t h = s->beam_h, v = s->beam_v;
  if (h == 0 || v == kVblankLine || s->hdma_init_cost) return 0;
  const uint32_t limit = !s->hdma_beam_off && v < kVblankLine && h < kHdmaPoint ? kHdmaPoint : kShortLineClocks;
  const bool irq_on = !s_raster_irq_beam_off && (s->h_irq_enabled || s->v_irq_enabled);
  if ((irq_on && !(s->v_irq_enabled && v != s->vtime)) || h >= limit) return 0;
  return s->master_clock + (limit - h);
}

// snes_sync_master_clock, with its short step inline.
inline void snes_sync_master_clock_inline(Snes* s, uint64_t target) {
  if (s && !s_beam_hold && !s->sync_busy && target >= s->master_clock && target - s->master_clock < kShortLineClocks &&
      snes_beam_advance_is_quiet(s, uint32_t(target - s->master_clock), true)) {
    snes_beam_advance_quietly(s, uint32_t(target - s->master_clock));
    s->master_clock = target;
    return;
  }
  snes_sync_master_clock(s, target);
}

// The refresh stall of an access `duration` clocks after `clock`, which is
// `h` clocks into a line of `len` clocks.
inline uint32_t snes_refresh_stall_from(uint64_t clock, uint32_t h, uint32_t len, int64_t duration) {
  const uint64_t line_start = clock - h;
  uint64_t at = (line_start & ~7ull) + kRefreshStart;
  if (at < clock) at = ((line_start + len) & ~7ull) + kRefreshStart;
  return (int64_t)(at - clock) <= duration ? kRefreshClocks : 0;
}

// snes_beam_after_lead with its common case inline: the access, a refresh
// stall included, stays on the beam's line, and that line is not one that may
// be short.
inline uint64_t snes_beam_after_lead_inline(const Snes* s, uint64_t now, int lead, uint16_t* h, uint16_t* v) {
  const uint64_t base = s->master_clock - s->beam_h;
  if (lead >= 0 && now >= base && s->beam_v != kShortLine &&
      now - base + uint64_t(lead) + kRefreshClocks < kLineClocks && snes_refresh_at_beam()) {
    const uint32_t stall = snes_refresh_stall_from(now, uint32_t(now - base), kLineClocks, lead);
    *h = uint16_t(now - base + uint64_t(lead) + stall);
    *v = s->beam_v;
    return now + uint64_t(lead) + stall;
  }
  return snes_beam_after_lead(s, now, lead, h, v);
}
