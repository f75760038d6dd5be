#include "mods/mod_audio.h"

#include "host/audio_lock.h"

static uint32_t s_generation = 0;

void snes_mod_audio_stop_all() {
  RtlApuLock();
  ++s_generation;
  RtlApuUnlock();
}

uint32_t snes_mod_audio_generation() { return s_generation; }

// No voice can be started before the mod runtime lands, so there is nothing to add.
void snes_mod_audio_mix(int16_t* out, int32_t frames, int32_t rate, int32_t channels) {}
