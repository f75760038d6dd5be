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

// The machine state that identifies a step of a spinning loop.
struct RunIdleKey {
  uint32_t pc;
  uint16_t A, X, Y, S, D;
  uint8_t DB, PB;
  uint8_t c, z, v, n, i, d, m, x, e;
  uint8_t zero[3];  // explicit, so that keys compare as bytes
};
static_assert(sizeof(RunIdleKey) == 28);

struct RunIdleSlot {
  RunIdleKey key;
  uint64_t write_epoch;
  uint64_t continuous_read_epoch;
  uint64_t idle_live_epoch;
  uint64_t volatile_read_epoch;
  int step;  // 0: empty
  int repeats;
  int replays;
};

struct RunIdlePoll {
  RunIdleKey key;  // PB unused: the pc carries the bank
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
};

// Run entry: clears the history and reads the switches.
void run_idle_begin(InterpRun* run);
// Until-quiescent runs: the D9 wait loop (step 6), the vertical-blank waits
// (step 7, called only with a machine, I clear and no deadline) and the state
// history (step 8).
int run_idle_d9(InterpRun* run);
int run_idle_vblank(InterpRun* run);
int run_idle_history(InterpRun* run);
// Time that passes while the guest only waits, credited as an interpreted
// wait loop would have been: to the APU (flushed in chunks it can take at
// once) and, as replayed cycles of 6 clocks, to the CPU's cycles. The caller
// moves the master clock.
void run_idle_credit_wait(CpuState* cpu, uint64_t clocks);
// Whether the poll gate is switched on (read once per process).
bool run_idle_poll_gate_enabled();
// Scheduler runs and plain runs nested in one: stable polls and joypad waits (step 11).
int run_idle_poll_gate(InterpRun* run);
