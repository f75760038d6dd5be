// Host audio blocks from the S-DSP output ring: 32,040 Hz resampled to the
// device rate with a rate correction that holds the ring near its target
// fill, fades around starts and underflows, then MSU-1 and mod audio mixed
// in and the crossfade that bridges a fast-forward cut.
#pragma once
#include <cstdint>

// Fills `frames` interleaved signed 16-bit stereo frames at `out`. Takes the
// audio lock itself. Only stereo is produced: any other channel count leaves
// the buffer (frames x channels values) silent and logs once.
void RtlRenderAudio(int16_t* out, int32_t frames, int32_t channels);

// Phase 0, smoothed fill unknown, not primed, fade-in armed, fade-out 64.
// Audio lock held.
void rtl_resampler_restart_locked();

constexpr uint32_t kResamplerTargetFill = 2136;  // four video frames of 534 samples
constexpr int32_t kResamplerFadeFrames = 64;
constexpr int32_t kAudioCrossfadeFrames = 128;
