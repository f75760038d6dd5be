// Neutral until the idle detectors land: every check lets the step go on.
#include "runtime/run_idle.h"

void run_idle_begin(InterpRun* run) {}
int run_idle_d9(InterpRun* run) { return kRunIdleContinue; }
int run_idle_vblank(InterpRun* run) { return kRunIdleContinue; }
int run_idle_history(InterpRun* run) { return kRunIdleContinue; }
bool run_idle_poll_gate_enabled() { return false; }
int run_idle_poll_gate(InterpRun* run) { return kRunIdleContinue; }
