// Idle detection inside an interpreter run: the game's known wait loops, the
// state history with idle replay and quiescence, and the poll gate. The run
// core calls these between instructions; each returns kRunIdleContinue or the
// result with which the run ends (after recording its exit). Neutral until the
// idle detectors land: nothing is detected.
#pragma once
#include <cstdint>

struct InterpRun;

constexpr int kRunIdleContinue = -1;

// Per-run state of the detectors, cleared at run entry; kept on the run's stack.
struct RunIdleState {
  uint8_t spare;
};

// Run entry: clears the history and reads the switches.
void run_idle_begin(InterpRun* run);
// Until-quiescent runs: the D9 wait loop (step 6), the vertical-blank waits
// (step 7, called only with a machine, I clear and no deadline) and the state
// history (step 8).
int run_idle_d9(InterpRun* run);
int run_idle_vblank(InterpRun* run);
int run_idle_history(InterpRun* run);
// Whether the poll gate is switched on (read once per process).
bool run_idle_poll_gate_enabled();
// Scheduler runs and plain runs nested in one: stable polls and joypad waits (step 11).
int run_idle_poll_gate(InterpRun* run);
