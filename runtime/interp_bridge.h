// Interpreter bridge tier entries. Neutral until the bridge lands: every entry
// runs nothing and returns 0.
#pragma once
#include <cstdint>

struct CpuState;

int interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t s_before);
int interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t pc, uint32_t site);
int interp_tier_run_call_frame(CpuState* cpu, uint32_t pc, uint32_t site, uint8_t ret_bytes, int* frame_out);
int interp_tier_run_call(CpuState* cpu, uint32_t pc, uint32_t site);
int interp_bridge_has_direct_paired_bounce();

// Pre-opcode hooks: called with the CPU context before the interpreter runs `pc`.
using PreOpcodeHook = void (*)(CpuState* cpu, uint32_t pc);
// A null hook removes every hook.
void interp_bridge_set_pre_opcode_hook(uint32_t pc, PreOpcodeHook hook);

// Tier entries that ran the interpreter.
int interp_tier_hit_count();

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
void InterpExecutionShareGet(InterpExecutionShare* out);
