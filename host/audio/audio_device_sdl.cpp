// The SDL playback device. SDL2 hands the callback its own buffer, which
// the callback fills completely.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/apu/apu.h"
#include "audio/audio_output.h"
#include "audio/audio_trace.h"
#include "audio/dsp/dsp.h"
#include "audio/resampler.h"
#include "host/audio/audio_device.h"
#include "audio/audio_lock.h"
#include "host/config/config.h"
#include "host/host_report.h"
#include "host/host_state.h"
#include "runtime/machine/snes.h"

namespace {

// The wide gap between the two limits is hysteresis: a run, once started, goes on until the ring
// is nearly empty, so sound and silence do not alternate block by block.
constexpr uint32_t kRefillStart = 2135;  // a refill run starts above this many waiting frames
constexpr uint32_t kRefillEnd = 3;       // and ends at this many or fewer

SDL_AudioDeviceID g_audio_device = 0;
int g_frames_per_block = 0;
int16_t* g_audiobuffer = nullptr;
// The frames from cur up to end are still to be played; equal values make the next callback
// refill. Both change under the audio lock once the device runs.
int g_audiobuffer_cur = 0, g_audiobuffer_end = 0;  // frames
bool g_audio_primed = false;
std::atomic<bool> s_first_callback{false};

uint32_t waiting_frames() {
  // Without a machine, or before its sound hardware exists, the count is 0, so a block outside a
  // run becomes silence.
  const Snes* snes = g_snes;
  return snes && snes->apu && snes->apu->dsp ? dsp_available(snes->apu->dsp) : 0;
}

void refill_block() {
  const uint32_t waiting = waiting_frames();
  if (g_audio_primed || waiting > kRefillStart) {
    RtlRenderAudio(g_audiobuffer, g_frames_per_block, 2);
    // Counted again after the render: with 3 or fewer frames left the run is over, and the next
    // block needs more than 2,135 again.
    g_audio_primed = waiting_frames() > kRefillEnd;
  } else {
    memset(g_audiobuffer, 0, size_t(g_frames_per_block) * 4);
    audio_trace_on_output_underflow(waiting, uint32_t(g_frames_per_block));
  }
  g_audiobuffer_cur = 0;
  g_audiobuffer_end = g_frames_per_block;
}

}  // namespace

bool HostAudioOpen(char* error, int error_size) {
  const int count = SDL_GetNumAudioDevices(0);
  host_report_breadcrumb("audio outputs: %d device(s)", count);
  for (int i = 0; i < count && i < 8; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    host_report_breadcrumb("audio output[%d]: %s", i, name ? name : "(null)");
  }
  SDL_AudioSpec want{}, have{};
  want.freq = g_config.audio_freq;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = g_config.audio_samples;
  want.callback = AudioStreamCallback;
  // No changes allowed: SDL converts to whatever the hardware takes.
  g_audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!g_audio_device) {
    snprintf(error, size_t(error_size), "%s", SDL_GetError());
    return false;
  }
  // SDL opens a device paused, so the callback cannot run yet and the setup below needs no lock.
  RtlAudioSetProducerWait(HostWaitForAudioProducer);
  RtlSetAudioOutputRate(uint32_t(have.freq));
  g_frames_per_block = host_audio_frames_per_block(have.freq);
  g_audiobuffer = static_cast<int16_t*>(calloc(size_t(g_frames_per_block), 4));
  if (!g_audiobuffer) {
    SDL_CloseAudioDevice(g_audio_device);
    g_audio_device = 0;
    snprintf(error, size_t(error_size), "out of memory for the audio block");
    return false;
  }
  g_audiobuffer_cur = g_audiobuffer_end = 0;
  g_audio_primed = false;
  host_report_breadcrumb("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d", have.freq,
                         g_config.audio_freq, have.channels, g_config.audio_samples, g_frames_per_block);
  return true;
}

bool host_audio_device_open() { return g_audio_device != 0; }

void AudioStreamCallback(void*, uint8_t* stream, int bytes) {
  if (bytes <= 0) return;
  bool expected = false;
  // The exchange succeeds once, so only the first callback is logged.
  if (s_first_callback.compare_exchange_strong(expected, true))
    host_report_breadcrumb("first audio callback (len=%d)", bytes);
  if (!g_audiobuffer) {
    memset(stream, 0, size_t(bytes));
    return;
  }
  // Read once, so one request is not played at two volumes.
  const int volume = g_sdl_audio_mixer_volume;
  int frames = bytes / 4;
  RtlApuLock();
  while (frames > 0) {
    // Requests and blocks need not match. With 534-frame blocks and 512-frame requests, the first
    // call leaves 22 frames; the next plays those, refills and takes 490 of the new block.
    if (g_audiobuffer_cur >= g_audiobuffer_end) refill_block();
    int n = g_audiobuffer_end - g_audiobuffer_cur;
    if (n > frames) n = frames;
    const uint8_t* block = reinterpret_cast<const uint8_t*>(g_audiobuffer + g_audiobuffer_cur * 2);
    if (volume >= SDL_MIX_MAXVOLUME) {
      memcpy(stream, block, size_t(n) * 4);
    } else {
      // SDL's mixer adds to what the buffer holds, so it has to start at zero; at full volume a
      // plain copy does.
      memset(stream, 0, size_t(n) * 4);
      SDL_MixAudioFormat(stream, block, AUDIO_S16LSB, uint32_t(n) * 4, volume);
    }
    stream += n * 4;
    frames -= n;
    g_audiobuffer_cur += n;
  }
  RtlApuUnlock();
  // A request that is not whole frames ends in silence.
  if (bytes % 4) memset(stream, 0, size_t(bytes % 4));
}

void SetAudioPaused(bool paused) {
  if (g_audio_device) SDL_PauseAudioDevice(g_audio_device, paused ? 1 : 0);
}

void ResetAudioTimeline() {
  // The callback moves the same cursor and flag under this lock, so a reset cannot fall in the
  // middle of a request.
  RtlApuLock();
  g_audiobuffer_cur = g_audiobuffer_end;
  g_audio_primed = false;
  RtlApuUnlock();
  // A callback device of SDL2 keeps no queue of its own to clear.
}

void HostAudioClose() {
  if (g_audio_device) {
    SDL_PauseAudioDevice(g_audio_device, 1);
    // Closing waits for a running callback to end, so the block may be freed only after this.
    SDL_CloseAudioDevice(g_audio_device);
  }
  g_audio_device = 0;
  RtlAudioSetProducerWait(nullptr);
  free(g_audiobuffer);
  g_audiobuffer = nullptr;
  g_frames_per_block = 0;
  g_audiobuffer_cur = g_audiobuffer_end = 0;
}
