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
