/*
 * Holds the bridge's nesting state at its idle values, behind tier and run entries that leave the
 * CPU untouched and report 0. Only InterpExecutionShareGet reads the machine, copying its clocks
 * and frame counter into the caller's record.
 */
#include "runtime/interp_bridge.h"

#include "runtime/guest_call.h"
#include "runtime/snes.h"

int s_interp_bridge_depth = 0;
int s_lle_sched_depth = 0;
int s_interp_bounce_owner_depth = 0;
int s_interp_bounce_ostrel_base = -1;
uint16_t s_interp_owner_exit_s = 0;
uint8_t s_interp_owner_exit_valid = 0;
uint32_t s_interp_owner_is_scheduler = 0;
uint32_t s_sched_yield_pc = 0;
uint16_t s_sched_yield_flag_addr = 0;
uint8_t s_sched_yield_flag_value = 0;
uint32_t g_interp_wlog_pc24 = 0;
int s_tier_hits = 0;

// The run core replaces these neutral entries.
int interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t s_before) { return 0; }
int interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t pc, uint32_t site) { return 0; }
int interp_tier_run_call_frame(CpuState* cpu, uint32_t pc, uint32_t site, uint8_t ret_bytes, int* frame_out) {
  return 0;
}
int interp_tier_run_call(CpuState* cpu, uint32_t pc, uint32_t site) {
  // Two return bytes match what a 65816 JSR pushes; a JSL pushes three.
  return interp_tier_run_call_frame(cpu, pc, site, 2, nullptr);
}

int interp_bridge_run_until_quiescent(CpuState* cpu, uint32_t pc) { return 0; }
int interp_bridge_run_interrupt(CpuState* cpu, uint32_t pc) { return 0; }

int interp_tier_hit_count() { return s_tier_hits; }

void InterpExecutionShareGet(InterpExecutionShare* out) {
  if (!out) return;
  *out = InterpExecutionShare{};
  // The record was cleared first, so the fields not set below read 0.
  out->cpu_cycles = g_cpu.cycles;
  out->master_cycles = g_cpu.master_clock;
  out->frame = snes_frame_counter;
}
