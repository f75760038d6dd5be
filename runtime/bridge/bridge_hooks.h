// Pre-opcode hooks (interpreter and translated code), idle-poll pcs, guest
// scope support, and ahead-of-time resume: the native frames that an unwind
// interrupted, so that interpretation can hand back to them later.
#pragma once
#include <cstdint>

#include "runtime/bridge/bridge_state.h"

struct CpuState;
struct Snes;

using PreOpcodeHook = void (*)(CpuState* cpu, uint32_t pc);

struct PreOpcodeHookEntry {
  uint32_t pc;  // 23 bits
  PreOpcodeHook hook;
};

constexpr int kPreOpcodeHookMax = 1024;
constexpr int kIdlePollMax = 8;

extern PreOpcodeHookEntry s_pre_opcode_hooks[kPreOpcodeHookMax];
extern int s_pre_opcode_hook_count;
extern uint8_t s_pre_opcode_hook_bits[8192];
extern const uint8_t* const g_interp_bridge_pre_opcode_filter;

extern uint32_t s_idle_poll_pcs[kIdlePollMax];
extern int s_idle_poll_count;
extern int s_idle_poll_now;

// Hooks.
bool interp_bridge_add_pre_opcode_hook(uint32_t pc, PreOpcodeHook hook);
bool interp_bridge_remove_pre_opcode_hook(uint32_t pc, PreOpcodeHook hook);
// A null hook removes every hook; callers that mean "remove mine" use the remove call.
void interp_bridge_set_pre_opcode_hook(uint32_t pc, PreOpcodeHook hook);
void interp_bridge_pre_opcode_redirect(uint32_t pc);
void interp_bridge_pre_opcode_return(uint32_t pc);
bool interp_bridge_run_native_pre_opcode_hooks(CpuState* cpu, uint32_t pc, uint32_t* redirect_out, int* ran_out,
                                               PreOpcodeHook skip);
// Fills `out` with the hooks registered for `pc` (23 bits), in table order; returns how many.
int interp_bridge_collect_pre_opcode_hooks(uint32_t pc, PreOpcodeHook* out, int room);
inline bool interp_bridge_pre_opcode_bit(uint32_t pc) {
  return (s_pre_opcode_hook_bits[(pc >> 3) & 0x1FFF] >> (pc & 7)) & 1;
}
int interp816_opcode_hook();

// Idle polls.
bool interp_bridge_set_idle_poll(uint32_t pc);
void interp_bridge_clear_idle_polls();
bool interp_bridge_is_idle_poll(uint32_t pc);

// Guest scope.
int interp_bridge_guest_scope_idle();
void interp_bridge_guest_scope_unwind();

// Ahead-of-time resume.
bool aot_resume_on();
int aot_resume_walk(int level, uint32_t pc, uint16_t s, AotResumeFrame* buffer, int count);
// Applies the update that follows a return to `pc` with stack pointer `s`.
void aot_resume_note_return(uint32_t pc, uint16_t s);

// Callbacks installed for translated code by every run.
void bridge_aot_credit_master(CpuState* context, uint32_t clocks, uint32_t address, uint32_t extra);
void bridge_aot_boundary_hook(CpuState* cpu);

// Master clocks that DMA and HDMA take from the S-CPU: the processor waits
// them out, so they go to its clock, and the beam and the APU follow.
void bridge_charge_stolen_clocks(Snes* snes, uint64_t clocks);
// Installs the machine-wide callbacks of the bridge (the charge hook); run
// whenever a machine is created.
void interp_bridge_install_machine_hooks();
