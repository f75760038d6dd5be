#include "runtime/bridge/interp_run.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "audio/apu/apu_bridge.h"
#include "audio/audio_output.h"
#include "chips/cx4/cx4.h"
#include "chips/sa1/sa1.h"
#include "chips/superfx/superfx.h"
#include "runtime/debug_hooks.h"
#include "runtime/bridge/bridge_bus_fast.h"
#include "runtime/bridge/run_idle_fast.h"
#include "runtime/cpu/interp816_exec.h"
#include "runtime/force_inline.h"
#include "runtime/machine/beam.h"
#include "runtime/machine/beam_step.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/machine/cpu_regs.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/state/guest_call.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/machine/snes.h"
#include "runtime/dispatch/tier2.h"

InterpBridgePcHook g_interp_bridge_pc_hook = nullptr;
InterpBridgePcHook g_interp_bridge_bounce_hook = nullptr;
uint64_t g_interp_bridge_steps = 0;
uint64_t g_interp_bridge_bounces = 0;

namespace {

// Standard 65816 instruction lengths with 8-bit immediates.
constexpr uint8_t kLength[256] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 0_
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 1_
    3, 2, 4, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 2_
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 3_
    1, 2, 2, 2, 3, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 4_
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 4, 3, 3, 4,  // 5_
    1, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 6_
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 7_
    2, 2, 3, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // 8_
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // 9_
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // A_
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // B_
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // C_
    2, 2, 2, 2, 2, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // D_
    2, 2, 2, 2, 2, 2, 2, 2, 1, 2, 1, 1, 3, 3, 3, 4,  // E_
    2, 2, 2, 2, 3, 2, 2, 2, 1, 3, 1, 1, 3, 3, 3, 4,  // F_
};

// Immediate operands that grow by a byte with a 16-bit accumulator (bit 0) or index (bit 1).
struct WideImmediates {
  uint8_t flags[256];
};
constexpr WideImmediates make_wide_immediates() {
  WideImmediates t{};
  for (int op : {0x09, 0x29, 0x49, 0x69, 0x89, 0xA9, 0xC9, 0xE9}) t.flags[op] = 1;
  for (int op : {0xA0, 0xA2, 0xC0, 0xE0}) t.flags[op] = 2;
  return t;
}
constexpr WideImmediates kWide = make_wide_immediates();

// Lengths by width variant (m << 1 | x) and opcode.
struct Lengths {
  uint8_t length[4][256];
};
constexpr Lengths make_lengths() {
  Lengths t{};
  for (int v = 0; v < 4; ++v)
    for (int op = 0; op < 256; ++op)
      t.length[v][op] = (uint8_t)(kLength[op] + ((kWide.flags[op] & 1) && !(v & 2) ? 1 : 0) +
                                  ((kWide.flags[op] & 2) && !(v & 1) ? 1 : 0));
  return t;
}
constexpr Lengths kLengths = make_lengths();

enum : uint8_t {
  kOpBrk = 0x00, kOpCop = 0x02, kOpJsrAbs = 0x20, kOpJsl = 0x22, kOpPlp = 0x28, kOpRti = 0x40, kOpCli = 0x58,
  kOpRts = 0x60, kOpRtl = 0x6B, kOpJmpInd = 0x6C, kOpSei = 0x78, kOpJmpIndX = 0x7C, kOpRep = 0xC2, kOpJmlInd = 0xDC,
  kOpSep = 0xE2, kOpXce = 0xFB, kOpJsrIndX = 0xFC,
};

// Per-opcode roles in the loop: bit 0 samples the IRQ poll, bit 1 an indirect
// jump, bit 2 a subroutine call, bit 3 a return.
enum : uint8_t { kRoleIrqPoll = 1, kRoleIndirectJump = 2, kRoleCall = 4, kRoleReturn = 8 };
struct Roles {
  uint8_t role[256];
};
constexpr Roles make_roles() {
  Roles t{};
  for (int op : {kOpPlp, kOpCli, kOpSei, kOpRep, kOpSep}) t.role[op] |= kRoleIrqPoll;
  for (int op : {kOpJmpInd, kOpJmlInd, kOpJmpIndX}) t.role[op] |= kRoleIndirectJump;
  for (int op : {kOpJsrAbs, kOpJsl, kOpJsrIndX}) t.role[op] |= kRoleCall;
  for (int op : {kOpRts, kOpRtl}) t.role[op] |= kRoleReturn;
  return t;
}
constexpr Roles kRoles = make_roles();

inline uint32_t pc23(uint32_t pc) { return pc & 0x7FFFFF; }
inline uint32_t in_pc(const Interp816& in) { return (uint32_t)in.PB << 16 | in.PC; }
inline uint32_t same_bank(uint32_t pc, uint32_t offset) { return (pc & 0xFF0000) | (offset & 0xFFFF); }

// Switches of the loop, read once per process.
struct RunSwitches {
  int step_cap;
  bool lle_bounce;
  bool has_interp_target;
  uint32_t interp_target;
  bool trap_badpb;
  bool wlog_state;
};

int read_step_cap() {
  const char* v = getenv("VARLUNE_INTERP_STEP_CAP");
  if (!v || !*v) return kInterpDefaultStepCap;
  long n = strtol(v, nullptr, 10);
  if (n <= kInterpMinStepCap) return kInterpMinStepCap;
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n;
}

RunSwitches read_run_switches() {
  RunSwitches s{};
  s.step_cap = read_step_cap();
  const char* bounce = getenv("VARLUNE_LLE_BOUNCE");
  s.lle_bounce = !(bounce && bounce[0] == '0');
  if (const char* t = getenv("VARLUNE_LLE_INTERP_TARGET")) {
    char* end = nullptr;
    unsigned long pc = strtoul(t, &end, 16);
    if (end != t) {
      s.has_interp_target = true;
      s.interp_target = (uint32_t)pc & 0xFFFFFF;
    }
  }
  s.trap_badpb = getenv("VARLUNE_TRAP_BADPB") != nullptr;
  s.wlog_state = getenv("VARLUNE_WLOG_STATE") != nullptr;
  return s;
}

const RunSwitches& run_switches() {
  static const RunSwitches s = read_run_switches();
  return s;
}

// Writing back and reloading move the registers in the same pieces both ways
// (A X Y S, D, DB PB, P with eight flags, I and D), so that the reload right
// after a write back reads whole stores instead of stalling on mixed widths.
static_assert(offsetof(CpuState, X) == offsetof(CpuState, A) + 2 && offsetof(CpuState, S) == offsetof(CpuState, A) + 6);
static_assert(offsetof(Interp816, X) == offsetof(Interp816, A) + 2 && offsetof(Interp816, S) == offsetof(Interp816, A) + 6);
static_assert(offsetof(CpuState, PB) == offsetof(CpuState, DB) + 1);
static_assert(offsetof(CpuState, m_flag) == offsetof(CpuState, P) + 1 && offsetof(CpuState, x_flag) == offsetof(CpuState, P) + 2 &&
              offsetof(CpuState, emulation) == offsetof(CpuState, P) + 3 && offsetof(CpuState, n_flag) == offsetof(CpuState, P) + 4 &&
              offsetof(CpuState, v_flag) == offsetof(CpuState, P) + 5 && offsetof(CpuState, z_flag) == offsetof(CpuState, P) + 6 &&
              offsetof(CpuState, c_flag) == offsetof(CpuState, P) + 7 && offsetof(CpuState, i_flag) == offsetof(CpuState, P) + 8 &&
              offsetof(CpuState, d_flag) == offsetof(CpuState, P) + 9);

static_assert(offsetof(Interp816, z) == offsetof(Interp816, c) + 1 && offsetof(Interp816, v) == offsetof(Interp816, c) + 2 &&
              offsetof(Interp816, n) == offsetof(Interp816, c) + 3 && offsetof(Interp816, i) == offsetof(Interp816, c) + 4 &&
              offsetof(Interp816, d) == offsetof(Interp816, c) + 5 && offsetof(Interp816, x) == offsetof(Interp816, c) + 6 &&
              offsetof(Interp816, m) == offsetof(Interp816, c) + 7);

constexpr uint64_t kByteLows = 0x0101010101010101ull;

// 1 in each byte that is not 0.
inline uint64_t bytes_nonzero(uint64_t v) {
  const uint64_t low7 = (v & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full;
  return ((low7 | v) >> 7) & kByteLows;
}

inline void write_back(const Interp816& in, CpuState* cpu) {
  uint64_t axys;
  memcpy(&axys, &in.A, 8);
  memcpy(&cpu->A, &axys, 8);
  cpu->D = in.D;
  const uint16_t banks = (uint16_t)(in.DB | in.PB << 8);
  memcpy(&cpu->DB, &banks, 2);
  // Byte by byte: the interpreter has just stored the flags one at a time.
  const uint64_t p = (uint64_t)(in.n << 7 | in.v << 6 | in.m << 5 | in.x << 4 | in.d << 3 | in.i << 2 | in.z << 1 | in.c);
  const uint64_t flags = p | (uint64_t)in.m << 8 | (uint64_t)in.x << 16 | (uint64_t)in.e << 24 | (uint64_t)in.n << 32 |
                         (uint64_t)in.v << 40 | (uint64_t)in.z << 48 | (uint64_t)in.c << 56;
  memcpy(&cpu->P, &flags, 8);  // P m x e n v z c
  const uint16_t id = (uint16_t)(in.i | in.d << 8);
  memcpy(&cpu->i_flag, &id, 2);
}

inline void reload(Interp816& in, const CpuState* cpu) {
  uint64_t axys;
  memcpy(&axys, &cpu->A, 8);
  memcpy(&in.A, &axys, 8);
  in.D = cpu->D;
  uint16_t banks;
  memcpy(&banks, &cpu->DB, 2);
  in.DB = (uint8_t)banks;
  in.PB = (uint8_t)(banks >> 8);
  uint64_t flags;  // P m x e n v z c
  memcpy(&flags, &cpu->P, 8);
  in.m = (flags >> 8 & 0xFF) != 0;
  in.x = (flags >> 16 & 0xFF) != 0;
  in.n = (flags >> 32 & 0xFF) != 0;
  in.v = (flags >> 40 & 0xFF) != 0;
  in.z = (flags >> 48 & 0xFF) != 0;
  in.c = (flags >> 56) != 0;
  uint16_t id;
  memcpy(&id, &cpu->i_flag, 2);
  in.i = (id & 0xFF) != 0;
  in.d = (id >> 8) != 0;
  in.e = (flags >> 24 & 0xFF) != 0;
}

inline uint8_t tier2_variant(const CpuState* cpu) {
  return (uint8_t)((cpu->emulation & 1) << 2 | (cpu->m_flag & 1) << 1 | (cpu->x_flag & 1));
}

// Ends the run with a write back and an APU flush.
inline int finish(InterpRun& run, int result) {
  write_back(run.in, run.cpu);
  bridge_apu_flush(run.cpu);
  return result;
}

GORVASH_FORCE_INLINE bool irq_due(const InterpRun& run) {
  Snes* snes = g_snes;
  if (!snes) return false;
  uint8_t i = run.in.i;
  const BridgeRbState& rb = g_bridge.cleared.rb;
  if (rb.irq_poll_state != 0 && rb.irq_poll_cycles == run.cpu->cycles) i = rb.irq_poll_state == 2;
  if (i) return false;
  if (snes->irq_flag) return true;
  Cart* cart = snes->cart;
  if (!cart) return false;
  return (cart->superfx && superfx_irq_line(cart->superfx)) || (cart->cx4 && cx4_irq_pending(cart->cx4)) ||
         (cart->sa1 && sa1_cpu_irq_pending(cart->sa1));
}

// The master deadline set and reached, in one compare (0, no deadline, wraps to the largest clock).
GORVASH_FORCE_INLINE bool deadline_reached(uint64_t clock) { return g_bridge.cleared.rb.master_deadline - 1 < clock; }

// A plain run nested in a scheduler run that has a yield pc.
GORVASH_FORCE_INLINE bool nested_in_scheduler(const BridgeScope& scope) {
  return scope.sched_depth >= 1 && scope.owner.yield_pc != 0 && scope.depth >= 2;
}

// irq_due for a machine whose cartridge raises no IRQ of its own: the line
// first, which is nearly always low, then the I flag the CPU polled.
GORVASH_FORCE_INLINE bool irq_due_plain(const InterpRun& run, const Snes* snes) {
  if (!snes->irq_flag) return false;
  uint8_t i = run.in.i;
  const BridgeRbState& rb = g_bridge.cleared.rb;
  if (rb.irq_poll_state != 0 && rb.irq_poll_cycles == run.cpu->cycles) i = rb.irq_poll_state == 2;
  return !i;
}

// What a run starts from: step count, step records, epochs, the previous
// instruction and the state history.
void run_start(InterpRun& run, bool fast) {
  // The fast loop reads a step record only after writing it in this run.
  if (!fast)
    for (InterpStepRecord& r : run.records) r = InterpStepRecord{0, -1, 0, 0};
  run.write_epoch = g_bridge.cleared.rb.write_epoch;
  run.progress_epoch = g_bridge.cleared.rb.dynamic_progress_epoch;
  run.host_epoch = g_bridge.kept.native_host_resume_epoch;
  run.step = 0;
  run.total_steps = 0;
  run.opcode = 0;
  run.prev_pc = 0;
  run.prev_opcode = 0;
  run.expected_pc = ~0u;
  run_idle_begin(&run, fast);
}

// At the master deadline: whether the caller lets the run go on, and if so the
// run starts over at `pc` as a new run would, so that where the deadlines
// fall changes nothing it decides.
__attribute__((noinline)) bool continue_at_deadline(InterpRun& run, uint32_t pc, bool fast) {
  const DeadlineContinueFn next = g_bridge.kept.deadline.continue_fn;
  if (!next || !next(pc)) return false;
  Interp816& in = run.in;
  in.irq_pending = in.nmi_pending = in.waiting = in.stopped = 0;
  in.cycles = 0;
  run_start(run, fast);
  return true;
}

bool poll_ff_go_on(InterpRun* run, uint32_t pc) { return continue_at_deadline(*run, pc, true); }

// The pre-opcode hooks at `pc`. Returns kRunIdleContinue, a run result, or
// sets `*redirected` when a hook moved execution.
__attribute__((noinline)) int run_pre_opcode_hooks(InterpRun& run, uint32_t pc, bool* redirected) {
  PreOpcodeHook hooks[kPreOpcodeHookMax];
  const int n = interp_bridge_collect_pre_opcode_hooks(pc, hooks, kPreOpcodeHookMax);
  BridgeRedirect& redirect = g_bridge.kept.nest.redirect;
  for (int k = 0; k < n; ++k) {
    write_back(run.in, run.cpu);
    redirect.valid = 0;
    redirect.is_return = 0;
    hooks[k](run.cpu, pc);
    reload(run.in, run.cpu);
    if (!redirect.valid) continue;
    const uint32_t target = redirect.pc24 & 0xFFFFFF;
    const bool is_return = redirect.is_return != 0;
    redirect.valid = 0;
    redirect.is_return = 0;
    run.in.PB = (uint8_t)(target >> 16);
    run.in.PC = (uint16_t)target;
    if (is_return && run.mode == kRunPlain && !run.interrupt && run.cpu->S > run.exit_s) {
      if (run.return_pc_out) *run.return_pc_out = (int)target;
      return finish(run, 1);
    }
    *redirected = true;
    return kRunIdleContinue;
  }
  return kRunIdleContinue;
}

// A scheduler run at its yield pc.
__attribute__((noinline)) int yield_flag_check(InterpRun& run, uint32_t pc) {
  CpuState* cpu = run.cpu;
  const uint8_t flag = bridge_bus_read(cpu, run.yield_flag_addr);
  const uint8_t expect[5] = {0xAD, (uint8_t)run.yield_flag_addr, (uint8_t)(run.yield_flag_addr >> 8), 0xD0, 0xFB};
  bool code = true;
  for (int i = 0; i < 5 && code; ++i) code = bridge_bus_read(cpu, same_bank(pc, pc + i)) == expect[i];
  if (flag != run.yield_flag_value && code) {
    run.in.m = 1;
    run.in.DB = run.in.PB;
  }
  if (flag != run.yield_flag_value && run.step >= 17 && bridge_trace_switches().yield_diag)
    bridge_trace_yield_diag(pc, flag, run.yield_flag_value, &run.in);
  if (flag == run.yield_flag_value) return interp_run_yield_exit(&run, kResumeYieldFlag, pc);
  if (code && run.step >= 17) return finish(run, 1);
  return kRunIdleContinue;
}

// A plain run nested in a scheduler run reached the scheduler's yield pc.
__attribute__((noinline)) int nested_handoff(InterpRun& run, uint32_t pc) {
  const BridgeScope& scope = g_bridge.kept.nest.scope;
  const uint8_t flag = bridge_bus_read(run.cpu, scope.owner.yield_flag_addr);
  if (flag != scope.owner.yield_flag_value) return kRunIdleContinue;
  bridge_cooperative_yield(run.cpu, &run.in, pc, 0, kResumeNestedHandoff);
  if (run.trace.ibr) bridge_trace_ibr_handoff(pc, run.in.S, flag, scope.unwind.owner_depth);
  return 1;
}

// A resumed task reached one of its stop pcs.
__attribute__((noinline)) int stop_pc_check(InterpRun& run, uint32_t pc) {
  bool hit = false;
  for (int i = 0; i < run.stop_pc_count && !hit; ++i) hit = pc23(run.stop_pcs[i]) == pc23(pc);
  if (!hit) return kRunIdleContinue;
  CpuState* cpu = run.cpu;
  write_back(run.in, cpu);
  bridge_apu_flush(cpu);
  if (cpu_dispatch_has_entry(cpu, pc)) {
    cpu_dispatch_pc_paired(cpu, pc, 0);
    if (g_bridge.cleared.rb.apu_pending_master) {
      snes_refresh_charge();
      cpu_aot_instruction_boundary(cpu);
    }
  }
  return 1;
}

__attribute__((noinline, noreturn)) void trap_bad_bank(InterpRun& run, uint32_t pc, uint8_t op) {
  fprintf(stderr,
          "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X \xE2\x80\x94 corrupted "
          "control transfer\n",
          run.in.PB, pc, op, (int)snes_frame_counter, run.in.S);
  const bool tracing = bridge_trace_switches().trace;
  itrace_dump(run.entry_pc, run.trace.path, run.trace.path_n, tracing ? run.trace.ring : nullptr,
              tracing ? run.trace.ring_n : 0);
  interp_bridge_dump_recent(512, stderr);
  fflush(stderr);
  exit(43);
}

// Bounce into native code: a call from interpreted code (`fn` null) or a
// resume of a native frame. Returns kRunIdleContinue when interpretation goes
// on (at the return address or an unwind pc), else the run's result.
__attribute__((noinline)) int bounce(InterpRun& run, uint32_t target, uint8_t kind, bool resume, uint16_t frame_s,
                                     CpuNativeFn fn) {
  CpuState* cpu = run.cpu;
  const uint32_t site = run.pc;
  const uint16_t sp_pre = cpu->S;
  if (g_bridge.cleared.rb.apu_pending_master >= bridge_bounce_flush_thresh()) bridge_apu_flush(cpu);
  BridgeScope& scope = g_bridge.kept.nest.scope;
  BridgeUnwind& unwind = scope.unwind;
  const int saved_driving = g_interp_apu_driving;
  const BridgeBounce saved_bounce = scope.bounce;
  g_interp_apu_driving = 0;
  scope.bounce.ostrel_base = g_ostrel_stack_top;
  scope.bounce.owner_depth = scope.depth;
  ++g_interp_bridge_bounces;
  if (g_interp_bridge_bounce_hook) g_interp_bridge_bounce_hook(target, run.in.m, run.in.x);
  unwind.next_is_deadline = 0;
  interp_edge_record(site, target, kEdgeAotCall, run.opcode, cpu->S);
  scope.wlog_pc24 = 0;

  const int r = resume ? cpu_dispatch_resume_paired(cpu, target, frame_s, kind, fn)
                       : cpu_dispatch_pc_paired(cpu, target, kind);

  if (g_bridge.cleared.rb.apu_pending_master) {
    snes_refresh_charge();
    cpu_aot_instruction_boundary(cpu);
  }
  scope.bounce = saved_bounce;
  g_interp_apu_driving = saved_driving;
  if (g_snes) snes_sync_master_clock(g_snes, cpu->master_clock);
  reload(run.in, cpu);
  if (run.trace.ibr) bridge_trace_ibr_bounce(run.opcode, site, target, sp_pre, r, cpu->S);

  uint16_t ret;
  uint8_t bank;
  if (resume) {
    const uint8_t* ram = cpu->ram ? cpu->ram : g_ram;
    ret = (uint16_t)((ram[(uint16_t)(frame_s + 1) & 0x1FFF] | ram[(uint16_t)(frame_s + 2) & 0x1FFF] << 8) + 1);
    bank = kind == 3 ? ram[(uint16_t)(frame_s + 3) & 0x1FFF] : cpu->PB;
  } else {
    ret = (uint16_t)(site + 3 + (run.opcode == kOpJsl ? 1 : 0) + cpu_dispatch_inline_arg_bytes(target));
    bank = (uint8_t)(site >> 16);
  }
  const uint32_t ret_pc = (uint32_t)bank << 16 | ret;
  run.expected_pc = ret_pc;

  if (r != 0) {
    if (unwind.active && unwind.is_deadline) {
      if (run.mode != kRunPlain) {
        lle_resume_set(unwind.pc24, kResumeDeadlineUnwind, cpu->S);
        lle_unwind_clear();
      }
      return finish(run, 1);
    }
    if (unwind.active && unwind.owner_depth != scope.depth) {
      write_back(run.in, cpu);
      return 1;
    }
    if (unwind.active) {
      const uint32_t to = unwind.pc24 & 0xFFFFFF;
      lle_resume_ring_add(site, to, cpu->S, kResumeYieldUnwind, kResumeUnwindConsume);
      lle_unwind_clear();
      bridge_trace_yield_stack(target, sp_pre, cpu->S, to);
      reload(run.in, cpu);
      if (run.mode != kRunPlain || run.interrupt || run.exit_s >= cpu->S) {
        run.in.PB = (uint8_t)(to >> 16);
        run.in.PC = (uint16_t)to;
        interp_edge_record(site, to, kEdgeExternal, run.opcode, cpu->S);
        run.expected_pc = to;
        if (run.trace.ibr) bridge_trace_ibr_yield_unwind(to, cpu->S, run.yield_pc);
        return kRunIdleContinue;
      }
      if (run.return_pc_out) *run.return_pc_out = (int)to;
      return finish(run, 1);
    }
    const BridgeOwner& owner = scope.owner;
    const bool absorbed =
        r == 1 && (!owner.exit_valid || owner.is_scheduler || (int16_t)(uint16_t)(cpu->S - owner.exit_s) <= 0);
    if (!absorbed) {
      if (run.mode != kRunPlain) {
        bridge_report_nlr(r, target, site, sp_pre, cpu->S, run.exit_s);
        return finish(run, 0);
      }
      write_back(run.in, cpu);
      return scope.depth < 2 ? 1 : r + 2;
    }
  } else {
    aot_resume_note_return(ret_pc, cpu->S);
  }
  run.in.PB = bank;
  run.in.PC = ret;
  if (run.resume_task) run.step = 0;
  return kRunIdleContinue;
}

// Resume a native frame that an unwind interrupted, when the guest is back
// at its stack level.
__attribute__((noinline)) int aot_resume_check(InterpRun& run, uint32_t pc, bool* bounced) {
  int& skip_pc = g_bridge.kept.nest.aot_resume_skip;
  if (skip_pc != -1) {
    const bool skip = cpu_dispatch_pc_matches((uint32_t)skip_pc, pc) != 0;
    skip_pc = -1;
    if (skip) return kRunIdleContinue;
  }
  BridgeAotResume& stack = g_bridge.kept.nest.scope.aot_resume;
  if (run.in.e || stack.n == 0) return kRunIdleContinue;
  const uint16_t s = run.in.S;
  while (stack.n > 0) {
    const AotResumeFrame top = stack.frames[stack.n - 1];
    if (top.S < s) {
      --stack.n;
      continue;
    }
    if (top.S > s) return kRunIdleContinue;
    --stack.n;
    if (top.resume_pc && !cpu_dispatch_pc_matches(top.resume_pc, pc)) return kRunIdleContinue;
    write_back(run.in, run.cpu);
    CpuNativeFn fn = cpu_aot_resume_variant(run.cpu, pc, reinterpret_cast<CpuNativeFn>(top.fn));
    if (!fn) return kRunIdleContinue;
    BridgeDeadline& deadline = g_bridge.kept.deadline;
    deadline.irq_hold = run.step == 0 ? 1 : 0;
    deadline.irq_hold_master = run.cpu->master_clock;
    ++s_native_resumes;
    *bounced = true;
    return bounce(run, pc, top.kind, true, top.frame_s, fn);
  }
  return kRunIdleContinue;
}

// Control transfer: a subroutine call that was just interpreted.
__attribute__((noinline)) int call_transfer(InterpRun& run) {
  CpuState* cpu = run.cpu;
  write_back(run.in, cpu);
  const uint32_t target = in_pc(run.in);
  const bool native = cpu_dispatch_has_entry(cpu, target) != 0;
  if (!native && !interp_run_reference()) {
    // Eligibility only matters for a target with a native routine.
    tier2_record(run.pc, target, tier2_variant(cpu), 3, 2);
    if (run.trace.ibr) bridge_trace_ibr_interp_call(run.opcode, run.pc, target, cpu->S);
    return kRunIdleContinue;
  }
  bool eligible = true;
  if (run.mode != kRunPlain) {
    const int policy = g_bridge.kept.policy.scheduler_aot;
    eligible = policy < 0 ? run_switches().lle_bounce : policy != 0;
  }
  if (eligible) {
    const RunSwitches& sw = run_switches();
    if ((sw.has_interp_target && pc23(sw.interp_target) == pc23(target)) || interp_bridge_lle_bounce_excluded(target) ||
        rtl_aot_node_denied(target))
      eligible = false;
  }
  if (!native) tier2_record(run.pc, target, tier2_variant(cpu), 3, 2);
  if (native && eligible) return bounce(run, target, run.opcode == kOpJsl ? 3 : 2, false, 0, nullptr);
  if (run.trace.ibr) bridge_trace_ibr_interp_call(run.opcode, run.pc, target, cpu->S);
  return kRunIdleContinue;
}

}  // namespace

int interp_run_step_cap() { return run_switches().step_cap; }

int interp_run_insn_length(uint8_t opcode, uint8_t m, uint8_t x) {
  return kLengths.length[(m & 1) << 1 | (x & 1)][opcode];
}

void interp_run_write_back(InterpRun* run) { write_back(run->in, run->cpu); }
void interp_run_reload(InterpRun* run) { reload(run->in, run->cpu); }

int interp_run_yield_exit(InterpRun* run, uint8_t site, uint32_t pc) {
  lle_resume_set(pc, site, run->in.S);
  return finish(*run, 1);
}

int interp_run_step_cap_exit(InterpRun* run, bool counted) {
  const uint32_t pc = in_pc(run->in);
  if (counted) {
    const uint8_t flag = run->mode == kRunScheduler ? cpu_read8(run->cpu, 0, run->yield_flag_addr) : 0;
    bridge_report_cap(run->entry_pc, pc, &run->in, flag, &run->trace);
  }
  if (bridge_trace_switches().trace) {
    itrace_dump(run->entry_pc, run->trace.path, run->trace.path_n, run->trace.ring, run->trace.ring_n);
    interp_bridge_dump_recent_edges(64, stderr);
    interp_bridge_dump_resume_ring(32, stderr);
  }
  if (!run->interrupt) lle_resume_set(pc, kResumeStepCap, run->in.S);
  finish(*run, 0);
  bridge_report_diag(run->cpu, pc, &run->in);
  return 0;
}

namespace {

bool s_use_reference = false;
uint32_t s_capture_count = 0;

// The literal loop: every step spelled out, the reference for the fast one.
int run_loop_literal(InterpRun& run) {
  const RunSwitches& sw = run_switches();
  const BridgeTraceSwitches& tsw = bridge_trace_switches();
  CpuState* const cpu = run.cpu;
  Interp816& in = run.in;
  uint32_t pc;
  BridgeRbState& rb = g_bridge.cleared.rb;
  BridgeScope& scope = g_bridge.kept.nest.scope;
  const uint64_t& host_epoch = g_bridge.kept.native_host_resume_epoch;
  const uint64_t flush_thresh = bridge_bounce_flush_thresh();
  const bool quiescent = run.mode == kRunQuiescent;
  // Outermost: no native code waits below it for the handler's return.
  const bool driver_interrupt = run.interrupt && run.mode == kRunPlain && scope.depth == 1;
  const bool poll_gate = run.mode != kRunQuiescent && run_idle_poll_gate_enabled();

  for (;;) {
    // Scope budget, refresh, debugger.
    RtlGuestScopeCheckpoint();
    snes_refresh_charge();
    if (tsw.any && tsw.pctrace && run.step % tsw.pctrace == 0)
      bridge_trace_pctrace(run.step, in_pc(in), bridge_bus_read(cpu, in_pc(in)));
    write_back(in, cpu);
    debug_on_block_enter();
    reload(in, cpu);
    pc = in_pc(in);
    run.pc = pc;

    // An interrupt handler that a frame driver runs stops at the frame's
    // deadline too, and resumes in the next frame.
    if (driver_interrupt && rb.master_deadline && cpu->master_clock >= rb.master_deadline)
      return interp_run_yield_exit(&run, kResumeDeadline, pc);

    // Until-quiescent checks.
    if (quiescent) {
      if (run.step != 0 && irq_due(run)) return interp_run_yield_exit(&run, kResumeIrqPending, pc);
      if (rb.master_deadline && cpu->master_clock >= rb.master_deadline && !continue_at_deadline(run, pc, false))
        return interp_run_yield_exit(&run, kResumeDeadline, pc);
      int r = run_idle_d9(&run);
      if (r != kRunIdleContinue) return r;
      if (g_snes && !in.i && !rb.master_deadline) {
        r = run_idle_vblank(&run);
        if (r != kRunIdleContinue) return r;
      }
      r = run_idle_history(&run);
      if (r != kRunIdleContinue) return r;
      pc = in_pc(in);
      run.pc = pc;
    }

    bool skip_to_end = false;
    // Pre-opcode hooks.
    if (interp_bridge_pre_opcode_bit(pc)) {
      int r = run_pre_opcode_hooks(run, pc, &skip_to_end);
      if (r != kRunIdleContinue) return r;
    }

    if (!skip_to_end) {
      // Leaving the ROM half of a bank.
      if (tsw.trace && run.total_steps > 0 && (run.prev_pc & 0xFFFF) >= 0x8000 && (pc & 0xFFFF) < 0x8000)
        bridge_trace_low_exec(&run.trace, run.prev_pc, run.prev_opcode, pc, &in);

      // Poll gate.
      if (poll_gate && (run.mode == kRunScheduler || nested_in_scheduler(scope))) {
        int r = run_idle_poll_gate(&run);
        if (r != kRunIdleContinue) return r;
      }
      // Nested yield hand-off.
      if (run.mode == kRunPlain && nested_in_scheduler(scope) && pc23(pc) == pc23(scope.owner.yield_pc)) {
        int r = nested_handoff(run, pc);
        if (r != kRunIdleContinue) return r;
      }
      // Scheduler yield flag.
      if (run.mode == kRunScheduler && pc23(pc) == pc23((uint32_t)run.yield_pc)) {
        int r = yield_flag_check(run, pc);
        if (r != kRunIdleContinue) return r;
      }
      // Stop pcs of a resumed task.
      if (run.resume_task && run.stop_pc_count > 0) {
        int r = stop_pc_check(run, pc);
        if (r != kRunIdleContinue) return r;
      }

      // Fetch and record.
      const uint8_t op = bridge_bus_read_inline(cpu, pc);
      run.opcode = op;
      if (tsw.any) {
        if (tsw.trace && op == kOpCop) bridge_trace_cop(&run.trace, pc, &in);
        if (tsw.xce && op == kOpXce) bridge_trace_xce(pc, &in);
        if (tsw.trace) bridge_trace_ring(&run.trace, pc, op);
      }
      if (run.trace.path_n < kItracePathSize) bridge_trace_path(&run.trace, pc, op);
      itrace_recent_record(pc, snes_frame_counter, in.S, op);
      if (run.total_steps > 0 && pc != run.expected_pc)
        interp_edge_record(run.prev_pc, pc, interp_edge_kind_of(run.prev_opcode), run.prev_opcode, in.S);

      // Length and the expected next pc.
      run.expected_pc = same_bank(pc, pc + interp_run_insn_length(op, in.m, in.x));
      run.prev_pc = pc;
      run.prev_opcode = op;
      ++run.total_steps;

      // Watch and bad-bank trap.
      if (tsw.any && tsw.c2watch) bridge_trace_c2w(cpu, pc, &in);
      if (sw.trap_badpb && in.PB >= 0x40 && in.PB <= 0x7D) trap_bad_bank(run, pc, op);

      // Ahead-of-time resume.
      bool bounced = false;
      if (run.resume_flag) {
        int r = aot_resume_check(run, pc, &bounced);
        if (r != kRunIdleContinue) return r;
      }

      if (!bounced) {
        // Execute.
        bridge_bus_timing_begin();
        scope.wlog_pc24 = pc;
        if (run.wlog_state) write_back(in, cpu);
        cpu->frame_end_clock = cpu->master_clock;
        if (tsw.any && tsw.pctrace && run.total_steps <= 4) bridge_trace_pre_run(run.step, pc);
        if (g_interp_bridge_pc_hook) g_interp_bridge_pc_hook(pc, in.m, in.x);
        s_idle_poll_now = s_idle_poll_count && interp_bridge_is_idle_poll(pc);
        Interp816* const saved_running = s_interp_running;
        s_interp_running = &in;
        const uint8_t i_before = in.i;
        const uint8_t widths_before = (uint8_t)(in.m << 1 | in.x), e_before = in.e;
        const uint16_t d_before = in.D, s_before = in.S;
        unsigned c = interp816_runOpcode(&in);
        if (run.resume_flag && (kRoles.role[op] & kRoleReturn)) aot_resume_note_return(in_pc(in), in.S);
        s_interp_running = saved_running;
        s_idle_poll_now = 0;
        if (tsw.any && tsw.pctrace && run.total_steps <= 4) bridge_trace_post_run(run.step, c, &in);
        bridge_bus_timing_end();
        if (tsw.any && tsw.dtrace) bridge_trace_dtrace(pc, op, d_before, s_before, &in);
        if (c < 1) c = 1;
        if (g_tier2_capture_active) {
          tier2_capture_instruction(pc, widths_before, e_before, c);
          if ((++s_capture_count & 16383) == 0) Tier2CoverageTick();
        }
        const uint64_t delta = interp_run_cost(c, rb.bus_cycles, rb.bus_master);
        const uint32_t ncycles = s_ncycles;
        if (ncycles >= 1 && ncycles <= (uint32_t)kBridgeCycleRecords && s_cycles[ncycles - 1].end == delta) {
          s_last_insn.valid = 1;
          s_last_insn.start = cpu->master_clock;
          s_last_insn.pc = pc;
          s_last_insn.count = ncycles;
          s_last_insn.lazy = 0;
          memcpy(s_last_insn.cycles, s_cycles, sizeof s_last_insn.cycles);
        }
        ++g_interp_bridge_steps;
        cpu->cycles += c;
        interp816_account(0, c);
        cpu->master_clock += delta;
        if (kRoles.role[op] & kRoleIrqPoll) {
          rb.irq_poll_cycles = cpu->cycles;
          rb.irq_poll_state = i_before ? 2 : 1;
        }
        snes_refresh_charge();
        cpu->frame_end_clock = cpu->master_clock;
        Snes* const snes = g_snes;
        Cart* const cart = snes ? snes->cart : nullptr;
        if (snes) {
          snes_sync_master_clock(snes, cpu->master_clock);
          if (cart && cart->type > kCartHiRom) cart_sync_coprocessors(cart, cpu->master_clock);
        }
        const bool sa1_timeline = cart && cart->type == kCartSa1 && cart->sa1 && !rtl_apu_extended_frame_timing() &&
                                  rtl_apu_frame_timeline_active();
        if (!sa1_timeline) {
          rb.apu_pending_master += delta;
          if (rb.apu_pending_master >= flush_thresh) bridge_apu_flush(cpu);
        }
        run.records[run.step & (kInterpStepRecords - 1)] =
            InterpStepRecord{delta, run.step, (uint8_t)c, cpu->open_bus};
        if (tsw.any && tsw.cyc) bridge_trace_cyc(pc, op, c, rb.bus_cycles, rb.bus_master, delta, cpu->master_clock);
        if (quiescent && (rb.write_epoch != run.write_epoch || rb.dynamic_progress_epoch != run.progress_epoch)) {
          bridge_apu_flush(cpu);
          run.write_epoch = rb.write_epoch;
          run.progress_epoch = rb.dynamic_progress_epoch;
          run.step = 0;
        }

        // Control transfers.
        if (in.waiting) {
          in.waiting = 0;
          if (run.mode != kRunPlain) {
            rb.wai_yield = 1;
            return interp_run_yield_exit(&run, kResumeWai, in_pc(in));
          }
        }
        if (run.interrupt && op == kOpRti) return finish(run, 1);
        if (run.first_pc_out && run.step == 0) *run.first_pc_out = (int)in_pc(in);
        if (const uint8_t role = kRoles.role[op] & (kRoleIndirectJump | kRoleCall | kRoleReturn)) {
          if (role & kRoleIndirectJump) {
            write_back(in, cpu);
            const uint32_t to = in_pc(in);
            if (!cpu_dispatch_has_entry(cpu, to)) tier2_record(pc, to, tier2_variant(cpu), 4, 2);
          } else if (role & kRoleCall) {
            int r = call_transfer(run);
            if (r != kRunIdleContinue) return r;
          } else if (run.mode == kRunPlain && !run.interrupt) {
            const bool leaves = !(run.exit_s >= in.S);
            if (run.trace.ibr) bridge_trace_ibr_ret(op, pc, in.S, run.exit_s, leaves);
            if (leaves) {
              if (run.return_pc_out) *run.return_pc_out = (int)in_pc(in);
              return finish(run, 1);
            }
          }
        }
      }
    }

    // Loop end.
    if (host_epoch != run.host_epoch) {
      run.host_epoch = host_epoch;
      run.step = 0;
    } else {
      ++run.step;
    }
    if (run.step >= run.step_cap) return interp_run_step_cap_exit(&run, true);
  }
}

// What the fast loop looks at after an instruction, by opcode: the roles
// above, RTI, WAI, and whether the instruction, run whole, leaves the pc at
// its own end (all but branches, jumps, calls, returns, BRK, COP and the
// block moves).
enum : uint8_t { kPostRti = 16, kPostWai = 32, kPostNext = 64 };
struct PostWork {
  uint8_t work[256];
};
constexpr PostWork make_post_work() {
  PostWork t{};
  for (int op = 0; op < 256; ++op) t.work[op] = kRoles.role[op] | kPostNext;
  for (int op : {0x10, 0x30, 0x50, 0x70, 0x80, 0x82, 0x90, 0xB0, 0xD0, 0xF0, 0x4C, 0x5C, 0x6C, 0x7C, 0xDC, 0x20, 0x22,
                 0xFC, 0x40, 0x60, 0x6B, 0x00, 0x02, 0x44, 0x54})
    t.work[op] &= uint8_t(~kPostNext);
  t.work[kOpRti] |= kPostRti;
  t.work[0xCB] |= kPostWai;
  return t;
}
constexpr PostWork kPost = make_post_work();
// The others are never longer with 16-bit registers.
constexpr bool transfers_have_fixed_lengths() {
  for (int op = 0; op < 256; ++op)
    if (!(kPost.work[op] & kPostNext) && kWide.flags[op]) return false;
  return true;
}
static_assert(transfers_have_fixed_lengths());

// The fast loop: the same decisions as run_loop_literal and the same state
// left behind, without what no observer outside the loop can see: registers
// written back before every step (no debugger, no guest scope, the write
// logger excepted), the state history recorded before every instruction
// (run_idle_fast.h), a second bus read of each opcode from ROM, step records
// outside until-quiescent runs, an APU flush on progress in master-clock mode.
// The interpreter runs over the bridge's bus inline (bridge_bus_fast.h).
// In master-clock mode the APU runs to the CPU's clock, so when it is brought
// up to date changes nothing it does; only an output device reading the
// sample ring while the guest runs sees the threshold flushes. Without one,
// the APU catches up at the next port access, yield or exit (each flushes
// first), or after a field's worth of clocks.
uint64_t fast_flush_thresh() {
  constexpr uint64_t kUnwatchedFlush = 357368;
  const uint64_t thresh = bridge_bounce_flush_thresh();
  if (!rtl_apu_master_clock() || RtlAudioConsumerAttached() || thresh >= kUnwatchedFlush) return thresh;
  return kUnwatchedFlush;
}

// Whether a run takes the lean form of the fast loop: the until-quiescent
// runs of the frame drivers, with no stop pcs, no ahead-of-time resume, no
// bad-bank trap and no first-pc report. Its tests of the run's mode and
// switches are constants.
bool lean_run(const InterpRun& run) {
  return run.mode == kRunQuiescent && !(run.resume_task && run.stop_pc_count > 0) && !run.resume_flag &&
         !run_switches().trap_badpb && !run.first_pc_out && !run.interrupt;
}

// Whether the machine is up with a cartridge that has no coprocessor and
// raises no IRQ of its own: the fast loop's tests of both are then constants.
bool plain_machine() {
  const Snes* snes = g_snes;
  const Cart* cart = snes ? snes->cart : nullptr;
  return cart && cart->type <= kCartHiRom && !(cart->superfx || cart->cx4 || cart->sa1);
}

// s_interp_running is set for the whole run (_interp_run_core): only the
// DMA edge reads it, and only while an instruction's timing is on.
template <bool kLean, bool kPlainMachine>
__attribute__((noinline)) int run_loop_fast(InterpRun& run) {
  CpuState* const cpu = run.cpu;
  Interp816& in = run.in;
  BridgeRbState& rb = g_bridge.cleared.rb;
  BridgeScope& scope = g_bridge.kept.nest.scope;
  const uint64_t& host_epoch = g_bridge.kept.native_host_resume_epoch;
  const uint64_t flush_thresh = fast_flush_thresh();
  const bool quiescent = kLean || run.mode == kRunQuiescent;
  const bool plain = !kLean && run.mode == kRunPlain;
  const bool scheduler = !kLean && run.mode == kRunScheduler;
  const bool interrupt_run = !kLean && run.interrupt;
  // Outermost: no native code waits below it for the handler's return.
  const bool driver_interrupt = interrupt_run && plain && scope.depth == 1;
  const bool poll_gate = !quiescent && run_idle_poll_gate_enabled();
  const bool stops = !kLean && run.resume_task && run.stop_pc_count > 0;
  const bool resume_flag = !kLean && run.resume_flag;
  const bool trap_badpb = !kLean && run_switches().trap_badpb;
  const bool refresh_at_beam = snes_refresh_at_beam();
  const bool apu_master_clock = rtl_apu_master_clock();
  int* const first_pc_out = kLean ? nullptr : run.first_pc_out;
  Snes* const snes = g_snes;
  Cart* const cart = snes ? snes->cart : nullptr;
  const bool has_snes = kPlainMachine || snes;
  const bool coprocessor = !kPlainMachine && cart && cart->type > kCartHiRom;
  const bool sa1_cart = !kPlainMachine && cart && cart->type == kCartSa1 && cart->sa1;
  // The S-CPU's IRQ comes only from the machine (irq_due without the chips).
  const bool machine_irq_only = kPlainMachine || (snes && !(cart && (cart->superfx || cart->cx4 || cart->sa1)));
  g_bridge_fast_cart = cart;
  g_bridge_fast_plain_cart = cart && (cart->type == kCartLoRom || cart->type == kCartHiRom) ? cart : nullptr;
  // The master clock before which the beam's step only moves h
  // (snes_beam_quiet_until); 0 after anything else that may have moved the
  // beam or changed its settings.
  uint64_t beam_quiet_until = 0;
  // The next refresh start as the last full charge found it (0: unknown),
  // and the charged mark as the last charge here left it.
  uint64_t refresh_quiet_until = 0, refresh_mark = 0;
  int step = run.step;
  // After anything but an interpreted instruction the machine may have moved.
  auto quiet_until_forget = [&] { beam_quiet_until = refresh_quiet_until = 0; };

  for (;;) {
    // No guest scope and no debugger (interp_run_fast_eligible); the registers
    // reach the CPU state at every exit, hook and bounce, and here only for
    // the write logger, which reads them during stores.
    if (g_cpu.master_clock != g_refresh_charged_upto) snes_refresh_charge();
    if (g_wlog_gate) write_back(in, cpu);
    uint32_t pc = in_pc(in);

    if (driver_interrupt && deadline_reached(cpu->master_clock)) {
      run.step = step;
      return interp_run_yield_exit(&run, kResumeDeadline, pc);
    }

    // Until-quiescent checks.
    if (quiescent) {
      run.step = step;
      if (step != 0 && (machine_irq_only ? irq_due_plain(run, snes) : irq_due(run)))
        return interp_run_yield_exit(&run, kResumeIrqPending, pc);
      if (deadline_reached(cpu->master_clock)) {
        if (!continue_at_deadline(run, pc, true)) return interp_run_yield_exit(&run, kResumeDeadline, pc);
        step = 0;
        quiet_until_forget();
      }
      int r;
      // Both wait-loop detectors look only at banks $C0-$CC.
      if (run_idle_wait_bank(pc)) {
        if (run_idle_d9_candidate(pc)) {
          quiet_until_forget();
          r = run_idle_d9(&run);
          if (r != kRunIdleContinue) return r;
        }
        if (has_snes && !in.i && !rb.master_deadline && run_idle_vblank_candidate(pc)) {
          quiet_until_forget();
          r = run_idle_vblank(&run);
          if (r != kRunIdleContinue) return r;
        }
        pc = in_pc(in);  // the D9 wait moves it; the history that goes on does not
      }
      r = run_idle_history_fast(&run);
      if (r != kRunIdleContinue) return r;
      if (kLean && kPlainMachine && run_idle_poll_ff_candidate(run.prev_opcode, run.prev_pc, pc) &&
          run_idle_poll_ff(&run, flush_thresh, poll_ff_go_on)) {
        step = run.step;
        quiet_until_forget();
        continue;
      }
    }
    run.pc = pc;

    bool skip_to_end = false;
    // Pre-opcode hooks.
    if (interp_bridge_pre_opcode_bit(pc)) {
      quiet_until_forget();
      run.step = step;
      int r = run_pre_opcode_hooks(run, pc, &skip_to_end);
      if (r != kRunIdleContinue) return r;
    }

    if (!skip_to_end) {
      // The poll gate, the nested hand-off, the yield flag and stop pcs.
      if (scheduler || stops || ((poll_gate || plain) && scope.sched_depth >= 1)) {
        quiet_until_forget();
        run.step = step;
        if (poll_gate && (scheduler || nested_in_scheduler(scope))) {
          int r = run_idle_poll_gate(&run);
          if (r != kRunIdleContinue) return r;
        }
        if (plain && nested_in_scheduler(scope) && pc23(pc) == pc23(scope.owner.yield_pc)) {
          int r = nested_handoff(run, pc);
          if (r != kRunIdleContinue) return r;
        }
        if (scheduler && pc23(pc) == pc23((uint32_t)run.yield_pc)) {
          int r = yield_flag_check(run, pc);
          if (r != kRunIdleContinue) return r;
        }
        if (stops) {
          int r = stop_pc_check(run, pc);
          if (r != kRunIdleContinue) return r;
        }
      }

      // Fetch and record. Plain ROM is only peeked at: the interpreter's own
      // fetch repeats every effect of the literal first read (open bus, bus
      // address), unless it does not fetch or a native resume takes over.
      uint32_t pending;
      memcpy(&pending, &in.irq_pending, sizeof pending);  // irq_pending, nmi_pending, waiting, stopped
      static_assert(offsetof(Interp816, nmi_pending) == offsetof(Interp816, irq_pending) + 1 &&
                    offsetof(Interp816, waiting) == offsetof(Interp816, irq_pending) + 2 &&
                    offsetof(Interp816, stopped) == offsetof(Interp816, irq_pending) + 3);
      uint8_t op;
      const bool peeked = !pending && !(resume_flag && scope.aot_resume.n > 0) && BridgeFastBus::peek(pc, &op);
      if (!peeked) op = bridge_bus_read_inline(cpu, pc);
      run.opcode = op;
      if (run.trace.path_n < kItracePathSize) bridge_trace_path(&run.trace, pc, op);
      const uint32_t frame = snes_frame_counter;
      itrace_recent_record(pc, frame, in.S, op);
      if (run.total_steps > 0 && pc != run.expected_pc)
        interp_edge_record_inline(run.prev_pc, pc, interp_edge_kind_of(run.prev_opcode), run.prev_opcode, in.S, frame);

      // Length and the expected next pc; in the lean form, after a peeked
      // opcode, from where the instruction left the pc (below).
      if (!kLean || !peeked) run.expected_pc = same_bank(pc, pc + interp_run_insn_length(op, in.m, in.x));
      run.prev_pc = pc;
      run.prev_opcode = op;
      ++run.total_steps;

      // Bad-bank trap.
      if (trap_badpb && in.PB >= 0x40 && in.PB <= 0x7D) trap_bad_bank(run, pc, op);

      // Ahead-of-time resume.
      bool bounced = false;
      if (resume_flag) {
        quiet_until_forget();
        run.step = step;
        int r = aot_resume_check(run, pc, &bounced);
        if (r != kRunIdleContinue) return r;
        step = run.step;
      }

      if (!bounced) {
        // Execute.
        bridge_bus_timing_begin();
        scope.wlog_pc24 = pc;
        cpu->frame_end_clock = cpu->master_clock;
        if (g_interp_bridge_pc_hook) g_interp_bridge_pc_hook(pc, in.m, in.x);
        if (s_idle_poll_count) s_idle_poll_now = interp_bridge_is_idle_poll(pc);
        const uint8_t i_before = in.i;
        const bool capture = g_tier2_capture_active;
        uint8_t widths_before = 0, e_before = 0;
        if (capture) widths_before = (uint8_t)(in.m << 1 | in.x), e_before = in.e;
        unsigned c = peeked ? interp816_step_fetched<BridgeFastBus>(&in, op) : interp816_step<BridgeFastBus>(&in);
        const uint8_t post = kPost.work[op];
        if (kLean && peeked)
          run.expected_pc = post & kPostNext ? in_pc(in) : same_bank(pc, pc + kLength[op]);
        if (resume_flag && (post & kRoleReturn)) aot_resume_note_return(in_pc(in), in.S);
        if (s_idle_poll_count) s_idle_poll_now = 0;
        bridge_bus_timing_end();
        if (c < 1) c = 1;
        if (capture) {
          tier2_capture_instruction(pc, widths_before, e_before, c);
          if ((++s_capture_count & 16383) == 0) Tier2CoverageTick();
        }
        const uint64_t delta = interp_run_cost(c, rb.bus_cycles, rb.bus_master);
        // The last cycle's end is the sum of all the cycles' speeds.
        const uint32_t ncycles = s_ncycles;
        if (ncycles - 1 < (uint32_t)kBridgeCycleRecords &&
            uint16_t(rb.bus_master + uint64_t(s_interp_idle_master)) == delta) {
          s_last_insn.valid = 1;
          s_last_insn.start = cpu->master_clock;
          s_last_insn.pc = pc;
          s_last_insn.count = ncycles;
          s_last_insn.lazy = 1;
          bridge_cycle_log_keep();
        }
        ++g_interp_bridge_steps;
        cpu->cycles += c;
        interp816_account_scpu(c);
        const uint64_t mc = cpu->master_clock + delta;
        cpu->master_clock = mc;
        if (post & kRoleIrqPoll) {
          rb.irq_poll_cycles = cpu->cycles;
          rb.irq_poll_state = i_before ? 2 : 1;
        }
        // The refresh: until the next refresh start, and while the charged
        // mark is the one the last charge here left (so the refresh cache is
        // the one it looked up), a charge only moves the mark: this step
        // started at the mark (the top of the loop sees to it) and is short.
        if (mc < refresh_quiet_until && g_refresh_charged_upto == refresh_mark) {
          g_refresh_charged_upto = mc;
          g_refresh_next.from = mc;
          refresh_mark = mc;
        } else {
          snes_refresh_charge();
          refresh_mark = g_refresh_charged_upto;
          refresh_quiet_until = cpu == &g_cpu && refresh_at_beam && snes && g_refresh_next.valid && refresh_mark != 0 &&
                                        g_refresh_next.from == refresh_mark
                                    ? g_refresh_next.at
                                    : 0;
        }
        const uint64_t now = cpu->master_clock;  // the refresh may have added to it
        cpu->frame_end_clock = now;
        if (has_snes) {
          // The horizon was taken right after a sync to the CPU's clock, and
          // only quiet steps to later clocks followed.
          if (now < beam_quiet_until && !g_bridge_fast_slow_access) {
            snes_beam_advance_quietly(snes, uint32_t(now - snes->master_clock));
            snes->master_clock = now;
          } else {
            g_bridge_fast_slow_access = false;
            snes_sync_master_clock_inline(snes, now);
            beam_quiet_until = coprocessor ? 0 : snes_beam_quiet_until(snes);
          }
          if (coprocessor) cart_sync_coprocessors(cart, cpu->master_clock);
        }
        if (!(sa1_cart && !rtl_apu_extended_frame_timing() && rtl_apu_frame_timeline_active())) {
          const uint64_t pending_apu = rb.apu_pending_master + delta;
          rb.apu_pending_master = pending_apu;
          if (pending_apu >= flush_thresh) bridge_apu_flush(cpu);
        }
        if (quiescent) {
          // Only idle replay reads the step records.
          InterpStepRecord& record = run.records[step & (kInterpStepRecords - 1)];
          record.cost = delta;
          record.step = step;
          record.cycles = (uint8_t)c;
          record.open_bus = cpu->open_bus;
          if (rb.write_epoch != run.write_epoch || rb.dynamic_progress_epoch != run.progress_epoch) {
            // In master-clock mode a flush brings the APU to the CPU's
            // clock; nothing can see it before the next port access, yield
            // or exit, which all flush first.
            if (!apu_master_clock) bridge_apu_flush(cpu);
            run.write_epoch = rb.write_epoch;
            run.progress_epoch = rb.dynamic_progress_epoch;
            step = 0;
          }
        }

        // Control transfers.
        if (post & (kPostWai | kPostRti)) {
          if (in.waiting) {
            in.waiting = 0;
            if (!plain) {
              rb.wai_yield = 1;
              run.step = step;
              return interp_run_yield_exit(&run, kResumeWai, in_pc(in));
            }
          }
          if (interrupt_run && op == kOpRti) {
            run.step = step;
            return finish(run, 1);
          }
        }
        if (first_pc_out && step == 0) *first_pc_out = (int)in_pc(in);
        if (const uint8_t role = post & (kRoleIndirectJump | kRoleCall | kRoleReturn)) {
          if (role & kRoleIndirectJump) {
            write_back(in, cpu);
            const uint32_t to = in_pc(in);
            if (!cpu_dispatch_has_entry(cpu, to)) tier2_record(pc, to, tier2_variant(cpu), 4, 2);
          } else if (role & kRoleCall) {
            quiet_until_forget();
            run.step = step;
            int r = call_transfer(run);
            if (r != kRunIdleContinue) return r;
            step = run.step;
          } else if (plain && !interrupt_run) {
            const bool leaves = !(run.exit_s >= in.S);
            if (run.trace.ibr) bridge_trace_ibr_ret(op, pc, in.S, run.exit_s, leaves);
            if (leaves) {
              if (run.return_pc_out) *run.return_pc_out = (int)in_pc(in);
              run.step = step;
              return finish(run, 1);
            }
          }
        }
      }
    }

    // Loop end.
    if (host_epoch != run.host_epoch) {
      run.host_epoch = host_epoch;
      step = 0;
    } else {
      ++step;
    }
    if (step >= run.step_cap) {
      run.step = step;
      return interp_run_step_cap_exit(&run, true);
    }
  }
}
}  // namespace

void interp_run_use_reference(bool on) { s_use_reference = on; }
bool interp_run_reference() { return s_use_reference; }

bool interp_run_fast_eligible() {
  const BridgeTraceSwitches& tsw = bridge_trace_switches();
  return !s_use_reference && !kDebugHooksAttached && !run_switches().wlog_state && !tsw.any && !RtlGuestScopeActive();
}

int _interp_run_core(CpuState* cpu, uint32_t pc, uint16_t exit_s, int* first_pc_out, int* return_pc_out,
                     int yield_pc, uint16_t yield_flag_addr, uint8_t yield_flag_value, int resume_task,
                     const uint32_t* stop_pcs, int stop_pc_count, int interrupt) {
  InterpRun run;
  const RunSwitches& sw = run_switches();

  // Entry.
  run.cpu = cpu;
  run.entry_pc = pc & 0xFFFFFF;
  run.exit_s = exit_s;
  run.first_pc_out = first_pc_out;
  run.return_pc_out = return_pc_out;
  run.yield_pc = yield_pc;
  run.yield_flag_addr = yield_flag_addr;
  run.yield_flag_value = yield_flag_value;
  run.mode = yield_pc == 0 ? kRunPlain : yield_pc == -2 ? kRunQuiescent : kRunScheduler;
  run.resume_task = resume_task != 0;
  run.interrupt = interrupt != 0;
  run.stop_pcs = stop_pcs;
  run.stop_pc_count = stop_pcs ? stop_pc_count : 0;
  run.resume_flag = run.mode == kRunQuiescent && aot_resume_on();

  Interp816& in = run.in;
  memset(&in, 0, sizeof in);
  in.user_data = cpu;
  in.read8 = bridge_bus_read;
  in.write8 = bridge_bus_write;
  in.read16 = bridge_bus_read_word;
  in.write16 = bridge_bus_write_word;
  in.idle = bridge_idle;
  in.brk_report = 1;
  reload(in, cpu);
  in.PB = (uint8_t)(run.entry_pc >> 16);
  in.PC = (uint16_t)run.entry_pc;
  g_snes_dma_edge_hook = bridge_dma_edge;
  g_snes_hdma_edge_hook = bridge_hdma_edge;
  run.wlog_state = sw.wlog_state;

  bridge_trace_run_begin(&run.trace, run.entry_pc, exit_s, cpu);
  interp_edge_record(0, run.entry_pc, kEdgeEntry, 0, cpu->S);

  const bool fast = interp_run_fast_eligible();
  run.step_cap = sw.step_cap;
  run.pc = run.entry_pc;
  run_start(run, fast);
  if (!fast) return run_loop_literal(run);
  Interp816* const saved_running = s_interp_running;
  s_interp_running = &in;
  const int result = !lean_run(run)   ? run_loop_fast<false, false>(run)
                     : plain_machine() ? run_loop_fast<true, true>(run)
                                       : run_loop_fast<true, false>(run);
  s_interp_running = saved_running;
  return result;
}
