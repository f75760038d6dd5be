// Audio processing unit container. Neutral until the APU lands: the memory
// and S-DSP the runtime reads, and run primitives that report success.
#pragma once
#include <cstdint>

#include "runtime/state/state_stream.h"

struct Dsp;

struct Apu {
  Dsp* dsp;
  uint8_t ram[0x10000];
  uint64_t spc_cycles;
  uint8_t out_ports[4];  // APU-to-CPU ports as the CPU reads them
  uint64_t run_target;
  uint64_t last_apply;
};

Apu* apu_init();
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_saveload(Apu* apu, RtlStateStream* stream);

// Run until `spc_cycles` passes `target`; false when the budget ran out.
bool apu_runThroughCycle(Apu* apu, uint64_t target, uint64_t budget);
// Run to the SPC cycle of a guest time; false when the budget ran out.
bool apu_runToGuestCycle(Apu* apu, uint64_t guest, uint64_t budget);
void apu_runCycles(Apu* apu, uint32_t cycles);
