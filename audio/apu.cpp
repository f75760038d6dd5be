#include "audio/apu.h"

#include <new>

#include "audio/dsp.h"

Apu* apu_init() {
  Apu* apu = new (std::nothrow) Apu{};
  if (!apu) return nullptr;
  apu->dsp = dsp_init(apu->ram);
  if (!apu->dsp) {
    delete apu;
    return nullptr;
  }
  return apu;
}

void apu_free(Apu* apu) {
  if (!apu) return;
  dsp_free(apu->dsp);
  delete apu;
}

void apu_reset(Apu* apu) {
  if (apu) dsp_reset(apu->dsp);
}
void apu_saveload(Apu* apu, RtlStateStream* stream) {}

bool apu_runThroughCycle(Apu* apu, uint64_t target, uint64_t budget) { return true; }
bool apu_runToGuestCycle(Apu* apu, uint64_t guest, uint64_t budget) { return true; }
void apu_runCycles(Apu* apu, uint32_t cycles) {
  if (apu) apu->spc_cycles += cycles;
}
