/*
 * Enters the interpreter on behalf of general callers and the tier dispatchers, and turns the run
 * core's result into the skip count or unwind code that callers get back. The runs pass through
 * interp_bridge_run_ex2, which swaps in its own owner data in the shared bridge scope, calls the
 * core and puts the old state back. Tier entries mask their addresses, take the mode variant
 * before the run can change the flags, run, and record the outcome; most then test for an armed
 * unwind before reading the result. The closing part follows the CPU cycle counter and splits it
 * into interpreted, native and replayed idle shares.
 */
#include "runtime/bridge/interp_bridge.h"

#include <cstdlib>

#include "runtime/machine/cpu_bus.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/ppudma.h"
#include "runtime/machine/snes.h"
#include "runtime/dispatch/tier2.h"
#include "runtime/machine/wlog.h"

int s_tier_hits = 0;

// The origin is the counter value at the last observation; the physical total grows by the
// difference at each new one.
uint64_t s_scpu_cycle_origin = 0;
uint64_t s_scpu_physical_cycles = 0;
// Counts the times the cycle counter was found to have gone backwards, whereas the next counter
// holds the rebases announced through InterpExecutionRebaseCpu.
uint64_t s_scpu_untracked_rebases = 0;
uint64_t s_scpu_clock_rebases = 0;
uint64_t s_scpu_replayed_cycles = 0;
uint64_t s_native_resumes = 0;

namespace {

constexpr int kLabelSlots = 4096;
constexpr int kLabelLength = 20;  // 19 characters and the terminator

struct RunLabel {
  uint8_t used;
  uint32_t pc;
  char text[kLabelLength];
};
// Slots are never freed or relabelled, so a returned label pointer stays valid for the life of the
// process.
RunLabel s_labels[kLabelSlots];
const char kLabelTableFull[] = "interp@(table full)";

constexpr uint32_t kDefaultWlogTarget = 0xBB8CB5;

inline uint32_t mask24(uint32_t pc) { return pc & 0xFFFFFF; }

// Packs emulation, m and x into bits 2, 1 and 0: native mode with m = 1 and x = 0 gives 2.
inline uint8_t tier2_variant(const CpuState* cpu) {
  return (uint8_t)((cpu->emulation & 1) << 2 | (cpu->m_flag & 1) << 1 | (cpu->x_flag & 1));
}

inline bool unwind_armed() { return g_bridge.kept.nest.scope.unwind.active != 0; }

// Tier-2 outcome of a finished run: 3 yielded, 1 completed, 0 bail.
inline int run_outcome(int r) {
  // These flags come before r, so a result of 0 with an unwind armed is recorded as a yield and
  // not as a bail.
  if (unwind_armed() || g_bridge.cleared.rb.wai_yield) return 3;
  return r != 0 ? 1 : 0;
}

uint32_t wlog_interp_target() {
  static const uint32_t target = [] {
    const char* v = getenv("VARLUNE_WLOG_INTERP_TARGET");
    // Unset and empty both select the default. Other text is read as hexadecimal once, and text
    // without hex digits yields 0.
    if (!v || !*v) return kDefaultWlogTarget;
    return mask24((uint32_t)strtoul(v, nullptr, 16));
  }();
  return target;
}

// Returns that skip when a caller level must unwind, else 1.
inline int post_return_result(uint16_t s) {
  int k = cpu_resolve_post_return_skip(s);
  return k >= 2 ? k : 1;
}

}  // namespace

// ---- General run ----

const char* interp_bridge_run_label(uint32_t pc) {
  const uint32_t pc24 = mask24(pc);
  for (uint32_t i = 0; i < kLabelSlots; ++i) {
    // Linear probing from a start slot that depends only on the low 12 bits of pc, because the
    // table has 4096 slots. $808123 and $818123 therefore start at the same place, and the
    // unmasked top byte makes no difference.
    RunLabel& slot = s_labels[(pc * 2481u + i) % kLabelSlots];
    if (!slot.used) {
      slot.used = 1;
      slot.pc = pc24;
      // The text takes 14 characters, which fits the 19 available.
      snprintf(slot.text, sizeof slot.text, "interp@$%06X", pc24);
      return slot.text;
    }
    if (slot.pc == pc24) return slot.text;
  }
  // Reached only after 4096 distinct addresses; later ones share this label.
  return kLabelTableFull;
}

int interp_bridge_run_ex2(CpuState* cpu, uint32_t pc, uint16_t exit_s, int* first_pc_out, int* return_pc_out,
                          int yield_pc, uint16_t yield_flag_addr, uint8_t yield_flag_value, int resume_task,
                          const uint32_t* stop_pcs, int stop_pc_count, int interrupt) {
  // Set again on every entry, always to the same functions.
  g_cpu_aot_master_credit_hook = bridge_aot_credit_master;
  g_cpu_aot_instruction_boundary_hook = bridge_aot_boundary_hook;

  // Saved rather than cleared at the end, so a nested run does not switch the flag off for the run
  // around it.
  const int saved_driving = g_interp_apu_driving;
  g_interp_apu_driving = 1;
  BridgeScope& scope = g_bridge.kept.nest.scope;
  // Any nonzero yield_pc, -2 included, makes this a scheduler run; the matching decrement below
  // uses the same test.
  if (yield_pc != 0) ++scope.sched_depth;

  // A copy on the native stack, so nested runs can overwrite the shared owner and each level gets
  // its own back on return.
  const BridgeOwner saved_owner = scope.owner;
  // Plain runs (0) and quiescent runs (-2) keep the yield address and flag of the owner around
  // them; exit_s, exit_valid and is_scheduler are replaced in every case.
  if (yield_pc != 0 && yield_pc != -2) {
    scope.owner.yield_pc = (uint32_t)yield_pc;
    scope.owner.yield_flag_addr = yield_flag_addr;
    scope.owner.yield_flag_value = yield_flag_value;
  }
  scope.owner.exit_s = exit_s;
  scope.owner.exit_valid = 1;
  ++scope.depth;
  scope.owner.is_scheduler = yield_pc != 0;

  const char* saved_func = g_last_ostrel_func;
  const char* label = interp_bridge_run_label(pc);
  g_last_ostrel_func = label;
  // Paired with the pop after the core returns; the label pushed here must outlive the run.
  OstrelStackPushInterpreter(label);

  const int result = _interp_run_core(cpu, pc, exit_s, first_pc_out, return_pc_out, yield_pc, yield_flag_addr,
                                      yield_flag_value, resume_task, stop_pcs, stop_pc_count, interrupt);

  scope.wlog_pc24 = 0;
  OstrelStackPop();
  --scope.depth;
  g_last_ostrel_func = saved_func;
  scope.owner = saved_owner;

  if (yield_pc != 0) {
    --scope.sched_depth;
    // An unwind still armed when a scheduler run ends would make a later tier entry return
    // kUnwindResult for a run that finished normally, so it is dropped here.
    if (scope.unwind.active) {
      lle_unwind_clear();
      fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
              scope.unwind.pc24);
    }
  }
  g_interp_apu_driving = saved_driving;
  return result;
}

int interp_bridge_run(CpuState* cpu, uint32_t pc) {
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
}

int interp_bridge_resume_task(CpuState* cpu, uint32_t pc, uint16_t exit_s, const uint32_t* stop_pcs, int count) {
  // The caller supplies the exit stack level instead of the current S, and resume_task is set to
  // 1.
  return interp_bridge_run_ex2(cpu, pc, exit_s, nullptr, nullptr, 0, 0, 0, 1, stop_pcs, count, 0);
}

int interp_bridge_run_scheduler(CpuState* cpu, uint32_t pc, int yield_pc, uint16_t flag_addr) {
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, yield_pc, flag_addr, 0, 0, nullptr, 0, 0);
}

int interp_bridge_run_loop(CpuState* cpu, uint32_t pc, int yield_pc, uint16_t flag_addr, uint8_t flag_value) {
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, yield_pc, flag_addr, flag_value, 0, nullptr, 0,
                               0);
}

int interp_bridge_run_until_quiescent(CpuState* cpu, uint32_t pc) {
  // The value -2 marks the run as a scheduler without giving it a yield address.
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, -2, 0, 0, 0, nullptr, 0, 0);
}

int interp_bridge_run_interrupt(CpuState* cpu, uint32_t pc) {
  // The interrupt is noted before the run starts; without a machine the NMI flag counts as 0.
  ppudma_note_interrupt(g_snes ? g_snes->nmi_flag : 0);
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 1);
}

// ---- Tier entries ----

int interp_tier_dispatch(CpuState* cpu, uint32_t pc) {
  pc = mask24(pc);
  ++s_tier_hits;
  const uint8_t v = tier2_variant(cpu);
  const int r = interp_bridge_run(cpu, pc);
  tier2_record(pc, pc, v, 0, run_outcome(r));
  if (unwind_armed()) return kUnwindResult;
  // Results 0, 1 and 2 all return 0, and larger ones lose 2: a core result of 3 becomes a skip of
  // 1.
  return r >= 3 ? r - 2 : 0;
}

int interp_tier_dispatch_interrupt(CpuState* cpu, uint32_t pc) {
  pc = mask24(pc);
  ++s_tier_hits;
  const uint8_t v = tier2_variant(cpu);
  // The interrupt context covers just the run itself, so the recording and result handling happen
  // outside it.
  cpu_interrupt_context_enter();
  const int r = interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 1);
  cpu_interrupt_context_leave();
  tier2_record(pc, pc, v, 0, run_outcome(r));
  // The order differs from the other entries: a result of 2 or more is returned even while an
  // unwind is armed.
  if (r >= 2) return r - 2;
  return unwind_armed() ? kUnwindResult : 0;
}

int interp_tier_dispatch_tail(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, int frame_kind) {
  return interp_tier_dispatch_tail_ex(cpu, pc, site, exit_s, frame_kind, 0);
}

int interp_tier_dispatch_tail_ex(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, int frame_kind,
                                 int site_kind) {
  pc = mask24(pc);
  site = mask24(site);
  const bool resume_on = aot_resume_on();
  // Set only when the target and the site name the same pc, and before the choice between running
  // here and unwinding.
  if (resume_on && cpu_dispatch_pc_matches(pc, site)) g_bridge.kept.nest.aot_resume_skip = (int)pc;
  // No bounce is active, so the target runs right here. A zero low byte in frame_kind together
  // with an active interrupt context selects the interrupt entry; in other cases frame_kind is
  // handed on as the number of return bytes.
  if (g_bridge.kept.nest.scope.bounce.owner_depth <= 0) {
    if ((frame_kind & 0xFF) != 0 || !cpu_interrupt_context_active())
      return interp_tier_dispatch_balanced(cpu, pc, site, exit_s, frame_kind, site_kind);
    return interp_tier_dispatch_interrupt(cpu, pc);
  }
  // Native code inside a bounce left its routine: control goes back to the run that owns the bounce.
  if (resume_on) {
    g_bridge.kept.aot_captured = 1;
    const int top = g_ostrel_stack_top;
    AotResumeFrame buffer[kAotResumeMax];
    uint16_t entry_s = 0;
    uint8_t hrv, tail;
    // When the top native frame was entered at exit_s, the walk can start from that frame with the
    // target pc and current S.
    if (top > 0 && cpu_entry_frame(top - 1, &entry_s, &hrv, &tail) && entry_s == exit_s) {
      aot_resume_walk(top - 1, pc, cpu->S, buffer, 0);
    } else if (frame_kind != 2 && frame_kind != 3) {
      // With a frame kind other than 2 or 3, no resume frame is built and control simply unwinds.
      return interp_bridge_lle_yield_unwind(cpu, pc);
    } else {
      // The top frame does not belong to exit_s, so an entry for the target is placed by hand. The
      // walk then starts with pc 0 at exit_s and is told that one entry is already in the buffer.
      buffer[0] = AotResumeFrame{pc, cpu->S, exit_s, (uint8_t)frame_kind, {0, 0, 0}, nullptr};
      aot_resume_walk(top - 1, 0, exit_s, buffer, 1);
    }
  }
  return interp_bridge_lle_yield_unwind(cpu, pc);
}

int interp_tier_dispatch_balanced(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, int ret_bytes,
                                  int site_kind) {
  pc = mask24(pc);
  site = mask24(site);
  ++s_tier_hits;
  const uint8_t kind = (uint8_t)site_kind;
  // For a nonzero kind the target stands in as its own site, nothing is discovered beforehand, and
  // the record uses the first pc reported by the core.
  if (kind != 0) site = pc;
  const uint8_t v = tier2_variant(cpu);
  if (kind == 0) tier2_discover(site, pc, v, 0, -1);
  // Kept in a variable so that the scope exit after the run matches the enter before it.
  const bool scoped = pc == wlog_interp_target();
  if (scoped) wlog_scope_enter("interp:scoped_target");
  int first = (int)pc;
  const int r = interp_bridge_run_ex2(cpu, pc, exit_s, &first, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
  if (scoped) wlog_scope_exit();
  tier2_record(site, kind != 0 ? (uint32_t)first : pc, v, kind, run_outcome(r));
  if (unwind_armed()) return kUnwindResult;
  if (r >= 2) return r - 2;
  // A bail is settled by the abandon helper, which gets the exit level and the size of the return
  // address.
  if (r == 0) return cpu_unresolved_abandon_balanced(cpu, site, exit_s, (uint8_t)ret_bytes);
  // A balanced return leaves S exactly ret_bytes above exit_s: $1FF0 with 2 bytes must end at
  // $1FF2. The cast keeps the sum in 16 bits, so $FFFF plus 2 is $0001. On a mismatch the actual S
  // is matched against the callers, and a positive skip is returned.
  if ((uint16_t)(exit_s + ret_bytes) != cpu->S) {
    const int k = cpu_resolve_post_return_skip(cpu->S);
    if (k > 0) return k;
  }
  return 0;
}

int interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t s_before) {
  pc = mask24(pc);
  site = mask24(site);
  ++s_tier_hits;
  const uint8_t v = tier2_variant(cpu);
  tier2_discover(site, pc, v, 0, -1);
  // The current S is the exit level unless the frame just popped by a yield proves to be the
  // better one.
  uint16_t exit = cpu->S;
  if (g_ostrel_yield_popped_top >= 0 && g_ostrel_yield_popped_top == g_ostrel_stack_top) {
    uint16_t e;
    uint8_t hrv, tail;
    if (cpu_entry_frame(g_ostrel_yield_popped_top, &e, &hrv, &tail)) {
      const uint16_t popped = (uint16_t)(s_before - e);
      // The frame's entry level is used only if s_before lies 2 or 3 bytes above it and it is not
      // below the current S. With s_before $1FF2, an entry level of $1FF0 and S at $1FEE, the
      // differences are 2 and 2, so exit becomes $1FF0. The signed 16-bit difference keeps the
      // comparison valid across a wrap.
      if ((popped == 2 || popped == 3) && (int16_t)(uint16_t)(e - cpu->S) >= 0) exit = e;
    }
  }
  int first = (int)pc;
  const int r = interp_bridge_run_ex2(cpu, pc, exit, &first, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
  tier2_record(site, pc, v, 0, run_outcome(r));
  if (unwind_armed()) return kUnwindResult;
  if (r >= 2) return r - 2;
  // A bail puts S back to its value before the return was popped.
  if (r == 0) cpu->S = s_before;
  return 0;
}

int interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t pc, uint32_t site) {
  pc = mask24(pc);
  site = mask24(site);
  BridgeScope& scope = g_bridge.kept.nest.scope;
  if (scope.bounce.owner_depth > 0) {
    const int b = scope.bounce.ostrel_base;
    bool deeper_frame = false;
    uint16_t base_s;
    uint8_t hrv, tail;
    // At least one native frame must lie above the bounce's base, and the base itself must have a
    // known entry level.
    if (b >= 0 && b + 1 < g_ostrel_stack_top && cpu_entry_frame(b, &base_s, &hrv, &tail)) {
      for (int level = b + 1; level < g_ostrel_stack_top && !deeper_frame; ++level) {
        uint16_t s;
        // A frame entered at another S than the base belongs to a deeper guest call, and then the
        // return can be run here.
        deeper_frame = cpu_entry_frame(level, &s, &hrv, &tail) && s != base_s;
      }
    }
    const BridgeOwner& owner = scope.owner;
    // Without a deeper frame, running here needs a base of at least 1, a valid exit, an owner that
    // is no scheduler, and S above the owner's exit level. With exit_s at $1FF0, S = $1FF4
    // qualifies, while $1FF0 gives 0 and unwinds.
    if (!deeper_frame &&
        (b < 1 || !owner.exit_valid || owner.is_scheduler || (int16_t)(uint16_t)(cpu->S - owner.exit_s) <= 0)) {
      // The return cannot continue inside the owner's frame.
      BridgeAotResume& stack = scope.aot_resume;
      if (stack.n > 0) {
        while (stack.n > 0 && stack.frames[stack.n - 1].frame_s < cpu->S) --stack.n;
        if (stack.n == 0) return interp_bridge_lle_yield_unwind(cpu, pc);
        AotResumeFrame& top = stack.frames[stack.n - 1];
        // The surviving frame has no resume address yet and its S is lower than the current one,
        // so it takes over the rewritten target and level.
        if (top.resume_pc == 0 && top.S < cpu->S) {
          top.resume_pc = pc;
          top.S = cpu->S;
        }
      }
      return interp_bridge_lle_yield_unwind(cpu, pc);
    }
  }
  ++s_tier_hits;
  const uint8_t v = tier2_variant(cpu);
  tier2_discover(site, pc, v, 0, -1);
  const uint16_t s0 = cpu->S;
  int first = (int)pc;
  const int r = interp_bridge_run_ex2(cpu, pc, s0, &first, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
  tier2_record(site, pc, v, 0, run_outcome(r));
  if (unwind_armed()) return kUnwindResult;
  if (r >= 2) return r - 2;
  // A completed run returns at least 1 here, unlike interp_tier_run_call_frame, which returns 0
  // when the stack balances.
  if (r == 1) return post_return_result(cpu->S);
  cpu->S = s0;
  return 0;
}

int interp_tier_run_call_frame(CpuState* cpu, uint32_t pc, uint32_t site, uint8_t ret_bytes, int* frame_out) {
  pc = mask24(pc);
  site = mask24(site);
  ++s_tier_hits;
  const uint8_t v = tier2_variant(cpu);
  tier2_discover(site, pc, v, 0, -1);
  const uint16_t e = cpu->S;
  int first = (int)pc;
  const int r = interp_bridge_run_ex2(cpu, pc, e, &first, frame_out, 0, 0, 0, 0, nullptr, 0, 0);
  tier2_record(site, pc, v, 0, run_outcome(r));
  if (unwind_armed()) return kUnwindResult;
  if (r >= 2) return r - 2;
  const uint16_t returned = (uint16_t)(e + ret_bytes);
  // Balance means S ended at the entry level plus the return bytes, for example $1FF0 and 2 giving
  // $1FF2. Otherwise the caller gets a skip of at least 1.
  if (r == 1) return returned != cpu->S ? post_return_result(cpu->S) : 0;
  cpu->S = returned;  // dropped as if the routine had returned
  return 0;
}

int interp_tier_run_call(CpuState* cpu, uint32_t pc, uint32_t site) {
  return interp_tier_run_call_frame(cpu, pc, site, 2, nullptr);
}

int interp_tier_dispatch_bank_miss(CpuState* cpu, uint32_t site, uint16_t exit_s, uint8_t ret_bytes) {
  site = mask24(site);
  ++s_tier_hits;
  const uint8_t v = tier2_variant(cpu);
  // The missing site is itself the address to run, so it is recorded as both site and target, with
  // kind 2.
  const int r = interp_bridge_run_ex2(cpu, site, exit_s, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
  tier2_record(site, site, v, 2, run_outcome(r));
  if (unwind_armed()) return kUnwindResult;
  if (r >= 2) return r - 2;
  if (r == 1) return 0;
  return cpu_unresolved_abandon_balanced(cpu, site, exit_s, ret_bytes);
}

// ---- Counters ----

int interp_tier_hit_count() { return s_tier_hits; }

uint64_t interp_tier2_stats(int* rows_out, uint64_t* completed_out, uint64_t* bailed_out) {
  uint64_t completed = 0, bailed = 0;
  // A table not yet allocated counts as zero rows. Each output pointer is optional, and the return
  // value repeats the bailed sum.
  const int rows = g_tier2_cov ? g_tier2_cov_count : 0;
  for (int i = 0; i < rows; ++i) {
    completed += g_tier2_cov[i].completed_hits;
    bailed += g_tier2_cov[i].bail_hits;
  }
  if (rows_out) *rows_out = rows;
  if (completed_out) *completed_out = completed;
  if (bailed_out) *bailed_out = bailed;
  return bailed;
}

// ---- Execution share ----

uint64_t InterpExecutionObserveCpu() {
  const uint64_t c = g_cpu.cycles;
  // A counter below the origin cannot be subtracted without wrapping, so that interval is dropped
  // and counted. From origin 1000, a reading of 1500 adds 500; a following reading of 200 adds
  // nothing and becomes the new origin.
  if (c < s_scpu_cycle_origin)
    ++s_scpu_untracked_rebases;
  else
    s_scpu_physical_cycles += c - s_scpu_cycle_origin;
  s_scpu_cycle_origin = c;
  return c;
}

uint64_t InterpExecutionRebaseCpu() {
  // Cycles since the last observation are not added, so observe first, before the counter is
  // moved, if they should count.
  s_scpu_cycle_origin = g_cpu.cycles;
  ++s_scpu_clock_rebases;
  return s_scpu_cycle_origin;
}

void InterpExecutionShareGet(InterpExecutionShare* out) {
  // Runs before the null check, so a call without an output still brings the physical total up to
  // date.
  InterpExecutionObserveCpu();
  if (!out) return;
  InterpExecutionShare& s = *out;
  s = InterpExecutionShare{};
  s.interp_insns = interp816_domain_insns(0);
  s.interp_cycles = interp816_domain_cycles(0);
  s.cpu_cycles = g_cpu.cycles;
  s.master_cycles = g_cpu.master_clock;
  s.scpu_idle_replayed_cycles = s_scpu_replayed_cycles;
  s.physical_cycles = s_scpu_physical_cycles;
  const uint64_t covered = s.interp_cycles + s.scpu_idle_replayed_cycles;
  // Native time is what interpretation and idle replay leave over: 1000 physical, 600 interpreted
  // and 100 replayed give 300. If the two already cover 1010, native is 0, the accounted total is
  // 1010 and the excess is 10.
  s.native_cycles = s.physical_cycles > covered ? s.physical_cycles - covered : 0;
  s.native_resumes = s_native_resumes;
  s.accounted_cycles = covered + s.native_cycles;
  s.rounding_excess = covered > s.physical_cycles ? covered - s.physical_cycles : 0;
  s.clock_rebases = s_scpu_clock_rebases;
  s.untracked_clock_rebases = s_scpu_untracked_rebases;
  s.sa1_interp_insns = interp816_domain_insns(1);
  s.sa1_interp_cycles = interp816_domain_cycles(1);
  s.frame = snes_frame_counter;
  // Guards the division; with no cycles the percentages keep the zero set above. SA-1 cycles are
  // reported separately and take no part in the shares.
  if (s.accounted_cycles) {
    const double total = (double)s.accounted_cycles;
    s.interp_cycle_pct = (double)s.interp_cycles * 100.0 / total;
    s.aot_cycle_pct = (double)s.native_cycles * 100.0 / total;
    s.idle_cycle_pct = (double)s.scpu_idle_replayed_cycles * 100.0 / total;
  }
}

void InterpExecutionShareDumpJson(FILE* file) {
  if (!file) return;
  InterpExecutionShare s;
  InterpExecutionShareGet(&s);
  using ull = unsigned long long;
  // Writes members of an enclosing JSON object. Both end with a comma, so the caller must write
  // another member after them.
  fprintf(file,
          "  \"execution_share\": {\"frame\": %d, \"interp_insns\": %llu, \"interp_cycles\": %llu, \"cpu_cycles\": "
          "%llu, \"master_cycles\": %llu, \"interp_cycle_pct\": %.4f, \"aot_cycle_pct\": %.4f, \"native_cycles\": "
          "%llu, \"scpu_idle_replayed_cycles\": %llu, \"sa1_interp_insns\": %llu, \"sa1_interp_cycles\": %llu, "
          "\"native_resumes\": %llu},\n",
          (int)s.frame, (ull)s.interp_insns, (ull)s.interp_cycles, (ull)s.cpu_cycles, (ull)s.master_cycles,
          s.interp_cycle_pct, s.aot_cycle_pct, (ull)s.native_cycles, (ull)s.scpu_idle_replayed_cycles,
          (ull)s.sa1_interp_insns, (ull)s.sa1_interp_cycles, (ull)s.native_resumes);
  // In this object cpu_cycles is the accumulated physical total, while the raw counter appears as
  // guest_position_cycles.
  fprintf(file,
          "  \"execution_physical\": {\"cpu_cycles\": %llu, \"accounted_cycles\": %llu, \"guest_position_cycles\": "
          "%llu, \"idle_cycle_pct\": %.4f, \"rounding_excess\": %llu, \"clock_rebases\": %llu, "
          "\"untracked_clock_rebases\": %llu},\n",
          (ull)s.physical_cycles, (ull)s.accounted_cycles, (ull)s.cpu_cycles, s.idle_cycle_pct,
          (ull)s.rounding_excess, (ull)s.clock_rebases, (ull)s.untracked_clock_rebases);
}
