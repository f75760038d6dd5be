// Audio output control around the APU: the SPC upload, speculative frames,
// the producer wait,
// fast-forward with its trim and crossfade, the host output rate and the
// producer cursor of the S-DSP output ring.
#pragma once
#include <cstdint>

struct CpuState;

// High-level upload of an SPC700 program in place of the game's byte-by-byte
// port handshake. The stream is in cartridge ROM at the 24-bit address held
// in work RAM at the guest's direct page: blocks of a little-endian length,
// a little-endian APU RAM address and the bytes; a zero length ends it, its
// address being the entry point (0: none). At most 512 blocks with data.
// Behind the boot ROM's back while it is still mapped; `live` talks to an
// SPC700-side loader instead (its $AA/$BB ready and the $CC finish).
// False, with one line on standard error, when the stream is bad or a
// handshake times out.
bool RtlUploadSpcImageFromDp(CpuState* cpu);
bool RtlUploadSpcImageFromDpLive(CpuState* cpu);
// Quiet upload, then the guest registers as the game's routine leaves them.
bool RtlHandleSpcUpload(CpuState* cpu);
bool RtlUploadSpcImageFromDpInternal(CpuState* cpu, bool set_registers, bool live);
constexpr uint32_t kSpcUploadMaxBlocks = 512;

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
// True while an output device reads the sample ring as the guest runs (its
// producer-wait hook is installed).
bool RtlAudioConsumerAttached();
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
