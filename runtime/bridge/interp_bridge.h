// Interpreter bridge: how control passes between translated code and the
// 65816 interpreter. This header holds the general run with its wrappers
// (each run sets the nesting state, g_bridge.kept.nest.scope, and puts it back
// on its way out), the tier entries and the execution share; the run core,
// bus callbacks, scheduler, hooks, traces and the bridge's state have their
// own headers, included here for callers that want the whole bridge.
#pragma once
#include <cstdint>
#include <cstdio>

#include "runtime/bridge/bridge_bus.h"
#include "runtime/bridge/bridge_hooks.h"
#include "runtime/bridge/bridge_sched.h"
#include "runtime/bridge/bridge_state.h"
#include "runtime/bridge/bridge_trace.h"
#include "runtime/bridge/interp_run.h"

struct CpuState;

extern int g_interp_apu_driving;  // 1 while a run drives the APU (defined beside the APU bridge)
extern int s_tier_hits;           // tier entries that ran the interpreter

// Execution-share accounting.
extern uint64_t s_scpu_cycle_origin;
extern uint64_t s_scpu_physical_cycles;
extern uint64_t s_scpu_untracked_rebases;
extern uint64_t s_scpu_clock_rebases;
extern uint64_t s_scpu_replayed_cycles;  // credited without executing (idle replay, wait loops)
extern uint64_t s_native_resumes;        // resumes into native code from the interpreter

// General run. Results: 0 bailed, 1 ended cleanly, n >= 2 a non-local code
// n - 2 from native code. `yield_pc` 0 is a plain run, -2 runs until the guest
// is quiescent, any other value is a scheduler run yielding at that pc.
int interp_bridge_run_ex2(CpuState* cpu, uint32_t pc, uint16_t exit_s, int* first_pc_out, int* return_pc_out,
                          int yield_pc, uint16_t yield_flag_addr, uint8_t yield_flag_value, int resume_task,
                          const uint32_t* stop_pcs, int stop_pc_count, int interrupt);
int interp_bridge_run(CpuState* cpu, uint32_t pc);
int interp_bridge_resume_task(CpuState* cpu, uint32_t pc, uint16_t exit_s, const uint32_t* stop_pcs, int count);
int interp_bridge_run_scheduler(CpuState* cpu, uint32_t pc, int yield_pc, uint16_t flag_addr);
int interp_bridge_run_loop(CpuState* cpu, uint32_t pc, int yield_pc, uint16_t flag_addr, uint8_t flag_value);
int interp_bridge_run_until_quiescent(CpuState* cpu, uint32_t pc);
int interp_bridge_run_interrupt(CpuState* cpu, uint32_t pc);
// The label a run at `pc` is shown under ("interp@$XXXXXX", or "interp@(table full)").
const char* interp_bridge_run_label(uint32_t pc);

// Tier entries for translated code and native dispatch. Results: 0 continue,
// 0x40000000 an unwind is armed, anything else a code passed on unchanged.
int interp_tier_dispatch(CpuState* cpu, uint32_t pc);
int interp_tier_dispatch_interrupt(CpuState* cpu, uint32_t pc);
int interp_tier_dispatch_tail(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, int frame_kind);
int interp_tier_dispatch_tail_ex(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, int frame_kind,
                                 int site_kind);
int interp_tier_dispatch_balanced(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t exit_s, int ret_bytes,
                                  int site_kind);
int interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t s_before);
int interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t pc, uint32_t site);
int interp_tier_run_call_frame(CpuState* cpu, uint32_t pc, uint32_t site, uint8_t ret_bytes, int* frame_out);
int interp_tier_run_call(CpuState* cpu, uint32_t pc, uint32_t site);
int interp_tier_dispatch_bank_miss(CpuState* cpu, uint32_t site, uint16_t exit_s, uint8_t ret_bytes);

int interp_tier_hit_count();
// Tier-2 rows, the sum of their completed hits and of their bail hits (any
// output may be null); returns the bail sum.
uint64_t interp_tier2_stats(int* rows_out, uint64_t* completed_out, uint64_t* bailed_out);

// How S-CPU work divided between the interpreter, native code and idle replay.
struct InterpExecutionShare {
  uint64_t interp_insns;
  uint64_t interp_cycles;
  uint64_t cpu_cycles;
  uint64_t master_cycles;
  uint64_t scpu_idle_replayed_cycles;
  uint64_t native_cycles;
  uint64_t native_resumes;
  uint64_t physical_cycles;
  uint64_t accounted_cycles;
  uint64_t rounding_excess;
  uint64_t clock_rebases;
  uint64_t untracked_clock_rebases;
  uint64_t sa1_interp_insns;
  uint64_t sa1_interp_cycles;
  uint32_t frame;
  double interp_cycle_pct;
  double aot_cycle_pct;
  double idle_cycle_pct;
};
uint64_t InterpExecutionObserveCpu();
uint64_t InterpExecutionRebaseCpu();
void InterpExecutionShareGet(InterpExecutionShare* out);
// Two lines of the post-mortem report.
void InterpExecutionShareDumpJson(FILE* file);
