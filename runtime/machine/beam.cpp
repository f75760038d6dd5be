/*
 * Turns master-clock time into a beam position and fires what falls due on the way. The stored
 * position (beam_h, beam_v, odd_field) belongs to master_clock, and queries work out the position
 * at other clocks from that pair without moving it. Time moves through sync_to, which takes a
 * quick path when nothing is due and otherwise loops over snes_advance_beam. That function moves
 * only the beam, so its caller must add the returned count to master_clock. Clocks stolen by HDMA
 * come back separately, and sync_busy keeps work done during an advance from starting another
 * sync.
 */
#include "runtime/machine/beam.h"
#include "runtime/machine/beam_step.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "audio/apu/apu_bridge.h"
#include "ppu/ppu.h"
#include "ppu/ppu_raster.h"
#include "ppu/ppu_targets.h"
#include "runtime/bridge/bridge_bus.h"
#include "runtime/machine/dma.h"
#include "runtime/machine/joypad.h"
#include "runtime/machine/snes.h"

// While nonzero, syncs and snes_advance_master_cycles do nothing, and snes_ppu_beam reports the
// stored position.
int s_beam_hold = 0;
uint8_t s_rdnmi_beam_off = 0;
uint8_t s_raster_irq_beam_off = 0;
SnesChargeHook s_master_clock_charge_hook = nullptr;
SnesWramWriteLogHook s_wram_write_log_hook = nullptr;
SnesHdmaEdgeHook g_snes_hdma_edge_hook = nullptr;
SnesDmaBeam s_dma_beam = {};
static Snes* s_latch_snes = nullptr;

// Switches read once. `unset` < 0 follows the APU's master-clock mode.
static int env_on_unless_zero(const char* name, int unset) {
  const char* v = getenv(name);
  if (!v) return unset < 0 ? rtl_apu_master_clock() : unset;
  // Only the first character counts, so "01" switches off just as "0" does.
  return v[0] != '0';
}

static bool short_line_rule() {
  // -1 means not yet read. The first answer is kept, so a later change of the environment or of
  // the APU's clock mode is not seen.
  static int on = -1;
  if (on < 0) on = env_on_unless_zero("VARLUNE_SHORT_LINE", -1);
  return on;
}

bool snes_refresh_at_beam() {
  static int on = -1;
  if (on < 0) on = env_on_unless_zero("VARLUNE_REFRESH_AT_BEAM", -1);
  return on;
}

static bool hvbjoy_exact() {
  static int on = -1;
  if (on < 0) on = env_on_unless_zero("VARLUNE_HVBJOY_EXACT", -1);
  return on;
}

static bool dma_beam_switch() {
  static int on = -1;
  if (on < 0) on = env_on_unless_zero("VARLUNE_DMA_BEAM", 1);
  return on;
}

static bool hv_log() {
  static int on = -1;
  // Presence alone switches the log on; even "0" does.
  if (on < 0) on = getenv("VARLUNE_HV_LOG") != nullptr;
  return on;
}

// Line 240 of an odd field loses 4 clocks unless the PPU interlaces.
static bool short_applies(const Snes* s) {
  // Without a PPU the field counts as not interlaced, so the short line applies.
  return short_line_rule() && !(s->ppu && (s->ppu->regs.setini & 1));
}

static inline uint32_t line_len(bool shorts, uint32_t v, uint32_t odd) {
  return (shorts && odd && v == kShortLine) ? kShortLineClocks : kLineClocks;
}

uint32_t snes_line_clocks(const Snes* snes, int line, int odd) {
  return line_len(short_applies(snes), (uint32_t)line, odd ? 1 : 0);
}

// Clocks from the start of line v to the start of the next field.
static inline uint64_t field_rest(bool shorts, uint32_t v, uint32_t odd) {
  uint64_t rest = (uint64_t)(kFieldLines - v) * kLineClocks;
  if (shorts && odd && v <= kShortLine) rest -= kLineClocks - kShortLineClocks;
  return rest;
}

static inline uint64_t frame_pair(bool shorts) {
  // One even and one odd field, of which only the odd one has the short line: 714,732 clocks
  // instead of 714,736.
  return 2ull * kFieldClocks - (shorts ? kLineClocks - kShortLineClocks : 0);
}

// Walks `d` clocks forward from the start of line v; returns h.
static uint32_t walk_forward(bool shorts, uint64_t d, uint32_t* v, uint32_t* odd) {
  const uint64_t pair = frame_pair(shorts);
  if (d >= pair) d %= pair;  // two fields bring back the same line and parity
  // Less than a pair of fields can cross at most two field starts, so two passes are enough and d
  // then lies inside the field.
  for (int i = 0; i < 2; i++) {
    uint64_t rest = field_rest(shorts, *v, *odd);
    if (d < rest) break;
    d -= rest;
    *v = 0;
    *odd ^= 1;
  }
  if (shorts && *odd && *v <= kShortLine) {
    uint64_t n = std::min<uint64_t>(d / kLineClocks, kShortLine - *v);
    *v += (uint32_t)n;
    d -= n * kLineClocks;
    if (*v == kShortLine) {
      if (d < kShortLineClocks) return (uint32_t)d;
      d -= kShortLineClocks;
      *v += 1;
    }
  }
  uint64_t n = d / kLineClocks;
  *v += (uint32_t)n;
  return (uint32_t)(d - n * kLineClocks);
}

// Beam at `clock`, walking whole lines from the stored position.
static __attribute__((noinline)) uint32_t beam_walk(const Snes* s, uint64_t clock, uint32_t* v_out,
                                                    uint32_t* odd_out) {
  uint32_t v = s->beam_v, odd = s->odd_field & 1;
  // Clock at which the stored line began, so distances are measured from h = 0.
  uint64_t base = s->master_clock - s->beam_h;
  bool shorts = short_applies(s);
  uint32_t h = 0;
  if (clock >= base) {
    h = walk_forward(shorts, clock - base, &v, &odd);
  } else {
    uint64_t d = (base - clock) % frame_pair(shorts);
    while (d) {
      if (v == 0) {
        v = kFieldLines - 1;
        odd ^= 1;
      } else {
        v--;
      }
      uint32_t len = line_len(shorts, v, odd);
      if (d <= len) {
        h = len - (uint32_t)d;
        break;
      }
      d -= len;
    }
  }
  *v_out = v;
  *odd_out = odd;
  return h;
}

static inline uint32_t beam_at(const Snes* s, uint64_t clock, uint32_t* v_out, uint32_t* odd_out) {
  uint64_t base = s->master_clock - s->beam_h;
  // Mostly asked about the line the beam is on: no line is shorter than this.
  if (clock >= base && clock - base < kShortLineClocks) {
    *v_out = s->beam_v;
    *odd_out = s->odd_field & 1;
    return uint32_t(clock - base);
  }
  return beam_walk(s, clock, v_out, odd_out);
}

void snes_beam_at_clock(const Snes* snes, uint64_t clock, uint16_t* h, uint16_t* v, uint8_t* is_short) {
  uint32_t line, odd;
  uint32_t pos = beam_at(snes, clock, &line, &odd);
  if (h) *h = (uint16_t)pos;
  if (v) *v = (uint16_t)line;
  if (is_short) *is_short = line_len(short_applies(snes), line, odd) == kShortLineClocks;
}

uint64_t snes_next_refresh(const Snes* snes, uint64_t clock) {
  uint32_t v, odd;
  uint32_t h = beam_at(snes, clock + 1, &v, &odd);
  uint64_t line_start = clock + 1 - h;
  // The line start is rounded down to a multiple of 8 before the offset is added: a line starting
  // at 1,364 refreshes at 1,360 + 538 = 1,898. The result is strictly later than `clock`, so
  // passing it back in finds the following refresh.
  uint64_t at = (line_start & ~7ull) + kRefreshStart;
  if (at <= clock) at = ((line_start + line_len(short_applies(snes), v, odd)) & ~7ull) + kRefreshStart;
  return at;
}

uint32_t snes_refresh_stall(const Snes* snes, uint64_t clock, int64_t duration) {
  if (!snes_refresh_at_beam() || !snes) return 0;
  uint32_t v, odd;
  uint32_t h = beam_at(snes, clock, &v, &odd);
  return snes_refresh_stall_from(clock, h, line_len(short_applies(snes), v, odd), duration);
}

uint64_t snes_beam_after_lead(const Snes* snes, uint64_t now, int lead, uint16_t* h, uint16_t* v) {
  uint32_t line, odd;
  uint32_t pos = beam_at(snes, now, &line, &odd);
  uint32_t len = line == kShortLine && odd ? line_len(short_applies(snes), line, odd) : kLineClocks;
  uint32_t stall = snes_refresh_at_beam() ? snes_refresh_stall_from(now, pos, len, lead) : 0;
  uint64_t at = now + lead + stall;
  // Mostly the access lands on the same line: no second walk.
  if (lead >= 0 && pos + uint64_t(lead) + stall < len) {
    pos += uint32_t(lead) + stall;
  } else {
    // The access left the line, or the lead is negative. From h = 1,300 with a lead of 70 and no
    // stall, 1,370 passes the line end and the walk gives h = 6 on the next line.
    pos = beam_at(snes, at, &line, &odd);
  }
  if (h) *h = (uint16_t)pos;
  if (v) *v = (uint16_t)line;
  return at;
}

// --- IRQ ---

static inline uint32_t irq_target(bool h_on, uint16_t htime) { return h_on ? htime * 4u + 4u : 0; }

// H target 1,360 on a short line 240 fires at clock 0 of line 241 instead.
static inline bool irq_exception(bool shorts, bool h_on, bool v_on, uint16_t htime, uint16_t vtime, uint32_t odd) {
  return h_on && irq_target(true, htime) == kShortLineClocks && odd && shorts && (!v_on || vtime == kShortLine);
}

static inline bool target_allowed(uint32_t v, uint32_t len, uint32_t target) {
  return target < len && !(v == kFieldLines - 1 && target == len - 4);
}

static bool irq_condition_at(const Snes* s, bool h_on, bool v_on, uint16_t htime, uint16_t vtime, uint32_t h,
                             uint32_t v, uint32_t odd) {
  if (!h_on && !v_on) return false;
  bool shorts = short_applies(s);
  if (v == kShortLine + 1 && h == 0 && irq_exception(shorts, h_on, v_on, htime, vtime, odd)) return true;
  if (v_on && v != vtime) return false;
  if (h_on && h != irq_target(true, htime)) return false;
  if (v == kFieldLines - 1 && h == line_len(shorts, v, odd) - 4) return false;
  return true;
}

bool snes_irq_condition(const Snes* snes, bool h_on, bool v_on, uint16_t htime, uint16_t vtime, uint64_t clock) {
  uint32_t v, odd;
  // The condition is taken from the beam 10 clocks earlier, the same delay snes_irq_line_up
  // applies. The clamp keeps an early clock from wrapping below 0.
  uint32_t h = beam_at(snes, clock >= 10 ? clock - 10 : 0, &v, &odd);
  return irq_condition_at(snes, h_on, v_on, htime, vtime, h, v, odd);
}

bool snes_irq_match_at_beam(const Snes* snes) {
  if (snes->irq_flag) return false;
  return irq_condition_at(snes, snes->h_irq_enabled, snes->v_irq_enabled, snes->htime, snes->vtime, snes->beam_h,
                          snes->beam_v, snes->odd_field & 1);
}

bool snes_irq_line_up(const Snes* snes, uint64_t clock) {
  // A raise clock of 0 counts as no known time, so the line is up at once. Raised at 5,000, it is
  // up from 5,010.
  return snes->irq_flag && (snes->irq_raised_clock == 0 || clock >= snes->irq_raised_clock + 10);
}

static inline void raise_irq(Snes* s, uint64_t clock) {
  s->irq_raised_clock = clock;
  s->irq_flag = 1;
  s->irq_count++;
  s->irq_this_frame = 1;
}

int64_t snes_clocks_to_line_ahead(const Snes* snes, uint32_t lines) {
  bool shorts = short_applies(snes);
  // Counts to the start of the line that many lines ahead. With `lines` 0 the result is -beam_h,
  // which lets a caller add a target on the current line.
  int64_t clocks = (int64_t)lines * kLineClocks - snes->beam_h;
  if (!shorts) return clocks;
  uint32_t v = snes->beam_v, odd = snes->odd_field & 1;
  uint64_t left = lines;
  while (left) {
    uint64_t n = std::min<uint64_t>(left, kFieldLines - v);
    if (odd && v <= kShortLine && kShortLine < v + n) clocks -= kLineClocks - kShortLineClocks;
    left -= n;
    v = 0;
    odd ^= 1;
  }
  return clocks;
}

uint32_t snes_master_clocks_until_line(const Snes* snes, int line) {
  if (!snes || line < 0 || line >= (int)kFieldLines) return 0;
  uint32_t v = snes->beam_v;
  if ((uint32_t)line == v && snes->beam_h == 0) return 0;
  uint32_t d = ((uint32_t)line + kFieldLines - v) % kFieldLines;
  if (d == 0) d = kFieldLines;
  return (uint32_t)snes_clocks_to_line_ahead(snes, d);
}

uint32_t snes_master_clocks_until_irq(const Snes* snes) {
  // 0 means there is nothing to wait for: an IRQ is already pending, no timer is on, or the target
  // is never reached.
  if (snes->irq_flag || (!snes->h_irq_enabled && !snes->v_irq_enabled)) return 0;
  uint32_t target = irq_target(snes->h_irq_enabled, snes->htime);
  if (target >= kLineClocks) return 0;
  int64_t r;
  if (snes->v_irq_enabled) {
    uint32_t vt = snes->vtime;
    if (vt > kFieldLines - 1 || (vt == kFieldLines - 1 && target == kShortLineClocks)) return 0;
    uint32_t lines;
    // Only a target strictly ahead of the beam counts on this line; a match at the present clock
    // is put a field later. From h = 100 with target 204 the sum below is -100 + 204 = 104.
    if (vt == snes->beam_v) lines = target > snes->beam_h ? 0 : kFieldLines;
    else lines = (vt + kFieldLines - snes->beam_v) % kFieldLines;
    r = snes_clocks_to_line_ahead(snes, lines) + target;
  } else {
    uint32_t v = snes->beam_v;
    uint32_t len = snes_line_clocks(snes, v, snes->odd_field & 1);
    if (target_allowed(v, len, target) && target > snes->beam_h) return target - snes->beam_h;
    r = (int64_t)(len - snes->beam_h) + target;
    // The next line would be 261, where this target cannot match, so the wait runs on to the line
    // after it.
    if (v + 1 == kFieldLines - 1 && target == kShortLineClocks) r += kLineClocks;
  }
  if (r <= 0) return 0;
  return r >= 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)r;
}

bool snes_next_irq_master(const Snes* snes, uint64_t clock, uint64_t* when) {
  bool h_on = snes->h_irq_enabled, v_on = snes->v_irq_enabled;
  if (!h_on && !v_on) return false;
  bool shorts = short_applies(snes);
  uint32_t target = irq_target(h_on, snes->htime);
  uint32_t v = snes->beam_v, odd = snes->odd_field & 1;
  int64_t dist = -(int64_t)snes->beam_h;  // to the start of line v
  // One line more than a field, because the current line may have passed its target and must be
  // looked at again a field later. Unlike snes_master_clocks_until_irq, a target exactly at the
  // beam counts here. `clock` must be the clock of the stored beam, and `when` is written only on
  // success.
  for (uint32_t i = 0; i < kFieldLines + 1; i++) {
    uint32_t len = line_len(shorts, v, odd);
    bool first = i == 0;
    if (v == kShortLine + 1 && (!first || snes->beam_h == 0) &&
        irq_exception(shorts, h_on, v_on, snes->htime, snes->vtime, odd)) {
      *when = clock + dist;
      return true;
    }
    if ((!v_on || v == snes->vtime) && target_allowed(v, len, target) && (!first || target >= snes->beam_h)) {
      *when = clock + dist + target;
      return true;
    }
    dist += len;
    if (++v == kFieldLines) {
      v = 0;
      odd ^= 1;
    }
  }
  return false;
}

// --- Beam points ---

uint64_t snes_next_beam_point(const Snes* snes) {
  if (snes->hdma_beam_off) return kNoClock;
  uint64_t line_start = snes->master_clock - snes->beam_h;
  // The HDMA point itself counts as passed: at h = 1,104 the answer is the end of the line.
  if (snes->beam_v < kVblankLine && snes->beam_h < kHdmaPoint) return line_start + kHdmaPoint;
  return line_start + snes_line_clocks(snes, snes->beam_v, snes->odd_field & 1);
}

uint64_t snes_next_beam_stall(const Snes* snes) {
  const Dma* dma = snes->dma;
  if (snes->hdma_beam_off || !dma) return kNoClock;
  uint64_t line_start = snes->master_clock - snes->beam_h;
  if (snes->hdma_init_cost && snes->beam_v == 0 && snes->beam_h < snes->hdma_init_h)
    return line_start + snes->hdma_init_h;
  // A channel is live while its table has not terminated or its initialisation is still pending.
  // Enabled channels that are all finished stall nothing until the next field start.
  bool any = false, live = false;
  for (int ch = 0; ch < 8 && !live; ch++) {
    const DmaChannel& c = dma->channels[ch];
    if (!c.hdma_enabled) continue;
    any = true;
    live = !c.terminated || (dma->hdma_init_pending >> ch & 1);
  }
  if (!any) return kNoClock;
  if (live && snes->beam_v < kVblankLine && snes->beam_h < kHdmaPoint) return line_start + kHdmaPoint;
  // Lines before vertical blank are never the short one, so the full line length holds here.
  if (live && snes->beam_v < kVblankLine - 1) return line_start + kLineClocks + kHdmaPoint;
  return line_start + field_rest(short_applies(snes), snes->beam_v, snes->odd_field & 1);
}

uint64_t snes_dma_halt_clocks(uint64_t clock, uint64_t body, uint32_t period, uint32_t* align, uint32_t* tail) {
  // Alignment costs 9 to 16 clocks, and the tail takes 1 to `period`, a full period when already
  // aligned. At clock 1,003 with body 800 and period 8: align 13, then 813 % 8 = 5 gives tail 3,
  // in total 816. A period of 0 gives no tail.
  uint32_t a = 16 - (uint32_t)(clock % 8);
  uint32_t t = period ? period - (uint32_t)((body + a) % period) : 0;
  if (align) *align = a;
  if (tail) *tail = t;
  return body + a + t;
}

// --- Advance ---

static inline bool dma_running(const Snes* s) { return s->dma && s->dma->dma_active; }

// The advance loop works on local copies and writes them back through here before its DMA and PPU
// calls, so that those find the current position.
static inline void store_beam(Snes* s, uint32_t h, uint32_t v, uint32_t odd) {
  s->beam_h = (uint16_t)h;
  s->beam_v = (uint16_t)v;
  s->odd_field = (uint8_t)odd;
}

// Clocks that an HDMA of cost `c` steals from the CPU at `clock`.
static uint32_t hdma_stolen(const Snes* s, uint32_t c, bool line_hdma, uint64_t clock) {
  if (!c) return 0;
  uint64_t start;
  uint32_t period;
  if (line_hdma && g_snes_hdma_edge_hook && !dma_running(s) && g_snes_hdma_edge_hook(clock, &start, &period)) {
    // Same alignment and tail as in snes_dma_halt_clocks. With c = 24, start % 8 = 4 and period 8,
    // x is 36 and rounds up to 40.
    uint32_t x = c + 16 - (uint32_t)(start % 8);
    if (period) x += period - x % period;  // a full period when already aligned
    return x;
  }
  return c + 18;
}

// Stops early when it raises a timer IRQ, unless a DMA is running, so the result can be less than
// `clocks`. Without `full`, no IRQ, HDMA or PPU line work is done, but the vertical blank and
// auto-joypad handling still runs. master_clock stays at its starting value throughout, so the
// present clock inside the loop is master_clock + count.
uint32_t snes_advance_beam(Snes* s, uint32_t clocks, bool full, uint32_t* extra) {
  if (snes_beam_advance_is_quiet(s, clocks, full)) {
    snes_beam_advance_quietly(s, clocks);
    if (extra) *extra = 0;
    return clocks;
  }
  uint32_t h = s->beam_h, v = s->beam_v, odd = s->odd_field & 1;
  bool shorts = short_applies(s);
  uint32_t len = line_len(shorts, v, odd);
  uint32_t count = 0, stolen = 0;
  bool exact_joy = hvbjoy_exact();
  bool irq_beam = full && !s_raster_irq_beam_off;

  while (count < clocks) {
    bool irq_on = irq_beam && (s->h_irq_enabled || s->v_irq_enabled);
    if (irq_on && h == 0 && v == kShortLine + 1 &&
        irq_exception(shorts, s->h_irq_enabled, s->v_irq_enabled, s->htime, s->vtime, odd)) {
      raise_irq(s, s->master_clock + count);
      // Stepping one clock past the match keeps the same IRQ from being raised again when the walk
      // resumes.
      h = 1;
      count++;
      store_beam(s, h, v, odd);
      s->in_vblank = 1;
      // A running DMA halts the CPU, which could not take the interrupt yet, so the walk goes on.
      if (dma_running(s)) continue;
      break;
    }

    // A deferred field-start HDMA cost whose point an IRQ stop landed on.
    if (full && s->hdma_init_cost && v == 0 && h == s->hdma_init_h) {
      stolen += hdma_stolen(s, s->hdma_init_cost, false, s->master_clock + count);
      s->hdma_init_cost = 0;
    }

    // The step is cut down to the nearest point where something happens, so an event falls on the
    // end of a step and not inside it.
    uint32_t step = std::min(len - h, clocks - count);
    if (full && v < kVblankLine) {
      if (s->autojoy_busy && h < 1024) step = std::min(step, 1024 - h);
      if (!s->hdma_beam_off && h < kHdmaPoint) step = std::min(step, kHdmaPoint - h);
    }
    if (full && s->hdma_init_cost && v == 0 && h < s->hdma_init_h) step = std::min(step, s->hdma_init_h - h);

    if (v == kVblankLine) {
      if (h == 0 && s->autojoy_enabled) {
        s->autojoy_busy = kAutoJoyBusyClocks;
        if (!exact_joy) joypad_auto_read(s);
      }
      if (exact_joy) {
        // The read starts at the first multiple of 256 clocks at or after
        // 131 clocks into line 225.
        uint64_t line_start = s->master_clock + count - h;
        // For a line starting at clock 1,000, (125 - 1,000) & 255 is 149, so t = 280 and the read
        // falls on 1,280 = 5 * 256. The step ends at t, and the read happens on the pass that
        // begins there, provided auto-read was enabled before that clock.
        uint32_t t = (uint32_t)((125 - line_start) & 255) + 131;
        if (h < t) step = std::min(step, t - h);
        else if (h == t && s->autojoy_enabled && s->autojoy_enable_clock < line_start + t) joypad_auto_read(s);
      }
    }

    if (irq_on) {
      uint32_t target = irq_target(s->h_irq_enabled, s->htime);
      if ((!s->v_irq_enabled || v == s->vtime) && target_allowed(v, len, target)) {
        // The target was already behind the beam, so no IRQ is raised and the case is only
        // counted. The key of line and target keeps later passes from counting the same miss
        // again.
        if (target < h) {
          uint32_t key = v << 16 | target;
          if (!s->irq_this_frame && key != s->irq_late_key) {
            s->irq_late_key = key;
            s->irq_late_count++;
            s->irq_late_line = (uint16_t)v;
            s->irq_late_by = (uint16_t)(h - target);
          }
        } else if (target < h + step) {
          // The beam stops one clock past the target, so the next pass cannot match it again. From
          // h = 100 with target 204, adv is 105: the IRQ is stamped 104 clocks on and the beam
          // rests at 205. Targets are multiples of 4, so this stop cannot land on the HDMA point
          // at 1,104.
          uint32_t adv = target - h + 1;
          raise_irq(s, s->master_clock + count + (target - h));
          s->autojoy_busy = s->autojoy_busy > adv ? s->autojoy_busy - adv : 0;
          h = target + 1;
          count += adv;
          store_beam(s, h, v, odd);
          if (dma_running(s)) continue;
          break;
        }
      }
    }

    uint32_t h0 = h;
    h += step;
    count += step;
    s->autojoy_busy = s->autojoy_busy > step ? s->autojoy_busy - step : 0;
    if (full) {
      uint32_t c = 0;
      bool line_hdma = false;
      // Holds only for the step that arrives at the point, so a line's HDMA runs once even if the
      // walk is cut up by IRQ stops.
      if (!s->hdma_beam_off && v < kVblankLine && h0 < kHdmaPoint && h == kHdmaPoint) {
        store_beam(s, h, v, odd);
        if (s->dma) c = dma_doHdmaWork(s->dma);
        line_hdma = true;
      }
      if (s->hdma_init_cost && v == 0 && h == s->hdma_init_h) {
        c = s->hdma_init_cost;
        s->hdma_init_cost = 0;
      }
      stolen += hdma_stolen(s, c, line_hdma, s->master_clock + count);
    }

    if (h < len) continue;

    // Line end.
    h = 0;
    if (v == kVblankLine - 1) {
      v = kVblankLine;
      store_beam(s, h, v, odd);
      if (!s_rdnmi_beam_off) s->rdnmi_beam_flag = 1;
      if (s->ppu_beam_enabled && s->ppu) {
        ppu_checkOverscan(s->ppu);
        ppu_handleVblank(s->ppu);
      }
      ppu_rasterFieldBoundary();
    } else if (v >= kFieldLines - 1) {  // past 261 only in a damaged state
      s->rdnmi_beam_flag = 0;
      // Must come before irq_this_frame is cleared: a field that ends with a timer on and no IRQ
      // raised counts as missed.
      if (full && (s->h_irq_enabled || s->v_irq_enabled) && !s->irq_this_frame) {
        s->irq_missed_frames++;
        s->irq_missed_vtime = s->vtime;
      }
      odd ^= 1;
      s->irq_this_frame = 0;
      v = 0;
      store_beam(s, h, v, odd);
      if (full && !s->hdma_beam_off && s->dma) {
        if (g_snes_hdma_edge_hook) {
          s->hdma_init_cost = dma_initHdmaWork(s->dma);
          s->hdma_init_h = (uint32_t)(s->master_clock + count) % 8 + 12;
        } else {
          stolen += dma_initHdmaWithClocks(s->dma);
        }
      }
    } else {
      v++;
    }
    if (full && s->ppu_beam_enabled && v < kVblankLine && s->ppu) {
      store_beam(s, h, v, odd);
      ppu_runLineState(s->ppu, (int)v);
    }
    // Line and parity may both have changed, so the length is looked up again.
    len = line_len(shorts, v, odd);
    if (v != 0) s->hdma_init_cost = 0;
  }

  store_beam(s, h, v, odd);
  s->in_vblank = v >= kVblankLine;
  if (extra) *extra = stolen;
  return count;
}

uint32_t snes_advance_master_cycles(Snes* snes, uint32_t clocks) {
  if (!snes || s_beam_hold) return 0;
  // Restored rather than cleared, since the caller may itself be inside a sync. Stolen clocks are
  // not reported from here.
  uint8_t busy = snes->sync_busy;
  snes->sync_busy = 1;
  uint32_t got = snes_advance_beam(snes, clocks, true, nullptr);
  snes->master_clock += got;
  snes->sync_busy = busy;
  return got;
}

// Only the clock changes. The beam stays where it is, so positions computed afterwards count from
// the new clock.
void snes_rebase_master_clock(Snes* snes, uint64_t clock) { snes->master_clock = clock; }

// What happens to clocks HDMA steals during a sync. kChargeAndPush reports them to the hook and
// moves the target on by as much, so a target of 5,000 with 40 stolen becomes 5,040. kChargeOnly
// reports them but keeps the target, and kIgnore does neither.
enum class StolenRule { kChargeAndPush, kIgnore, kChargeOnly };

static void sync_to_events(Snes* s, uint64_t target, StolenRule rule);

static inline void sync_to(Snes* s, uint64_t target, StolenRule rule) {
  if (!s || s_beam_hold || s->sync_busy) return;
  // A target in the past moves only the clock back; the beam is not rewound.
  if (target < s->master_clock) {
    s->master_clock = target;
    return;
  }
  // The common step: a few clocks inside one line with nothing due.
  if (target - s->master_clock < kShortLineClocks && snes_beam_advance_is_quiet(s, (uint32_t)(target - s->master_clock), true)) {
    snes_beam_advance_quietly(s, (uint32_t)(target - s->master_clock));
    s->master_clock = target;
    return;
  }
  sync_to_events(s, target, rule);
}

static __attribute__((noinline)) void sync_to_events(Snes* s, uint64_t target, StolenRule rule) {
  s->sync_busy = 1;
  while (s->master_clock < target) {
    // snes_advance_beam takes 32 bits, so a longer distance is covered in several passes.
    uint32_t want = (uint32_t)std::min<uint64_t>(target - s->master_clock, 0xFFFFFFFFu);
    uint32_t stolen = 0;
    uint32_t got = snes_advance_beam(s, want, true, &stolen);
    s->master_clock += got;
    if (stolen && rule != StolenRule::kIgnore) {
      // sync_busy is still set here, so a sync started by the hook returns without doing anything.
      if (s_master_clock_charge_hook) s_master_clock_charge_hook(s, stolen);
      if (rule == StolenRule::kChargeAndPush) target += stolen;
    }
    // The clock stays just past the IRQ, short of the target; a later sync covers the rest.
    if (got < want) break;  // an IRQ was raised
  }
  s->sync_busy = 0;
}

void snes_sync_master_clock(Snes* snes, uint64_t target) { sync_to(snes, target, StolenRule::kChargeAndPush); }
void snes_sync_master_clock_parked(Snes* snes, uint64_t target) { sync_to(snes, target, StolenRule::kIgnore); }
void snes_sync_master_clock_boundary(Snes* snes, uint64_t target) { sync_to(snes, target, StolenRule::kChargeOnly); }

// --- Setters ---

void snes_set_hdma_beam_enabled(Snes* snes, bool on) { snes->hdma_beam_off = !on; }
void snes_set_ppu_beam_enabled(Snes* snes, bool on) { snes->ppu_beam_enabled = on; }
void snes_set_rdnmi_beam_enabled(bool on) { s_rdnmi_beam_off = !on; }
void snes_set_raster_irq_beam_enabled(bool on) { s_raster_irq_beam_off = !on; }
void snes_set_master_clock_charge_hook(SnesChargeHook fn) { s_master_clock_charge_hook = fn; }
void snes_set_wram_write_log_hook(SnesWramWriteLogHook fn) { s_wram_write_log_hook = fn; }
void snes_beam_hold(int hold) { s_beam_hold = hold; }

// --- PPU hooks ---

void snes_set_latch_snes(Snes* snes) { s_latch_snes = snes; }

void snes_latch_position(uint16_t* dot, uint16_t* line) {
  const Snes* s = s_latch_snes;
  if (!s) {
    *dot = *line = 0;
    return;
  }
  int lead = interp_bridge_access_lead(0x2137, -1);
  // $2137 and $4201 can both latch the counters. A negative lead for the first means the second is
  // asked.
  if (lead < 0) lead = interp_bridge_access_lead(0x4201, 0);
  uint64_t now = rtl_cpu_master_now();
  uint64_t at = now + lead + snes_refresh_stall(s, now, lead);
  uint16_t h, v;
  uint8_t is_short;
  snes_beam_at_clock(s, at, &h, &v, &is_short);
  // Dots 323 and 327 are 6 clocks long on a normal line.
  unsigned d = (h <= 1292 || is_short) ? h / 4u : h <= 1310 ? (h - 2u) / 4u : (h - 4u) / 4u;
  if (hv_log()) fprintf(stderr, "[hv] h=%lld v=%d dot=%u at=%llu\n", (long long)h, (int)v, d, (unsigned long long)at);
  *dot = (uint16_t)d;
  *line = v;
}

bool snes_ppu_beam(uint16_t address, uint16_t* h, uint16_t* v) {
  Snes* s = s_latch_snes;
  if (!s || !rtl_apu_master_clock()) return false;
  bool dma_beam = dma_beam_switch();
  // During a sync the CPU's clock does not tell where the walk has got to, but the stored beam
  // does.
  if (s_beam_hold || (dma_beam && s->sync_busy)) {
    *h = s->beam_h;
    *v = s->beam_v;
    return true;
  }
  uint64_t now = rtl_cpu_master_now();
  uint64_t at;
  if (s_dma_beam.active && dma_beam) {
    // Refreshes that fell inside the running DMA push it later.
    if (snes_refresh_at_beam()) {
      if (!s_dma_beam.next_refresh) s_dma_beam.next_refresh = snes_next_refresh(s, s_dma_beam.start);
      // Each refresh found delays the access by 40 clocks, which can bring the next refresh into
      // reach, hence a loop. The count and the next refresh are kept in s_dma_beam, so a later
      // access of the same DMA goes on from there.
      while (s_dma_beam.next_refresh <= now + s_dma_beam.lead + (uint64_t)kRefreshClocks * s_dma_beam.refreshes + 8) {
        s_dma_beam.refreshes++;
        s_dma_beam.next_refresh = snes_next_refresh(s, s_dma_beam.next_refresh);
      }
    }
    at = now + s_dma_beam.lead + (uint64_t)kRefreshClocks * s_dma_beam.refreshes;
  } else if (!dma_beam && (s_dma_beam.active || s->sync_busy)) {
    // With the DMA beam switched off, the CPU's clock is used as it is, without lead or refreshes.
    at = now;
  } else {
    snes_beam_after_lead(s, now, interp_bridge_access_lead(address, 0), h, v);
    return true;
  }
  snes_beam_at_clock(s, at, h, v, nullptr);
  return true;
}
