// The audio device: SDL's playback callback pulls blocks of one 60th of a
// second from the runtime's resampler under the audio lock; the main loop
// pauses and resumes it and drops queued audio after a state change.
#pragma once
#include <cstdint>

// Frames of one block: the rate divided by 60, rounded (800 at 48,000 Hz).
int host_audio_frames_per_block(int rate);

// Opens the default playback device for 16-bit stereo at [Sound] AudioFreq,
// paused, with the producer wait installed. False with SDL's reason in `error`.
bool HostAudioOpen(char* error, int error_size);
bool host_audio_device_open();
// SDL's callback: fills `bytes` of 16-bit stereo from whole blocks. A block is
// rendered while a refill run goes on or more than 2,135 frames wait in the
// S-DSP ring; otherwise it is silence and an underflow.
void AudioStreamCallback(void* user, uint8_t* stream, int bytes);
void SetAudioPaused(bool paused);
// Drops the rest of the current block and ends the refill run.
void ResetAudioTimeline();
// Pauses and closes the device and frees the block.
void HostAudioClose();

// Headless capture: renders frame `frame`'s share of audio (at most 4,096
// stereo frames) and hands it to the WAV writer.
void host_audio_capture_frame(uint32_t frame);

struct SnesHostFrameReport;
// The audio section of the replay session's report, after each frame (with
// its report) and at exit (`final`); flags 0 stops the report.
void varlune_desktop_audio_diagnostics(int flags, const SnesHostFrameReport* report, bool final);
