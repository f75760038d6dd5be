// S-DSP: eight BRR voices with Gaussian interpolation, envelopes, pitch
// modulation, noise and an echo unit with an 8-tap FIR, mixed one stereo sample
// every 32 SPC cycles into a ring of 32,040 Hz frames that the resampler drains.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "audio/dsp/dsp_clock.h"
#include "runtime/state/state_stream.h"

constexpr uint32_t kDspRingFrames = 8192;
constexpr size_t kDspClockStateBytes = sizeof(DspClockState);  // the per-clock engine's block
constexpr int kDspMaxRecords = 16;

// One BRR block that changed under a playing voice, or a coverage miss.
struct BrrRecord {
  uint64_t sample_index;
  int32_t frame;
  uint16_t block;  // address of the block's header
  uint16_t envelope;
  uint8_t voice;
  uint8_t groups_read;
  uint8_t mode;  // env_state
  uint8_t flags_before;
  uint8_t flags_after;
  uint8_t old_bytes[9];
  uint8_t new_bytes[9];
  uint8_t pad;
};
static_assert(sizeof(BrrRecord) == 40);

enum : uint8_t { kDspAttack = 0, kDspDecay = 1, kDspSustain = 2, kDspRelease = 4 };

// Stored as is in snapshots (88 bytes); the pad bytes stay zero.
struct DspVoice {
  uint16_t pitch;          // 14 bits
  uint16_t pitch_counter;  // bits 12-15 sample in block, 4-11 interpolation fraction
  uint16_t last_pitch;
  bool pmon;
  uint8_t pad7;
  int16_t samples[19];  // last three of the previous block, then the current 16 (15-bit)
  uint8_t srcn;
  uint8_t pad47;
  uint16_t decode_addr;  // next block
  uint8_t block_flags;   // END (bit 0) and LOOP (bit 1) of the current block
  uint8_t pad51;
  int16_t prev1, prev2;
  bool noise_on;
  uint8_t pad57;
  uint16_t rates[4];  // attack, decay, sustain, GAIN periods in samples
  uint16_t rate_counter;
  uint8_t env_state;
  uint8_t pad69;
  uint16_t sustain_bound;
  bool use_gain;
  uint8_t gain_mode;
  bool direct_gain;
  uint8_t pad75;
  uint16_t direct_value;
  uint16_t envelope;  // 0-2,047
  bool key_on, key_off;
  int16_t out;
  int8_t vol_l, vol_r;
  bool echo_on;
  uint8_t pad87;
};
static_assert(sizeof(DspVoice) == 88);

struct ShadowVerifier;

struct Dsp {
  uint8_t* ram;  // the APU's 64 KiB, not owned
  bool output_suppressed;
  bool fallback_committed;
  BrrRecord pending_miss;
  int32_t pending_miss_frame;
  ShadowVerifier* shadow;
  Dsp* voice_filter;  // output voice filter, owned; its `ram` is a private echo buffer
  uint8_t kon_delay[8];
  int32_t global_counter;  // 30,719 down to 0, once per sample
  bool endx_pending[8];
  DspClockState clock_state;

  // Snapshot block 6 (128 bytes).
  uint8_t brr_copy[8][9];  // each voice's block as decoded: header and 8 data bytes
  uint8_t brr_watch;       // voices whose brr_copy is valid
  int8_t clock_mode;
  uint8_t miss_voice;
  uint8_t pad_b6[5];
  uint64_t sample_index;
  BrrRecord miss_record;

  // Snapshot block 1 (33,680 bytes), from here to ring_pad.
  uint8_t regs[128];
  DspVoice voice[8];
  uint16_t dir;
  bool even_sample;
  bool mute, reset;
  int8_t mvol_l, mvol_r;
  uint8_t pad_g7;
  int16_t noise;  // 15-bit LFSR, sign-extended
  uint16_t noise_rate;
  uint16_t noise_counter;
  bool echo_write;
  int8_t evol_l, evol_r, efb;
  uint16_t esa;
  uint16_t echo_length;  // frames
  uint16_t echo_remaining;
  uint16_t echo_offset;  // frames
  uint8_t fir_pos;
  int8_t fir[8];
  uint8_t pad_g35;
  int16_t fir_hist_l[8], fir_hist_r[8];
  int16_t ring[kDspRingFrames][2];
  uint32_t ring_write;  // free-running; fill = ring_write - ring_read
  uint32_t ring_read;
  uint32_t ring_pad;

  // Not saved.
  uint8_t output_mask;  // voices the output voice filter keeps
  bool filter_suspended;
};

Dsp* dsp_init(uint8_t* apu_ram);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);

// Mixes one sample. After a load that set the coverage-miss byte it hands
// over to the per-clock engine instead (the import and the clock of this SPC
// cycle), and while the engine runs it stands for 32 of its clocks.
void dsp_cycle(Dsp* dsp);
// Mixes without the shortcuts for quiet voices and zero echo taps: the literal
// path, for differential tests.
void dsp_use_reference(bool on);
uint8_t dsp_read(const Dsp* dsp, uint8_t reg);
void dsp_write(Dsp* dsp, uint8_t reg, uint8_t value);
// True while the per-clock engine runs. The first call settles the process's
// mode: a retired per-clock override ends the process with exit code 2.
bool dsp_usesClock(const Dsp* dsp);
// The retired per-clock override: prints why and exits with code 2 when
// VARLUNE_DSP_PER_CLOCK is set; otherwise 0.
int dsp_perClock();

// Output ring. Frame k of the ring is at index k & (kDspRingFrames - 1).
uint32_t dsp_available(const Dsp* dsp);
// Frame k after the read cursor; false (and silence) beyond the queued frames.
bool dsp_peek(const Dsp* dsp, uint32_t k, int16_t* l, int16_t* r);
// Consumes up to n frames (counted as consumed); returns the frames consumed.
uint32_t dsp_advance(Dsp* dsp, uint32_t n);
// Copies and consumes up to n interleaved stereo frames.
uint32_t dsp_getSamples(Dsp* dsp, int16_t* out, uint32_t n);
// Drops the oldest frames so that at most `keep` stay queued; returns frames dropped.
uint32_t dsp_trimSamples(Dsp* dsp, uint32_t keep);
uint32_t dsp_output_ring_write(const Dsp* dsp);
// Moves the producer cursor; a cursor behind the read cursor becomes the read cursor.
void dsp_output_ring_set_write(Dsp* dsp, uint32_t cursor);
void dsp_set_output_suppressed(Dsp* dsp, bool suppressed);

// Copy of the output ring and its two cursors, for rollback loads.
constexpr size_t kDspRingCopyBytes = 32776;
void dsp_output_ring_save(const Dsp* dsp, uint8_t* record);
void dsp_output_ring_restore(Dsp* dsp, const uint8_t* record);

void dsp_saveload(Dsp* dsp, RtlStateStream* stream);

// Output voice filter: only the voices in `mask` are heard (255: all).
void dsp_set_output_voices(Dsp* dsp, uint8_t mask);
void dsp_suspend_output_filter(Dsp* dsp, bool suspended);

// Steps of one sample, also used by the per-clock engine's import.
// Decodes the 9-byte block's samples k..15 into samples[3 + k..18].
void dsp_decodeBrrTail(DspVoice* voice, const uint8_t* block, int k);
// Moves voice v on to the block at its decode_addr.
void dsp_decodeBrr(Dsp* dsp, int v);
// One envelope step.
void dsp_handleGain(DspVoice* voice);
// Echo of one sample: reads the frame at the echo position into the FIR
// history, adds the filtered output to *l and *r and writes the voices' echo
// sums el, er with feedback back into the buffer.
void dsp_handleEcho(Dsp* dsp, int el, int er, int* l, int* r);

// Reports a pending coverage miss while the per-clock engine runs.
void dsp_commitFallback(Dsp* dsp);
// A finished sample into the output ring (unless output is suppressed), counted
// in the statistics.
void dsp_output_frame(Dsp* dsp, int l, int r);

uint64_t dsp_silentRefreshes();
uint64_t dsp_liveRefreshes();
// Exit report line "varlune_audio_services".
void dsp_reportServices(FILE* file, uint64_t reference_clocks);
