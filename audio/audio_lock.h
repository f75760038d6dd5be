// The audio lock: one recursive mutex shared by the game thread and the host's
// audio callback. Everything that touches APU, S-DSP, MSU-1, mod-audio or
// audio-statistics state runs between RtlApuLock and RtlApuUnlock.
#pragma once

void RtlApuLock();
// Releases once; when this thread's depth returns to 0 on the audio producer
// thread it then lets the producer wait for the consumer.
void RtlApuUnlock();
// This thread's lock depth.
int RtlApuLockDepth();

// Marks the calling thread as the audio producer of paced frames.
void host_set_audio_producer_thread(bool producer);

// Producer-wait hook: returns once at most 4,096 stereo frames are queued,
// or after 250 ms, after which it marks the consumer stalled.
void HostWaitForAudioProducer();
