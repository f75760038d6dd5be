#include "audio/apu.h"

#include <new>

Apu* apu_init() { return new (std::nothrow) Apu{}; }
void apu_free(Apu* apu) { delete apu; }
void apu_reset(Apu* apu) {}
void apu_saveload(Apu* apu, RtlStateStream* stream) {}
