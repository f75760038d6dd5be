// Audio output control around the APU: speculative frames, the producer wait
// and fast-forward. The SPC upload and the producer cursor land with the APU.
#pragma once
#include <cstdint>

extern uint8_t g_rtl_speculative_frame;
extern uint8_t g_audio_fast_forward;
extern int32_t g_audio_recovery_frames;
extern int32_t g_audio_recovery_remaining;
extern int16_t g_audio_recovery_anchor_l, g_audio_recovery_anchor_r;
extern int16_t g_audio_last_output_l, g_audio_last_output_r;

void RtlSetSpeculativeFrame(bool on);
bool RtlSpeculativeFrame();

using RtlAudioProducerWaitHook = void (*)();
void RtlAudioSetProducerWait(RtlAudioProducerWaitHook hook);
// Calls the producer-wait hook unless fast-forward is on, the frame is
// speculative or this thread is already inside it.
void RtlAudioWaitForConsumer();

void RtlAudioSetFastForward(bool on);

// Machine reset: fast-forward off, recovery and crossfade cleared, resampler
// restarted. Audio lock held.
void rtl_audio_output_reset_locked();
