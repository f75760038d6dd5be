// Sound clips that mods and generated game code play beside the console's
// audio: 16-bit PCM clips registered once and played on eight voices, mixed
// into the host's output block after the S-DSP and MSU-1 sound. Everything but
// the reset generation runs under the audio lock (the mixer inside the render,
// which holds it already).
#pragma once
#include <cstdint>

constexpr uint32_t kModAudioClipMax = 64;
constexpr uint32_t kModAudioVoiceMax = 8;
constexpr uint64_t kModAudioClipBytesMax = 16777216;
constexpr uint32_t kModAudioClipSamplesMax = 8388608;

struct SnesModAudioClip {
  int16_t* data;  // interleaved when stereo; null: the slot is free
  uint32_t frames;
  uint32_t rate;
  uint32_t channels;
};

struct SnesModAudioVoice {
  uint32_t clip;      // clip id 1..64, 0: free
  uint64_t position;  // 32.32 clip frames
  int32_t gain;       // percent, 0..200
  int32_t pitch;      // 1,024: the clip's own rate
  int32_t loop;
  uint32_t loop_start, loop_end;
  uint32_t serial;
};

// The state behind the entry points, guarded by the audio lock.
extern SnesModAudioClip s_clips[kModAudioClipMax];
extern SnesModAudioVoice s_voices[kModAudioVoiceMax];

// Copies the clip; its id 1..64, or 0 for a clip out of range, no free slot or
// no room in the 16 MiB all clips share.
uint32_t snes_mod_audio_register_pcm_s16(const int16_t* samples, uint32_t frames, uint32_t rate, uint32_t channels);
// Stops the clip's voices and frees it; unknown ids are ignored.
void snes_mod_audio_unregister(uint32_t clip);
// One-shot: 1 when a voice took it.
int snes_mod_audio_play(uint32_t clip, int32_t gain);
// Voice handles: the voice's serial above four bits of voice number 1..8; 0 when refused.
uint32_t snes_mod_audio_play_voice(uint32_t clip, int32_t gain);
// Loops [loop_start, loop_end) after the first pass; an end of 0 or past the
// clip is the clip's end. Fewer than 2 looped frames are refused.
uint32_t snes_mod_audio_play_loop(uint32_t clip, int32_t gain, uint32_t loop_start, uint32_t loop_end);
// Handle operations change only the voice a handle still names (1), else 0.
int snes_mod_audio_set_voice_gain(uint32_t handle, int32_t gain);     // clamped to 0..200
int snes_mod_audio_set_voice_pitch(uint32_t handle, int32_t pitch);   // clamped to 256..4,096
void snes_mod_audio_stop_voice(uint32_t handle);
int snes_mod_audio_voice_active(uint32_t handle);
// Frees every voice and advances the reset generation.
void snes_mod_audio_stop_all();
// Advanced by every stop-all; read without the lock.
uint32_t snes_mod_audio_reset_generation();
// Adds the playing voices into `frames` interleaved signed 16-bit frames in
// place, saturating. Caller holds the audio lock.
void snes_mod_audio_mix(int16_t* out, int32_t frames, int32_t rate, int32_t channels);
