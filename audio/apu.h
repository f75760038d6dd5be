// Audio processing unit container. Neutral until the APU lands.
#pragma once
#include <cstdint>

#include "runtime/state_stream.h"

struct Apu {
  uint8_t unused;
};

Apu* apu_init();
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_saveload(Apu* apu, RtlStateStream* stream);
