// Crash safety of the desktop host: handlers for the abort signal and for the
// faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE) that print the guest's last function,
// CPU state and call stack into the session log and onto standard error.
// Both then write the post-mortem report ("signal" or "seh").
// The handlers run on an alternate stack, format into static buffers and write
// with write(2) only: stdio is not safe in a signal handler, and lines handed
// to the tee thread would die with the process.
#pragma once

// Installs the handlers (and the alternate stack of the calling thread).
// The abort signal ends the process with 128 + 6 after its report; a fault
// ends it by the same signal with the default action. A fault inside a
// handler ends the process at once with _exit(128 + signal).
void host_crash_guard_install();

// "  CpuState: A=.. X=.. ..." with the guest registers, on standard error.
void dump_cpu_state();
