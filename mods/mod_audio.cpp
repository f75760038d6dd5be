/*
 * Holds copied PCM clips and a fixed set of voices, and adds the playing voices into a block of
 * output samples. Registering a clip yields an id, starting a voice on that id yields a handle,
 * and later calls look the handle up again before touching the voice. The mixer advances the
 * voices' positions and frees a voice when its sound ends, so a handle can go stale between calls.
 * The mixer takes no lock itself; its caller must hold it.
 */
#include "mods/mod_audio.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "audio/audio_lock.h"

SnesModAudioClip s_clips[kModAudioClipMax];
SnesModAudioVoice s_voices[kModAudioVoiceMax];

namespace {

uint64_t s_clip_bytes = 0;
// Counts voice starts and is not reset by a stop-all, so numbering goes on and old handles are not
// reissued at once.
uint32_t s_voice_generation = 0;
uint32_t s_replace_cursor = 0;
std::atomic<uint32_t> s_reset_generation{0};

constexpr uint32_t kSerialMask = 0x7FFFFFF;
constexpr int32_t kMixChunk = 256;

struct AudioLock {
  AudioLock() { RtlApuLock(); }
  ~AudioLock() { RtlApuUnlock(); }
  AudioLock(const AudioLock&) = delete;
  AudioLock& operator=(const AudioLock&) = delete;
};

int32_t clamp(int32_t value, int32_t low, int32_t high) { return value < low ? low : value > high ? high : value; }

bool valid_rate(int64_t rate) { return rate >= 8000 && rate <= 192000; }

const SnesModAudioClip* clip_of(uint32_t id) {
  return id >= 1 && id <= kModAudioClipMax && s_clips[id - 1].data ? &s_clips[id - 1] : nullptr;
}

// The voice a handle still names, or null. Caller holds the lock.
SnesModAudioVoice* current_voice(uint32_t handle) {
  const uint32_t number = handle & 15;
  if (number < 1 || number > kModAudioVoiceMax) return nullptr;
  SnesModAudioVoice& voice = s_voices[number - 1];
  // A freed voice has clip 0 and a reused one a new serial, so a stale handle fails here and
  // leaves the sound now playing alone.
  if (!voice.clip || (voice.serial & kSerialMask) != handle >> 4) return nullptr;
  return &voice;
}

// Takes a free voice first, then the first one-shot from the cursor on, and cuts off a loop only
// when all voices loop. With the cursor at 6, voices 6 and 7 looping and voice 0 a one-shot, the
// third step picks (6 + 2) % 8 = 0 and moves the cursor to 1, so replacements rotate.
uint32_t choose_voice() {
  for (uint32_t v = 0; v < kModAudioVoiceMax; ++v)
    if (!s_voices[v].clip) return v;
  for (uint32_t k = 0; k < kModAudioVoiceMax; ++k) {
    const uint32_t v = (s_replace_cursor + k) % kModAudioVoiceMax;
    if (!s_voices[v].loop) {
      s_replace_cursor = (v + 1) % kModAudioVoiceMax;
      return v;
    }
  }
  const uint32_t v = s_replace_cursor;
  s_replace_cursor = (v + 1) % kModAudioVoiceMax;
  return v;
}

uint32_t start_voice(uint32_t id, int32_t gain, bool loop, uint32_t start, uint32_t end) {
  AudioLock lock;
  const SnesModAudioClip* clip = clip_of(id);
  if (!clip) return 0;
  if (loop) {
    // For a clip of 1,000 frames, start 1,200 and end 0 become 0 and 1,000; start 999 with end 0
    // leaves one frame and is refused before a voice is taken.
    if (end == 0 || end > clip->frames) end = clip->frames;
    if (start >= end) start = 0;
    if (end - start < 2) return 0;
  } else {
    start = end = 0;
  }
  const uint32_t v = choose_voice();
  SnesModAudioVoice& voice = s_voices[v];
  // The reset puts the position at 0, so a loop too plays from the clip's first frame up to
  // loop_end before it repeats.
  voice = {};
  voice.serial = ++s_voice_generation;
  voice.pitch = 1024;
  voice.clip = id;
  voice.gain = clamp(gain, 0, 200);
  voice.loop = loop;
  voice.loop_start = start;
  voice.loop_end = end;
  // Serial 5 on voice index 2 gives 5 << 4 | 3 = 83. The number starts at 1, so a handle is
  // non-zero whatever the serial.
  return (voice.serial & kSerialMask) << 4 | (v + 1);
}

// Linear interpolation between two samples; the product fits 64 bits and the
// division truncates towards zero as the mixer's rule asks.
inline int32_t lerp(int32_t s0, int32_t s1, int64_t fraction) {
  // Halfway from 100 to 97 the change is -1.5, cut to -1, giving 99; an arithmetic right shift
  // would give 98.
  return s0 + int32_t(int64_t(s1 - s0) * fraction / (int64_t(1) << 32));
}

// Adds one voice into `acc` for `n` output frames; clears it when it ends.
void mix_voice(SnesModAudioVoice& voice, int32_t* acc, int32_t n, uint64_t step, int32_t out_channels) {
  const SnesModAudioClip* clip = clip_of(voice.clip);
  if (!clip) {
    voice = {};
    return;
  }
  const int16_t* data = clip->data;
  const uint32_t frames = clip->frames;
  const bool stereo = clip->channels == 2;
  const int32_t gain = voice.gain;
  uint64_t position = voice.position;
  const uint64_t loop_back = uint64_t(voice.loop_end - voice.loop_start) << 32;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t frame = uint32_t(position >> 32);
    if (frame >= frames) {
      voice = {};
      return;
    }
    const int64_t fraction = int64_t(position & 0xFFFFFFFFu);
    // The last frame blends with itself, so nothing is read past the clip's end.
    const uint32_t next = frame + 1 < frames ? frame + 1 : frame;
    int32_t* out = acc + i * out_channels;
    if (!stereo) {
      const int32_t value = lerp(data[frame], data[next], fraction);
      const int32_t added = value * gain / 100;
      out[0] += added;
      if (out_channels == 2) out[1] += added;
    } else {
      const int32_t l = lerp(data[2 * frame], data[2 * next], fraction);
      const int32_t r = lerp(data[2 * frame + 1], data[2 * next + 1], fraction);
      if (out_channels == 2) {
        out[0] += l * gain / 100;
        out[1] += r * gain / 100;
      } else {
        out[0] += (l + r) / 2 * gain / 100;
      }
    }
    const uint64_t moved = position + step;
    // An unsigned sum below its start has wrapped; the voice ends instead of jumping back into the
    // clip.
    if (moved < position) {
      voice = {};
      return;
    }
    position = moved;
    if (voice.loop) {
      if (uint32_t(position >> 32) >= voice.loop_end) {
        // Subtracting the loop's length keeps the fraction: in a loop of 100 to 200, 200.5 becomes
        // 100.5. A step longer than the loop can still land outside, as 109 + 24 - 10 = 123 does
        // for 100 to 110, and then playback restarts at loop_start.
        position -= loop_back;
        const uint32_t at = uint32_t(position >> 32);
        if (at < voice.loop_start || at >= voice.loop_end) position = uint64_t(voice.loop_start) << 32;
      }
    } else if (uint32_t(position >> 32) >= frames) {
      voice = {};
      return;
    }
  }
  voice.position = position;
}

}  // namespace

uint32_t snes_mod_audio_register_pcm_s16(const int16_t* samples, uint32_t frames, uint32_t rate, uint32_t channels) {
  if ((channels != 1 && channels != 2) || !valid_rate(rate) || frames == 0 || !samples) return 0;
  // Widened to 64 bits first, so a huge frame count cannot wrap below the limit.
  const uint64_t count = uint64_t(frames) * channels;
  if (count > kModAudioClipSamplesMax) return 0;
  const uint64_t bytes = count * 2;
  // The copy is made before the lock so that the audio thread never waits on it.
  auto* copy = static_cast<int16_t*>(malloc(size_t(bytes)));
  if (!copy) return 0;
  memcpy(copy, samples, size_t(bytes));
  AudioLock lock;
  uint32_t slot = 0;
  while (slot < kModAudioClipMax && s_clips[slot].data) ++slot;
  if (slot == kModAudioClipMax || s_clip_bytes + bytes > kModAudioClipBytesMax) {
    free(copy);
    return 0;
  }
  s_clips[slot] = {copy, frames, rate, channels};
  s_clip_bytes += bytes;
  return slot + 1;
}

void snes_mod_audio_unregister(uint32_t id) {
  int16_t* data = nullptr;
  {
    AudioLock lock;
    const SnesModAudioClip* clip = clip_of(id);
    if (!clip) return;
    for (SnesModAudioVoice& voice : s_voices)
      if (voice.clip == id) voice = {};
    // Must be read before the slot is cleared below, since clip points into it.
    s_clip_bytes -= uint64_t(clip->frames) * clip->channels * 2;
    data = clip->data;
    s_clips[id - 1] = {};
  }
  // By now no slot or voice refers to the samples, so freeing them needs no lock and does not hold
  // up the mixer.
  free(data);
}

int snes_mod_audio_play(uint32_t clip, int32_t gain) { return snes_mod_audio_play_voice(clip, gain) != 0; }

uint32_t snes_mod_audio_play_voice(uint32_t clip, int32_t gain) { return start_voice(clip, gain, false, 0, 0); }

uint32_t snes_mod_audio_play_loop(uint32_t clip, int32_t gain, uint32_t loop_start, uint32_t loop_end) {
  return start_voice(clip, gain, true, loop_start, loop_end);
}

int snes_mod_audio_set_voice_gain(uint32_t handle, int32_t gain) {
  if ((handle & 15) < 1 || (handle & 15) > kModAudioVoiceMax) return 0;
  AudioLock lock;
  SnesModAudioVoice* voice = current_voice(handle);
  if (!voice) return 0;
  voice->gain = clamp(gain, 0, 200);
  return 1;
}

int snes_mod_audio_set_voice_pitch(uint32_t handle, int32_t pitch) {
  if ((handle & 15) < 1 || (handle & 15) > kModAudioVoiceMax) return 0;
  AudioLock lock;
  SnesModAudioVoice* voice = current_voice(handle);
  if (!voice) return 0;
  voice->pitch = clamp(pitch, 256, 4096);
  return 1;
}

void snes_mod_audio_stop_voice(uint32_t handle) {
  if ((handle & 15) < 1 || (handle & 15) > kModAudioVoiceMax) return;
  AudioLock lock;
  if (SnesModAudioVoice* voice = current_voice(handle)) *voice = {};
}

int snes_mod_audio_voice_active(uint32_t handle) {
  if ((handle & 15) < 1 || (handle & 15) > kModAudioVoiceMax) return 0;
  AudioLock lock;
  return current_voice(handle) != nullptr;
}

void snes_mod_audio_stop_all() {
  AudioLock lock;
  for (SnesModAudioVoice& voice : s_voices) voice = {};
  s_replace_cursor = 0;
  s_reset_generation.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t snes_mod_audio_reset_generation() { return s_reset_generation.load(std::memory_order_acquire); }

void snes_mod_audio_mix(int16_t* out, int32_t frames, int32_t rate, int32_t channels) {
  if (frames <= 0 || !out || !valid_rate(rate) || (channels != 1 && channels != 2)) return;
  bool any = false;
  for (const SnesModAudioVoice& voice : s_voices) any |= voice.clip != 0;
  if (!any) return;
  // Voice by voice over a chunk: sums are the same as frame by frame, and the
  // accumulators stay far inside 32 bits (eight voices at gain 200).
  int32_t acc[kMixChunk * 2];
  for (int32_t done = 0; done < frames; done += kMixChunk) {
    const int32_t n = frames - done < kMixChunk ? frames - done : kMixChunk;
    int16_t* block = out + int64_t(done) * channels;
    // The block's own samples join the sum and clamping waits for the end: 30,000 + 5,000 - 4,000
    // gives 31,000, while clamping after each voice would give 28,767.
    for (int32_t i = 0; i < n * channels; ++i) acc[i] = block[i];
    for (SnesModAudioVoice& voice : s_voices) {
      if (!voice.clip) continue;
      const SnesModAudioClip* clip = clip_of(voice.clip);
      // Clip frames per output frame in 32.32: a 24,000 Hz clip at 48,000 Hz gives 0.5, and pitch
      // 2,048 doubles it to 1.0. A missing clip gives 0, and mix_voice then frees the voice.
      const uint64_t base = clip ? (uint64_t(clip->rate) << 32) / uint32_t(rate) : 0;
      const uint64_t step = base * uint64_t(voice.pitch > 0 ? voice.pitch : 1024) / 1024;
      mix_voice(voice, acc, n, step, channels);
    }
    for (int32_t i = 0; i < n * channels; ++i) block[i] = int16_t(clamp(acc[i], -32768, 32767));
  }
}
