/*
 * Keeps the record of where the guest goes on after a run stops, and decides when native code
 * inside a bounce must give control back. A deadline test that fires marks the next unwind as a
 * deadline's. The yield unwind then stores the pc and owning depth and returns a marker value for
 * the callers to carry outwards. Each change of the resume pc and each arming of an unwind also
 * goes into a history ring. Everything works on g_bridge: the rollback record saves and loads only
 * its cleared.rb part, while a host context swaps out only kept.nest.
 */
#include "runtime/bridge/bridge_sched.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "audio/apu/apu.h"
#include "audio/apu/apu_bridge.h"
#include "audio/audio_output.h"
#include "audio/audio_lock.h"
#include "runtime/machine/cart.h"
#include "runtime/bridge/bridge_hooks.h"
#include "runtime/state/guest_call.h"
#include "runtime/cpu/interp816.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/machine/reg_bus.h"
#include "runtime/machine/snes.h"

// constinit makes the compiler refuse any initialiser that needs code at start-up, so static
// constructors elsewhere can use the bridge before main.
constinit BridgeState g_bridge;

namespace {

// Indexed by the ResumeSite value, so the order must follow that enum. A new site needs a name
// here and a higher bound in interp_bridge_resume_site_name.
const char* const k_resume_site_names[16] = {
    "irq_pending", "deadline",    "d9_irq",          "d9_deadline",     "quiescent", "stable_poll",
    "joypad_wait", "nested_handoff", "yield_flag",   "wai",             "deadline_unwind",
    "yield_unwind", "yield_primitive", "step_cap",   "external",        "rollback"};
const char* const k_resume_kind_names[4] = {"set", "unwind_arm", "unwind_consume", "restore"};

// memcpy lets these helpers work at any byte position without an alignment requirement. Values
// keep the host's byte order.
void put_u32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
void put_u64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }
uint32_t get_u32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint64_t get_u64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// A half-matching text may have written `lo` before this returns false, so the caller must set
// both bounds again on failure.
bool parse_range(const char* text, unsigned long* lo, unsigned long* hi) {
  return text && sscanf(text, "%lx-%lx", lo, hi) == 2;
}

}  // namespace

// ---- Resume pc and ring ----

void lle_resume_ring_add(uint32_t from, uint32_t to, uint16_t s, uint8_t site, uint8_t kind) {
  BridgeResumeRing& ring = g_bridge.kept.ring;
  const BridgeScope& scope = g_bridge.kept.nest.scope;
  // `n` counts every entry ever added and is never wrapped; only the slot is. Entry 1024 therefore
  // lands in slot 0, over the oldest one.
  ResumeRingEntry& e = ring.entries[ring.n % kResumeRingSize];
  e = ResumeRingEntry{from & 0xFFFFFF, to & 0xFFFFFF, snes_frame_counter, s, site, kind, (uint8_t)scope.depth,
                      (uint8_t)scope.sched_depth};
  ++ring.n;
}

uint32_t interp_bridge_lle_resume_pc() { return g_bridge.cleared.rb.resume_pc24; }

void interp_bridge_set_lle_resume_pc(uint32_t pc) {
  // Logged before the store, because the entry needs the old pc as its `from`.
  lle_resume_ring_add(g_bridge.cleared.rb.resume_pc24, pc, 0, kResumeExternal, kResumeSet);
  g_bridge.cleared.rb.resume_pc24 = pc;
}

void lle_resume_set(uint32_t pc, uint8_t site, uint16_t s) {
  lle_resume_ring_add(g_bridge.cleared.rb.resume_pc24, pc, s, site, kResumeSet);
  g_bridge.cleared.rb.resume_pc24 = pc;
}

uint64_t interp_bridge_resume_total() { return g_bridge.kept.ring.n; }
int interp_bridge_resume_capacity() { return kResumeRingSize; }

bool interp_bridge_resume_get(uint64_t i, ResumeRingEntry* out) {
  const BridgeResumeRing& ring = g_bridge.kept.ring;
  // `i` is the running number of an entry, not a slot. With n = 1500 the ring still holds 476 to
  // 1499: 1500 - 476 is 1024 and passes, while 475 has been overwritten and is refused.
  if (!out || i >= ring.n || ring.n - i > kResumeRingSize) return false;
  *out = ring.entries[i % kResumeRingSize];
  return true;
}

const char* interp_bridge_resume_site_name(int i) { return i >= 0 && i < 16 ? k_resume_site_names[i] : "?"; }
const char* interp_bridge_resume_kind_name(int i) { return i >= 0 && i < 4 ? k_resume_kind_names[i] : "?"; }

void interp_bridge_dump_resume_ring(int n, FILE* file) {
  if (!file) file = stderr;
  const BridgeResumeRing& ring = g_bridge.kept.ring;
  int count = (int)std::min<uint64_t>(ring.n, kResumeRingSize);
  // A request outside 1 to `count` prints all that the ring still holds.
  if (n >= 1 && n <= count) count = n;
  fprintf(file, "[interp_resume] last %d resume-PC writes (of %llu total):\n", count, (unsigned long long)ring.n);
  for (uint64_t i = ring.n - (uint64_t)count; i < ring.n; ++i) {
    const ResumeRingEntry& e = ring.entries[i % kResumeRingSize];
    fprintf(file, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", (int)e.frame,
            interp_bridge_resume_site_name(e.site), interp_bridge_resume_kind_name(e.kind), e.from, e.to, e.S,
            e.depth, e.sched);
  }
}

// ---- Scheduler queries ----

bool interp_bridge_in_lle_scheduler() { return g_bridge.kept.nest.scope.sched_depth > 0; }
bool interp_bridge_lle_unwind_pending() { return g_bridge.kept.nest.scope.unwind.active != 0; }

// Asking clears the flag, so one WAI yield is reported to one caller only.
uint32_t interp_bridge_lle_took_wai() {
  uint32_t v = g_bridge.cleared.rb.wai_yield;
  g_bridge.cleared.rb.wai_yield = 0;
  return v;
}

uint8_t interp_bridge_lle_took_quiescent() {
  uint8_t v = g_bridge.kept.quiescent_yield;
  g_bridge.kept.quiescent_yield = 0;
  return v;
}

void interp_bridge_set_master_deadline(uint64_t clock) { g_bridge.cleared.rb.master_deadline = clock; }

void interp_bridge_set_deadline_continue(DeadlineContinueFn fn) { g_bridge.kept.deadline.continue_fn = fn; }

void interp_bridge_set_irq_deadline(IrqNextLatchFn predictor) {
  BridgeDeadline& deadline = g_bridge.kept.deadline;
  deadline.irq_next_latch = predictor;
  // A mark left while the previous predictor was installed must not count for the new one.
  deadline.boundary_marked = 0;
}

// ---- IRQ poll sample ----

void interp_bridge_irq_poll_sampled(CpuState* cpu, int i_before) {
  BridgeRbState& rb = g_bridge.cleared.rb;
  // The cycle count ties the sample to this moment: once the CPU has moved on, the sample no
  // longer applies and needs no explicit reset.
  rb.irq_poll_cycles = cpu->cycles;
  rb.irq_poll_state = i_before ? 2 : 1;
}

int interp_bridge_irq_poll_i(const CpuState* cpu) {
  const BridgeRbState& rb = g_bridge.cleared.rb;
  if (rb.irq_poll_state != 0 && rb.irq_poll_cycles == cpu->cycles) return rb.irq_poll_state == 2;
  return cpu->i_flag != 0;
}

void interp_bridge_irq_poll_reset() { g_bridge.cleared.rb.irq_poll_state = 0; }

// ---- Deadline test ----

bool interp_bridge_lle_master_deadline_reached(CpuState* cpu) {
  static int diag = -1;
  if (diag < 0) diag = getenv("VARLUNE_DEADLINE_DIAG") ? 1 : 0;
  const BridgeScope& scope = g_bridge.kept.nest.scope;
  BridgeDeadline& watch = g_bridge.kept.deadline;
  const uint64_t deadline = g_bridge.cleared.rb.master_deadline;
  // The test can fire only while a scheduler run is in progress and a bounce into native code is
  // running.
  bool in_bounce = scope.sched_depth > 0 && scope.bounce.owner_depth > 0;
  if (diag && cpu && deadline && cpu->master_clock >= deadline && !in_bounce) {
    static int printed = 0;
    if (printed < 8) {
      ++printed;
      fprintf(stderr,
              "[deadline_diag] past deadline but suppressed: sched_depth=%d bounce_owner_depth=%d master=%llu "
              "deadline=%llu\n",
              scope.sched_depth, scope.bounce.owner_depth, (unsigned long long)cpu->master_clock,
              (unsigned long long)deadline);
    }
  }
  if (!cpu || !in_bounce) return false;
  bool fired = false;
  if (deadline && cpu->master_clock >= deadline) {
    fired = true;
  } else if (watch.irq_next_latch) {
    // A mark is good for one test, and only if the clock has not moved since it was made. It has
    // to be evaluated before the next line clears it.
    bool marked = watch.boundary_marked == 1 && cpu->master_clock == watch.boundary_master;
    watch.boundary_marked = 0;
    bool held = false;
    if (watch.irq_hold) {
      // The hold lasts as long as the clock stands at the value it was set for; the first test at
      // another clock value drops it.
      if (cpu->master_clock == watch.irq_hold_master)
        held = true;
      else
        watch.irq_hold = 0;
    }
    if (!held && marked && g_snes && !interp_bridge_irq_poll_i(cpu)) {
      if (g_snes->irq_flag) {
        fired = true;
      } else {
        uint64_t n = watch.irq_next_latch(g_snes);
        fired = n != 0 && cpu->master_clock >= n;
      }
    }
  }
  if (!fired) return false;
  // Left for interp_bridge_lle_yield_unwind, which moves it into is_deadline and clears it, so the
  // owner can tell a deadline stop from an ordinary yield.
  g_bridge.kept.nest.scope.unwind.next_is_deadline = 1;
  if (diag) {
    static int printed = 0;
    if (printed < 4) {
      ++printed;
      fprintf(stderr,
              "[deadline_diag] FIRED master=%llu deadline=%llu sched=%d bounce=%d S=%04X X=%04X Y=%04X DB=%02X "
              "D=%04X PB=%02X m=%u x=%u\n",
              (unsigned long long)cpu->master_clock, (unsigned long long)deadline, scope.sched_depth,
              scope.bounce.owner_depth, cpu->S, cpu->X, cpu->Y, cpu->DB, cpu->D, cpu->PB, cpu->m_flag, cpu->x_flag);
    }
  }
  return true;
}

// ---- Unwinds ----

int interp_bridge_lle_yield_unwind(CpuState* cpu, uint32_t resume_pc) {
  static bool trap_read = false;
  static unsigned long trap_lo = 1, trap_hi = 0;
  if (!trap_read) {
    trap_read = true;
    // Low 1 with high 0 is an empty range, so no pc matches when the switch is unset or malformed.
    if (!parse_range(getenv("VARLUNE_TRAP_YIELD"), &trap_lo, &trap_hi)) trap_lo = 1, trap_hi = 0;
  }
  BridgeScope& scope = g_bridge.kept.nest.scope;
  BridgeUnwind& unwind = scope.unwind;
  if (resume_pc >= trap_lo && resume_pc <= trap_hi) {
    fprintf(stderr, "[trap-yield] f%d resume=$%06X S=$%04X func=%s deadline=%d depth=%d\n", (int)snes_frame_counter,
            resume_pc & 0xFFFFFF, cpu ? cpu->S : 0, g_last_ostrel_func ? g_last_ostrel_func : "?",
            unwind.next_is_deadline, scope.bounce.owner_depth);
    fflush(stderr);
  }
  // The native frames must be captured here, while the guest call stack still describes them. This
  // is skipped when aot_captured says it is already done, or when a tail-call context is valid.
  // The walk's result and the local buffer are not used afterwards.
  if (!g_bridge.kept.aot_captured && aot_resume_on() && cpu) {
    CpuTailcallContext context;
    cpu_tailcall_context_save(&context);
    if (!context.valid) {
      int level = g_ostrel_stack_top == g_ostrel_yield_popped_top ? g_ostrel_stack_top : g_ostrel_stack_top - 1;
      AotResumeFrame buffer[kAotResumeMax];
      aot_resume_walk(level, resume_pc, cpu->S, buffer, 0);
    }
  }
  // Cleared on every path, so that the mark covers this unwind alone and the next one captures its
  // own frames.
  g_bridge.kept.aot_captured = 0;
  cpu_take_tailcall_return_context(nullptr, nullptr);
  // pc24 survives a finished unwind for the reports, so it counts as the old value only while an
  // unwind is active; otherwise the entry says 0.
  lle_resume_ring_add(unwind.active ? unwind.pc24 : 0, resume_pc, cpu ? cpu->S : 0, kResumeYieldPrimitive,
                      kResumeUnwindArm);
  unwind.active = 1;
  unwind.pc24 = resume_pc & 0xFFFFFF;
  // The unwind belongs to the run whose bounce is executing, which may be further out than the
  // innermost run.
  unwind.owner_depth = scope.bounce.owner_depth;
  unwind.is_deadline = unwind.next_is_deadline;
  unwind.next_is_deadline = 0;
  return kUnwindResult;
}

int interp_bridge_aot_rti(CpuState* cpu, uint32_t pc) {
  const BridgeScope& scope = g_bridge.kept.nest.scope;
  // Only a scheduler run as innermost owner takes the return as an unwind. Setting aot_captured
  // first keeps the unwind from walking the native frames. A result of 0 means that nothing was
  // armed.
  if (scope.depth > 0 && scope.owner.is_scheduler) {
    g_bridge.kept.aot_captured = 1;
    return interp_bridge_lle_yield_unwind(cpu, pc);
  }
  return 0;
}

// The flags are held twice in CpuState, singly and packed in P, and both must agree. With only n,
// m and z set, P becomes 0x80 + 0x20 + 0x02 = 0xA2. The program counter is not copied; callers
// pass it separately.
void sync_interp_to_cpu(const Interp816* p, CpuState* cpu) {
  cpu->A = p->A;
  cpu->X = p->X;
  cpu->Y = p->Y;
  cpu->S = p->S;
  cpu->D = p->D;
  cpu->DB = p->DB;
  cpu->PB = p->PB;
  cpu->c_flag = p->c;
  cpu->z_flag = p->z;
  cpu->v_flag = p->v;
  cpu->n_flag = p->n;
  cpu->i_flag = p->i;
  cpu->d_flag = p->d;
  cpu->x_flag = p->x;
  cpu->m_flag = p->m;
  cpu->emulation = p->e;
  cpu->P = (uint8_t)((p->n ? 0x80 : 0) | (p->v ? 0x40 : 0) | (p->m ? 0x20 : 0) | (p->x ? 0x10 : 0) |
                     (p->d ? 0x08 : 0) | (p->i ? 0x04 : 0) | (p->z ? 0x02 : 0) | (p->c ? 0x01 : 0));
}

void bridge_cooperative_yield(CpuState* cpu, Interp816* interpreter, uint32_t pc, int yield_pc, uint8_t site) {
  // A run with a yield pc just records where to go on. Without one, the yield has to travel
  // outwards as an unwind.
  if (yield_pc != 0) {
    lle_resume_set(pc, site, interpreter->S);
  } else {
    BridgeScope& scope = g_bridge.kept.nest.scope;
    BridgeUnwind& unwind = scope.unwind;
    lle_resume_ring_add(unwind.active ? unwind.pc24 : 0, pc, interpreter->S, site, kResumeUnwindArm);
    unwind.active = 1;
    unwind.pc24 = pc & 0xFFFFFF;
    // Addressed to the run directly around this one: at depth 3 the owner is 2. The unwind from
    // native code uses the bounce's owner instead.
    unwind.owner_depth = scope.depth - 1;
    unwind.is_deadline = 0;
  }
  sync_interp_to_cpu(interpreter, cpu);
  bridge_apu_flush(cpu);
}

// Answers 1 when each call-stack frame above the bounce's base was entered with the same S as the
// base. With base 2 and top 5, frames 3 and 4 are compared with frame 2. A base of -1, or nothing
// above the base, also gives 1; a frame that cannot be read gives 0.
int interp_bridge_has_direct_paired_bounce() {
  const BridgeBounce& bounce = g_bridge.kept.nest.scope.bounce;
  if (bounce.owner_depth < 1) return 0;
  int base = bounce.ostrel_base;
  if (base < 0 || base + 1 >= g_ostrel_stack_top) return 1;
  uint16_t base_s;
  uint8_t kind, tail;
  if (!cpu_entry_frame(base, &base_s, &kind, &tail)) return 0;
  for (int level = base + 1; level < g_ostrel_stack_top; ++level) {
    uint16_t s;
    if (!cpu_entry_frame(level, &s, &kind, &tail) || s != base_s) return 0;
  }
  return 1;
}

int interp_bridge_return_targets_owner(uint16_t ret_s, uint16_t exit_s) {
  const BridgeScope& scope = g_bridge.kept.nest.scope;
  const BridgeOwner& owner = scope.owner;
  if (scope.bounce.owner_depth < 1) return 0;
  int base = scope.bounce.ostrel_base;
  if (base < 0 || base >= g_ostrel_stack_top || !owner.exit_valid) return 0;
  uint16_t base_s;
  uint8_t kind, tail;
  if (!cpu_entry_frame(base, &base_s, &kind, &tail)) return 0;
  // The signed 16-bit difference keeps the order right across a wrap: ret_s 0x0001 against base_s
  // 0xFFFF is +2, so it lies above. A return at or below the base's entry S stays within the
  // bounced code.
  if ((int16_t)(uint16_t)(ret_s - base_s) <= 0) return 0;
  // A scheduler owner accepts any such return. Another run accepts it if exit_s is not above its
  // own exit, or if ret_s is exactly that exit.
  if (owner.is_scheduler || (int16_t)(uint16_t)(exit_s - owner.exit_s) <= 0 || ret_s == owner.exit_s) return 1;
  return 0;
}

// ---- Bounce policy ----

void interp_bridge_set_lle_bounce_exclusions(const uint32_t* pcs, int n) {
  BridgeBouncePolicy& policy = g_bridge.kept.policy;
  // Each call replaces the whole list: null or a count below 1 leaves it empty, and entries past
  // kBounceExclusionMax are dropped.
  policy.exclusion_count = 0;
  if (!pcs || n <= 0) return;
  policy.exclusion_count = std::min(n, kBounceExclusionMax);
  for (int i = 0; i < policy.exclusion_count; ++i) policy.exclusions[i] = pcs[i] & 0xFFFFFF;
}

// Dropping the top bank bit makes mirrored banks equal: an exclusion of $808123 also matches
// $008123.
bool interp_bridge_lle_bounce_excluded(uint32_t pc) {
  const BridgeBouncePolicy& policy = g_bridge.kept.policy;
  for (int i = 0; i < policy.exclusion_count; ++i)
    if ((policy.exclusions[i] & 0x7FFFFF) == (pc & 0x7FFFFF)) return true;
  return false;
}

int interp_bridge_set_scheduler_aot_policy(int v) {
  g_bridge.kept.policy.scheduler_aot = v < 0 ? -1 : (v > 0 ? 1 : 0);
  return g_bridge.kept.policy.scheduler_aot;
}

// Tells only that the switch has a value; the file may still be missing or hold no usable line.
bool interp_file_targets_configured() {
  const char* path = getenv("VARLUNE_LLE_INTERP_TARGET_FILE");
  return path && *path;
}

void ensure_interp_file_targets_loaded() {
  BridgeBouncePolicy& policy = g_bridge.kept.policy;
  if (policy.file_targets_loaded) return;
  // Set before the file is opened, so a missing or unreadable file is not tried again on each
  // query.
  policy.file_targets_loaded = true;
  const char* path = getenv("VARLUNE_LLE_INTERP_TARGET_FILE");
  if (!path || !*path) return;
  FILE* f = fopen(path, "r");
  if (!f) return;
  size_t room = 0, count = 0;
  uint32_t* list = nullptr;
  char piece[64];
  bool stop = false;
  while (!stop && fgets(piece, sizeof piece, f)) {
    size_t len = strlen(piece);
    bool whole = len > 0 && piece[len - 1] == '\n';
    // A last line without a newline also ends without '\n', but the stream is then at its end, so
    // it is not taken for an over-long one.
    if (!whole && !feof(f)) {
      // Over-long line: only its first piece counts; the rest is not a line of its own.
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
    }
    char* end = nullptr;
    const char* p = piece;
    while (*p == ' ' || *p == '\t') ++p;
    // Skips blank lines and those starting with a sign such as # or ;. It also stops a leading
    // minus, which strtoul would accept. Text after the number is ignored.
    if (!isxdigit((unsigned char)*p)) continue;
    unsigned long value = strtoul(p, &end, 16);
    if (end == p) continue;
    if (count == room) {
      size_t grown = room ? room * 2 : 256;
      void* q = realloc(list, grown * sizeof(uint32_t));
      // A failed realloc leaves the old block intact, so reading stops and the addresses gathered
      // so far are still used.
      if (!q) {
        stop = true;
        continue;
      }
      list = static_cast<uint32_t*>(q);
      room = grown;
    }
    list[count++] = (uint32_t)(value & 0xFFFFFF);
  }
  fclose(f);
  if (count == 0) {
    free(list);
    return;
  }
  // rtl_aot_node_denied searches by halving, which needs ascending order. The policy then owns the
  // block.
  std::sort(list, list + count);
  policy.file_targets = list;
  policy.file_target_count = count;
}

// Compares all 24 bits, unlike the bounce exclusions, so a mirrored bank needs its own line in the
// file.
int rtl_aot_node_denied(uint32_t pc) {
  ensure_interp_file_targets_loaded();
  const BridgeBouncePolicy& policy = g_bridge.kept.policy;
  if (!policy.file_target_count) return 0;
  return std::binary_search(policy.file_targets, policy.file_targets + policy.file_target_count, pc & 0xFFFFFF) ? 1 : 0;
}

// ---- APU ----

// In master-clock mode the APU runs to the CPU's clock whenever it is
// brought up to date, so the default threshold only serves an output device
// reading the sample ring as the guest runs; without one, the APU catches up
// at port accesses, yields and run exits (each flushes first), or after a
// field. A threshold set by the switch holds as set.
uint64_t bridge_bounce_flush_thresh() {
  constexpr uint64_t kUnwatchedFlush = 357368;
  static bool read = false;
  static bool set = false;
  static uint64_t thresh = 1024;
  if (!read) {
    read = true;
    const char* v = getenv("VARLUNE_LLE_APU_FLUSH_THRESH");
    if (v && *v) {
      long long n = strtoll(v, nullptr, 0);
      // Zero, negative or non-numeric text gives a threshold of 0. Base 0 lets the switch be
      // written in decimal or as 0x hex.
      thresh = n <= 0 ? 0 : (uint64_t)n;
      set = true;
    }
  }
  if (!set && rtl_apu_master_clock() && !RtlAudioConsumerAttached()) return kUnwatchedFlush;
  return thresh;
}

void bridge_apu_flush(CpuState* cpu) {
  static int no_apu = -1;
  if (no_apu < 0) no_apu = getenv("VARLUNE_INTERP_NOAPU") ? 1 : 0;
  uint64_t& pending = g_bridge.cleared.rb.apu_pending_master;
  if (no_apu) {
    // Pending clocks are thrown away rather than kept, so they cannot pile up while the APU is
    // switched off.
    pending = 0;
    return;
  }
  if (pending == 0) return;
  Snes* snes = g_snes;
  Cart* cart = snes ? snes->cart : nullptr;
  bool timeline = rtl_apu_frame_timeline_active();
  bool sa1 = cart && cart->type == kCartSa1 && cart->sa1;
  bool extended = rtl_apu_extended_frame_timing() && snes && snes->apu;
  RtlApuLock();
  // With the frame timeline active and either an SA-1 cartridge or extended timing, only the sync
  // mark moves and no debt is added. Otherwise the pending clocks become debt, which is worked off
  // at once.
  if (timeline && (sa1 || extended)) {
    g_apu_last_sync_master = cpu->master_clock;
  } else {
    // Example: 1024 pending clocks add 1024 * 17088 / 357368, about 48.96. The debt is a double,
    // so the fraction is not cut off.
    if (snes) snes->apu_catchup_debt += (double)pending * 17088.0 / 357368.0;
    g_apu_last_sync_master = cpu->master_clock;
    if (snes) snes_catchupApu(snes);
  }
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
  // `pending` refers to the field itself, so this clears the bridge's counter; a second flush
  // straight after returns early.
  pending = 0;
}

// ---- Host context ----

void interp_bridge_with_host_context(CpuState* cpu, void (*fn)(void*), void* arg) {
  // Pending APU clocks are not part of the nest that is set aside, so they are settled before `fn`
  // can add its own.
  bridge_apu_flush(cpu);
  BridgeNest& nest = g_bridge.kept.nest;
  const BridgeNest saved = nest;
  const int saved_driving = g_interp_apu_driving;
  // With a fresh nest `fn` sees no run, bounce or unwind in progress, and may start guest code of
  // its own without touching the interrupted one.
  nest = BridgeNest{};
  g_interp_apu_driving = 0;

  cpu_with_host_context(cpu, fn, arg);

  // Restoring the saved nest over unfinished guest work would silently lose it, so the program
  // stops instead.
  if (!interp_bridge_guest_scope_idle()) {
    fprintf(stderr, "[interp_bridge] host context returned with an unfinished guest bridge\n");
    fflush(stderr);
    abort();
  }

  nest = saved;
  g_interp_apu_driving = saved_driving;
  ++g_bridge.kept.native_host_resume_epoch;
}

// ---- Rollback record ----

namespace {

// "SRBI" is kBridgeRbStateSize bytes: the magic, then each field of
// BridgeRbState at its place in the host's byte order, zeros in between. The
// writer and the reader walk the same list (rb_fields); the reader also
// refuses a value above the largest the field may hold.
struct RbWriter {
  uint8_t* r;
  // The unnamed limit is ignored when writing; it is there so that rb_fields can call writer and
  // reader alike.
  void u64(int at, uint64_t v, uint64_t = UINT64_MAX) { put_u64(r + at, v); }
  template <typename T>
  void u32(int at, T v, uint32_t = UINT32_MAX) {
    put_u32(r + at, (uint32_t)v);
  }
  void dynamic(int at, const BridgeDynamicValue& e) {
    put_u32(r + at, e.address);
    r[at + 4] = e.value;
    r[at + 5] = e.valid;
  }
};

// `ok` stays false once a check fails, but reading goes on, so the target is usable only if `ok`
// is still true at the end.
struct RbReader {
  const uint8_t* r;
  bool ok = true;
  void u64(int at, uint64_t& v, uint64_t most = UINT64_MAX) {
    v = get_u64(r + at);
    ok = ok && v <= most;
  }
  template <typename T>
  void u32(int at, T& v, uint32_t most = UINT32_MAX) {
    const uint32_t stored = get_u32(r + at);
    // Checked at full width before the cast: a stored 258 would shrink to a valid-looking 2 in the
    // one-byte irq_poll_state.
    ok = ok && stored <= most;
    v = (T)stored;
  }
  void dynamic(int at, BridgeDynamicValue& e) {
    e = BridgeDynamicValue{get_u32(r + at), r[at + 4], r[at + 5]};
    // The 24-bit address limit applies only to entries in use; an unused entry may hold any
    // address.
    ok = ok && e.valid <= 1 && !(e.valid && e.address > 0xFFFFFF);
  }
};

template <typename Rb, typename Visit>
void rb_fields(Rb& rb, Visit& v) {
  // Binds every field by its place: a field added to BridgeRbState stops this
  // compiling until it has its place below.
  [[maybe_unused]] auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12] = rb;
  v.u64(8, rb.apu_pending_master, UINT32_MAX);
  v.u64(16, rb.write_epoch);
  v.u64(24, rb.continuous_read_epoch);
  v.u64(32, rb.dynamic_progress_epoch);
  v.u64(40, rb.bus_master);
  v.u32(48, rb.bus_cycles, 0xFFFF);
  v.u32(52, rb.bus_timing_active, 1);
  v.u32(56, rb.resume_pc24, 0xFFFFFF);
  v.u32(60, rb.wai_yield, 1);
  v.u64(64, rb.master_deadline);
  // 64 entries of 8 bytes fill 72 to 583, hence the next field at 584. Changing
  // kBridgeDynamicValues moves the fields behind it and the record size.
  for (int i = 0; i < kBridgeDynamicValues; ++i) v.dynamic(72 + i * 8, rb.dynamic_values[i]);
  v.u64(584, rb.irq_poll_cycles);
  v.u32(592, rb.irq_poll_state, 2);
}

// The fields of a record of `length` bytes at `r`; false when it is not one
// or a field is out of range.
bool rb_read(const uint8_t* r, size_t length, BridgeRbState* out) {
  // The length is compared before the magic is read, so a short buffer is never read past its end.
  // On false, `out` may be partly filled.
  if (!r || length != (size_t)kBridgeRbStateSize || memcmp(r, "SRBI", 4) != 0) return false;
  RbReader reader{r};
  rb_fields(*out, reader);
  return reader.ok;
}

}  // namespace

int interp_bridge_rb_state_size() { return kBridgeRbStateSize; }

void interp_bridge_rb_state_save(uint8_t* r) {
  if (!r) return;
  // Zeroing first gives the gaps between fields a fixed content, so equal states give equal bytes.
  memset(r, 0, kBridgeRbStateSize);
  memcpy(r, "SRBI", 4);
  RbWriter writer{r};
  rb_fields(g_bridge.cleared.rb, writer);
}

bool interp_bridge_rb_state_valid(const uint8_t* r, size_t length) {
  // Decoding into a scratch copy runs the same checks as a load and leaves the live state alone.
  BridgeRbState scratch;
  return rb_read(r, length, &scratch);
}

// Also restarts the two epochs beside `rb` that the record does not carry. The ring, policy and
// nest are kept.
void interp_bridge_rb_state_reset() { g_bridge.cleared = BridgeCleared{}; }

bool interp_bridge_rb_state_load(const uint8_t* r) {
  // The record may come from a stored image: refuse what the validator refuses
  // rather than restoring out-of-range state.
  BridgeRbState loaded;
  // No length comes in, so the caller must supply kBridgeRbStateSize readable bytes. Decoding into
  // a local copy keeps the live state whole on refusal.
  if (!rb_read(r, kBridgeRbStateSize, &loaded)) return false;
  BridgeRbState& rb = g_bridge.cleared.rb;
  if (loaded.resume_pc24 != rb.resume_pc24)
    lle_resume_ring_add(rb.resume_pc24, loaded.resume_pc24, 0, kResumeRollback, kResumeRestore);
  rb = loaded;
  // The captured native frames belong to the execution that the load replaces and are not in the
  // record, so none may be resumed afterwards.
  g_bridge.kept.nest.scope.aot_resume.n = 0;
  return true;
}
