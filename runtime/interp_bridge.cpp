// Neutral until the bridge lands.
#include "runtime/interp_bridge.h"

#include "runtime/guest_call.h"
#include "runtime/snes.h"

int interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t s_before) { return 0; }
int interp_tier_dispatch_rewritten_return(CpuState* cpu, uint32_t pc, uint32_t site) { return 0; }
int interp_tier_run_call_frame(CpuState* cpu, uint32_t pc, uint32_t site, uint8_t ret_bytes, int* frame_out) {
  return 0;
}
int interp_tier_run_call(CpuState* cpu, uint32_t pc, uint32_t site) {
  return interp_tier_run_call_frame(cpu, pc, site, 2, nullptr);
}
int interp_bridge_has_direct_paired_bounce() { return 0; }

void interp_bridge_set_pre_opcode_hook(uint32_t pc, PreOpcodeHook hook) {}

int interp_tier_hit_count() { return 0; }

void InterpExecutionShareGet(InterpExecutionShare* out) {
  if (!out) return;
  *out = InterpExecutionShare{};
  out->cpu_cycles = g_cpu.cycles;
  out->master_cycles = g_cpu.master_clock;
  out->frame = snes_frame_counter;
}
