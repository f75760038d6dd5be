// Interpreter run core: the loop behind every interpreter run. It steps a
// 65816 interpreter over the guest CPU state one instruction at a time,
// charges each instruction's exact cost to the guest clock, the beam, the
// coprocessors and the APU, and between instructions decides whether the run
// ends (interrupt due, deadline, yield, return, idle guest) or control passes
// to native code. Guest thread only.
#pragma once
#include <cstdint>

#include "runtime/bridge/bridge_trace.h"
#include "runtime/cpu/interp816.h"
#include "runtime/bridge/run_idle.h"

struct CpuState;

using InterpBridgePcHook = void (*)(uint32_t pc, uint8_t m, uint8_t x);

// Called before every interpreted instruction (and by instrumented native code).
extern InterpBridgePcHook g_interp_bridge_pc_hook;
// Called before every bounce into native code.
extern InterpBridgePcHook g_interp_bridge_bounce_hook;
extern uint64_t g_interp_bridge_steps;
extern uint64_t g_interp_bridge_bounces;

constexpr int kInterpStepRecords = 64;
constexpr int kInterpDefaultStepCap = 2000000;
constexpr int kInterpMinStepCap = 1000;

struct InterpStepRecord {
  uint64_t cost;  // master clocks
  int step;       // -1 empty
  uint8_t cycles;
  uint8_t open_bus;
};

enum InterpRunMode : uint8_t {
  kRunPlain,       // yield pc 0
  kRunQuiescent,   // yield pc -2: until the guest is idle
  kRunScheduler,   // any other yield pc
};

// One run; lives on the stack of `_interp_run_core` for the length of the call.
struct InterpRun {
  Interp816 in;
  CpuState* cpu;
  // Arguments.
  uint32_t entry_pc;
  uint16_t exit_s;
  int* first_pc_out;
  int* return_pc_out;
  int yield_pc;
  uint16_t yield_flag_addr;
  uint8_t yield_flag_value;
  uint8_t mode;
  bool resume_task;
  bool interrupt;
  const uint32_t* stop_pcs;
  int stop_pc_count;
  // Loop state.
  bool resume_flag;  // until-quiescent with ahead-of-time resume on
  bool wlog_state;
  int step;          // steps since entry or since the last progress
  int step_cap;
  long total_steps;  // every step of the run
  uint32_t pc;       // instruction at hand
  uint8_t opcode;
  uint32_t prev_pc;
  uint8_t prev_opcode;
  uint32_t expected_pc;  // previous instruction's pc plus its length; ~0 before the first
  uint64_t write_epoch;
  uint64_t progress_epoch;
  uint64_t host_epoch;
  InterpStepRecord records[kInterpStepRecords];
  RunIdleState idle;
  BridgeRunTrace trace;
};

// The loop; called only by interp_bridge_run_ex2 after it set up the nesting state.
int _interp_run_core(CpuState* cpu, uint32_t pc, uint16_t exit_s, int* first_pc_out, int* return_pc_out,
                     int yield_pc, uint16_t yield_flag_addr, uint8_t yield_flag_value, int resume_task,
                     const uint32_t* stop_pcs, int stop_pc_count, int interrupt);

// The literal run core, kept as the reference for the fast one: registers
// written back and reloaded around the debugger point before every step, the
// state history recorded before every instruction, every opcode fetched twice.
// Off by default; the differential tests and benchmarks switch it on.
void interp_run_use_reference(bool on);
bool interp_run_reference();
// Whether a run entered now takes the fast form: not the reference, no
// debugger, no guest scope, no per-step trace switch, no VARLUNE_WLOG_STATE.
bool interp_run_fast_eligible();

// Step cap of a run (VARLUNE_INTERP_STEP_CAP, read once; never below 1,000).
int interp_run_step_cap();

// Cost of an instruction in master clocks: 6 per internal cycle plus the bus
// clocks; a step reported as 0 cycles counts as 1.
inline uint64_t interp_run_cost(unsigned cycles, uint32_t bus_accesses, uint64_t bus_master) {
  if (cycles < 1) cycles = 1;
  return 6ull * (cycles > bus_accesses ? cycles - bus_accesses : 0) + bus_master;
}

// Length of the instruction `opcode` with the given widths.
int interp_run_insn_length(uint8_t opcode, uint8_t m, uint8_t x);

// Helpers for the exits of the loop and of the idle detectors.
void interp_run_write_back(InterpRun* run);
void interp_run_reload(InterpRun* run);
// Ring entry {site, pc}, write back, APU flush; returns 1.
int interp_run_yield_exit(InterpRun* run, uint8_t site, uint32_t pc);
// The step-cap exit; `counted` when the step counter reached the cap (not idle replay).
int interp_run_step_cap_exit(InterpRun* run, bool counted);
