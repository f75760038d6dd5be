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

ResumeRingEntry g_resume_ring[kResumeRingSize];
uint64_t g_resume_ring_n = 0;

uint32_t s_lle_resume_pc24 = 0;
uint8_t s_lle_unwind_active = 0;
uint32_t s_lle_unwind_pc24 = 0;
int s_lle_unwind_owner_depth = 0;
int s_lle_unwind_is_deadline = 0;
uint8_t s_lle_next_unwind_is_deadline = 0;
uint32_t s_lle_wai_yield = 0;
uint8_t s_lle_quiescent_yield = 0;
uint64_t s_lle_master_deadline = 0;
IrqNextLatchFn s_irq_next_latch = nullptr;
DeadlineContinueFn s_deadline_continue = nullptr;
uint8_t s_aot_boundary_marked = 0;
uint64_t s_aot_boundary_master = 0;
int s_irq_hold = 0;
uint64_t s_irq_hold_master = 0;
uint64_t s_irq_poll_cycles = 0;
uint8_t s_irq_poll_state = 0;
uint64_t s_apu_pending_master = 0;
uint64_t s_native_host_resume_epoch = 0;
int s_scheduler_aot_policy = -1;

namespace {

const char* const k_resume_site_names[16] = {
    "irq_pending", "deadline",    "d9_irq",          "d9_deadline",     "quiescent", "stable_poll",
    "joypad_wait", "nested_handoff", "yield_flag",   "wai",             "deadline_unwind",
    "yield_unwind", "yield_primitive", "step_cap",   "external",        "rollback"};
const char* const k_resume_kind_names[4] = {"set", "unwind_arm", "unwind_consume", "restore"};

uint32_t s_bounce_exclusions[kBounceExclusionMax];
int s_bounce_exclusion_count = 0;

uint32_t* s_file_targets = nullptr;
size_t s_file_target_count = 0;
bool s_file_targets_loaded = false;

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

bool parse_range(const char* text, unsigned long* lo, unsigned long* hi) {
  return text && sscanf(text, "%lx-%lx", lo, hi) == 2;
}

}  // namespace

// ---- Resume pc and ring ----

void lle_resume_ring_add(uint32_t from, uint32_t to, uint16_t s, uint8_t site, uint8_t kind) {
  ResumeRingEntry& e = g_resume_ring[g_resume_ring_n % kResumeRingSize];
  e = ResumeRingEntry{from & 0xFFFFFF, to & 0xFFFFFF, snes_frame_counter, s, site, kind,
                      (uint8_t)s_interp_bridge_depth, (uint8_t)s_lle_sched_depth};
  ++g_resume_ring_n;
}

uint32_t interp_bridge_lle_resume_pc() { return s_lle_resume_pc24; }

void interp_bridge_set_lle_resume_pc(uint32_t pc) {
  lle_resume_ring_add(s_lle_resume_pc24, pc, 0, kResumeExternal, kResumeSet);
  s_lle_resume_pc24 = pc;
}

void lle_resume_set(uint32_t pc, uint8_t site, uint16_t s) {
  lle_resume_ring_add(s_lle_resume_pc24, pc, s, site, kResumeSet);
  s_lle_resume_pc24 = pc;
}

uint64_t interp_bridge_resume_total() { return g_resume_ring_n; }
int interp_bridge_resume_capacity() { return kResumeRingSize; }

bool interp_bridge_resume_get(uint64_t i, ResumeRingEntry* out) {
  if (!out || i >= g_resume_ring_n || g_resume_ring_n - i > kResumeRingSize) return false;
  *out = g_resume_ring[i % kResumeRingSize];
  return true;
}

const char* interp_bridge_resume_site_name(int i) { return i >= 0 && i < 16 ? k_resume_site_names[i] : "?"; }
const char* interp_bridge_resume_kind_name(int i) { return i >= 0 && i < 4 ? k_resume_kind_names[i] : "?"; }

void interp_bridge_dump_resume_ring(int n, FILE* file) {
  if (!file) file = stderr;
  int count = (int)std::min<uint64_t>(g_resume_ring_n, kResumeRingSize);
  if (n >= 1 && n <= count) count = n;
  fprintf(file, "[interp_resume] last %d resume-PC writes (of %llu total):\n", count,
          (unsigned long long)g_resume_ring_n);
  for (uint64_t i = g_resume_ring_n - (uint64_t)count; i < g_resume_ring_n; ++i) {
    const ResumeRingEntry& e = g_resume_ring[i % kResumeRingSize];
    fprintf(file, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", (int)e.frame,
            interp_bridge_resume_site_name(e.site), interp_bridge_resume_kind_name(e.kind), e.from, e.to, e.S,
            e.depth, e.sched);
  }
}

// ---- Scheduler queries ----

bool interp_bridge_in_lle_scheduler() { return s_lle_sched_depth > 0; }
bool interp_bridge_lle_unwind_pending() { return s_lle_unwind_active != 0; }

uint32_t interp_bridge_lle_took_wai() {
  uint32_t v = s_lle_wai_yield;
  s_lle_wai_yield = 0;
  return v;
}

uint8_t interp_bridge_lle_took_quiescent() {
  uint8_t v = s_lle_quiescent_yield;
  s_lle_quiescent_yield = 0;
  return v;
}

void interp_bridge_set_master_deadline(uint64_t clock) { s_lle_master_deadline = clock; }

void interp_bridge_set_deadline_continue(DeadlineContinueFn fn) { s_deadline_continue = fn; }

void interp_bridge_set_irq_deadline(IrqNextLatchFn predictor) {
  s_irq_next_latch = predictor;
  s_aot_boundary_marked = 0;
}

// ---- IRQ poll sample ----

void interp_bridge_irq_poll_sampled(CpuState* cpu, int i_before) {
  s_irq_poll_cycles = cpu->cycles;
  s_irq_poll_state = i_before ? 2 : 1;
}

int interp_bridge_irq_poll_i(const CpuState* cpu) {
  if (s_irq_poll_state != 0 && s_irq_poll_cycles == cpu->cycles) return s_irq_poll_state == 2;
  return cpu->i_flag != 0;
}

void interp_bridge_irq_poll_reset() { s_irq_poll_state = 0; }

// ---- Deadline test ----

bool interp_bridge_lle_master_deadline_reached(CpuState* cpu) {
  static int diag = -1;
  if (diag < 0) diag = getenv("VARLUNE_DEADLINE_DIAG") ? 1 : 0;
  bool in_bounce = s_lle_sched_depth > 0 && s_interp_bounce_owner_depth > 0;
  if (diag && cpu && s_lle_master_deadline && cpu->master_clock >= s_lle_master_deadline && !in_bounce) {
    static int printed = 0;
    if (printed < 8) {
      ++printed;
      fprintf(stderr,
              "[deadline_diag] past deadline but suppressed: sched_depth=%d bounce_owner_depth=%d master=%llu "
              "deadline=%llu\n",
              s_lle_sched_depth, s_interp_bounce_owner_depth, (unsigned long long)cpu->master_clock,
              (unsigned long long)s_lle_master_deadline);
    }
  }
  if (!cpu || !in_bounce) return false;
  bool fired = false;
  if (s_lle_master_deadline && cpu->master_clock >= s_lle_master_deadline) {
    fired = true;
  } else if (s_irq_next_latch) {
    bool marked = s_aot_boundary_marked == 1 && cpu->master_clock == s_aot_boundary_master;
    s_aot_boundary_marked = 0;
    bool held = false;
    if (s_irq_hold) {
      if (cpu->master_clock == s_irq_hold_master)
        held = true;
      else
        s_irq_hold = 0;
    }
    if (!held && marked && g_snes && !interp_bridge_irq_poll_i(cpu)) {
      if (g_snes->irq_flag) {
        fired = true;
      } else {
        uint64_t n = s_irq_next_latch(g_snes);
        fired = n != 0 && cpu->master_clock >= n;
      }
    }
  }
  if (!fired) return false;
  s_lle_next_unwind_is_deadline = 1;
  if (diag) {
    static int printed = 0;
    if (printed < 4) {
      ++printed;
      fprintf(stderr,
              "[deadline_diag] FIRED master=%llu deadline=%llu sched=%d bounce=%d S=%04X X=%04X Y=%04X DB=%02X "
              "D=%04X PB=%02X m=%u x=%u\n",
              (unsigned long long)cpu->master_clock, (unsigned long long)s_lle_master_deadline, s_lle_sched_depth,
              s_interp_bounce_owner_depth, cpu->S, cpu->X, cpu->Y, cpu->DB, cpu->D, cpu->PB, cpu->m_flag,
              cpu->x_flag);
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
    if (!parse_range(getenv("VARLUNE_TRAP_YIELD"), &trap_lo, &trap_hi)) trap_lo = 1, trap_hi = 0;
  }
  if (resume_pc >= trap_lo && resume_pc <= trap_hi) {
    fprintf(stderr, "[trap-yield] f%d resume=$%06X S=$%04X func=%s deadline=%d depth=%d\n", (int)snes_frame_counter,
            resume_pc & 0xFFFFFF, cpu ? cpu->S : 0, g_last_ostrel_func ? g_last_ostrel_func : "?",
            s_lle_next_unwind_is_deadline, s_interp_bounce_owner_depth);
    fflush(stderr);
  }
  if (!s_aot_captured && aot_resume_on() && cpu) {
    CpuTailcallContext context;
    cpu_tailcall_context_save(&context);
    if (!context.valid) {
      int level = g_ostrel_stack_top == g_ostrel_yield_popped_top ? g_ostrel_stack_top : g_ostrel_stack_top - 1;
      AotResumeFrame buffer[kAotResumeMax];
      aot_resume_walk(level, resume_pc, cpu->S, buffer, 0);
    }
  }
  s_aot_captured = 0;
  cpu_take_tailcall_return_context(nullptr, nullptr);
  lle_resume_ring_add(s_lle_unwind_active ? s_lle_unwind_pc24 : 0, resume_pc, cpu ? cpu->S : 0,
                      kResumeYieldPrimitive, kResumeUnwindArm);
  s_lle_unwind_active = 1;
  s_lle_unwind_pc24 = resume_pc & 0xFFFFFF;
  s_lle_unwind_owner_depth = s_interp_bounce_owner_depth;
  s_lle_unwind_is_deadline = s_lle_next_unwind_is_deadline;
  s_lle_next_unwind_is_deadline = 0;
  return kUnwindResult;
}

int interp_bridge_aot_rti(CpuState* cpu, uint32_t pc) {
  if (s_interp_bridge_depth > 0 && s_interp_owner_is_scheduler) {
    s_aot_captured = 1;
    return interp_bridge_lle_yield_unwind(cpu, pc);
  }
  return 0;
}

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
  if (yield_pc != 0) {
    lle_resume_ring_add(s_lle_resume_pc24, pc, interpreter->S, site, kResumeSet);
    s_lle_resume_pc24 = pc;
  } else {
    lle_resume_ring_add(s_lle_unwind_active ? s_lle_unwind_pc24 : 0, pc, interpreter->S, site, kResumeUnwindArm);
    s_lle_unwind_active = 1;
    s_lle_unwind_pc24 = pc & 0xFFFFFF;
    s_lle_unwind_owner_depth = s_interp_bridge_depth - 1;
    s_lle_unwind_is_deadline = 0;
  }
  sync_interp_to_cpu(interpreter, cpu);
  bridge_apu_flush(cpu);
}

int interp_bridge_has_direct_paired_bounce() {
  if (s_interp_bounce_owner_depth < 1) return 0;
  int base = s_interp_bounce_ostrel_base;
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
  if (s_interp_bounce_owner_depth < 1) return 0;
  int base = s_interp_bounce_ostrel_base;
  if (base < 0 || base >= g_ostrel_stack_top || !s_interp_owner_exit_valid) return 0;
  uint16_t base_s;
  uint8_t kind, tail;
  if (!cpu_entry_frame(base, &base_s, &kind, &tail)) return 0;
  if ((int16_t)(uint16_t)(ret_s - base_s) <= 0) return 0;
  if (s_interp_owner_is_scheduler || (int16_t)(uint16_t)(exit_s - s_interp_owner_exit_s) <= 0 ||
      ret_s == s_interp_owner_exit_s)
    return 1;
  return 0;
}

// ---- Bounce policy ----

void interp_bridge_set_lle_bounce_exclusions(const uint32_t* pcs, int n) {
  s_bounce_exclusion_count = 0;
  if (!pcs || n <= 0) return;
  s_bounce_exclusion_count = std::min(n, kBounceExclusionMax);
  for (int i = 0; i < s_bounce_exclusion_count; ++i) s_bounce_exclusions[i] = pcs[i] & 0xFFFFFF;
}

bool interp_bridge_lle_bounce_excluded(uint32_t pc) {
  for (int i = 0; i < s_bounce_exclusion_count; ++i)
    if ((s_bounce_exclusions[i] & 0x7FFFFF) == (pc & 0x7FFFFF)) return true;
  return false;
}

int interp_bridge_set_scheduler_aot_policy(int v) {
  s_scheduler_aot_policy = v < 0 ? -1 : (v > 0 ? 1 : 0);
  return s_scheduler_aot_policy;
}

bool interp_file_targets_configured() {
  const char* path = getenv("VARLUNE_LLE_INTERP_TARGET_FILE");
  return path && *path;
}

void ensure_interp_file_targets_loaded() {
  if (s_file_targets_loaded) return;
  s_file_targets_loaded = true;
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
    if (!whole && !feof(f)) {
      // Over-long line: only its first piece counts; the rest is not a line of its own.
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
    }
    char* end = nullptr;
    const char* p = piece;
    while (*p == ' ' || *p == '\t') ++p;
    if (!isxdigit((unsigned char)*p)) continue;
    unsigned long value = strtoul(p, &end, 16);
    if (end == p) continue;
    if (count == room) {
      size_t grown = room ? room * 2 : 256;
      void* q = realloc(list, grown * sizeof(uint32_t));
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
  std::sort(list, list + count);
  s_file_targets = list;
  s_file_target_count = count;
}

int rtl_aot_node_denied(uint32_t pc) {
  ensure_interp_file_targets_loaded();
  if (!s_file_target_count) return 0;
  return std::binary_search(s_file_targets, s_file_targets + s_file_target_count, pc & 0xFFFFFF) ? 1 : 0;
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
  if (no_apu) {
    s_apu_pending_master = 0;
    return;
  }
  if (s_apu_pending_master == 0) return;
  Snes* snes = g_snes;
  Cart* cart = snes ? snes->cart : nullptr;
  bool timeline = rtl_apu_frame_timeline_active();
  bool sa1 = cart && cart->type == kCartSa1 && cart->sa1;
  bool extended = rtl_apu_extended_frame_timing() && snes && snes->apu;
  RtlApuLock();
  if (timeline && (sa1 || extended)) {
    g_apu_last_sync_master = cpu->master_clock;
  } else {
    if (snes) snes->apu_catchup_debt += (double)s_apu_pending_master * 17088.0 / 357368.0;
    g_apu_last_sync_master = cpu->master_clock;
    if (snes) snes_catchupApu(snes);
  }
  rtl_sync_apu_to_cpu_locked();
  RtlApuUnlock();
  s_apu_pending_master = 0;
}

// ---- Host context ----

void interp_bridge_with_host_context(CpuState* cpu, void (*fn)(void*), void* arg) {
  bridge_apu_flush(cpu);
  struct {
    int depth, sched, owner_depth, base;
    uint16_t exit_s;
    uint8_t exit_valid;
    uint32_t is_sched, yield_pc;
    uint16_t flag_addr;
    uint8_t flag_value;
    uint8_t unwind_active;
    uint32_t unwind_pc;
    int unwind_owner, unwind_deadline;
    uint8_t next_deadline;
    int resume_n;
    uint32_t redirect_pc;
    uint8_t redirect_valid, redirect_return;
    int apu_driving, resume_skip;
    uint32_t wlog_pc;
  } saved = {s_interp_bridge_depth, s_lle_sched_depth, s_interp_bounce_owner_depth, s_interp_bounce_ostrel_base,
             s_interp_owner_exit_s, s_interp_owner_exit_valid, s_interp_owner_is_scheduler, s_sched_yield_pc,
             s_sched_yield_flag_addr, s_sched_yield_flag_value, s_lle_unwind_active, s_lle_unwind_pc24,
             s_lle_unwind_owner_depth, s_lle_unwind_is_deadline, s_lle_next_unwind_is_deadline, s_aot_resume_n,
             s_pre_opcode_redirect_pc24, s_pre_opcode_redirect_valid, s_pre_opcode_redirect_is_return,
             g_interp_apu_driving, s_aot_resume_skip, g_interp_wlog_pc24};
  AotResumeFrame saved_stack[kAotResumeMax];
  memcpy(saved_stack, s_aot_resume, sizeof saved_stack);

  interp_bridge_guest_scope_unwind();
  s_pre_opcode_redirect_valid = 0;
  s_pre_opcode_redirect_is_return = 0;
  s_pre_opcode_redirect_pc24 = 0;
  g_interp_apu_driving = 0;
  s_aot_resume_skip = -1;

  cpu_with_host_context(cpu, fn, arg);

  if (s_interp_bridge_depth != 0 || s_lle_sched_depth != 0 || s_interp_bounce_owner_depth != 0 ||
      s_lle_unwind_active) {
    fprintf(stderr, "[interp_bridge] host context returned with an unfinished guest bridge\n");
    fflush(stderr);
    abort();
  }

  s_interp_bridge_depth = saved.depth;
  s_lle_sched_depth = saved.sched;
  s_interp_bounce_owner_depth = saved.owner_depth;
  s_interp_bounce_ostrel_base = saved.base;
  s_interp_owner_exit_s = saved.exit_s;
  s_interp_owner_exit_valid = saved.exit_valid;
  s_interp_owner_is_scheduler = saved.is_sched;
  s_sched_yield_pc = saved.yield_pc;
  s_sched_yield_flag_addr = saved.flag_addr;
  s_sched_yield_flag_value = saved.flag_value;
  s_lle_unwind_active = saved.unwind_active;
  s_lle_unwind_pc24 = saved.unwind_pc;
  s_lle_unwind_owner_depth = saved.unwind_owner;
  s_lle_unwind_is_deadline = saved.unwind_deadline;
  s_lle_next_unwind_is_deadline = saved.next_deadline;
  memcpy(s_aot_resume, saved_stack, sizeof saved_stack);
  s_aot_resume_n = saved.resume_n;
  s_pre_opcode_redirect_pc24 = saved.redirect_pc;
  s_pre_opcode_redirect_valid = saved.redirect_valid;
  s_pre_opcode_redirect_is_return = saved.redirect_return;
  g_interp_apu_driving = saved.apu_driving;
  s_aot_resume_skip = saved.resume_skip;
  g_interp_wlog_pc24 = saved.wlog_pc;
  ++s_native_host_resume_epoch;
}

// ---- Rollback record ----

int interp_bridge_rb_state_size() { return kBridgeRbStateSize; }

void interp_bridge_rb_state_save(uint8_t* r) {
  if (!r) return;
  memset(r, 0, kBridgeRbStateSize);
  memcpy(r, "SRBI", 4);
  put_u64(r + 8, s_apu_pending_master);
  put_u64(r + 16, g_interp_bridge_write_epoch);
  put_u64(r + 24, s_interp_continuous_read_epoch);
  put_u64(r + 32, s_interp_dynamic_progress_epoch);
  put_u64(r + 40, s_interp_bus_master);
  put_u32(r + 48, s_interp_bus_cycles);
  put_u32(r + 52, (uint32_t)s_interp_bus_timing_active);
  put_u32(r + 56, s_lle_resume_pc24);
  put_u32(r + 60, s_lle_wai_yield);
  put_u64(r + 64, s_lle_master_deadline);
  for (int i = 0; i < kBridgeDynamicValues; ++i) {
    uint8_t* e = r + 72 + i * 8;
    put_u32(e, s_bridge_dynamic_values[i].address);
    e[4] = s_bridge_dynamic_values[i].value;
    e[5] = s_bridge_dynamic_values[i].valid;
  }
  put_u64(r + 584, s_irq_poll_cycles);
  put_u32(r + 592, s_irq_poll_state);
}

bool interp_bridge_rb_state_valid(const uint8_t* r, size_t length) {
  if (!r || length != (size_t)kBridgeRbStateSize || memcmp(r, "SRBI", 4) != 0) return false;
  if (get_u64(r + 8) >= (1ull << 32)) return false;
  if (get_u32(r + 48) > 0xFFFF) return false;
  if (get_u32(r + 52) > 1 || get_u32(r + 60) > 1) return false;
  if (get_u32(r + 56) > 0xFFFFFF) return false;
  if (get_u32(r + 592) > 2) return false;
  for (int i = 0; i < kBridgeDynamicValues; ++i) {
    const uint8_t* e = r + 72 + i * 8;
    if (e[5] > 1) return false;
    if (e[5] && get_u32(e) > 0xFFFFFF) return false;
  }
  return true;
}

void interp_bridge_rb_state_reset() {
  s_apu_pending_master = 0;
  interp_bridge_reset_dynamic_cache();
  s_interp_bus_master = 0;
  s_interp_bus_cycles = 0;
  s_interp_bus_timing_active = 0;
  s_lle_resume_pc24 = 0;
  s_lle_wai_yield = 0;
  s_lle_master_deadline = 0;
  s_irq_poll_cycles = 0;
  s_irq_poll_state = 0;
}

bool interp_bridge_rb_state_load(const uint8_t* r) {
  // The record may come from a stored image: refuse what the validator refuses
  // rather than restoring out-of-range state.
  if (!interp_bridge_rb_state_valid(r, kBridgeRbStateSize)) return false;
  uint32_t resume = get_u32(r + 56);
  if (resume != s_lle_resume_pc24) lle_resume_ring_add(s_lle_resume_pc24, resume, 0, kResumeRollback, kResumeRestore);
  s_apu_pending_master = get_u64(r + 8);
  g_interp_bridge_write_epoch = get_u64(r + 16);
  s_interp_continuous_read_epoch = get_u64(r + 24);
  s_interp_dynamic_progress_epoch = get_u64(r + 32);
  s_interp_bus_master = get_u64(r + 40);
  s_interp_bus_cycles = get_u32(r + 48);
  s_interp_bus_timing_active = (int)get_u32(r + 52);
  s_lle_resume_pc24 = resume;
  s_lle_wai_yield = get_u32(r + 60);
  s_lle_master_deadline = get_u64(r + 64);
  for (int i = 0; i < kBridgeDynamicValues; ++i) {
    const uint8_t* e = r + 72 + i * 8;
    s_bridge_dynamic_values[i] = BridgeDynamicValue{get_u32(e), e[4], e[5]};
  }
  s_irq_poll_cycles = get_u64(r + 584);
  s_irq_poll_state = (uint8_t)get_u32(r + 592);
  s_aot_resume_n = 0;
  return true;
}
