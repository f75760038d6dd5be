// Interpreter bridge: how control passes between translated code and the
// 65816 interpreter. This header holds the nesting state that every run keeps
// and the tier entries; the bus callbacks, the scheduler state and the hooks
// have their own headers, included here for callers that want the whole bridge.
#pragma once
#include <cstdint>

#include "runtime/bridge_bus.h"
#include "runtime/bridge_hooks.h"
#include "runtime/bridge_sched.h"

struct CpuState;

// Nesting state, restored by each run on its way out.
extern int s_interp_bridge_depth;          // runs in progress
extern int s_lle_sched_depth;              // runs in progress with a yield mode
extern int s_interp_bounce_owner_depth;    // bridge depth whose bounce into native code runs; 0 none
extern int s_interp_bounce_ostrel_base;    // guest call-stack depth when that bounce began; -1 none
extern uint16_t s_interp_owner_exit_s;     // exit stack pointer of the innermost run
extern uint8_t s_interp_owner_exit_valid;  // 1 while that exit belongs to a live run
extern uint32_t s_interp_owner_is_scheduler;
extern uint32_t s_sched_yield_pc;          // innermost scheduler run's yield pc; 0 none
extern uint16_t s_sched_yield_flag_addr;   // bank 0
extern uint8_t s_sched_yield_flag_value;
extern uint32_t g_interp_wlog_pc24;        // pc being interpreted; 0 outside an instruction
extern int g_interp_apu_driving;           // 1 while a run drives the APU (defined beside the APU bridge)
extern int s_tier_hits;                    // tier entries that ran the interpreter

// Tier entries. Neutral until the run core lands: every entry runs nothing and returns 0.
int interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t s_before);
int interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t pc, uint32_t site);
int interp_tier_run_call_frame(CpuState* cpu, uint32_t pc, uint32_t site, uint8_t ret_bytes, int* frame_out);
int interp_tier_run_call(CpuState* cpu, uint32_t pc, uint32_t site);

int interp_tier_hit_count();

// Run wrappers of the frame drivers. Neutral until the run core lands: they run nothing and return 0.
int interp_bridge_run_until_quiescent(CpuState* cpu, uint32_t pc);
int interp_bridge_run_interrupt(CpuState* cpu, uint32_t pc);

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
// Neutral until the run core lands.
void InterpExecutionShareGet(InterpExecutionShare* out);
