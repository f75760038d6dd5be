#include "runtime/frame/beam_frame_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "audio/apu/apu_bridge.h"
#include "chips/cx4/cx4.h"
#include "chips/sa1/sa1.h"
#include "chips/superfx/superfx.h"
#include "ppu/ppu.h"
#include "ppu/ppu_raster.h"
#include "ppu/ppu_targets.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/frame/frame.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/machine/beam.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"
#include "runtime/state/rollback.h"
#include "runtime/state/snapshot.h"
#include "runtime/state/state_stream.h"

namespace {

constexpr uint64_t kWaiCycle = 6;
constexpr uint64_t kRefreshCost = 40;
constexpr int kBoundaryCalls = 1200;
constexpr uint16_t kNmiVector = 0xFFEA;

uint32_t s_resume_pc = 0;
// The guest has booted: its resume pc may be $000000, code in work RAM.
bool s_booted = false;
uint8_t s_wai_halted = 0;
uint64_t s_wai_done = 0;
uint64_t s_wai_rise = 0;
uint32_t s_last_pc = 0;
uint64_t s_last_dma = 0;
// The last started instruction came right after a DMA that its predecessor's
// last bus cycle started; `s_after_dma_from` is the clock of that write.
bool s_after_dma = false;
uint64_t s_after_dma_from = 0;
uint64_t s_deadline = 0;
uint64_t s_hard_deadline = 0;
SnesBeamFrameHooks s_hooks = {};
InterpBridgePcHook s_chained_hook = nullptr;

SnesGameInfo s_game_info;
char s_name[64];
char s_save_prefix[64];

bool switch_on(const char* name) {
  const char* value = getenv(name);
  if (!value) return rtl_apu_master_clock();
  return value[0] != '0';
}

bool reset_clock_rule() {
  static const bool on = switch_on("VARLUNE_RESET_CLOCK");
  return on;
}

uint64_t& cpu_clock() { return g_cpu.master_clock; }

uint16_t read_vector(uint16_t address) {
  return uint16_t(snes_read(g_snes, address) | snes_read(g_snes, uint16_t(address + 1)) << 8);
}

bool irq_pending() {
  const Snes* snes = g_snes;
  if (snes->irq_flag) return true;
  Cart* cart = snes->cart;
  if (!cart) return false;
  return (cart->superfx && superfx_irq_line(cart->superfx)) || (cart->cx4 && cx4_irq_pending(cart->cx4)) ||
         (cart->sa1 && sa1_cpu_irq_pending(cart->sa1));
}

// Only the timer raised the pending IRQ.
bool only_timer_irq() {
  const Snes* snes = g_snes;
  Cart* cart = snes->cart;
  if (snes->irq_flag != 1) return false;
  if (!cart) return true;
  return !(cart->superfx && superfx_irq_line(cart->superfx)) && !(cart->cx4 && cx4_irq_pending(cart->cx4)) &&
         !(cart->sa1 && sa1_cpu_irq_pending(cart->sa1));
}

bool irq_masked() { return interp_bridge_irq_poll_i(&g_cpu) != 0; }

void take_resume_pc(uint64_t mark) { rtl_run_resume_pc(mark, &s_resume_pc); }

// Time the driver adds to the CPU clock goes to the APU as an instruction's
// would. The CPU's cycle count stays: nothing executed, and the IRQ poll
// sample of the last instruction stays valid.
void credit_apu(uint64_t clocks) {
  uint64_t& pending = g_bridge.cleared.rb.apu_pending_master;
  pending += clocks;
  if (pending >= bridge_bounce_flush_thresh()) bridge_apu_flush(&g_cpu);
}

// Moves the CPU clock forward over time in which it does nothing (a halted
// or idling CPU): refresh is exempt, the beam parks there (HDMA steals
// nothing from a CPU that is not running) and the APU is credited.
void move_cpu_clock(uint64_t target) {
  Snes* snes = g_snes;
  const uint64_t gap = target > cpu_clock() ? target - cpu_clock() : 0;
  cpu_clock() = target;
  g_cpu.frame_end_clock = target;
  s_last_pc = 0;
  snes_refresh_exempt();
  snes_sync_master_clock_parked(snes, target);
  cart_sync_coprocessors(snes->cart, target);
  credit_apu(gap);
}

uint64_t frame_deadline() {
  const Snes* snes = g_snes;
  uint64_t until = snes_master_clocks_until_line(snes, int(kVblankLine));
  if (until == 0) until = uint64_t(snes_master_clocks_until_line(snes, int(kVblankLine) - 1)) + kLineClocks;
  return snes->master_clock + until;
}

void begin_picture() {
  Snes* snes = g_snes;
  snes_set_hdma_beam_enabled(snes, true);
  snes_set_ppu_beam_enabled(snes, true);
  snes_set_raster_irq_beam_enabled(true);
  ppu_rasterBeginPicture(snes->ppu);
}

// Watching for a late NMI enable: the instruction that enabled NMI while its
// flag was up is followed by exactly one more, then the NMI is taken.
bool s_nmi_watch = false;
bool s_nmi_seen = false;

__attribute__((noinline)) void watch_nmi() {
  if (!s_nmi_seen && g_snes->nmi_enabled && g_snes->rdnmi_beam_flag) {
    // This instruction is the one more: the slice ends after it.
    s_nmi_seen = true;
    s_deadline = s_hard_deadline = cpu_clock();
    interp_bridge_set_master_deadline(cpu_clock());
  }
}

// Runs before every instruction of a slice: in the common case a store of
// the pc and two compares.
void record_pc(uint32_t pc, uint8_t m, uint8_t x) {
  if (s_chained_hook) [[unlikely]] s_chained_hook(pc, m, x);
  s_last_pc = pc;
  const uint64_t charged = g_snes_dma_charged;
  if (charged != s_last_dma) [[unlikely]] {
    s_after_dma = snes_take_final_cycle_dma(&s_after_dma_from);
    s_last_dma = charged;
  } else {
    s_after_dma = false;
  }
  if (s_nmi_watch) [[unlikely]] watch_nmi();
}

uint64_t next_irq_latch(Snes* snes) {
  if (snes_irq_match_at_beam(snes)) return snes->master_clock + 1;
  const uint32_t u = snes_master_clocks_until_irq(snes);
  return u ? snes->master_clock + u + 1 : 0;
}

void note_wai_stop() {
  if (!interp_bridge_lle_took_wai()) return;
  s_wai_halted = 1;
  s_wai_done = cpu_clock();
  s_wai_rise = 0;
}

uint64_t slice_end_after(uint64_t clock, uint64_t limit) {
  if (!snes_refresh_at_beam()) return limit;
  const uint64_t end = snes_next_refresh(g_snes, clock) + 1;
  return end < limit ? end : limit;
}

// A guest slice runs on through its refresh points: at each, the run goes on
// as the next slice would start (the driver's checks between slices first,
// then a new run's state), unless one of those checks has work for the
// driver. The slice's start and end are those of its last part.
bool s_refresh_slices = false;
bool s_slice_first = false;
uint64_t s_slice_limit = 0, s_frame_deadline = 0;
uint64_t s_slice_start = 0, s_slice_end = 0;

// A slice from `now`: its end, and the late-NMI watch. Returns its hard
// deadline.
uint64_t start_slice(uint64_t now) {
  const Snes* snes = g_snes;
  s_slice_start = now;
  s_slice_end = slice_end_after(now, s_slice_limit);
  // NMI off while its flag is up: enabling it now raises it at once.
  s_nmi_watch = !s_slice_first && snes->nmi_enabled == 0 && snes->rdnmi_beam_flag;
  s_nmi_seen = false;
  return s_slice_end > s_frame_deadline ? s_slice_end : s_frame_deadline;
}

uint64_t continue_slice(uint32_t) {
  const Snes* snes = g_snes;
  const uint64_t now = cpu_clock();
  if (s_slice_end >= s_slice_limit || now < s_slice_end || now <= s_slice_start || now >= s_slice_limit) return 0;
  if (s_nmi_watch && snes->nmi_enabled && (s_nmi_seen || snes->rdnmi_beam_flag)) return 0;
  s_hard_deadline = start_slice(now);
  s_last_pc = 0;
  s_deadline = s_slice_end;
  interp_bridge_set_master_deadline(s_slice_end);
  return s_slice_end;
}

int run_slice_at(uint32_t pc, uint64_t end, uint64_t hard, bool runs_on = false) {
  const InterpBridgePcHook previous = g_interp_bridge_pc_hook;
  s_chained_hook = previous == record_pc ? nullptr : previous;
  g_interp_bridge_pc_hook = record_pc;
  s_last_pc = 0;
  s_deadline = end;
  s_hard_deadline = hard;
  interp_bridge_set_master_deadline(end);
  interp_bridge_set_irq_deadline(next_irq_latch);
  // A hook that sees every slice end keeps the slices apart.
  if (runs_on && !s_refresh_slices && !s_hooks.slice_end) interp_bridge_set_deadline_continue(continue_slice);
  const uint64_t mark = interp_bridge_resume_total();
  interp_bridge_run_until_quiescent(&g_cpu, pc);
  interp_bridge_set_deadline_continue(nullptr);
  interp_bridge_set_irq_deadline(nullptr);
  s_deadline = 0;
  s_hard_deadline = 0;
  interp_bridge_set_master_deadline(0);
  g_interp_bridge_pc_hook = previous;
  snes_refresh_charge();
  const int result = s_hooks.slice_end ? s_hooks.slice_end() : 0;
  take_resume_pc(mark);
  interp_bridge_lle_took_quiescent();
  note_wai_stop();
  snes_sync_master_clock(g_snes, cpu_clock());
  return result;
}

// Where the final bus cycle of the last started instruction began: its end
// less that cycle, less the DMA that stalled it on the way.
int64_t last_final_cycle_start() {
  const uint64_t dma = g_snes_dma_charged - s_last_dma;
  return int64_t(cpu_clock()) - int64_t(dma) - int64_t(snes_last_cycle_clocks(s_last_pc, s_resume_pc));
}

// The CPU samples its interrupt lines on its own cycles: one raised at
// `raised` while a DMA held it after its instruction's last bus cycle is not
// seen by the instruction that follows the DMA either.
bool held_by_dma(uint64_t raised) { return s_after_dma && s_last_pc && raised >= s_after_dma_from; }

int take_interrupt(uint64_t deadline, bool nmi) {
  if (s_hooks.interrupt_notice) s_hooks.interrupt_notice(nmi);
  const bool emulation = g_cpu.emulation != 0;
  const uint16_t vector_at = uint16_t(kNmiVector + (emulation ? 16 : 0) + (nmi ? 0 : 4));
  const uint16_t vector = read_vector(vector_at);
  uint64_t cost = cpu_region_speed(s_resume_pc) + kWaiCycle;
  const int stack_bytes = emulation ? 3 : 4;
  for (int i = 0; i < stack_bytes; ++i) {
    const uint16_t s = uint16_t(g_cpu.S - i);
    cost += cpu_region_speed(emulation ? 0x0100u | (s & 0xFF) : s);
  }
  cost += cpu_region_speed(vector_at) + cpu_region_speed(uint16_t(vector_at + 1));
  if (s_last_pc && snes_idle_cycle_reads_for_interrupt(s_last_pc)) {
    const uint32_t speed = cpu_region_speed(s_resume_pc);
    if (speed > kWaiCycle) cost += speed - kWaiCycle;
  }
  interp_bridge_irq_poll_reset();
  cpu_push_interrupt_frame_at(&g_cpu, s_resume_pc);
  g_cpu.cycles += emulation ? 7 : 8;
  cpu_clock() += cost;
  credit_apu(cost);
  snes_refresh_charge();
  if (nmi) {
    if (s_hooks.nmi_entered) s_hooks.nmi_entered();
    const uint64_t end = slice_end_after(cpu_clock(), deadline);
    return run_slice_at(vector, end, end > deadline ? end : deadline);
  }
  s_deadline = s_hard_deadline = deadline;
  interp_bridge_set_master_deadline(deadline);
  const uint64_t mark = interp_bridge_resume_total();
  interp_bridge_run_interrupt(&g_cpu, vector);
  snes_take_final_cycle_dma(nullptr);  // the handler's own, seen by no recorded instruction
  s_deadline = s_hard_deadline = 0;
  interp_bridge_set_master_deadline(0);
  snes_refresh_charge();
  take_resume_pc(mark);
  return 0;
}

void take_nmi_now(uint64_t deadline) {
  g_snes->nmi_flag = 1;
  s_wai_halted = 0;
  take_interrupt(deadline, true);
  g_snes->nmi_flag = 0;
}

// The halted CPU leaves WAI: it finishes the idle cycles it was in at `t`
// (the 6-clock cycles run from the end of the WAI, a refresh costs 40 more)
// and two more before the next instruction.
void wai_wake(uint64_t t) {
  s_wai_halted = 0;
  if (s_wai_done < 12) return;
  const Snes* snes = g_snes;
  const bool refresh = snes_refresh_at_beam();
  uint64_t n = s_wai_done - 12;
  while (n < t) {
    uint64_t stop = t;
    uint64_t r = kNoClock;
    if (refresh) {
      r = snes_next_refresh(snes, n);
      if (r < stop) stop = r;
    }
    n += (stop - n + kWaiCycle - 1) / kWaiCycle * kWaiCycle;
    if (refresh && n >= r) n += kRefreshCost;
  }
  for (int i = 0; i < 2; ++i) {
    const bool refreshed = refresh && snes_next_refresh(snes, n - 1) < n + kWaiCycle;
    n += kWaiCycle + (refreshed ? kRefreshCost : 0);
  }
  if (n > cpu_clock()) move_cpu_clock(n);
}

void wake_for_irq() {
  if (s_wai_rise) wai_wake(s_wai_rise);
  else wai_wake(cpu_clock() > s_wai_done ? cpu_clock() : 0);
}

// Nothing for the CPU to do before the next beam event: the beam catches up
// with the CPU, or both move to the IRQ (plus `latency`), at most a line.
void idle_forward(uint64_t deadline, uint64_t latency, uint32_t max_u) {
  Snes* snes = g_snes;
  const uint64_t now = cpu_clock();
  if (now > snes->master_clock) {
    const uint64_t before = snes->master_clock;
    snes_sync_master_clock(snes, now);
    cart_sync_coprocessors(snes->cart, cpu_clock());
    // A held beam does not move: the CPU's clock must, or the frame never ends.
    if (snes->master_clock != before) return;
  }
  const uint32_t u = snes_master_clocks_until_irq(snes);
  uint64_t target = now + ((u >= 1 && u <= max_u) ? u + latency : kLineClocks);
  if (target > deadline) target = deadline;
  if (s_wai_halted && u != 0 && now + u < target) s_wai_rise = now + u + 14;
  if (target > now) move_cpu_clock(target);
  else cart_sync_coprocessors(snes->cart, cpu_clock());
}

void report_budget(const char* which, unsigned limit, const char* unit, uint64_t deadline) {
  const uint64_t left = deadline > cpu_clock() ? deadline - cpu_clock() : 0;
  fprintf(stderr, "[beam] frame %u: the %s budget of %u %s ran out %llu master clocks before the frame's end\n",
          snes_frame_counter, which, limit, unit, (unsigned long long)left);
}

void run_exact(uint64_t deadline, bool first) {
  Snes* snes = g_snes;
  const uint64_t e = deadline + 12;
  int slices = 0;
  while (cpu_clock() < e && slices < kBeamSliceBudget) {
    // A pending IRQ wakes a halted CPU, masked or not.
    if (s_wai_halted && irq_pending()) wake_for_irq();
    // Run the guest.
    if (!s_wai_halted && (irq_masked() || !irq_pending())) {
      s_slice_limit = e;
      s_frame_deadline = deadline;
      s_slice_first = first;
      const uint64_t hard = start_slice(cpu_clock());
      bool counted = run_slice_at(s_resume_pc, s_slice_end, hard, true) == 0;
      const uint64_t start = s_slice_start, end = s_slice_end;
      const bool watched = s_nmi_watch;
      s_nmi_watch = false;
      if (watched && snes->nmi_enabled && (s_nmi_seen || snes->rdnmi_beam_flag)) {
        if (!s_nmi_seen) run_slice_at(s_resume_pc, cpu_clock() + 1, cpu_clock() + 1);
        take_nmi_now(deadline);
        continue;
      }
      if (!s_wai_halted) {
        if (s_last_pc && cpu_clock() >= e && last_final_cycle_start() < int64_t(deadline + 6))
          run_slice_at(s_resume_pc, cpu_clock() + 1, cpu_clock() + 1);
        if (cpu_clock() >= e && !s_wai_halted && held_by_dma(deadline))
          run_slice_at(s_resume_pc, cpu_clock() + 1, cpu_clock() + 1);
        // Cut at a refresh with time still to go: the guest is busy, not stuck.
        if (end < e && cpu_clock() >= end && cpu_clock() > start && cpu_clock() < e) continue;
      }
      if (counted) ++slices;
    }
    // A CPU that halted with an IRQ pending wakes at the top, before the
    // deadline can end the frame.
    if (s_wai_halted && irq_pending()) continue;
    if (cpu_clock() >= deadline) break;
    // An IRQ raised late in the last instruction is seen one instruction later.
    if (!s_wai_halted) {
      int rounds = 0, executed = 0;
      while (rounds < 8 && executed < 4 && s_last_pc && !irq_masked() && only_timer_irq() &&
             snes->irq_raised_clock != 0 &&
             (last_final_cycle_start() < int64_t(snes->irq_raised_clock + 14) || held_by_dma(snes->irq_raised_clock))) {
        ++rounds;
        const uint32_t pc = s_last_pc;
        const uint64_t dma = s_last_dma;
        run_slice_at(s_resume_pc, cpu_clock() + 1, cpu_clock() + 1);
        if (s_last_pc == 0) {
          s_last_pc = pc;
          s_last_dma = dma;
        } else {
          ++executed;
        }
        if (s_wai_halted) break;
      }
    }
    // Take the IRQ, or idle to the next beam event.
    if (!irq_masked() && irq_pending()) {
      s_wai_halted = 0;
      take_interrupt(deadline, false);
    } else {
      idle_forward(deadline, 14, kLineClocks);
    }
  }
  if (slices >= kBeamSliceBudget && cpu_clock() < deadline)
    report_budget("slice", kBeamSliceBudget, "slices", deadline);
}

void run_coarse(uint64_t deadline) {
  int round = 0;
  for (; round < kBeamSliceBudget && cpu_clock() < deadline; ++round) {
    if (s_wai_halted && irq_pending()) wake_for_irq();
    if (!s_wai_halted && (irq_masked() || !irq_pending())) {
      interp_bridge_set_master_deadline(deadline);
      interp_bridge_set_irq_deadline(next_irq_latch);
      const uint64_t mark = interp_bridge_resume_total();
      interp_bridge_run_until_quiescent(&g_cpu, s_resume_pc);
      interp_bridge_set_irq_deadline(nullptr);
      interp_bridge_set_master_deadline(0);
      take_resume_pc(mark);
      interp_bridge_lle_took_quiescent();
      note_wai_stop();
    }
    if (s_wai_halted && irq_pending()) continue;
    if (cpu_clock() >= deadline) break;
    if (!irq_masked() && irq_pending()) {
      interp_bridge_irq_poll_reset();
      cpu_push_interrupt_frame_at(&g_cpu, s_resume_pc);
      interp_bridge_set_master_deadline(deadline);
      const uint64_t mark = interp_bridge_resume_total();
      interp_bridge_run_interrupt(&g_cpu, read_vector(g_cpu.emulation ? 0xFFFE : 0xFFEE));
      interp_bridge_set_master_deadline(0);
      take_resume_pc(mark);
    } else {
      idle_forward(deadline, 1, kLineClocks - 1);
    }
  }
  if (round >= kBeamSliceBudget && cpu_clock() < deadline)
    report_budget("slice", kBeamSliceBudget, "slices", deadline);
}

void frame_end(uint64_t deadline, bool exact) {
  Snes* snes = g_snes;
  if (cpu_clock() < deadline) move_cpu_clock(deadline);
  // A raised IRQ stops an advance early; keep going until the beam is there.
  // When the last instruction (a long DMA) took the CPU past the deadline,
  // the beam goes as far as the CPU: the next frame's deadline is measured
  // from the beam, and must not lie behind the CPU.
  const uint64_t target = cpu_clock() > deadline ? cpu_clock() : deadline;
  for (int i = 0; i < kBoundaryCalls && snes->master_clock < target; ++i) {
    const uint64_t before = snes->master_clock;
    if (exact) {
      const uint64_t left = target - snes->master_clock;
      snes_advance_master_cycles(snes, uint32_t(left > 0xFFFFFFFFu ? 0xFFFFFFFFu : left));
    } else {
      snes_sync_master_clock_boundary(snes, target);
    }
    if (snes->master_clock == before) break;
  }
  cart_sync_coprocessors(snes->cart, cpu_clock());
  // No snapshot holds the last instruction: the next frame's NMI must not
  // depend on it, or a loaded machine would take it a few clocks apart from
  // the run it was saved from.
  s_last_pc = 0;
  s_after_dma = false;
  snes_take_final_cycle_dma(nullptr);
}

// The BFS2 record's own rules; the trailing states are checked by their owners.
bool frame_state_ok(const uint8_t* r) {
  uint32_t size, pc, halted;
  uint64_t done, rise;
  memcpy(&size, r + 4, 4);
  memcpy(&pc, r + 8, 4);
  memcpy(&halted, r + 12, 4);
  memcpy(&done, r + 16, 8);
  memcpy(&rise, r + 24, 8);
  if (memcmp(r, "BFS2", 4) != 0 || size != kBeamFrameStateBytes || halted > 1 || pc > 0xFFFFFF) return false;
  if (done >= 1 && done <= 11) return false;
  if (!halted && (done || rise)) return false;
  return pc == 0 || cpu_pc24_resumable(pc);
}

// ---- Final bus cycle of an instruction ----

enum Width : uint8_t { kNoWidth, kAccWidth, kIndexWidth };

struct OpTiming {
  uint8_t cls;
  uint8_t width;
  uint8_t rmw;
};

struct OpTimingTable {
  OpTiming op[256];
  bool idle_reads[256];

  OpTimingTable() : op(), idle_reads() {
    auto set = [this](std::initializer_list<int> ops, uint8_t cls, uint8_t width, uint8_t rmw) {
      for (int o : ops) op[o] = OpTiming{cls, width, rmw};
    };
    set({0x09, 0x29, 0x49, 0x69, 0x89, 0xA9, 0xC9, 0xE9}, 1, kAccWidth, 0);
    set({0xA0, 0xA2, 0xC0, 0xE0}, 1, kIndexWidth, 0);
    set({0x42, 0x4C, 0x5C}, 1, kNoWidth, 0);
    set({0x08, 0x0B, 0x20, 0x22, 0x48, 0x4B, 0x5A, 0x62, 0x8B, 0xD4, 0xDA, 0xF4}, 2, kNoWidth, 0);
    set({0x28, 0x2B, 0x40, 0x68, 0x6B, 0x7A, 0xAB, 0xFA}, 3, kNoWidth, 0);
    set({0x00, 0x02}, 4, kNoWidth, 0);
    set({0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0}, 5, kNoWidth, 0);
    // TRB d ($14) is a direct-page operation like TSB d.
    set({0x04, 0x06, 0x14, 0x26, 0x46, 0x66, 0xC6, 0xE6}, 6, kAccWidth, 1);
    set({0x05, 0x24, 0x25, 0x45, 0x64, 0x65, 0x85, 0xA5, 0xC5, 0xE5}, 6, kAccWidth, 0);
    set({0x84, 0x86, 0xA4, 0xA6, 0xC4, 0xE4}, 6, kIndexWidth, 0);
    set({0x16, 0x36, 0x56, 0x76, 0xD6, 0xF6}, 7, kAccWidth, 1);
    set({0x15, 0x34, 0x35, 0x55, 0x74, 0x75, 0x95, 0xB5, 0xD5, 0xF5}, 7, kAccWidth, 0);
    set({0x94, 0xB4}, 7, kIndexWidth, 0);
    set({0x96, 0xB6}, 8, kIndexWidth, 0);
    set({0x12, 0x32, 0x52, 0x72, 0x92, 0xB2, 0xD2, 0xF2}, 9, kAccWidth, 0);
    set({0x01, 0x21, 0x41, 0x61, 0x81, 0xA1, 0xC1, 0xE1}, 10, kAccWidth, 0);
    set({0x11, 0x31, 0x51, 0x71, 0x91, 0xB1, 0xD1, 0xF1}, 11, kAccWidth, 0);
    set({0x07, 0x27, 0x47, 0x67, 0x87, 0xA7, 0xC7, 0xE7}, 12, kAccWidth, 0);
    set({0x17, 0x37, 0x57, 0x77, 0x97, 0xB7, 0xD7, 0xF7}, 13, kAccWidth, 0);
    set({0x0C, 0x0E, 0x1C, 0x2E, 0x4E, 0x6E, 0xCE, 0xEE}, 14, kAccWidth, 1);
    set({0x0D, 0x2C, 0x2D, 0x4D, 0x6D, 0x8D, 0x9C, 0xAD, 0xCD, 0xED}, 14, kAccWidth, 0);
    set({0x8C, 0x8E, 0xAC, 0xAE, 0xCC, 0xEC}, 14, kIndexWidth, 0);
    set({0x1E, 0x3E, 0x5E, 0x7E, 0xDE, 0xFE}, 15, kAccWidth, 1);
    set({0x1D, 0x3C, 0x3D, 0x5D, 0x7D, 0x9D, 0x9E, 0xBD, 0xDD, 0xFD}, 15, kAccWidth, 0);
    set({0xBC}, 15, kIndexWidth, 0);
    set({0x19, 0x39, 0x59, 0x79, 0x99, 0xB9, 0xD9, 0xF9}, 16, kAccWidth, 0);
    set({0xBE}, 16, kIndexWidth, 0);
    set({0x0F, 0x2F, 0x4F, 0x6F, 0x8F, 0xAF, 0xCF, 0xEF}, 17, kAccWidth, 0);
    set({0x1F, 0x3F, 0x5F, 0x7F, 0x9F, 0xBF, 0xDF, 0xFF}, 18, kAccWidth, 0);
    set({0x03, 0x23, 0x43, 0x63, 0x83, 0xA3, 0xC3, 0xE3}, 19, kAccWidth, 0);
    set({0x13, 0x33, 0x53, 0x73, 0x93, 0xB3, 0xD3, 0xF3}, 20, kAccWidth, 0);
    set({0x6C}, 21, kNoWidth, 0);
    set({0xDC}, 22, kNoWidth, 0);
    set({0x7C, 0xFC}, 23, kNoWidth, 0);
    for (int o : {0x0A, 0x18, 0x1A, 0x1B, 0x2A, 0x38, 0x3A, 0x3B, 0x4A, 0x58, 0x5B, 0x6A, 0x78, 0x7B, 0x88, 0x8A,
                  0x98, 0x9A, 0x9B, 0xA8, 0xAA, 0xB8, 0xBA, 0xBB, 0xC8, 0xCA, 0xD8, 0xE8, 0xEA, 0xF8, 0xFB})
      idle_reads[o] = true;
  }
};

const OpTimingTable kOpTiming;

bool in_register_window(uint32_t address) {
  const uint16_t offset = uint16_t(address);
  return !(address & 0x400000) && offset >= 0x2000 && offset < 0x6000;
}

// A byte of guest memory as the CPU bus reads it, leaving the open bus alone;
// the register window is never read (its bytes count as 0).
uint8_t peek(uint32_t address) {
  address &= 0xFFFFFF;
  if (in_register_window(address)) return 0;
  const uint8_t open_bus = g_cpu.open_bus;
  const uint8_t value = cpu_read8(&g_cpu, uint8_t(address >> 16), uint16_t(address));
  g_cpu.open_bus = open_bus;
  return value;
}

uint16_t peek16_bank0(uint16_t address) { return uint16_t(peek(address) | peek(uint16_t(address + 1)) << 8); }

}  // namespace

bool snes_idle_cycle_reads_for_interrupt(uint32_t pc) { return kOpTiming.idle_reads[peek(pc)]; }

uint32_t snes_last_cycle_clocks(uint32_t pc, uint32_t resume) {
  pc &= 0xFFFFFF;
  const uint8_t opcode = peek(pc);
  const OpTiming t = kOpTiming.op[opcode];
  const CpuState& c = g_cpu;
  const uint32_t bank = pc & 0xFF0000;
  auto code = [&](uint32_t k) { return bank | uint16_t(pc + k); };
  const uint8_t op8 = peek(code(1));
  const uint16_t op16 = uint16_t(op8 | peek(code(2)) << 8);
  const uint32_t op24 = op16 | uint32_t(peek(code(3))) << 16;
  const bool wide = (t.width == kAccWidth && !c.m_flag) || (t.width == kIndexWidth && !c.x_flag);
  const uint32_t data_bank = uint32_t(c.DB) << 16;
  const uint16_t x = c.X, y = c.Y;
  // Direct page: inside the page in emulation mode when DL is 0.
  auto dp = [&](uint32_t offset) -> uint16_t {
    if (c.emulation && (c.D & 0xFF) == 0) return uint16_t((c.D & 0xFF00) | (offset & 0xFF));
    return uint16_t(c.D + offset);
  };
  auto dp_pointer = [&](uint32_t offset) { return uint16_t(peek(dp(offset)) | peek(dp(offset + 1)) << 8); };
  auto dp_long = [&](uint32_t offset) { return dp_pointer(offset) | uint32_t(peek(dp(offset + 2))) << 16; };

  // Address of the final cycle; bank-0 forms wrap at 16 bits.
  uint32_t at;
  bool bank0 = false;
  switch (t.cls) {
    case 1:
      at = code(opcode == 0x5C ? 3 : opcode == 0x4C ? 2 : 1);
      if (wide) at = code(2);
      return cpu_region_speed(at);
    case 2:
      return c.emulation ? 8 : cpu_region_speed(uint16_t(c.S + 1));
    case 3:
      return c.emulation ? 8 : cpu_region_speed(c.S);
    case 4:
      return 8;
    case 5:
      if ((resume & 0xFFFFFF) != code(2)) return 6;
      return cpu_region_speed(code(1));
    case 6: at = dp(op8); bank0 = true; break;
    case 7: at = dp(op8 + x); bank0 = true; break;
    case 8: at = dp(op8 + y); bank0 = true; break;
    case 9: at = data_bank + dp_pointer(op8); break;
    case 10: at = data_bank + dp_pointer(op8 + x); break;
    case 11: at = data_bank + dp_pointer(op8) + y; break;
    case 12: at = dp_long(op8); break;
    case 13: at = dp_long(op8) + y; break;
    case 14: at = data_bank + op16; break;
    case 15: at = data_bank + op16 + x; break;
    case 16: at = data_bank + op16 + y; break;
    case 17: at = op24; break;
    case 18: at = op24 + x; break;
    case 19: at = uint16_t(c.S + op8); bank0 = true; break;
    case 20: at = data_bank + peek16_bank0(uint16_t(c.S + op8)) + y; break;
    case 21: return cpu_region_speed(uint16_t(op16 + 1));
    case 22: return cpu_region_speed(uint16_t(op16 + 2));
    case 23: return cpu_region_speed(bank | uint16_t(op16 + x + 1));
    default:
      return 6;
  }
  if (wide && !t.rmw) at = bank0 ? uint16_t(at + 1) : at + 1;
  return cpu_region_speed(at & 0xFFFFFF);
}

bool cpu_pc24_resumable(uint32_t pc) {
  if (pc > 0xFFFFFF) return false;
  const uint8_t bank = uint8_t(pc >> 16);
  const uint16_t offset = uint16_t(pc);
  if (bank == 0x7E || bank == 0x7F) return true;
  if (!(bank & 0x40)) {
    if (offset < 0x2000) return true;
    if (offset < 0x6000) return false;
  }
  return !((bank == 0x00 || bank == 0x80) && offset >= 0xFFE0);
}

bool snes_beam_frame_driver_exact() {
  static const bool on = switch_on("VARLUNE_BEAM_EXACT");
  return on;
}

void snes_beam_frame_driver_run_frame() {
  Snes* snes = g_snes;
  if (!snes || !snes->cpu || !snes->ppu) return;
  const bool exact = snes_beam_frame_driver_exact();
  const uint64_t deadline = frame_deadline();
  const bool first = !s_booted;
  if (exact && s_hooks.frame_begin) s_hooks.frame_begin(deadline, first);
  if (first) {
    s_resume_pc = read_vector(0xFFFC);
    s_booted = true;
    s_wai_halted = 0;
    if (reset_clock_rule() && cpu_clock() <= 185) move_cpu_clock(186);
    begin_picture();
    ppu_runLineState(snes->ppu, 0);
  } else {
    begin_picture();
    if (snes->nmi_enabled == 1) {
      if (s_wai_halted) {
        const bool at_vblank = snes->beam_v == kVblankLine && snes->beam_h == 0;
        wai_wake(at_vblank ? snes->master_clock + kWaiCycle : cpu_clock());
      }
      if (exact) {
        if (!(s_hooks.nmi_veto && s_hooks.nmi_veto(deadline))) take_nmi_now(deadline);
      } else {
        snes->nmi_flag = 1;
        interp_bridge_irq_poll_reset();
        cpu_push_interrupt_frame_at(&g_cpu, s_resume_pc);
        interp_bridge_set_master_deadline(deadline);
        const uint64_t mark = interp_bridge_resume_total();
        interp_bridge_run_interrupt(&g_cpu, read_vector(g_cpu.emulation ? 0xFFFA : 0xFFEA));
        interp_bridge_set_master_deadline(0);
        take_resume_pc(mark);
        snes->nmi_flag = 0;
      }
    }
  }
  if (exact) run_exact(deadline, first);
  else run_coarse(deadline);
  frame_end(deadline, exact);
}

uint8_t snes_beam_frame_driver_draw_ppu_frame() { return snes_beam_frame_driver_draw_ppu_frame_observed(nullptr, nullptr); }

uint8_t snes_beam_frame_driver_draw_ppu_frame_observed(void (*observer)(Ppu* ppu, int line, void* user), void* user) {
  if (!PpuPixelsRequested() || !g_snes || !g_snes->ppu) return 0;
  Ppu* ppu = g_snes->ppu;
  if (!ppu_rasterReplayReady()) {
    fputs("[snes] incomplete beam picture history; refusing a stale field\n", stderr);
    g_fail = true;
    return 0;
  }
  const bool hidden = !observer && g_snes->hidden_frame;
  ppu_rasterRenderBegin(ppu);
  for (int line = 1; line <= int(kVblankLine) - 1; ++line) {
    ppu_rasterApplyLine(ppu, line - 1);
    if (!hidden) ppu_renderRasterLine(ppu, line);
    if (observer) observer(ppu, line, user);
  }
  ppu_rasterRenderEnd(ppu);
  return 1;
}

void snes_beam_frame_driver_use_refresh_slices(bool on) { s_refresh_slices = on; }

void snes_beam_frame_driver_reset() {
  s_resume_pc = 0;
  s_booted = false;
  s_wai_halted = 0;
  s_wai_done = 0;
  s_wai_rise = 0;
  s_last_pc = 0;
}

void snes_beam_frame_driver_set_hooks(const SnesBeamFrameHooks* table) { s_hooks = table ? *table : SnesBeamFrameHooks{}; }

void snes_beam_frame_driver_deadlines(uint64_t* soft, uint64_t* hard) {
  if (soft) *soft = s_deadline;
  if (hard) *hard = s_hard_deadline;
}

uint32_t snes_beam_frame_driver_last_pc() { return s_last_pc; }

void snes_beam_frame_driver_get_position(uint32_t* pc, uint8_t* halted) {
  if (pc) *pc = s_resume_pc;
  if (halted) *halted = s_wai_halted;
}

void snes_beam_frame_driver_set_position(uint32_t pc, uint8_t halted) {
  s_resume_pc = pc & 0xFFFFFF;
  // The record keeps no boot flag: a guest saved at $000000 boots again.
  s_booted = s_resume_pc != 0;
  s_wai_halted = halted ? 1 : 0;
  s_wai_done = 0;
  s_wai_rise = 0;
}

void snes_beam_frame_driver_get_wai_clocks(uint64_t* done, uint64_t* rise) {
  if (done) *done = s_wai_halted ? s_wai_done : 0;
  if (rise) *rise = s_wai_halted ? s_wai_rise : 0;
}

void snes_beam_frame_driver_set_wai_clocks(uint64_t done, uint64_t rise) {
  s_wai_done = s_wai_halted ? done : 0;
  s_wai_rise = s_wai_halted ? rise : 0;
}

const SnesGameInfo* snes_beam_frame_driver_game_info(const char* name, const char* save_prefix) {
  s_game_info = SnesGameInfo{};
  snprintf(s_name, sizeof(s_name), "%s", name ? name : "");
  snprintf(s_save_prefix, sizeof(s_save_prefix), "%s", save_prefix ? save_prefix : "");
  s_game_info.name = name ? s_name : nullptr;
  s_game_info.spare_hook = snes_beam_frame_driver_reset;
  s_game_info.run_frame = snes_beam_frame_driver_run_frame;
  s_game_info.draw_ppu_frame = snes_beam_frame_driver_draw_ppu_frame;
  s_game_info.save_prefix = save_prefix ? s_save_prefix : nullptr;
  s_game_info.state_save = snes_beam_frame_driver_state_save;
  s_game_info.state_load = snes_beam_frame_driver_state_load;
  s_game_info.state_loaded = snes_beam_frame_driver_state_loaded;
  s_game_info.aux_reset_hook = snes_beam_frame_driver_reset;
  // A machine reset must also boot the guest again.
  s_game_info.reset = snes_beam_frame_driver_reset;
  // The fixed part of the rollback bound leaves no room for the driver's
  // snapshot state; without this every image would overflow its buffer.
  s_game_info.rollback_bound = snes_beam_frame_driver_state_size;
  s_game_info.state_identity = snes_beam_frame_driver_state_identity;
  s_game_info.state_validate = snes_beam_frame_driver_state_preflight;
  return &s_game_info;
}

const char* snes_beam_frame_driver_state_identity() { return "beam-frame-state-v2"; }

size_t snes_beam_frame_driver_state_size() {
  return kBeamFrameStateBytes + RtlExecutionStateSize() + ppu_rasterStateSize();
}

void snes_beam_frame_driver_state_save(RtlStateStream* stream) {
  // A guest stopped where no load would take it back (running in the
  // register window or the vectors) gives no image rather than a dead one.
  if (s_resume_pc != 0 && !cpu_pc24_resumable(s_resume_pc)) {
    RtlStateStreamFail(stream);
    return;
  }
  uint8_t record[kBeamFrameStateBytes] = {};
  const uint32_t size = kBeamFrameStateBytes, halted = s_wai_halted;
  const uint64_t done = s_wai_halted ? s_wai_done : 0, rise = s_wai_halted ? s_wai_rise : 0;
  memcpy(record, "BFS2", 4);
  memcpy(record + 4, &size, 4);
  memcpy(record + 8, &s_resume_pc, 4);
  memcpy(record + 12, &halted, 4);
  memcpy(record + 16, &done, 8);
  memcpy(record + 24, &rise, 8);
  rtl_sl(stream, record, sizeof(record));
  RtlSaveExecutionState(stream);
  if (!ppu_rasterStateSave(stream)) RtlStateStreamFail(stream);
}

void snes_beam_frame_driver_state_load(RtlStateStream* stream, int) {
  uint8_t record[kBeamFrameStateBytes] = {};
  rtl_sl(stream, record, sizeof(record));
  // Nothing is taken from a record that fails its own checks.
  if (rtl_stream_failed(stream) || !frame_state_ok(record) || !RtlLoadExecutionState(stream) ||
      !ppu_rasterStateLoad(stream)) {
    RtlStateStreamFail(stream);
    return;
  }
  uint32_t pc, halted;
  uint64_t done, rise;
  memcpy(&pc, record + 8, 4);
  memcpy(&halted, record + 12, 4);
  memcpy(&done, record + 16, 8);
  memcpy(&rise, record + 24, 8);
  snes_beam_frame_driver_set_position(pc, uint8_t(halted));
  snes_beam_frame_driver_set_wai_clocks(done, rise);
}

bool snes_beam_frame_driver_state_preflight(const uint8_t* body, size_t length) {
  if (!body || length <= 7) return false;
  uint32_t version = 0;
  const size_t plain = RtlSnapshotGuestSize(&version);
  const size_t exec = RtlExecutionStateSize();
  const size_t raster = ppu_rasterStateSize();
  if (!plain || length != plain + kBeamFrameStateBytes + exec + raster) return false;
  uint32_t body_version;
  memcpy(&body_version, body + 4, 4);
  if (body_version != version) return false;
  const uint8_t* record = body + plain;
  return frame_state_ok(record) && RtlExecutionStateValid(record + kBeamFrameStateBytes, exec) &&
         ppu_rasterStateValid(record + kBeamFrameStateBytes + exec, raster);
}

void snes_beam_frame_driver_state_loaded(int) { RtlApplyExecutionState(); }
