// The interpreter bridge's state, held once (g_bridge). It is split by what a
// machine reset does to it: `cleared` goes back to its start, `kept` outlives
// it. The rollback record "SRBI" carries `cleared.rb`, every field of it; a
// host context sets `kept.nest` aside for its call and puts it back whole; a
// guest scope that is given up clears `kept.nest.scope`. A field goes into the
// sub-record whose treatment it needs, and then cannot be left out of that
// treatment. Guest thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuState;
struct Snes;

using AotResumeFn = int (*)(CpuState* cpu);
using IrqNextLatchFn = uint64_t (*)(Snes* snes);
using DeadlineContinueFn = uint64_t (*)(uint32_t pc);

constexpr int kAotResumeMax = 64;
constexpr int kBridgeDynamicValues = 64;
constexpr int kResumeRingSize = 1024;
constexpr int kBounceExclusionMax = 16;

struct AotResumeFrame {
  uint32_t resume_pc;  // 24-bit; 0 = any pc
  uint16_t S;          // stack pointer at which the resume applies
  uint16_t frame_s;    // entry S of the native frame
  uint8_t kind;        // 2 JSR frame, 3 JSL frame
  uint8_t zero[3];
  AotResumeFn fn;
};

struct BridgeDynamicValue {
  uint32_t address;
  uint8_t value;
  uint8_t valid;
};

struct ResumeRingEntry {
  uint32_t from;
  uint32_t to;
  uint32_t frame;
  uint16_t S;
  uint8_t site;
  uint8_t kind;
  uint8_t depth;
  uint8_t sched;
};

// What the rollback record "SRBI" carries (bridge_sched.cpp gives each field
// its place in the stream).
struct BridgeRbState {
  uint64_t apu_pending_master = 0;      // CPU master clocks the APU has not been brought up to
  uint64_t write_epoch = 0;             // guest writes
  uint64_t continuous_read_epoch = 0;   // reads of work RAM, ports and status registers
  uint64_t dynamic_progress_epoch = 0;  // those reads that returned a new value
  uint64_t bus_master = 0;              // the instruction in flight: master clocks of its bus accesses
  uint64_t master_deadline = 0;         // the master clock at which runs stop; 0 none
  uint64_t irq_poll_cycles = 0;         // CPU cycles at the last IRQ poll sample
  uint32_t bus_cycles = 0;              // the instruction in flight: its bus accesses
  int bus_timing_active = 0;            // 1 while an instruction's accesses are timed
  uint32_t resume_pc24 = 0;             // where the guest goes on after a yield
  uint32_t wai_yield = 0;               // 1 after a run yielded at WAI, until asked
  uint8_t irq_poll_state = 0;           // 0 no sample, 1 I was clear, 2 I was set
  BridgeDynamicValue dynamic_values[kBridgeDynamicValues] = {};  // last value of each continuous read
};

// Put back to its start by a machine reset (interp_bridge_rb_state_reset).
struct BridgeCleared {
  uint64_t idle_live_epoch = 0;      // continuous reads made outside an idle poll
  uint64_t volatile_read_epoch = 0;  // reads of neither ROM nor work RAM
  BridgeRbState rb;
};

// The run that bounced into native code: each bounce sets it and puts back
// the one it found.
struct BridgeBounce {
  int owner_depth = 0;   // bridge depth whose bounce runs; 0 none
  int ostrel_base = -1;  // guest call-stack depth when that bounce began; -1 none
};

// The innermost run: each run sets it and puts back the one it found.
struct BridgeOwner {
  uint16_t exit_s = 0;     // its exit stack pointer
  uint8_t exit_valid = 0;  // 1 while that exit belongs to a live run
  uint32_t is_scheduler = 0;
  uint32_t yield_pc = 0;         // innermost scheduler run's yield pc; 0 none
  uint16_t yield_flag_addr = 0;  // bank 0
  uint8_t yield_flag_value = 0;
};

// The unwind that carries translated code back out to the run that owns it.
struct BridgeUnwind {
  uint8_t active = 0;
  uint32_t pc24 = 0;  // kept after the unwind for the reports
  int owner_depth = 0;
  int is_deadline = 0;
  uint8_t next_is_deadline = 0;  // the next unwind armed is a deadline's
};

// The native frames an unwind interrupted, innermost on top, so that
// interpretation can hand back to them later.
struct BridgeAotResume {
  AotResumeFrame frames[kAotResumeMax] = {};
  int n = 0;
};

// How translated code and the interpreter are nested in each other; a guest
// scope given up clears it whole (interp_bridge_guest_scope_unwind).
struct BridgeScope {
  int depth = 0;        // runs in progress
  int sched_depth = 0;  // runs in progress with a yield mode
  BridgeBounce bounce;
  BridgeOwner owner;
  BridgeUnwind unwind;
  BridgeAotResume aot_resume;
  uint32_t wlog_pc24 = 0;  // pc being interpreted; 0 outside an instruction
};

// A pre-opcode hook's request to go on elsewhere.
struct BridgeRedirect {
  uint32_t pc24 = 0;
  uint8_t valid = 0;
  uint8_t is_return = 0;
};

// What a host context sets aside for its call and puts back after it
// (interp_bridge_with_host_context).
struct BridgeNest {
  BridgeScope scope;
  BridgeRedirect redirect;
  int aot_resume_skip = -1;  // a pc whose resume the next check skips; -1 none
};

// Besides the master deadline: the frame driver's IRQ predictor and the
// continuation of a run that reaches the deadline, and the marks that
// translated code inside a bounce leaves for the deadline test.
struct BridgeDeadline {
  IrqNextLatchFn irq_next_latch = nullptr;
  DeadlineContinueFn continue_fn = nullptr;
  uint8_t boundary_marked = 0;  // translated code reached an instruction boundary
  uint64_t boundary_master = 0;
  int irq_hold = 0;  // a native resume holds the IRQ for its first instruction
  uint64_t irq_hold_master = 0;
};

// Which calls may bounce into native code, set by the game and the switches.
struct BridgeBouncePolicy {
  int scheduler_aot = -1;  // -1 the switch decides, 0 never, 1 always
  uint32_t exclusions[kBounceExclusionMax] = {};
  int exclusion_count = 0;
  uint32_t* file_targets = nullptr;  // sorted; read from the target file once
  size_t file_target_count = 0;
  bool file_targets_loaded = false;
};

struct BridgeResumeRing {
  ResumeRingEntry entries[kResumeRingSize] = {};
  uint64_t n = 0;  // entries ever added
};

// Outlives a machine reset.
struct BridgeKept {
  BridgeNest nest;
  BridgeDeadline deadline;
  BridgeBouncePolicy policy;
  BridgeResumeRing ring;
  uint8_t quiescent_yield = 0;            // 1 after a run found the guest quiescent, until asked
  uint8_t aot_captured = 0;               // the native frames of the next yield unwind are already captured
  uint64_t native_host_resume_epoch = 0;  // host contexts run
};

struct BridgeState {
  BridgeCleared cleared;
  BridgeKept kept;
};

extern constinit BridgeState g_bridge;
