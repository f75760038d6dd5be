/*
 * Lets host functions run before interpreted opcodes, and keeps the bookkeeping that ties the
 * interpreter to translated code. A bitmap of 16-bit addresses rejects most program counters
 * before the ordered hook table is searched; a hook asks for a jump by storing a redirect in the
 * shared bridge state, which the runner reads back after each call. The later functions track
 * which translated frames can be resumed, matched by stack pointer, and pass clocks on to the beam
 * and to a pending APU total that is flushed at block boundaries.
 */
#include "runtime/bridge/bridge_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/machine/beam.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/state/guest_call.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/machine/snes.h"
#include "audio/apu/apu_bridge.h"

PreOpcodeHookEntry s_pre_opcode_hooks[kPreOpcodeHookMax];
int s_pre_opcode_hook_count = 0;
// One bit per 16-bit address, bank ignored: $808123 uses bit 3 of byte $1024. A set bit means a
// hook may exist there, so the table still has to be compared.
uint8_t s_pre_opcode_hook_bits[8192];
const uint8_t* const g_interp_bridge_pre_opcode_filter = s_pre_opcode_hook_bits;

uint32_t s_idle_poll_pcs[kIdlePollMax];
int s_idle_poll_count = 0;
// While this is nonzero, the fast bus's low work RAM reads do not advance idle_live_epoch.
int s_idle_poll_now = 0;

namespace {

bool s_table_full_warned = false;

// Drops bit 23, so $808123 and $008123 name the same hook or poll address. Both sides of a
// comparison must go through this.
inline uint32_t pc23(uint32_t pc) { return pc & 0x7FFFFF; }

inline void set_bit(uint32_t pc) { s_pre_opcode_hook_bits[(pc >> 3) & 0x1FFF] |= (uint8_t)(1u << (pc & 7)); }
inline void clear_bit(uint32_t pc) { s_pre_opcode_hook_bits[(pc >> 3) & 0x1FFF] &= (uint8_t)~(1u << (pc & 7)); }

bool append_hook(uint32_t pc, PreOpcodeHook hook) {
  if (s_pre_opcode_hook_count >= kPreOpcodeHookMax) return false;
  s_pre_opcode_hooks[s_pre_opcode_hook_count++] = {pc23(pc), hook};
  set_bit(pc);
  return true;
}

// Packs the separately held flags into P, so that a hook reading cpu->P sees the current ones.
void rebuild_p(CpuState* cpu) {
  cpu->P = (uint8_t)((cpu->n_flag ? 0x80 : 0) | (cpu->v_flag ? 0x40 : 0) | (cpu->m_flag ? 0x20 : 0) |
                     (cpu->x_flag ? 0x10 : 0) | (cpu->d_flag ? 0x08 : 0) | (cpu->i_flag ? 0x04 : 0) |
                     (cpu->z_flag ? 0x02 : 0) | (cpu->c_flag ? 0x01 : 0));
}

bool starts_with_zero(const char* name) {
  const char* v = getenv(name);
  return v && v[0] == '0';
}

// While this holds, neither credited nor stolen clocks are added to the pending APU total.
bool sa1_frame_timeline_owns_apu() {
  Cart* cart = g_snes ? g_snes->cart : nullptr;
  return !rtl_apu_extended_frame_timing() && rtl_apu_frame_timeline_active() && cart && cart->type == kCartSa1 &&
         cart->sa1;
}

}  // namespace

// Registering the same pair twice succeeds without a second entry. Different hooks on one address
// coexist and run in table order; false means a null hook or a full table.
bool interp_bridge_add_pre_opcode_hook(uint32_t pc, PreOpcodeHook hook) {
  if (!hook) return false;
  for (int i = 0; i < s_pre_opcode_hook_count; ++i)
    if (s_pre_opcode_hooks[i].pc == pc23(pc) && s_pre_opcode_hooks[i].hook == hook) return true;
  return append_hook(pc, hook);
}

bool interp_bridge_remove_pre_opcode_hook(uint32_t pc, PreOpcodeHook hook) {
  for (int i = 0; i < s_pre_opcode_hook_count; ++i) {
    if (s_pre_opcode_hooks[i].pc != pc23(pc) || s_pre_opcode_hooks[i].hook != hook) continue;
    // Closing the gap by shifting, not by swapping in the last entry, preserves the order in which
    // the remaining hooks run.
    memmove(&s_pre_opcode_hooks[i], &s_pre_opcode_hooks[i + 1],
            (size_t)(s_pre_opcode_hook_count - i - 1) * sizeof(PreOpcodeHookEntry));
    --s_pre_opcode_hook_count;
    // Hooks in different banks share a filter bit: with entries at $018123 and $028123, removing
    // one must leave the bit set or the other would no longer be found.
    bool shared = false;
    for (int k = 0; k < s_pre_opcode_hook_count && !shared; ++k)
      shared = (s_pre_opcode_hooks[k].pc & 0xFFFF) == (pc & 0xFFFF);
    if (!shared) clear_bit(pc);
    return true;
  }
  return false;
}

// A null hook empties the whole table, whatever the address. Otherwise the first entry for the
// address is replaced in place, and its filter bit is already set.
void interp_bridge_set_pre_opcode_hook(uint32_t pc, PreOpcodeHook hook) {
  if (!hook) {
    s_pre_opcode_hook_count = 0;
    memset(s_pre_opcode_hook_bits, 0, sizeof s_pre_opcode_hook_bits);
    return;
  }
  for (int i = 0; i < s_pre_opcode_hook_count; ++i) {
    if (s_pre_opcode_hooks[i].pc == pc23(pc)) {
      s_pre_opcode_hooks[i].hook = hook;
      return;
    }
  }
  if (!append_hook(pc, hook) && !s_table_full_warned) {
    s_table_full_warned = true;
    fprintf(stderr, "[interp_bridge] pre-opcode hook table full (%d); pc=$%06X ignored\n", kPreOpcodeHookMax,
            pc & 0xFFFFFF);
  }
}

void interp_bridge_pre_opcode_redirect(uint32_t pc) {
  g_bridge.kept.nest.redirect = BridgeRedirect{pc & 0xFFFFFF, 1, 0};
}

void interp_bridge_pre_opcode_return(uint32_t pc) { g_bridge.kept.nest.redirect = BridgeRedirect{pc & 0xFFFFFF, 1, 1}; }

int interp_bridge_collect_pre_opcode_hooks(uint32_t pc, PreOpcodeHook* out, int room) {
  int n = 0;
  for (int i = 0; i < s_pre_opcode_hook_count && n < room; ++i)
    if (s_pre_opcode_hooks[i].pc == pc23(pc)) out[n++] = s_pre_opcode_hooks[i].hook;
  return n;
}

// Returns true when a hook asked for a redirect; ran_out reports separately whether any hook was
// called. The first redirect ends the run, so later hooks at that address are not called.
bool interp_bridge_run_native_pre_opcode_hooks(CpuState* cpu, uint32_t pc, uint32_t* redirect_out, int* ran_out,
                                               PreOpcodeHook skip) {
  if (ran_out) *ran_out = 0;
  if (!interp_bridge_pre_opcode_bit(pc)) return false;
  // Collected first: a hook may add or remove hooks while it runs.
  PreOpcodeHook hooks[kPreOpcodeHookMax];
  int n = 0;
  for (int i = 0; i < s_pre_opcode_hook_count; ++i)
    if (s_pre_opcode_hooks[i].pc == pc23(pc) && s_pre_opcode_hooks[i].hook != skip)
      hooks[n++] = s_pre_opcode_hooks[i].hook;
  BridgeRedirect& redirect = g_bridge.kept.nest.redirect;
  // Hooks can nest through the shared redirect slot; restoring it at the end leaves an outer
  // request as it was.
  const BridgeRedirect saved = redirect;
  bool redirected = false;
  for (int i = 0; i < n; ++i) {
    if (ran_out) *ran_out = 1;
    // Done before every call because the previous hook may have changed the flags; the redirect is
    // cleared too, so that a stale request is not taken for this hook's.
    rebuild_p(cpu);
    redirect.valid = 0;
    redirect.is_return = 0;
    hooks[i](cpu, pc);
    if (redirect.valid) {
      if (redirect_out) *redirect_out = redirect.pc24;
      redirected = true;
      break;
    }
  }
  redirect = saved;
  return redirected;
}

int interp816_opcode_hook() { return 0; }

bool interp_bridge_set_idle_poll(uint32_t pc) {
  if (interp_bridge_is_idle_poll(pc)) return true;
  if (s_idle_poll_count >= kIdlePollMax) return false;
  s_idle_poll_pcs[s_idle_poll_count++] = pc23(pc);
  return true;
}

void interp_bridge_clear_idle_polls() {
  s_idle_poll_count = 0;
  s_idle_poll_now = 0;
}

bool interp_bridge_is_idle_poll(uint32_t pc) {
  for (int i = 0; i < s_idle_poll_count; ++i)
    if (s_idle_poll_pcs[i] == pc23(pc)) return true;
  return false;
}

int interp_bridge_guest_scope_idle() {
  const BridgeScope& scope = g_bridge.kept.nest.scope;
  return scope.sched_depth == 0 && scope.depth == 0 && scope.bounce.owner_depth == 0 && !scope.unwind.active;
}

// Clears the whole scope at once, including the depths and the stack of resumable frames.
void interp_bridge_guest_scope_unwind() { g_bridge.kept.nest.scope = BridgeScope{}; }

// The environment is read once and cached, while the resume count and policy are checked on each
// call. Policy 0 or 1 decides outright; any other value falls back to the bounce setting, which is
// on unless its variable starts with 0.
bool aot_resume_on() {
  static int base = -1;
  if (base < 0) {
    const char* file = getenv("VARLUNE_LLE_INTERP_TARGET_FILE");
    base = starts_with_zero("VARLUNE_AOT_RESUME") ? 0 : !(file && *file);
  }
  if (!base || cpu_aot_resume_count() == 0) return false;
  const int policy = g_bridge.kept.policy.scheduler_aot;
  if (policy == 0 || policy == 1) return policy == 1;
  static int bounce = -1;
  if (bounce < 0) bounce = starts_with_zero("VARLUNE_LLE_BOUNCE") ? 0 : 1;
  return bounce == 1;
}

// Collects translated frames from `level` outwards, innermost first, behind the `count` entries
// already in the buffer, then merges them into the resume stack and returns its depth. The walk
// stops at the bounce base or at a frame whose kind is not 2 or 3.
int aot_resume_walk(int level, uint32_t pc, uint16_t s, AotResumeFrame* buffer, int count) {
  int n = count < 0 ? 0 : (count > kAotResumeMax ? kAotResumeMax : count);
  BridgeScope& scope = g_bridge.kept.nest.scope;
  int b = scope.bounce.ostrel_base > 0 ? scope.bounce.ostrel_base : 0;
  uint16_t frame_s;
  uint8_t kind, tail;
  while (level >= b && n < kAotResumeMax && cpu_entry_frame(level, &frame_s, &kind, &tail)) {
    if ((kind & 0xFE) != 2) break;
    if (frame_s >= s) {
      buffer[n++] = AotResumeFrame{pc & 0xFFFFFF, s, frame_s, kind, {0, 0, 0},
                                   reinterpret_cast<AotResumeFn>(cpu_entry_frame_fn(level))};
    }
    bool ended = false;
    // A tail flag makes the walk pass over the next outer level, repeatedly while that level is
    // flagged as well.
    while (tail && level - 1 >= b) {
      --level;
      uint16_t skipped_s;
      uint8_t skipped_kind;
      if (!cpu_entry_frame(level, &skipped_s, &skipped_kind, &tail)) {
        ended = true;
        break;
      }
    }
    if (ended || n >= kAotResumeMax) break;
    // The resume address of an outer frame is not known yet; zero marks it for
    // aot_resume_note_return to fill in. Its stack pointer starts as the entry value of the frame
    // inside it.
    pc = 0;
    s = frame_s;
    if (level <= b) break;
    --level;
  }
  BridgeAotResume& stack = scope.aot_resume;
  if (n == 0) return stack.n;
  // Older entries at or below this stack level are replaced by the new walk. With $1FF0 and $1FE0
  // stacked and an outermost new frame at $1FE0, only $1FF0 stays.
  uint16_t outermost = buffer[n - 1].frame_s;
  while (stack.n > 0 && stack.frames[stack.n - 1].frame_s <= outermost) --stack.n;
  // Pushed in reverse so that the innermost frame ends on top; when the stack is full, the bottom
  // entry is dropped.
  for (int i = n - 1; i >= 0; --i) {
    if (stack.n == kAotResumeMax) {
      memmove(&stack.frames[0], &stack.frames[1], (kAotResumeMax - 1) * sizeof(AotResumeFrame));
      --stack.n;
    }
    stack.frames[stack.n++] = buffer[i];
  }
  return stack.n;
}

// Frames entered below the new stack pointer are finished and popped. For s = $1FF0, a top at
// $1FE9 goes; the next, at $1FF2 with no resume address and S = $1FE9, receives pc and s. An
// address already known is kept.
void aot_resume_note_return(uint32_t pc, uint16_t s) {
  BridgeAotResume& stack = g_bridge.kept.nest.scope.aot_resume;
  while (stack.n > 0) {
    AotResumeFrame& top = stack.frames[stack.n - 1];
    if (top.frame_s < s) {
      --stack.n;
      continue;
    }
    if (top.resume_pc == 0 && top.S < s) {
      top.resume_pc = pc & 0xFFFFFF;
      top.S = s;
    }
    return;
  }
}

void bridge_aot_credit_master(CpuState* context, uint32_t clocks, uint32_t address, uint32_t extra) {
  if (g_bridge.kept.nest.scope.depth == 0 || !g_snes) return;
  if (sa1_frame_timeline_owns_apu()) return;
  g_bridge.cleared.rb.apu_pending_master += clocks;
}

// Syncs the machine once the CPU clock reaches the next beam point. Inside a bridge scope, a large
// enough APU debt also forces a sync, made before the flush.
void bridge_aot_boundary_hook(CpuState* cpu) {
  if (g_snes && cpu->master_clock >= snes_next_beam_point(g_snes)) snes_sync_master_clock(g_snes, cpu->master_clock);
  if (g_bridge.kept.nest.scope.depth != 0 && g_snes &&
      g_bridge.cleared.rb.apu_pending_master >= bridge_bounce_flush_thresh()) {
    snes_sync_master_clock(g_snes, cpu->master_clock);
    bridge_apu_flush(cpu);
  }
  BridgeDeadline& deadline = g_bridge.kept.deadline;
  // Records the clock of this boundary while an interrupt latch is pending.
  if (deadline.irq_next_latch) {
    deadline.boundary_master = cpu->master_clock;
    deadline.boundary_marked = 1;
  }
}

// Adds the clocks to the CPU and moves the machine by the same amount, preserving any lag: CPU
// 1000 and machine 900 charged 40 become 1040 and a target of 940. Nothing is charged while the
// beam is held.
void bridge_charge_stolen_clocks(Snes* snes, uint64_t clocks) {
  if (!clocks || s_beam_hold) return;
  g_cpu.master_clock += clocks;
  if (g_bridge.kept.nest.scope.depth != 0 && !sa1_frame_timeline_owns_apu())
    g_bridge.cleared.rb.apu_pending_master += clocks;
  // Inside a sync the sync itself moves its target by the stolen clocks.
  if (snes && !snes->sync_busy) snes_sync_master_clock(snes, snes->master_clock + clocks);
}

void interp_bridge_install_machine_hooks() { snes_set_master_clock_charge_hook(bridge_charge_stolen_clocks); }
