// Bridge traces and dumps: the always-on rings of recent interpreted steps and
// control transfers, the per-run entry path and trace ring, and the diagnostic
// prints of the run core behind their switches. Guest thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

struct CpuState;
struct Interp816;

struct ItraceRecent {
  uint32_t pc;
  uint32_t frame;
  uint16_t S;
  uint8_t opcode;
  uint8_t zero;
};

struct InterpEdge {
  uint32_t from;
  uint32_t to;
  uint32_t first;
  uint32_t last;
  uint32_t count;
  uint16_t S;
  uint8_t kind;
  uint8_t opcode;
};

enum InterpEdgeKind : uint8_t {
  kEdgeBranch = 1,
  kEdgeJump = 2,
  kEdgeCall = 3,
  kEdgeReturn = 4,
  kEdgeVector = 5,
  kEdgeExternal = 6,
  kEdgeAotCall = 7,
  kEdgeEntry = 8,
};

// One step of a run's entry path or trace ring.
struct ItraceStep {
  uint32_t pc;
  uint8_t opcode;
};

constexpr int kItraceRecentSize = 8192;
constexpr int kInterpEdgeSize = 16384;
constexpr int kItracePathSize = 8;
constexpr int kItraceRingSize = 256;

extern ItraceRecent g_itrace_recent[kItraceRecentSize];
extern uint64_t g_itrace_recent_n;
extern InterpEdge g_interp_edges[kInterpEdgeSize];
extern uint64_t g_interp_edges_n;

using InterpRecentDumpHook = void (*)(int count, FILE* file);
// Installed before main; the write logger's halt prints the rings through it.
extern InterpRecentDumpHook g_interp_recent_dump_hook;

uint64_t interp_bridge_edge_total();
int interp_bridge_edge_capacity();
int interp_bridge_edge_get(uint64_t i, InterpEdge* out);
const char* interp_bridge_edge_kind_name(int k);

void interp_bridge_dump_recent_steps(int n, FILE* file);
void interp_bridge_dump_recent_edges(int n, FILE* file);
void interp_bridge_dump_recent(int n, FILE* file);
void itrace_dump(uint32_t entry_pc, const ItraceStep* path, int path_count, const ItraceStep* ring, long total_steps);

// Called by instrumented translated code at each instruction.
void cpu_aot_insn_begin(CpuState* cpu, uint16_t pc16);

// Appends a control transfer, or merges it into one of the last 8 entries
// with the same from, to and kind.
void interp_edge_record(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s);
// An edge appears at most once among the last 8 (it is merged, not appended,
// while it is there): where an edge was last seen, by a hash of it, is
// usually where it still is.
extern uint64_t g_interp_edge_hint[64];
inline unsigned interp_edge_hint_of(uint32_t from, uint32_t to, uint8_t kind) {
  return (from * 0x9E3779B1u ^ to * 0x85EBCA6Bu ^ kind) >> 26;
}
// interp_edge_record with the merge into the hinted entry inline.
inline void interp_edge_record_inline(uint32_t from, uint32_t to, uint8_t kind, uint8_t opcode, uint16_t s,
                                      uint32_t frame) {
  const uint64_t n = g_interp_edges_n, last = g_interp_edge_hint[interp_edge_hint_of(from, to, kind)];
  if (last < n && n - last <= 8) {
    InterpEdge& e = g_interp_edges[last % kInterpEdgeSize];
    if (e.to == to && e.from == from && e.kind == kind) {
      ++e.count;
      e.last = frame;
      return;
    }
  }
  interp_edge_record(from, to, kind, opcode, s);
}
// Kind of a transfer by the opcode that made it (branch .. external).
uint8_t interp_edge_kind_of(uint8_t opcode);

inline void itrace_recent_record(uint32_t pc, uint32_t frame, uint16_t s, uint8_t opcode) {
  // The entry as a word and a half: {pc, frame} and {S, opcode, 0}.
  static_assert(sizeof(ItraceRecent) == 12 && offsetof(ItraceRecent, frame) == 4 && offsetof(ItraceRecent, S) == 8 &&
                offsetof(ItraceRecent, opcode) == 10);
  const uint64_t head = pc | uint64_t(frame) << 32;
  const uint32_t tail = s | uint32_t(opcode) << 16;
  ItraceRecent* e = &g_itrace_recent[g_itrace_recent_n & (kItraceRecentSize - 1)];
  memcpy(e, &head, 8);
  memcpy(reinterpret_cast<uint8_t*>(e) + 8, &tail, 4);
  ++g_itrace_recent_n;
}

// Switches of the run core's trace points, read once per process.
struct BridgeTraceSwitches {
  bool any;        // some per-step trace point below is on
  long pctrace;    // every N steps; 0 off
  bool trace;      // trace ring, low-exec, COP and the cap dump
  bool dtrace;
  bool xce;
  bool c2watch;
  bool cyc;
  unsigned long cyc_lo, cyc_hi;
  bool yield_diag;
  bool yield_stack;
  bool ibr;
  unsigned long ibr_lo, ibr_hi;
  long ibr_frame;  // -1 any
};
const BridgeTraceSwitches& bridge_trace_switches();

// Per-run trace state, kept on the run's stack.
struct BridgeRunTrace {
  ItraceStep path[kItracePathSize];
  int path_n;
  ItraceStep ring[kItraceRingSize];
  long ring_n;
  bool ibr;  // this run prints the [ibr] lines
};

void bridge_trace_run_begin(BridgeRunTrace* t, uint32_t entry_pc, uint16_t exit_s, const CpuState* cpu);
inline void bridge_trace_path(BridgeRunTrace* t, uint32_t pc, uint8_t opcode) {
  if (t->path_n < kItracePathSize) t->path[t->path_n++] = ItraceStep{pc, opcode};
}
inline void bridge_trace_ring(BridgeRunTrace* t, uint32_t pc, uint8_t opcode) {
  t->ring[t->ring_n & (kItraceRingSize - 1)] = ItraceStep{pc, opcode};
  ++t->ring_n;
}

// Trace points of the run core; each prints only when its switch is on.
void bridge_trace_pctrace(long step, uint32_t pc, uint8_t opcode);
void bridge_trace_pre_run(long step, uint32_t pc);
void bridge_trace_post_run(long step, unsigned cycles, const Interp816* in);
void bridge_trace_low_exec(const BridgeRunTrace* t, uint32_t from, uint8_t from_op, uint32_t to, const Interp816* in);
void bridge_trace_cop(const BridgeRunTrace* t, uint32_t pc, const Interp816* in);
void bridge_trace_xce(uint32_t pc, const Interp816* in);
void bridge_trace_c2w(CpuState* cpu, uint32_t pc, const Interp816* in);
void bridge_trace_dtrace(uint32_t pc, uint8_t opcode, uint16_t d_before, uint16_t s_before, const Interp816* in);
void bridge_trace_cyc(uint32_t pc, uint8_t opcode, unsigned cycles, uint32_t bus_xfers, uint64_t bus_master,
                      uint64_t delta, uint64_t now);
void bridge_trace_yield_diag(uint32_t pc, uint8_t flag, uint8_t want, const Interp816* in);
void bridge_trace_yield_stack(uint32_t bounce, uint16_t sp_pre, uint16_t sp_unwind, uint32_t resume);
void bridge_trace_ibr_bounce(uint8_t op, uint32_t pc, uint32_t target, uint16_t sp_pre, int result, uint16_t sp_post);
void bridge_trace_ibr_interp_call(uint8_t op, uint32_t pc, uint32_t target, uint16_t sp);
void bridge_trace_ibr_ret(uint8_t op, uint32_t pc, uint16_t sp, uint16_t s_enter, int exits);
void bridge_trace_ibr_yield_unwind(uint32_t to, uint16_t sp, int yield_pc);
void bridge_trace_ibr_handoff(uint32_t to, uint16_t sp, uint8_t flag, int owner_depth);

// Always-on reports.
void bridge_report_nlr(int result, uint32_t target, uint32_t site, uint16_t sp_pre, uint16_t sp, uint16_t exit_s);
void bridge_report_cap(uint32_t entry_pc, uint32_t pc, const Interp816* in, uint8_t flag, const BridgeRunTrace* t);
void bridge_report_diag(CpuState* cpu, uint32_t pc, const Interp816* in);
