// The S-DSP's per-clock engine: the chip advanced one DSP clock at a time, 32
// clocks per sample, each voice, echo and housekeeping step on the clock where
// the chip does it. It serves only snapshots that carry the coverage-miss byte:
// at the next sample the mixer's state is imported, and the engine then runs
// until the next reset, clocked by the APU once per SPC cycle.
#pragma once
#include <cstddef>
#include <cstdint>

struct Dsp;

enum : uint8_t { kClockRelease = 0, kClockAttack = 1, kClockDecay = 2, kClockSustain = 3 };

// Stored as is in snapshots (44 bytes).
struct DspClockVoice {
  int32_t envelope;         // 0-2,047
  int32_t hidden_envelope;  // the last computed step, before clamping
  int32_t interp_pos;       // 0-$7FFF: bits 12-14 the sample, 4-11 the fraction
  uint8_t env_mode;
  uint8_t pad13;
  uint16_t brr_addr;   // block being decoded
  uint8_t brr_offset;  // 1, 3, 5 or 7: the next group's first data byte
  uint8_t kon_delay;   // 0-5
  uint8_t envx;        // ENVX value of this sample
  uint8_t ring_pos;    // 0, 4 or 8: the oldest group, overwritten next
  int16_t ring[12];    // three groups of decoded samples, doubled to 16 bits
};
static_assert(sizeof(DspClockVoice) == 44);

// Stored as is in snapshots (588 bytes); unlisted bytes stay zero.
struct DspClockState {
  uint8_t regs[128];  // its own copy of the register file
  uint8_t phase;      // 0-31
  uint8_t pad129;
  uint16_t counter;  // global counter, 30,719 down to 0
  int32_t noise;     // 15-bit LFSR
  uint8_t outx, envx, endx;  // values waiting to be written
  uint8_t pad139;
  int32_t output;       // of the voice being processed
  int32_t main_out[2];  // left, right
  int32_t pitch;        // of the voice being processed
  uint16_t dir_addr;    // directory entry
  uint16_t next_addr;   // next BRR block (loop or start)
  uint8_t dir, non, pmon, eon;  // latched
  uint8_t kon;                  // in effect
  uint8_t new_kon;              // written since
  uint8_t koff;                 // latched
  uint8_t every_other;          // every-other-sample flag
  uint8_t srcn, brr_header, brr_byte, looped, adsr1;  // latched
  uint8_t pad173[3];
  int32_t fir_out[2];       // echo FIR output
  int32_t echo_in[2];       // the voices' echo sums, with feedback: written to the buffer
  int16_t echo_hist[8][2];  // left, right
  uint16_t echo_ptr;        // address of the current frame
  uint16_t echo_length;     // bytes
  uint16_t echo_offset;     // bytes
  uint8_t echo_hist_pos;
  uint8_t esa;  // latched
  uint8_t echo_enabled;
  uint8_t skip_noise;      // skip the next noise step
  uint8_t echo_suspended;  // until clock phase 30
  uint8_t pad235;
  DspClockVoice voice[8];
};
static_assert(sizeof(DspClockState) == 588);

// One DSP clock.
void dsp_clock(Dsp* dsp);
// Power-on state of the engine.
void dsp_clockReset(Dsp* dsp);
// Takes over the mixer's state at the first sample after a load that set the
// coverage-miss byte.
void dsp_clockImportNative(Dsp* dsp);
// The echo part of the import, for a Dsp's own echo state (the output voice
// filter's copy too).
void dsp_clockImportEcho(Dsp* filter);
// A register write while the engine runs (the mixer's copy is already written).
void dsp_clockWrite(Dsp* dsp, uint8_t reg, uint8_t value);
// The output voice filter's copy, prepared for this clock (registers copied),
// or null while the filter is not in use; *mask takes the voices it keeps.
Dsp* dsp_clock_output_filter(Dsp* dsp, uint8_t* mask);
// True when every field a snapshot may not bring is in range: the phase, the
// global counter, the echo history position, echo offset and length (bytes, a
// multiple of 4, at most 30,720), and per voice the envelope, its mode, the
// key-on delay, the interpolation position and the ring position.
bool dsp_clockStateValid(const DspClockState& state);
// Puts fields that index memory back into range after a load from elsewhere
// than a checked snapshot file.
void dsp_clockSanitize(DspClockState* state);
// Clocks run by the engine in this process.
uint64_t dsp_referenceClocks();
