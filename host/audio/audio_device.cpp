#include "host/audio/audio_device.h"

#include <cstdio>

// The resampler that fills the device is not part of this build yet: no
// device is opened and nothing is rendered.
bool HostAudioOpen(char* error, int error_size) { return true; }
bool host_audio_device_open() { return false; }
int host_audio_frames_per_block(int rate) { return (rate * 534 + 16020) / 32040; }
void SetAudioPaused(bool) {}
void ResetAudioTimeline() {}
void HostAudioClose() {}
void host_audio_capture_frame(uint32_t) {}
