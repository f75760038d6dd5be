// Audio output control around the APU: speculative frames, the producer wait,
// fast-forward with its trim and crossfade, the host output rate and the
// producer cursor of the S-DSP output ring.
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

// Called once per frame with the current state. Leaving fast-forward trims the
// backlog to the resampler's target fill for up to 30 calls, each cut bridged by
// a 128-frame crossfade from the last frame heard.
void RtlAudioSetFastForward(bool on);

constexpr uint32_t kAudioOutputRateMin = 8000, kAudioOutputRateMax = 192000;
// Taken when 8,000 <= hz <= 192,000, else ignored; 32,040 until set.
void RtlSetAudioOutputRate(uint32_t hz);
double RtlAudioOutputRate();

// The S-DSP ring's write cursor (0 without a machine), and moving it back;
// never before the read cursor.
uint32_t RtlAudioProducerCursor();
void RtlAudioRewindProducer(uint32_t cursor);

// Machine reset: fast-forward off, recovery and crossfade cleared, resampler
// restarted. Audio lock held.
void rtl_audio_output_reset_locked();
