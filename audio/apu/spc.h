// SPC700, the APU's processor. One call runs one whole instruction and returns
// its cycles; every memory access of the instruction carries its cycle offset
// (`access_cycle`) so that the APU can bring timers, ports and the S-DSP to the
// cycle at which the chip touches them.
#pragma once
#include <cstdint>

#include "runtime/state/state_stream.h"

struct Apu;

struct Spc {
  Apu* apu;
  uint8_t a, x, y, sp;
  uint16_t pc;
  bool c, z, v, n, i, h, p, b;
  bool stopped;            // SLEEP or STOP ran; only a reset wakes it
  uint8_t op_cycles;       // cycles of the instruction being run
  uint8_t access_index;    // accesses made so far by this instruction
  uint8_t reserved;
  uint16_t op_pc;
  uint8_t opcode;          // selects the row of access offsets
  uint8_t access_cycle;    // offset of the access being made
  bool probe_mode;
  int8_t probe_port_cycle; // largest port-access offset seen by a probe, -1 none
};

// Base cycles of every opcode (a taken branch adds 2).
extern const uint8_t kSpcCycles[256];

Spc* spc_init(Apu* apu);
void spc_free(Spc* spc);
// Registers 0, PC from the reset vector at $FFFE (the boot ROM after an APU reset).
void spc_reset(Spc* spc);
// Runs one instruction; returns its cycles (1 while stopped).
uint8_t spc_runOpcode(Spc* spc);
// Runs whole instructions back to back while fewer than `room` cycles are used,
// each at its own start on the APU's cycle axis; returns the cycles used (the
// last instruction may run past `room`). The APU's counters are left as found.
uint32_t spc_runBurst(Spc* spc, uint32_t room);
// The same, but instructions starting from `probed_from` run only when no
// access of theirs can lie after cycle `last`; stops before the first that might
// (then fewer than `room` cycles are used).
uint32_t spc_runBurstProbed(Spc* spc, uint32_t room, uint64_t probed_from, int64_t last);
// Runs the next instruction without side effects: the offset of its last port
// access ($00F4-$00F7), capped at its cycles - 1, or -1 when it touches none.
int spc_probePortCycle(Spc* spc);
// Runs the next instruction in probe mode, without side effects, and leaves
// its registers and bookkeeping as it ends; returns its cycles. The caller
// keeps a copy of the processor to put back.
uint8_t spc_dryStep(Spc* spc);
// Counts instructions that ran without being stepped (a skipped wait loop).
void spc_countInstructions(uint64_t n);
// VARLUNE_SPC_TRACE keeps a ring of every instruction run.
bool spc_traced();
// 22 bytes: registers, flags, stopped, then the instruction bookkeeping.
void spc_saveload(Spc* spc, RtlStateStream* stream);

uint8_t spc_getFlags(const Spc* spc);  // N V P B H I Z C
void spc_setFlags(Spc* spc, uint8_t psw);

uint64_t spc_interpreted_instructions();
uint64_t spc_interpreted_probe_instructions();
