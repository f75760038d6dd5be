// Idle detection inside an interpreter run: the game's known wait loops, the
// state history with idle replay and quiescence, and the poll gate. The run
// core calls these between instructions; each returns kRunIdleContinue or the
// result with which the run ends (after recording its exit).
#pragma once
#include <cstdint>

struct CpuState;
struct InterpRun;

constexpr int kRunIdleContinue = -1;
constexpr int kRunIdleHistorySlots = 64;
constexpr int kRunIdlePollCache = 4;
constexpr int kRunIdlePcHashes = 128;

// The machine state that identifies a step of a spinning loop: the
// interpreter's register block in its own order (PB:PC is the pc), so that a
// key is three word copies.
struct RunIdleKey {
  uint16_t A, X, Y, S, PC, D;
  uint8_t PB, DB;
  uint8_t c, z, v, n, i, d, x, m, e;
  uint8_t zero;  // explicit, so that keys compare as bytes
};
static_assert(sizeof(RunIdleKey) == 24);

struct RunIdleSlot {
  RunIdleKey key;
  uint64_t write_epoch;
  uint64_t continuous_read_epoch;
  uint64_t idle_live_epoch;
  uint64_t volatile_read_epoch;
  int step;  // 0: empty
  int repeats;
  int replays;
  int prev_same_pc;  // fast history: the step last recorded before this one with the same pc hash
};

struct RunIdlePoll {
  RunIdleKey key;
  uint64_t write_epoch;
  uint64_t volatile_read_epoch;
  int step;
};

// Per-run state of the detectors, cleared at run entry; kept on the run's stack.
struct RunIdleState {
  RunIdleSlot slots[kRunIdleHistorySlots];
  uint8_t slot_bucket[kRunIdleHistorySlots];  // 255: in no bucket
  uint64_t bucket_mask[kRunIdleHistorySlots];
  RunIdlePoll polls[kRunIdlePollCache];
  int poll_count;
  int poll_next;
  // The fast history (run_idle_history_fast): the step last recorded, the
  // first step since the step counter last restarted, the step last recorded
  // with each pc hash (the slots chain back from there), the latest live-read
  // epoch recorded, and whether the buckets above are kept up to date.
  int last_step;
  int segment_start;
  int pc_last[kRunIdlePcHashes];
  uint64_t live_floor;  // the live-read epoch of the segment's latest recorded step
  bool exact;
};

// Run entry: clears the history and reads the switches; `fast` for the fast
// run core, whose history fills its own buckets.
void run_idle_begin(InterpRun* run, bool fast);
// Until-quiescent runs, in this order before an instruction: the D9 wait
// loop, the vertical-blank waits (called only with a machine, I clear and no
// deadline) and the state history.
int run_idle_d9(InterpRun* run);
int run_idle_vblank(InterpRun* run);
// Cheap pretests: false means the call above would continue at once.
// The banks of both: $C0-$CC.
inline bool run_idle_wait_bank(uint32_t pc) { return pc - 0xC00000u < 0x0D0000u; }
inline bool run_idle_d9_candidate(uint32_t pc) { return pc == 0xC084B2 || pc == 0xC084B4; }
inline bool run_idle_vblank_candidate(uint32_t pc) {
  const uint32_t bank = pc >> 16;
  return bank >= 0xC0 && bank <= 0xCC && !(bank & 1);
}
int run_idle_history(InterpRun* run);
// The fast history's way into the full one (run_idle_fast.h): builds the
// buckets from the recorded slots, then takes the step.
int run_idle_history_enter_exact(InterpRun* run);
// Time that passes while the guest only waits, credited as an interpreted
// wait loop would have been: to the APU (flushed in chunks it can take at
// once) and, as replayed cycles of 6 clocks, to the CPU's cycles. The caller
// moves the master clock.
void run_idle_credit_wait(CpuState* cpu, uint64_t clocks);
// Whether the poll gate is switched on (read once per process).
bool run_idle_poll_gate_enabled();
// Scheduler runs and plain runs nested in one: stable polls and joypad waits
// (the poll gate, ahead of the yield checks).
int run_idle_poll_gate(InterpRun* run);

// Poll loops of the lean run core: a loop that only reads what cannot change
// before a known clock ($4212 between its edges, the pad registers, ROM and
// work RAM) and writes nothing goes forward in whole passes, with every
// effect of the steps it skips, to the last pass that ends before that
// clock. Called at a backward branch's target once the history recorded the
// step; true when it moved: run->step then names the step at hand, whose
// checks and history come next. At a master deadline on the way it asks
// `go_on` (the run core's continuation, which starts the run over) and
// stops there when that declines.
using RunIdleDeadlineFn = bool (*)(InterpRun* run, uint32_t pc);
bool run_idle_poll_ff(InterpRun* run, uint64_t flush_thresh, RunIdleDeadlineFn go_on);
inline bool run_idle_poll_ff_candidate(uint8_t prev_opcode, uint32_t prev_pc, uint32_t pc) {
  return ((prev_opcode & 0x1F) == 0x10 || prev_opcode == 0x80) && pc < prev_pc && (pc ^ prev_pc) < 0x10000;
}
// For the differential tests: off makes every pass run (VARLUNE_NO_POLLFF
// sets the default).
void run_idle_poll_ff_enable(bool on);
bool run_idle_poll_ff_enabled();
// Steps it went forward over since the process started.
uint64_t run_idle_poll_ff_steps();
// Test only: 1 charges one master clock too many per pass, so that a
// differential test can show it sees a fault.
void run_idle_poll_ff_plant_fault(int fault);
