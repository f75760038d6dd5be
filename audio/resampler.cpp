/*
 * Turns the frames queued in the DSP ring into stereo blocks for the device. While unprimed, a
 * block is silent or fading out; once enough frames are queued it is interpolated from the ring,
 * and running short drops back to unprimed. The static state carries position, smoothed fill and
 * fade progress between blocks, so rendering and restarting both need the audio lock. Other
 * sources are mixed in after resampling, and the crossfade comes last to cover them all.
 */
#include "audio/resampler.h"

#include <atomic>
#include <cstdio>

#include "audio/apu/apu.h"
#include "audio/audio_output.h"
#include "audio/audio_trace.h"
#include "audio/dsp/dsp.h"
#include "audio/msu1.h"
#include "audio/audio_lock.h"
#include "runtime/machine/snes.h"
#include "runtime/service_hooks.h"

static RtlAudioMixHook s_extra_mix = nullptr;

void rtl_set_extra_audio_mix_hook(RtlAudioMixHook mix) { s_extra_mix = mix; }

static bool s_render_priming = false;  // primed: the resampler runs
static double s_render_occ_ema = -1.0;
static double s_render_phase = 0.0;
static bool s_render_starved = true;
static int32_t s_render_fade_pos = 0;
static int32_t s_render_fade_out = kResamplerFadeFrames;
static int16_t s_render_hold_l = 0, s_render_hold_r = 0;

static constexpr double kInputRate = 32040.0;
static constexpr double kSmoothing = 0.05;
static constexpr double kCorrectionGain = 0.05;
static constexpr double kRatioMin = 0.995, kRatioMax = 1.005;

// The hold frame is left as it is, so the next block fades from the last resampled level instead
// of dropping to zero.
void rtl_resampler_restart_locked() {
  s_render_phase = 0.0;
  s_render_occ_ema = -1.0;
  s_render_priming = false;
  s_render_starved = true;
  s_render_fade_pos = 0;
  s_render_fade_out = kResamplerFadeFrames;
}

// Frames [from, n) fade from the hold frame; a finished fade leaves silence.
static void fade_out(int16_t* out, int32_t from, int32_t n) {
  for (int32_t i = from; i < n; ++i) {
    int32_t g = 0;
    // Counting down before use gives gains from 63/64 to 0, so the 64th frame is already silent.
    if (s_render_fade_out > 0) g = --s_render_fade_out;
    out[2 * i] = int16_t(s_render_hold_l * g / kResamplerFadeFrames);
    out[2 * i + 1] = int16_t(s_render_hold_r * g / kResamplerFadeFrames);
  }
  if (s_render_fade_out == 0) s_render_hold_l = s_render_hold_r = 0;
}

static void resample(Dsp* dsp, int16_t* out, int32_t n) {
  const uint32_t q = dsp ? dsp_available(dsp) : 0;
  if (!s_render_priming) {
    // Priming waits for the fade-out to finish even when the ring is full, and for 2136 queued
    // frames, so a refill does not underflow again at once.
    if (s_render_fade_out > 0 || q < kResamplerTargetFill) {
      fade_out(out, 0, n);
      audio_trace_on_output_priming(q);
      return;
    }
    s_render_priming = true;
    s_render_occ_ema = double(q);
    s_render_starved = true;
    s_render_fade_pos = 0;
  }

  // A fuller ring is read slightly faster.
  s_render_occ_ema = s_render_occ_ema < 0.0 ? double(q) : s_render_occ_ema + (double(q) - s_render_occ_ema) * kSmoothing;
  // A smoothed fill of 2243, about 5% over target, gives a ratio near 1.0025; the limits are
  // reached at about 10% off target.
  double ratio = 1.0 + kCorrectionGain * (s_render_occ_ema - double(kResamplerTargetFill)) / double(kResamplerTargetFill);
  if (ratio < kRatioMin) ratio = kRatioMin;
  if (ratio > kRatioMax) ratio = kRatioMax;
  const double step = kInputRate / RtlAudioOutputRate() * ratio;
  const double phase = s_render_phase;

  // Each output frame needs the two input frames around its position.
  int32_t p;
  if (double(q) >= double(int64_t(double(n - 1) * step + phase)) + 2.0) {
    p = n;
  } else if (q < 2) {
    p = 0;
  } else {
    // Interpolation also reads the frame after the position, hence q - 2. With q 10, phase 0, step
    // 0.75 and n 20, room is 8 and fit 11: output frame 10 sits at 7.5 and reads queued frames 7
    // and 8.
    const double room = double(q - 2) - phase;
    const int64_t fit = room > 0.0 ? int64_t(room / step) + 1 : 0;
    p = fit < n ? int32_t(fit) : n;
  }

  // p > 0 only with frames queued, so with a ring.
  const int16_t* ring = p > 0 ? &dsp->ring[0][0] : nullptr;
  const uint32_t read = p > 0 ? dsp->ring_read : 0;
  constexpr uint32_t kMask = kDspRingFrames - 1;
  for (int32_t i = 0; i < p; ++i) {
    const double x = double(i) * step + phase;
    const uint32_t k = uint32_t(x);
    const double f = x - double(k);
    const int16_t* a = ring + 2 * ((read + k) & kMask);
    const int16_t* b = ring + 2 * ((read + k + 1) & kMask);
    int32_t l = int32_t(a[0] + (b[0] - a[0]) * f);
    int32_t r = int32_t(a[1] + (b[1] - a[1]) * f);
    if (s_render_starved) {
      const int32_t g = s_render_fade_pos < kResamplerFadeFrames ? s_render_fade_pos : kResamplerFadeFrames;
      l = l * g / kResamplerFadeFrames;
      r = r * g / kResamplerFadeFrames;
      if (s_render_fade_pos++ >= kResamplerFadeFrames - 1) s_render_starved = false;
    }
    out[2 * i] = int16_t(l);
    out[2 * i + 1] = int16_t(r);
  }
  if (p > 0) {
    // Kept before anything is mixed in, so a later fade-out continues from the resampled level
    // alone.
    s_render_hold_l = out[2 * (p - 1)];
    s_render_hold_r = out[2 * (p - 1) + 1];
    const double x = double(p) * step + phase;
    const uint32_t whole = uint32_t(x);
    // Only whole frames are consumed; the fraction stays as the next block's phase, keeping the
    // position continuous across blocks.
    dsp_advance(dsp, whole < q ? whole : q);
    s_render_phase = x - double(whole);
  }

  if (p < n) {
    s_render_starved = true;
    s_render_fade_pos = 0;
    s_render_priming = false;
    s_render_phase = 0.0;
    s_render_fade_out = kResamplerFadeFrames;
    audio_trace_on_output_underflow(q, uint32_t(n - p));
    fade_out(out, p, n);
  }
}

// Weights add to 128: from the anchor at the cut to the live stream.
static void crossfade(int16_t* out, int32_t n) {
  const int32_t c = g_audio_recovery_remaining;
  if (c <= 0) return;
  const int32_t m = n < c ? n : c;
  for (int32_t i = 0; i < m; ++i) {
    // With c 128 the first frame weighs 127 to 1; after a 100-frame block c is 28 and the weights
    // go on at 27 to 101.
    const int32_t wa = c - 1 - i, wf = 129 - c + i;
    out[2 * i] = int16_t((g_audio_recovery_anchor_l * wa + out[2 * i] * wf) / kAudioCrossfadeFrames);
    out[2 * i + 1] = int16_t((g_audio_recovery_anchor_r * wa + out[2 * i + 1] * wf) / kAudioCrossfadeFrames);
  }
  g_audio_recovery_remaining = c - m;
}

void RtlRenderAudio(int16_t* out, int32_t frames, int32_t channels) {
  if (channels != 2) {
    static std::atomic<bool> s_logged{false};
    if (!s_logged.exchange(true)) {
      fprintf(stderr, "[audio] output with %d channels is not supported; the device gets silence\n", int(channels));
    }
    if (out && frames > 0 && channels > 0)
      for (int64_t i = 0, total = int64_t(frames) * channels; i < total; ++i) out[i] = 0;
    return;
  }
  RtlApuLock();
  if (frames > 0 && out) {
    // Without a DSP the fill counts as 0, and the other sources are still mixed.
    Dsp* dsp = g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr;
    resample(dsp, out, frames);
    msu1_mix(out, frames);
    if (s_extra_mix) s_extra_mix(out, frames, int32_t(RtlAudioOutputRate() + 0.5), channels);
    crossfade(out, frames);
    g_audio_last_output_l = out[2 * (frames - 1)];
    g_audio_last_output_r = out[2 * (frames - 1) + 1];
  }
  RtlApuUnlock();
}
