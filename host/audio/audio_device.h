// The audio device: SDL's playback callback pulls blocks of one 60th of a
// second from the runtime's resampler under the audio lock; the main loop
// pauses and resumes it and drops queued audio after a state change.
#pragma once
#include <cstdint>

// Opens the default playback device (16-bit stereo at [Sound] AudioFreq),
// paused. False with the reason in `error`.
bool HostAudioOpen(char* error, int error_size);
bool host_audio_device_open();
// Frames of one block: the rate divided by 60, rounded.
int host_audio_frames_per_block(int rate);
void SetAudioPaused(bool paused);
// Drops the audio queued between the runtime and the device.
void ResetAudioTimeline();
// Pauses and closes the device and frees the block.
void HostAudioClose();
// Headless capture: renders frame `frame`'s share of audio at the capture's
// rate and hands it to the WAV writer.
void host_audio_capture_frame(uint32_t frame);
