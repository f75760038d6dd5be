/*
 * Keeps two global rings, one of interpreted steps and one of control transfers, and prints them
 * along with the bridge's diagnostic lines. Ring positions are running totals reduced modulo the
 * ring size, so a total also tells which entries are still held. Switches come from the
 * environment once and are then shared by the trace points. A run first resets its own path and
 * trace ring through bridge_trace_run_begin; the header's inline recorders fill them, and the
 * low-exec, COP and cap prints read them back. Several prints carry a process-wide budget so that
 * a hot loop cannot flood stderr.
 */
#include "runtime/bridge/bridge_trace.h"

#include <algorithm>
#include <initializer_list>
#include <cstdlib>

#include "chips/sdd1/sdd1.h"
#include "runtime/bridge/bridge_sched.h"
#include "runtime/machine/cart.h"
#include "runtime/machine/cpu_bus.h"
#include "runtime/state/guest_call.h"
#include "runtime/cpu/interp816.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/machine/snes.h"
#include "runtime/machine/wlog.h"

ItraceRecent g_itrace_recent[kItraceRecentSize];
uint64_t g_itrace_recent_n = 0;
InterpEdge g_interp_edges[kInterpEdgeSize];
uint64_t g_interp_edges_n = 0;
// Each bucket holds the running index of an edge, not its slot. A stale, colliding or still zero
// bucket costs only a scan, because the age of the index and the from, to and kind of the entry
// are compared before it is used.
uint64_t g_interp_edge_hint[64];
InterpRecentDumpHook g_interp_recent_dump_hook = nullptr;

namespace {

// The inline recorder in the header has the same limit written as a literal 8, so the two must
// change together.
constexpr int kEdgeMergeWindow = 8;

// Indexed by InterpEdgeKind, which starts at 1, so slot 0 is a placeholder and the order must
// follow the enum.
const char* const kEdgeKindNames[9] = {"?", "branch", "jump", "call", "return", "vector", "external", "aot_call",
                                       "entry"};

// The struct wrapper lets a constexpr function return the table by value, which a plain array does
// not allow.
struct EdgeKinds {
  uint8_t kind[256];
};
// Every opcode starts as external and the 65816 instructions that move the pc then override it.
// The aot_call and entry kinds never come out of this table; a recorder has to pass them itself.
constexpr EdgeKinds make_edge_kinds() {
  EdgeKinds t{};
  for (int op = 0; op < 256; ++op) t.kind[op] = kEdgeExternal;
  for (int op : {0x10, 0x30, 0x50, 0x70, 0x80, 0x82, 0x90, 0xB0, 0xD0, 0xF0}) t.kind[op] = kEdgeBranch;
  for (int op : {0x4C, 0x5C, 0x6C, 0x7C, 0xDC}) t.kind[op] = kEdgeJump;
  for (int op : {0x20, 0x22, 0xFC}) t.kind[op] = kEdgeCall;
  for (int op : {0x40, 0x60, 0x6B}) t.kind[op] = kEdgeReturn;
  for (int op : {0x00, 0x02}) t.kind[op] = kEdgeVector;
  return t;
}
constexpr EdgeKinds kEdgeKinds = make_edge_kinds();

// Both ends are hexadecimal and both must parse: "C08000-C08FFF" succeeds, while "C08000" alone
// converts one value and returns false. An unset variable arrives as null and is turned away
// before sscanf.
bool parse_range(const char* text, unsigned long* lo, unsigned long* hi) {
  return text && sscanf(text, "%lx-%lx", lo, hi) == 2;
}

// Most switches test only whether the variable exists, so setting one to 0 still turns it on.
BridgeTraceSwitches read_switches() {
  BridgeTraceSwitches s{};
  if (const char* v = getenv("VARLUNE_INTERP_PCTRACE")) {
    long n = strtol(v, nullptr, 10);
    // Text without a number parses as 0, and negative values fold to 0, so the field is either off
    // or a positive interval.
    s.pctrace = n >= 1 ? n : 0;
  }
  s.trace = getenv("VARLUNE_INTERP_TRACE") != nullptr;
  s.dtrace = getenv("VARLUNE_INTERP_DTRACE") != nullptr;
  s.xce = getenv("VARLUNE_XCE_TRACE") != nullptr;
  s.c2watch = getenv("VARLUNE_C2WATCH") != nullptr;
  s.cyc = parse_range(getenv("VARLUNE_CYC_WATCH"), &s.cyc_lo, &s.cyc_hi);
  s.yield_diag = getenv("VARLUNE_YIELD_DIAG") != nullptr;
  s.yield_stack = getenv("VARLUNE_YIELD_STACK_DIAG") != nullptr;
  s.ibr = parse_range(getenv("VARLUNE_IBRWATCH"), &s.ibr_lo, &s.ibr_hi);
  // Any frame is the default. Base 0 below accepts decimal and 0x forms, and text with no digits
  // leaves the default in place.
  s.ibr_frame = -1;
  if (const char* v = getenv("VARLUNE_IBRWATCH_FRAME")) {
    char* end = nullptr;
    long f = strtol(v, &end, 0);
    if (end != v) s.ibr_frame = f;
  }
  // yield_stack is not part of the sum; bridge_trace_yield_stack tests that switch itself.
  s.any = s.pctrace || s.trace || s.dtrace || s.xce || s.c2watch || s.cyc || s.yield_diag || s.ibr;
  return s;
}

// The write logger passes file before count, so this adapter swaps the arguments.
void itrace_dump_hook_entry(FILE* file, int count) { interp_bridge_dump_recent(count, file); }

// Static initialiser: the dump hook is in place before main runs.
struct ItraceInstallDumpHook {
  ItraceInstallDumpHook() {
    // The pointer's own nullptr is a constant initialiser, applied before constructors run, so it
    // cannot overwrite this assignment later.
    g_interp_recent_dump_hook = interp_bridge_dump_recent;
    wlog_set_history_dump_hook(itrace_dump_hook_entry);
  }
} itrace_install_dump_hook;

inline unsigned frame_now() { return snes_frame_counter; }

// Prints the newest steps, oldest first. With ring_n = 300 and most = 64 it walks 236 to 299,
// which are slots 236 to 255 and then 0 to 43. The mask needs a power-of-two ring size, and most
// must not exceed that size.
void print_prior(const BridgeRunTrace* t, int most) {
  long n = std::min<long>(t->ring_n, most);
  for (long i = t->ring_n - n; i < t->ring_n; ++i) {
    const ItraceStep& s = t->ring[i & (kItraceRingSize - 1)];
    fprintf(stderr, " $%06X/%02X", s.pc, s.opcode);
  }
  fputc('\n', stderr);
}

}  // namespace

const BridgeTraceSwitches& bridge_trace_switches() {
  // The environment is read on the first call only; later changes to the variables have no effect.
  static const BridgeTraceSwitches s = read_switches();
  return s;
}

uint64_t interp_bridge_edge_total() { return g_interp_edges_n; }
int interp_bridge_edge_capacity() { return kInterpEdgeSize; }

// Here i is a running index, not a slot. Null output, an index not yet recorded and an overwritten
// one all return 0. After 20000 edges the held range is 3616 to 19999: for 3615 the distance is
// 16385, one more than the ring holds.
int interp_bridge_edge_get(uint64_t i, InterpEdge* out) {
  if (!out || i >= g_interp_edges_n || g_interp_edges_n - i > (uint64_t)kInterpEdgeSize) return 0;
  *out = g_interp_edges[i % kInterpEdgeSize];
  return 1;
}

const char* interp_bridge_edge_kind_name(int k) { return k >= 1 && k <= 8 ? kEdgeKindNames[k] : "?"; }

uint8_t interp_edge_kind_of(uint8_t opcode) { return kEdgeKinds.kind[opcode]; }

// Looks for a recent equal edge first through the hint, then by scanning the window, and appends
// only if both fail. A merge changes just count and last, so S and opcode stay those of the first
// occurrence.
void interp_edge_record(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s) {
  const uint32_t frame = frame_now();
  const uint64_t n = g_interp_edges_n;
  // Limits the window to what exists, which keeps n - k from going below zero during the first
  // eight records.
  const uint64_t window = std::min<uint64_t>(n, kEdgeMergeWindow);
  // Taken by reference, since the scan and the append both write the new position back.
  uint64_t& last = g_interp_edge_hint[interp_edge_hint_of(from, to, kind)];
  if (last < n && n - last <= window) {
    InterpEdge& e = g_interp_edges[last % kInterpEdgeSize];
    if (e.to == to && e.from == from && e.kind == kind) {
      ++e.count;
      e.last = frame;
      return;
    }
  }
  // Another edge in the same bucket may have replaced the hint while this one is still in the
  // window. The scan finds it and refreshes the hint, so the next repeat takes the short path.
  for (uint64_t k = 1; k <= window; ++k) {
    InterpEdge& e = g_interp_edges[(n - k) % kInterpEdgeSize];
    if (e.to == to && e.from == from && e.kind == kind) {
      ++e.count;
      e.last = frame;
      last = n - k;
      return;
    }
  }
  g_interp_edges[n % kInterpEdgeSize] = InterpEdge{from, to, frame, frame, 1, s, kind, opcode};
  // The hint takes the index just written, before the total moves on to n + 1.
  last = n;
  g_interp_edges_n = n + 1;
}

// A null file means stderr, and n below 1 asks for everything held.
void interp_bridge_dump_recent_steps(int n, FILE* file) {
  if (!file) file = stderr;
  const uint64_t total = g_itrace_recent_n;
  const uint64_t held = std::min<uint64_t>(total, kItraceRecentSize);
  // A count past the ring would print overwritten entries twice; the ring bounds it.
  const uint64_t count = n >= 1 && (uint64_t)n <= held ? (uint64_t)n : held;
  fprintf(file, "[interp_recent] last %d interp steps (of %llu total):\n", (int)count, (unsigned long long)total);
  // Walks running indices from oldest to newest; count never exceeds total, so the start cannot
  // wrap below zero.
  for (uint64_t i = total - count; i < total; ++i) {
    const ItraceRecent& r = g_itrace_recent[i % kItraceRecentSize];
    fprintf(file, "  f%-6d $%06X op=%02X sp=%04X\n", (int)r.frame, r.pc, r.opcode, r.S);
  }
}

// Follows the same count rule as the step dump, but one line may stand for many merged transfers,
// shown by its frame span and the x count.
void interp_bridge_dump_recent_edges(int n, FILE* file) {
  if (!file) file = stderr;
  const uint64_t total = g_interp_edges_n;
  const uint64_t held = std::min<uint64_t>(total, kInterpEdgeSize);
  const uint64_t count = n >= 1 && (uint64_t)n <= held ? (uint64_t)n : held;
  fprintf(file, "[interp_edges] last %d control transfers (of %llu recorded):\n", (int)count,
          (unsigned long long)total);
  for (uint64_t i = total - count; i < total; ++i) {
    const InterpEdge& e = g_interp_edges[i % kInterpEdgeSize];
    fprintf(file, "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n", (int)e.first, (int)e.last,
            interp_bridge_edge_kind_name(e.kind), e.from, e.to, e.opcode, e.S, e.count);
  }
}

void interp_bridge_dump_recent(int n, FILE* file) {
  interp_bridge_dump_recent_steps(n, file);
  // Edges get a quarter of the step count. Small counts pass unchanged because 3 / 4 would give 0,
  // which the edge dump reads as everything.
  interp_bridge_dump_recent_edges(n < 4 ? n : n / 4, file);
  interp_bridge_dump_resume_ring(64, file);
}

void itrace_dump(uint32_t entry_pc, const ItraceStep* path, int path_count, const ItraceStep* ring,
                 long total_steps) {
  // total_steps also serves as the ring position, so it must count exactly the steps stored in the
  // ring.
  fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry_pc, total_steps);
  fprintf(stderr, "[interp_trace] entry path:\n");
  for (int i = 0; path && i < path_count; ++i) fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, path[i].pc, path[i].opcode);
  // Without a ring nothing is shown; otherwise at most 48 steps, well inside the ring's 256. The
  // next line turns a negative total into an empty list.
  long shown = ring ? std::min<long>(total_steps, 48) : 0;
  if (shown < 0) shown = 0;
  fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", shown);
  for (long i = total_steps - shown; i < total_steps; ++i) {
    const ItraceStep& s = ring[i & (kItraceRingSize - 1)];
    fprintf(stderr, "    $%06X op=$%02X\n", s.pc, s.opcode);
  }
}

void cpu_aot_insn_begin(CpuState* cpu, uint16_t pc16) {
  // PB supplies the bank: $C0 with pc16 $1234 gives $C01234. The hook receives this pc even when
  // no trace switch is on.
  const uint32_t pc = (uint32_t)cpu->PB << 16 | pc16;
  if (g_interp_bridge_pc_hook) g_interp_bridge_pc_hook(pc, cpu->m_flag, cpu->x_flag);
  const BridgeTraceSwitches& s = bridge_trace_switches();
  if (s.cyc && pc >= s.cyc_lo && pc <= s.cyc_hi)
    fprintf(stderr, "[acyc] f=%d pc=$%06X start=%llu\n", (int)frame_now(), pc,
            (unsigned long long)cpu->master_clock);
}

// ---- Trace points ----

void bridge_trace_run_begin(BridgeRunTrace* t, uint32_t entry_pc, uint16_t exit_s, const CpuState* cpu) {
  // The arrays are not cleared, since readers stop at path_n and ring_n; these resets must
  // therefore come before the first recorded step.
  t->path_n = 0;
  t->ring_n = 0;
  t->ibr = false;
  const BridgeTraceSwitches& s = bridge_trace_switches();
  // Only the entry pc is compared, both ends included, so the choice made here holds for the whole
  // run.
  if (!s.ibr || entry_pc < s.ibr_lo || entry_pc > s.ibr_hi) return;
  if (s.ibr_frame >= 0 && (long)frame_now() != s.ibr_frame) return;
  t->ibr = true;
  fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", (int)frame_now(), entry_pc, exit_s,
          cpu->S);
}

// Neither this print nor the two after it test a switch, so the caller decides which steps are
// due.
void bridge_trace_pctrace(long step, uint32_t pc, uint8_t opcode) {
  fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", step, pc, opcode);
}

void bridge_trace_pre_run(long step, uint32_t pc) {
  fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", step, pc);
}

void bridge_trace_post_run(long step, unsigned cycles, const Interp816* in) {
  fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n", step, (int)cycles, in->PB, in->PC);
}

void bridge_trace_low_exec(const BridgeRunTrace* t, uint32_t from, uint8_t from_op, uint32_t to,
                           const Interp816* in) {
  // The budget of eight is per process, not per run; later calls return silently.
  static int printed = 0;
  if (printed >= 8) return;
  ++printed;
  fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", from,
          from_op, to, in->m, in->x, in->DB, in->S, in->A);
  print_prior(t, 64);
}

void bridge_trace_cop(const BridgeRunTrace* t, uint32_t pc, const Interp816* in) {
  static int printed = 0;
  if (printed >= 8) return;
  ++printed;
  fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc, in->m, in->x, in->DB,
          in->S, in->A);
  print_prior(t, 16);
}

void bridge_trace_xce(uint32_t pc, const Interp816* in) {
  // XCE swaps carry and the emulation flag, so c is shown as the coming value of e. That holds
  // only if the call is made before the opcode executes.
  fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", (int)frame_now(), pc, in->e, in->c, in->S);
}

void bridge_trace_c2w(CpuState* cpu, uint32_t pc, const Interp816* in) {
  static int printed = 0;
  // Steps outside the address window are turned away before the counter moves, so they do not use
  // up the budget.
  if (pc < 0xC2FC40 || pc > 0xC2FF00 || printed >= 3000) return;
  ++printed;
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = cpu_read8(cpu, (uint8_t)(pc >> 16), (uint16_t)(pc + i));
  // Without a machine, cartridge or S-DD1 chip the four register columns print as FF.
  Sdd1* sdd1 = g_snes && g_snes->cart ? g_snes->cart->sdd1 : nullptr;
  uint8_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = sdd1 ? sdd1_read(sdd1, (uint16_t)(0x4804 + i)) : 255;
  fprintf(stderr,
          "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X r4804=%02X r4805=%02X "
          "r4806=%02X r4807=%02X\n",
          (int)frame_now(), pc, in->m, in->x, in->e, in->DB, in->S, in->A, b[0], b[1], b[2], b[3], r[0], r[1], r[2],
          r[3]);
}

void bridge_trace_dtrace(uint32_t pc, uint8_t opcode, uint16_t d_before, uint16_t s_before, const Interp816* in) {
  // Compares against a value taken before the opcode, so this must be called after it. An
  // instruction that reloads D with the same value prints nothing.
  if (in->D == d_before) return;
  fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n", (int)frame_now(), pc, opcode,
          d_before, in->D, s_before, in->S);
}

void bridge_trace_cyc(uint32_t pc, uint8_t opcode, unsigned cycles, uint32_t bus_xfers, uint64_t bus_master,
                      uint64_t delta, uint64_t now) {
  const BridgeTraceSwitches& s = bridge_trace_switches();
  if (pc < s.cyc_lo || pc > s.cyc_hi) return;
  // Counts one cycle per bus transfer and calls the rest internal: 5 cycles with 3 transfers leave
  // 2. The clamp stops the unsigned subtraction from wrapping when transfers outnumber cycles.
  unsigned internal = cycles > bus_xfers ? cycles - bus_xfers : 0;
  fprintf(stderr,
          "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u master_delta=%llu now=%llu\n",
          (int)frame_now(), pc, opcode, (int)cycles, bus_xfers, (unsigned long long)bus_master, internal,
          (unsigned long long)delta, (unsigned long long)now);
}

void bridge_trace_yield_diag(uint32_t pc, uint8_t flag, uint8_t want, const Interp816* in) {
  static int printed = 0;
  if (printed >= 64) return;
  ++printed;
  fprintf(stderr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n", pc, flag,
          want, in->m, in->x, in->DB, in->S, in->A, in->z);
}

void bridge_trace_yield_stack(uint32_t bounce, uint16_t sp_pre, uint16_t sp_unwind, uint32_t resume) {
  if (!bridge_trace_switches().yield_stack || frame_now() < 5390) return;
  fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n", (int)frame_now(),
          bounce, sp_pre, sp_unwind, resume);
}

void bridge_trace_ibr_bounce(uint8_t op, uint32_t pc, uint32_t target, uint16_t sp_pre, int result,
                             uint16_t sp_post) {
  // The [ibr] prints receive no BridgeRunTrace, so the caller has to test the run's ibr flag
  // first.
  fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", op, pc, target,
          sp_pre, result, sp_post);
}

void bridge_trace_ibr_interp_call(uint8_t op, uint32_t pc, uint32_t target, uint16_t sp) {
  fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", op, pc, target, sp);
}

void bridge_trace_ibr_ret(uint8_t op, uint32_t pc, uint16_t sp, uint16_t s_enter, int exits) {
  fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", op, pc, sp, s_enter, exits);
}

void bridge_trace_ibr_yield_unwind(uint32_t to, uint16_t sp, int yield_pc) {
  // The mask prints a negative yield_pc as 24 bits, so -2 appears as $FFFFFE.
  fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", to, sp,
          (unsigned)yield_pc & 0xFFFFFF, g_bridge.kept.nest.scope.sched_depth, g_bridge.kept.nest.scope.depth);
}

void bridge_trace_ibr_handoff(uint32_t to, uint16_t sp, uint8_t flag, int owner_depth) {
  fprintf(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n", to, sp, flag,
          owner_depth);
}

// ---- Always-on reports ----

void bridge_report_nlr(int result, uint32_t target, uint32_t site, uint16_t sp_pre, uint16_t sp, uint16_t exit_s) {
  static int printed = 0;
  if (printed >= 8) return;
  ++printed;
  fprintf(stderr,
          "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d site=$%06X sp_pre=$%04X "
          "sp=$%04X s_enter=$%04X - contained bail\n",
          result, target, (int)frame_now(), site, sp_pre, sp, exit_s);
}

void bridge_report_cap(uint32_t entry_pc, uint32_t pc, const Interp816* in, uint8_t flag, const BridgeRunTrace* t) {
  static int printed = 0;
  if (printed >= 32) return;
  ++printed;
  // The opcode is read again from guest memory at the last pc, which requires user_data to hold
  // the CpuState.
  uint8_t op = cpu_read8(static_cast<CpuState*>(in->user_data), (uint8_t)(pc >> 16), (uint16_t)pc);
  fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
          entry_pc, pc, op, in->m, in->x, in->DB, in->S, in->A, flag);
  fprintf(stderr, "[interp_cap] head:");
  for (int i = 0; i < t->path_n; ++i) fprintf(stderr, " $%06X/%02X", t->path[i].pc, t->path[i].opcode);
  fputc('\n', stderr);
  fprintf(stderr, "[interp_cap] edges:");
  const uint64_t n = g_interp_edges_n;
  // Takes up to eight of the newest edges. The ring is global, so some may come from other runs.
  for (uint64_t i = n - std::min<uint64_t>(n, 8); i < n; ++i) {
    const InterpEdge& e = g_interp_edges[i % kInterpEdgeSize];
    fprintf(stderr, " $%06X>$%06X(%s x%u)", e.from, e.to, interp_bridge_edge_kind_name(e.kind), e.count);
  }
  fputc('\n', stderr);
}

void bridge_report_diag(CpuState* cpu, uint32_t pc, const Interp816* in) {
  // Once per distinct pc; a full table keeps printing rather than going quiet.
  static uint32_t seen[1024];
  static int seen_n = 0;
  for (int i = 0; i < seen_n; ++i)
    if (seen[i] == pc) return;
  if (seen_n < 1024) seen[seen_n++] = pc;
  const uint8_t bank = (uint8_t)(pc >> 16);
  const uint8_t op = cpu_read8(cpu, bank, (uint16_t)pc);
  fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n", pc, op, in->m,
          in->x, in->DB, in->A, in->X, in->Y, in->S);
  // CMP absolute: the operand follows low byte first, so CD 34 12 gives $1234, looked up in the
  // data bank. One byte of memory is printed even when the accumulator is 16 bits wide.
  if (op == 0xCD) {
    const uint16_t operand =
        (uint16_t)(cpu_read8(cpu, bank, (uint16_t)(pc + 1)) | cpu_read8(cpu, bank, (uint16_t)(pc + 2)) << 8);
    fprintf(stderr, "  -> CMP $%04X mem=$%02X\n", operand, cpu_read8(cpu, in->DB, operand));
  }
}
