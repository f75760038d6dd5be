// Mod audio voices mixed into the host's audio.
#pragma once
#include <cstdint>

// Silences every voice and advances the voice generation, under the audio lock.
void snes_mod_audio_stop_all();
uint32_t snes_mod_audio_generation();
// Mixes the active voices into `frames` interleaved signed 16-bit frames.
void snes_mod_audio_mix(int16_t* out, int32_t frames, int32_t rate, int32_t channels);
