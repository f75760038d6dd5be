/*
 * Sizes the live playback block and renders headless capture audio through the shared resampler.
 */
#include "host/audio/audio_device.h"

#include "audio/resampler.h"
#include "diagnostics/headless_capture.h"

// 534/32040 is 1/60; adding half the divisor rounds: 32,000 Hz gives 533.
int host_audio_frames_per_block(int rate) { return (rate * 534 + 16020) / 32040; }

void host_audio_capture_frame(uint32_t frame) {
  constexpr uint32_t kMaxFrames = 4096;
  static int16_t buffer[kMaxFrames * 2];
  uint32_t n = HeadlessCapture_AudioFramesFor(frame);
  if (n > kMaxFrames) n = kMaxFrames;
  RtlRenderAudio(buffer, int32_t(n), 2);
  HeadlessCapture_Audio(buffer, n, frame);
}
