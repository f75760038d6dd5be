#include "audio/audio_output.h"

#include "audio/apu.h"
#include "audio/audio_trace.h"
#include "audio/dsp.h"
#include "audio/resampler.h"
#include "host/audio_lock.h"
#include "runtime/machine/snes.h"

uint8_t g_rtl_speculative_frame = 0;
uint8_t g_audio_fast_forward = 0;
int32_t g_audio_recovery_frames = 0;
int32_t g_audio_recovery_remaining = 0;
int16_t g_audio_recovery_anchor_l = 0, g_audio_recovery_anchor_r = 0;
int16_t g_audio_last_output_l = 0, g_audio_last_output_r = 0;

static RtlAudioProducerWaitHook g_audio_producer_wait = nullptr;
static thread_local bool g_audio_producer_wait_active = false;

void RtlSetSpeculativeFrame(bool on) {
  if (g_snes && g_snes->apu && g_snes->apu->dsp) {
    RtlApuLock();
    g_rtl_speculative_frame = on ? 1 : 0;
    dsp_set_output_suppressed(g_snes->apu->dsp, on);
    RtlApuUnlock();
  } else {
    g_rtl_speculative_frame = on ? 1 : 0;
  }
}

bool RtlSpeculativeFrame() { return g_rtl_speculative_frame != 0; }

void RtlAudioSetProducerWait(RtlAudioProducerWaitHook hook) { g_audio_producer_wait = hook; }

void RtlAudioWaitForConsumer() {
  RtlAudioProducerWaitHook hook = g_audio_producer_wait;
  if (!hook || g_audio_fast_forward || g_rtl_speculative_frame || g_audio_producer_wait_active) return;
  g_audio_producer_wait_active = true;
  hook();
  g_audio_producer_wait_active = false;
}

static constexpr int32_t kRecoveryCalls = 30;
static double s_render_output_rate = 32040.0;

static Dsp* machine_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

static void arm_crossfade() {
  g_audio_recovery_anchor_l = g_audio_last_output_l;
  g_audio_recovery_anchor_r = g_audio_last_output_r;
  g_audio_recovery_remaining = kAudioCrossfadeFrames;
}

void RtlAudioSetFastForward(bool on) {
  if (!on && !g_audio_fast_forward && g_audio_recovery_frames <= 0) return;
  RtlApuLock();
  if (on && !g_audio_fast_forward) {
    g_audio_recovery_frames = 0;
    g_audio_recovery_remaining = 0;
  } else if (!on && g_audio_fast_forward) {
    g_audio_recovery_frames = kRecoveryCalls;
    arm_crossfade();
  }
  if (!on && g_audio_recovery_frames > 0) {
    Dsp* dsp = machine_dsp();
    const uint32_t dropped = dsp ? dsp_trimSamples(dsp, kResamplerTargetFill) : 0;
    if (dropped) {
      audio_trace_on_fast_forward_discard(dropped, dsp_available(dsp));
      arm_crossfade();
      g_audio_recovery_frames = kRecoveryCalls;
    } else {
      --g_audio_recovery_frames;
    }
  }
  g_audio_fast_forward = on ? 1 : 0;
  RtlApuUnlock();
}

void RtlSetAudioOutputRate(uint32_t hz) {
  if (hz >= kAudioOutputRateMin && hz <= kAudioOutputRateMax) s_render_output_rate = double(hz);
}

double RtlAudioOutputRate() { return s_render_output_rate; }

uint32_t RtlAudioProducerCursor() {
  RtlApuLock();
  Dsp* dsp = machine_dsp();
  const uint32_t cursor = dsp ? dsp_output_ring_write(dsp) : 0;
  RtlApuUnlock();
  return cursor;
}

void RtlAudioRewindProducer(uint32_t cursor) {
  RtlApuLock();
  if (Dsp* dsp = machine_dsp()) dsp_output_ring_set_write(dsp, cursor);
  RtlApuUnlock();
}

void rtl_audio_output_reset_locked() {
  g_audio_fast_forward = 0;
  g_audio_recovery_frames = 0;
  g_audio_recovery_remaining = 0;
  g_audio_recovery_anchor_l = g_audio_recovery_anchor_r = 0;
  g_audio_last_output_l = g_audio_last_output_r = 0;
  rtl_resampler_restart_locked();
}
