/*
 * Runs the DSP one SPC clock at a time: 32 phases make one stereo sample, and a table assigns each
 * phase its voice steps. Voices hand values on through shared latches in DspClockState, such as
 * pitch, output and BRR header, so the order of steps is part of the algorithm. dsp_clock calls
 * the function of the current phase, and phase 27 delivers the finished sample. The import
 * functions translate the mixer's state so that the engine goes on at phase 28. An optional second
 * state mixes a subset of the voices for output, with its own echo memory, while the main state
 * still runs all eight.
 */
#include "audio/dsp/dsp_clock.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "audio/dsp/dsp.h"
#include "audio/dsp/dsp_tables.h"

// The offsets are pinned because the state is also handled as raw bytes: the native import clears
// everything from phase to the end in one memset, which relies on regs filling the 128 bytes
// before it.
static_assert(offsetof(DspClockState, phase) == 128 && offsetof(DspClockState, counter) == 130 &&
              offsetof(DspClockState, noise) == 132 && offsetof(DspClockState, outx) == 136 &&
              offsetof(DspClockState, output) == 140 && offsetof(DspClockState, main_out) == 144 &&
              offsetof(DspClockState, pitch) == 152 && offsetof(DspClockState, dir_addr) == 156 &&
              offsetof(DspClockState, next_addr) == 158 && offsetof(DspClockState, dir) == 160 &&
              offsetof(DspClockState, kon) == 164 && offsetof(DspClockState, srcn) == 168 &&
              offsetof(DspClockState, adsr1) == 172 && offsetof(DspClockState, fir_out) == 176 &&
              offsetof(DspClockState, echo_in) == 184 && offsetof(DspClockState, echo_hist) == 192 &&
              offsetof(DspClockState, echo_ptr) == 224 && offsetof(DspClockState, echo_length) == 226 &&
              offsetof(DspClockState, echo_offset) == 228 && offsetof(DspClockState, echo_hist_pos) == 230 &&
              offsetof(DspClockState, esa) == 231 && offsetof(DspClockState, echo_enabled) == 232 &&
              offsetof(DspClockState, skip_noise) == 233 && offsetof(DspClockState, echo_suspended) == 234 &&
              offsetof(DspClockState, voice) == 236);
static_assert(offsetof(DspClockVoice, interp_pos) == 8 && offsetof(DspClockVoice, env_mode) == 12 &&
              offsetof(DspClockVoice, brr_addr) == 14 && offsetof(DspClockVoice, brr_offset) == 16 &&
              offsetof(DspClockVoice, kon_delay) == 17 && offsetof(DspClockVoice, envx) == 18 &&
              offsetof(DspClockVoice, ring_pos) == 19 && offsetof(DspClockVoice, ring) == 20);

namespace {

constexpr uint8_t kFlg = 0x6C;
constexpr uint8_t kEndx = 0x7C;
constexpr int kLastCounter = kDspCounterStates - 1;
// The largest echo delay: 15 steps of 2,048 bytes, or 7,680 frames of 4 bytes.
constexpr uint16_t kMaxEchoBytes = 15 * 0x800;

// Counts clocks over all Dsp objects of the process; dsp_clockReset leaves it alone.
uint64_t s_reference_clocks = 0;

// Voice v's steps on each clock phase, in order (voice 9: none). Steps 1-9 are
// the chip's per-voice steps; 31, 32 and 33 the three parts of step 3, which
// voice 0 takes apart on phases 22, 25 and 30.
struct Step {
  uint8_t voice, step;
};
// Steps in a row run left to right, and that matters: on phase 4 voice 1's step 6 must copy the
// shared output to outx before voice 2's step 3 overwrites it. The same pairing returns every
// three phases up to phase 19.
constexpr Step kSchedule[32][3] = {
    {{0, 5}, {1, 2}, {9, 0}},  {{0, 6}, {1, 3}, {9, 0}},  {{0, 7}, {1, 4}, {3, 1}},   {{0, 8}, {1, 5}, {2, 2}},
    {{0, 9}, {1, 6}, {2, 3}},  {{1, 7}, {2, 4}, {4, 1}},  {{1, 8}, {2, 5}, {3, 2}},   {{1, 9}, {2, 6}, {3, 3}},
    {{2, 7}, {3, 4}, {5, 1}},  {{2, 8}, {3, 5}, {4, 2}},  {{2, 9}, {3, 6}, {4, 3}},   {{3, 7}, {4, 4}, {6, 1}},
    {{3, 8}, {4, 5}, {5, 2}},  {{3, 9}, {4, 6}, {5, 3}},  {{4, 7}, {5, 4}, {7, 1}},   {{4, 8}, {5, 5}, {6, 2}},
    {{4, 9}, {5, 6}, {6, 3}},  {{0, 1}, {5, 7}, {6, 4}},  {{5, 8}, {6, 5}, {7, 2}},   {{5, 9}, {6, 6}, {7, 3}},
    {{1, 1}, {6, 7}, {7, 4}},  {{6, 8}, {7, 5}, {0, 2}},  {{0, 31}, {6, 9}, {7, 6}},  {{7, 7}, {9, 0}, {9, 0}},
    {{7, 8}, {9, 0}, {9, 0}},  {{0, 32}, {7, 9}, {9, 0}}, {{9, 0}, {9, 0}, {9, 0}},   {{9, 0}, {9, 0}, {9, 0}},
    {{9, 0}, {9, 0}, {9, 0}},  {{9, 0}, {9, 0}, {9, 0}},  {{0, 33}, {9, 0}, {9, 0}},  {{0, 4}, {2, 1}, {9, 0}},
};

inline int clamp16(int v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// Both bytes wrap within 64 KiB: a word at 0xFFFF takes its high byte from address 0.
inline uint16_t ram16(const uint8_t* ram, uint16_t address) {
  return uint16_t(ram[address] | ram[uint16_t(address + 1)] << 8);
}

// Built anew for each clock. A null filter means that the main state's own mix is what gets
// output.
struct Engine {
  Dsp* d;
  DspClockState& s;
  uint8_t* ram;
  DspClockState* filter;  // the output voice filter's copy while in use
  uint8_t* filter_ram;
  uint8_t mask;  // voices the filter keeps
};

inline uint8_t vreg(const DspClockState& s, int v, int r) { return s.regs[v << 4 | r]; }

// Both register copies: the mixer's is the one $F3 reads.
inline void set_reg(Engine& e, uint8_t reg, uint8_t value) {
  e.s.regs[reg] = value;
  e.d->regs[reg] = value;
}

// Bit `rate` of the table entry for the current counter tells whether that rate fires on this
// sample. The counter indexes the table directly, so it has to stay at or below kLastCounter.
inline bool due(const DspClockState& s, int rate) { return (dsp_rates().due[s.counter] >> rate) & 1; }

// ---------------------------------------------------------------------------
// Voice steps

// Four samples of the block at brr_addr into the ring's oldest group.
void decode_group(const uint8_t* ram, DspClockVoice& x, int header, int first_byte) {
  int nibbles = first_byte << 8 | ram[uint16_t(x.brr_addr + x.brr_offset + 1)];
  const int shift = header >> 4;
  const int filter = header & 0x0C;
  const int pos = x.ring_pos;
  x.ring_pos = uint8_t(pos >= 8 ? 0 : pos + 4);
  // At position 0 the two previous samples wrap round to slots 11 and 10. p1 stays at doubled
  // scale while p2 is halved, which the filter terms below take into account.
  int p1 = x.ring[pos ? pos - 1 : 11];
  int p2 = x.ring[pos ? pos - 2 : 10] >> 1;
  for (int k = 0; k < 4; ++k, nibbles <<= 4) {
    // The 16-bit cast keeps the top nibble of the remaining data and the shift sign-extends it.
    // With shift 11 and nibble 7 the next line gives 14,336 >> 1 = 7,168, stored as 14,336 when no
    // filter applies.
    int s = int16_t(uint16_t(nibbles)) >> 12;
    s = (s << shift) >> 1;
    if (shift >= 13) s = (s >> 25) << 11;  // -2,048 or 0
    if (filter >= 8) {
      s += p1 - p2;
      if (filter == 8) {
        s += p2 >> 4;
        s += (p1 * -3) >> 6;
      } else {
        s += (p1 * -13) >> 7;
        s += (p2 * 3) >> 4;
      }
    } else if (filter) {
      s += p1 >> 1;
      s += (-p1) >> 5;
    }
    // Saturates first and doubles afterwards, so the doubling may wrap: 20,000 is stored as
    // -25,536. Later predictions use the wrapped value, so the two operations can't be swapped.
    s = int16_t(uint16_t(clamp16(s) * 2));
    x.ring[pos + k] = int16_t(s);
    p2 = p1 >> 1;
    p1 = s;
  }
}

// Weights four neighbouring ring samples, oldest first, by the 8-bit fraction in bits 4-11 of the
// position.
inline int interpolate(const DspClockVoice& x) {
  const int f = (x.interp_pos >> 4) & 0xFF;
  const int i = x.ring_pos + (x.interp_pos >> 12);  // at most 15
  // The index reaches 18 at most (ring_pos 8, sample 7, k 3), so subtracting 12 once is enough.
  // This depends on interp_pos staying at or below 0x7FFF.
  auto at = [&](int k) { return int(x.ring[i + k >= 12 ? i + k - 12 : i + k]); };
  int out = (kDspGauss[255 - f] * at(0)) >> 11;
  out += (kDspGauss[511 - f] * at(1)) >> 11;
  out += (kDspGauss[256 + f] * at(2)) >> 11;
  // The sum of the first three terms wraps to 16 bits; only the addition of the fourth saturates.
  out = int16_t(out);
  out += (kDspGauss[f] * at(3)) >> 11;
  return clamp16(out) & ~1;
}

// Computes the next level on every sample but applies it only when the selected rate is due.
// Release is the exception: it falls by 8 on each sample, without a rate. adsr1 is the copy
// latched by step 2, while ADSR2 and GAIN are read at this moment.
void run_envelope(DspClockState& s, DspClockVoice& x, int v) {
  int env = x.envelope;
  if (x.env_mode == kClockRelease) {
    env -= 8;
    x.envelope = env < 0 ? 0 : env;
    return;
  }
  int rate;
  int data = vreg(s, v, 6);  // ADSR2
  if (s.adsr1 & 0x80) {
    // Covers decay and sustain, and so depends on the numeric order of the mode constants. The
    // fall is exponential: 2,047 becomes 2,046, less 2,046 >> 8 = 7, giving 2,039.
    if (x.env_mode >= kClockDecay) {
      --env;
      env -= env >> 8;
      rate = x.env_mode == kClockDecay ? ((s.adsr1 >> 3) & 0x0E) + 0x10 : data & 0x1F;
    } else {
      // Rates are odd, 1 to 31. A nibble of 15 gives rate 31 and the large step of 0x400; the
      // others climb by 0x20.
      rate = (s.adsr1 & 0x0F) * 2 + 1;
      env += rate < 31 ? 0x20 : 0x400;
    }
  } else {
    data = vreg(s, v, 7);  // GAIN
    const int mode = data >> 5;
    // Below 0x80 the GAIN value sets the level directly: 0x7F gives 2,032.
    if (mode < 4) {
      env = data * 0x10;
      rate = 31;
    } else {
      rate = data & 0x1F;
      if (mode == 4) {
        env -= 0x20;
      } else if (mode == 5) {
        --env;
        env -= env >> 8;
      } else {
        env += 0x20;
        // The bend looks at the last computed level, not the applied one. The unsigned comparison
        // makes a negative level count as above the bend.
        if (mode == 7 && unsigned(x.hidden_envelope) >= 0x600) env += 0x8 - 0x20;  // bent line
      }
    }
  }
  // Decay ends once the top bits of the new level match the sustain level: with ADSR2 at 0x60 that
  // is anywhere in 0x300-0x3FF. When GAIN is in control, data holds the GAIN register, so its top
  // bits are compared instead.
  if ((env >> 8) == (data >> 5) && x.env_mode == kClockDecay) x.env_mode = kClockSustain;
  x.hidden_envelope = env;
  // An attack that leaves the range turns into decay even if the rate is not due and the level
  // itself is not applied on this sample.
  if (unsigned(env) > 0x7FF) {
    env = env < 0 ? 0 : 0x7FF;
    if (x.env_mode == kClockAttack) x.env_mode = kClockDecay;
  }
  if (due(s, rate)) x.envelope = env;
}

// Adds the latched output to one channel, saturating after every voice, so the sum depends on
// voice order. The filter's mix gets the same amplitude, but only for voices in its mask.
inline void voice_output(Engine& e, int v, int ch) {
  DspClockState& s = e.s;
  const int amp = (s.output * int8_t(vreg(s, v, ch))) >> 7;
  const uint8_t bit = uint8_t(1 << v);
  s.main_out[ch] = clamp16(s.main_out[ch] + amp);
  if (s.eon & bit) s.echo_in[ch] = clamp16(s.echo_in[ch] + amp);
  if (e.filter && (e.mask & bit)) {
    DspClockState& f = *e.filter;
    f.main_out[ch] = clamp16(f.main_out[ch] + amp);
    if (s.eon & bit) f.echo_in[ch] = clamp16(f.echo_in[ch] + amp);
  }
}

// Works one voice ahead: the address formed here belongs to the previous voice, whose SRCN the
// last step 1 latched. Voice 1's step 1 on phase 20 thus prepares the entry that voice 0's step 2
// reads on phase 21.
inline void v1(Engine& e, int v) {
  e.s.dir_addr = uint16_t(e.s.dir * 0x100 + e.s.srcn * 4);
  e.s.srcn = vreg(e.s, v, 4);
}

// A directory entry holds the start address and then the loop address. The start address is wanted
// only while the key-on delay runs.
inline void v2(Engine& e, int v) {
  DspClockState& s = e.s;
  uint16_t entry = s.dir_addr;
  if (!s.voice[v].kon_delay) entry = uint16_t(entry + 2);  // the loop address
  s.next_addr = ram16(e.ram, entry);
  s.adsr1 = vreg(s, v, 5);
  s.pitch = vreg(s, v, 2);
}

inline void v3a(Engine& e, int v) { e.s.pitch += (vreg(e.s, v, 3) & 0x3F) << 8; }

// Reads through brr_addr as the previous sample left it; step 4 decodes from these two latched
// bytes.
inline void v3b(Engine& e, int v) {
  const DspClockVoice& x = e.s.voice[v];
  e.s.brr_byte = e.ram[uint16_t(x.brr_addr + x.brr_offset)];
  e.s.brr_header = e.ram[x.brr_addr];
}

// Produces the voice's sample and then updates its envelope, so the output uses the level left by
// the previous sample.
void v3c(Engine& e, int v) {
  DspClockState& s = e.s;
  DspClockVoice& x = s.voice[v];
  const uint8_t bit = uint8_t(1 << v);
  // s.output still holds the preceding voice's sample here. With output 16,384 and pitch 0x1000
  // the addition is (512 * 4,096) >> 10 = 2,048, giving 0x1800.
  if (s.pmon & bit) s.pitch += ((s.output >> 5) * s.pitch) >> 10;

  // The delay counts 5 to 0 with the envelope held at zero. After the decrement, 3, 2 and 1 set
  // the position to 0x4000, which makes step 4 decode a group each time; these three groups fill
  // the ring before the voice is heard.
  if (x.kon_delay) {
    if (x.kon_delay == 5) {
      x.brr_addr = s.next_addr;
      x.brr_offset = 1;
      x.ring_pos = 0;
      s.brr_header = 0;  // not acted on this sample
    }
    x.envelope = 0;
    x.hidden_envelope = 0;
    x.interp_pos = (--x.kon_delay & 3) ? 0x4000 : 0;
    s.pitch = 0;
  }

  // Noise is a 15-bit value and is doubled to the scale of the interpolated samples.
  const int sample = (s.non & bit) ? int16_t(uint16_t(s.noise * 2)) : interpolate(x);
  s.output = ((sample * x.envelope) >> 11) & ~1;
  x.envx = uint8_t(x.envelope >> 4);

  if ((s.regs[kFlg] & 0x80) || (s.brr_header & 3) == 1) {  // soft reset, or END without LOOP
    x.env_mode = kClockRelease;
    x.envelope = 0;
  }
  // KOFF and KON act on every second sample. KON is tested last, so it decides the mode when both
  // bits are set in the same pass.
  if (s.every_other) {
    if (s.koff & bit) x.env_mode = kClockRelease;
    if (s.kon & bit) {
      x.kon_delay = 5;
      x.env_mode = kClockAttack;
    }
  }
  if (!x.kon_delay) run_envelope(s, x, v);
}

// Decodes a group once the position has passed four samples, then advances the position and adds
// the left channel.
void v4(Engine& e, int v) {
  DspClockState& s = e.s;
  DspClockVoice& x = s.voice[v];
  s.looped = 0;
  if (x.interp_pos >= 0x4000) {
    decode_group(e.ram, x, s.brr_header, s.brr_byte);
    x.brr_offset = uint8_t(x.brr_offset + 2);
    // Data offsets run 1, 3, 5, 7; reaching 9 means the block is used up. An END block continues
    // at next_addr from step 2 and marks the voice for ENDX in step 5.
    if (x.brr_offset >= 9) {
      x.brr_addr = uint16_t(x.brr_addr + 9);
      if (s.brr_header & 1) {
        x.brr_addr = s.next_addr;
        s.looped = uint8_t(1 << v);
      }
      x.brr_offset = 1;
    }
  }
  // Drops the four consumed samples and adds the step: 0x4800 with pitch 0x1000 becomes 0x1800.
  // The cap keeps the ring index in range and limits decoding to one group per sample.
  x.interp_pos = std::min((x.interp_pos & 0x3FFF) + s.pitch, 0x7FFF);
  voice_output(e, v, 0);
}

// Prepares the new ENDX value, which becomes visible only in step 7. A voice that has just been
// keyed on loses its bit.
inline void v5(Engine& e, int v) {
  DspClockState& s = e.s;
  voice_output(e, v, 1);
  int endx = s.regs[kEndx] | s.looped;
  if (s.voice[v].kon_delay == 5) endx &= ~(1 << v);
  s.endx = uint8_t(endx);
}

inline void v6(Engine& e, int) { e.s.outx = uint8_t(e.s.output >> 8); }

inline void v7(Engine& e, int v) {
  set_reg(e, kEndx, e.s.endx);
  e.s.envx = e.s.voice[v].envx;
}

inline void v8(Engine& e, int v) { set_reg(e, uint8_t(v << 4 | 9), e.s.outx); }
inline void v9(Engine& e, int v) { set_reg(e, uint8_t(v << 4 | 8), e.s.envx); }

// The step is chosen at compile time, so each phase function contains only its own steps; voice 9
// produces no code.
template <int V, int S>
inline void voice_step(Engine& e) {
  if constexpr (V == 9) {
    return;
  } else if constexpr (S == 1) {
    v1(e, V);
  } else if constexpr (S == 2) {
    v2(e, V);
  } else if constexpr (S == 3) {
    v3a(e, V);
    v3b(e, V);
    v3c(e, V);
  } else if constexpr (S == 31) {
    v3a(e, V);
  } else if constexpr (S == 32) {
    v3b(e, V);
  } else if constexpr (S == 33) {
    v3c(e, V);
  } else if constexpr (S == 4) {
    v4(e, V);
  } else if constexpr (S == 5) {
    v5(e, V);
  } else if constexpr (S == 6) {
    v6(e, V);
  } else if constexpr (S == 7) {
    v7(e, V);
  } else if constexpr (S == 8) {
    v8(e, V);
  } else {
    static_assert(S == 9);
    v9(e, V);
  }
}

// ---------------------------------------------------------------------------
// Echo steps, on the engine's own state or the voice filter's copy

inline int fir_tap(const DspClockState& s, int i, int ch) {
  return (s.echo_hist[(s.echo_hist_pos + i + 1) & 7][ch] * int8_t(s.regs[i << 4 | 0xF])) >> 6;
}

// History entries are halved to 15 bits.
inline void echo_read(DspClockState& s, const uint8_t* ram, int ch) {
  s.echo_hist[s.echo_hist_pos & 7][ch] = int16_t(int16_t(ram16(ram, uint16_t(s.echo_ptr + 2 * ch))) >> 1);
}

// Each product is cut to 16 bits before the saturating sum, so -32,768 at volume -128 wraps to
// -32,768 instead of giving +32,768.
inline int echo_output(const DspClockState& s, int ch) {
  const int main = int16_t((s.main_out[ch] * int8_t(s.regs[ch << 4 | 0x0C])) >> 7);
  const int echo = int16_t((s.fir_out[ch] * int8_t(s.regs[ch << 4 | 0x2C])) >> 7);
  return clamp16(main + echo);
}

// The sum is cleared even when writes are off; otherwise it would run on into the next sample.
inline void echo_write(DspClockState& s, uint8_t* ram, int ch) {
  if (s.echo_enabled) {
    const uint16_t a = uint16_t(s.echo_ptr + 2 * ch);
    ram[a] = uint8_t(s.echo_in[ch]);
    ram[uint16_t(a + 1)] = uint8_t(s.echo_in[ch] >> 8);
  }
  s.echo_in[ch] = 0;
}

// Spreads one echo frame over phases 22-30: read and filter first, then mix and feed back, then
// write.
template <int P>
void echo_step(DspClockState& s, uint8_t* ram) {
  if constexpr (P == 22) {
    s.echo_hist_pos = uint8_t((s.echo_hist_pos + 1) & 7);
    // The address is latched once, so the writes on phases 29 and 30 go to the frame that was
    // read, although the offset moves on before them.
    s.echo_ptr = uint16_t(s.esa * 0x100 + s.echo_offset);
    echo_read(s, ram, 0);
    s.fir_out[0] = fir_tap(s, 0, 0);
    s.fir_out[1] = fir_tap(s, 0, 1);
  } else if constexpr (P == 23) {
    s.fir_out[0] += fir_tap(s, 1, 0) + fir_tap(s, 2, 0);
    s.fir_out[1] += fir_tap(s, 1, 1) + fir_tap(s, 2, 1);
    // The right sample can arrive after the first taps because only tap 7, on phase 25, uses the
    // newest entry.
    echo_read(s, ram, 1);
  } else if constexpr (P == 24) {
    s.fir_out[0] += fir_tap(s, 3, 0) + fir_tap(s, 4, 0) + fir_tap(s, 5, 0);
    s.fir_out[1] += fir_tap(s, 3, 1) + fir_tap(s, 4, 1) + fir_tap(s, 5, 1);
  } else if constexpr (P == 25) {
    for (int ch = 0; ch < 2; ++ch) {
      // The first seven taps wrap to 16 bits and only the last one saturates: a sum of 40,000
      // becomes -25,536 before tap 7 is added.
      int x = int16_t(s.fir_out[ch] + fir_tap(s, 6, ch));
      x += int16_t(fir_tap(s, 7, ch));
      s.fir_out[ch] = clamp16(x) & ~1;
    }
  } else if constexpr (P == 26) {
    s.main_out[0] = echo_output(s, 0);
    const int efb = int8_t(s.regs[0x0D]);
    for (int ch = 0; ch < 2; ++ch)
      s.echo_in[ch] = clamp16(s.echo_in[ch] + int16_t((s.fir_out[ch] * efb) >> 7)) & ~1;
  } else if constexpr (P == 27) {
    s.main_out[1] = echo_output(s, 1);
  } else if constexpr (P == 28) {
    s.echo_enabled = !(s.regs[kFlg] & 0x20);
  } else if constexpr (P == 29) {
    s.esa = s.regs[0x6D];
    // A new delay is taken up only at offset 0, so a change waits for the buffer to wrap. With
    // length 0 the offset returns to 0 every time and a single frame is reused.
    if (!s.echo_offset) s.echo_length = uint16_t((s.regs[0x7D] & 0x0F) * 0x800);
    s.echo_offset = uint16_t(s.echo_offset + 4);
    if (s.echo_offset >= s.echo_length) s.echo_offset = 0;
    echo_write(s, ram, 0);
    // Sampled again after the left write: the value from phase 28 governs the left channel and
    // this one the right.
    s.echo_enabled = !(s.regs[kFlg] & 0x20);
  } else if constexpr (P == 30) {
    echo_write(s, ram, 1);
  }
}

// After an import the steps are skipped up to phase 30, so the imported frame position is not
// advanced again before the next full echo pass. Main state and filter carry separate flags.
template <int P>
inline void echo_steps(Engine& e) {
  if constexpr (P >= 22 && P <= 30) {
    if (!e.s.echo_suspended) echo_step<P>(e.s, e.ram);
    if (e.filter && !e.filter->echo_suspended) echo_step<P>(*e.filter, e.filter_ram);
    if constexpr (P == 30) {
      e.s.echo_suspended = 0;
      if (e.filter) e.filter->echo_suspended = 0;
    }
  }
}

// ---------------------------------------------------------------------------
// Housekeeping and the finished sample

inline void step_noise(DspClockState& s) {
  // The new bit 14 is bit 0 XOR bit 1: 1 becomes 0x4000, while 3 becomes 1. A value of zero would
  // never change again.
  const int n = s.noise;
  s.noise = (n >> 1) ^ (((n << 14) ^ (n << 13)) & 0x4000);
}

// Runs before the voice steps of its phase, so on phase 30 voice 0's step 3 already sees the new
// KON and KOFF.
template <int P>
inline void housekeeping(DspClockState& s) {
  if constexpr (P == 27) {
    // Bit 0 is dropped, so voice 0 is never pitch-modulated.
    s.pmon = s.regs[0x2D] & 0xFE;
  } else if constexpr (P == 28) {
    s.non = s.regs[0x3D];
    s.eon = s.regs[0x4D];
    s.dir = s.regs[0x5D];
  } else if constexpr (P == 29) {
    s.every_other ^= 1;
    // Removes the key-ons that the last poll picked up, so each one starts its voice once. This
    // has to happen before phase 30 copies new_kon again.
    if (s.every_other) s.new_kon &= uint8_t(~s.kon);
  } else if constexpr (P == 30) {
    if (s.every_other) {
      s.kon = s.new_kon;
      s.koff = s.regs[0x5C];
    }
    // Counts down and wraps from 0 to kLastCounter. After an import the counter still moves, but
    // the first noise step is left out.
    s.counter = uint16_t(s.counter == 0 ? kLastCounter : s.counter - 1);
    if (s.skip_noise)
      s.skip_noise = 0;
    else if (due(s, s.regs[kFlg] & 0x1F))
      step_noise(s);
  }
}

// Takes the filter's mix when there is one and clears both sums for the next sample, whose first
// voice is added on phase 31. A muted sample is still counted and output as silence.
void finish_sample(Engine& e) {
  DspClockState& out = e.filter ? *e.filter : e.s;
  int l = out.main_out[0], r = out.main_out[1];
  e.s.main_out[0] = e.s.main_out[1] = 0;
  if (e.filter) e.filter->main_out[0] = e.filter->main_out[1] = 0;
  if (e.s.regs[kFlg] & 0x40) l = r = 0;
  ++e.d->sample_index;
  dsp_output_frame(e.d, l, r);
}

template <int P>
void run_phase(Engine& e) {
  housekeeping<P>(e.s);
  voice_step<kSchedule[P][0].voice, kSchedule[P][0].step>(e);
  voice_step<kSchedule[P][1].voice, kSchedule[P][1].step>(e);
  voice_step<kSchedule[P][2].voice, kSchedule[P][2].step>(e);
  echo_steps<P>(e);
  // Has to follow the echo step of phase 27, which completes the right channel.
  if constexpr (P == 27) finish_sample(e);
}

using PhaseFn = void (*)(Engine&);
template <size_t... P>
constexpr std::array<PhaseFn, 32> phase_table(std::index_sequence<P...>) {
  return {run_phase<int(P)>...};
}
constexpr std::array<PhaseFn, 32> kPhases = phase_table(std::make_index_sequence<32>{});

// ---------------------------------------------------------------------------
// Import

uint8_t clock_mode_of(uint8_t env_state) {
  switch (env_state) {
    case kDspAttack: return kClockAttack;
    case kDspDecay: return kClockDecay;
    case kDspRelease: return kClockRelease;
    default: return kClockSustain;
  }
}

// Mixer samples of group g relative to the voice's current block: -1 is the
// previous block's last group (its first sample is not kept), 0-3 the current
// block and 4-7 the next one, decoded on demand into `next`.
struct GroupSource {
  const DspVoice& m;
  const int16_t* next;  // 16 samples of the following block, or null
  int sample(int g, int k) const {
    // The missing first sample is given as 0. Interpolation doesn't reach it: with the previous
    // group in the ring, the position starts at sample 1 or later.
    if (g < 0) return k == 0 ? 0 : m.samples[k - 1];
    if (g < 4) return m.samples[3 + 4 * g + k];
    return next ? next[4 * (g - 4) + k] : 0;
  }
};

// A voice whose block the mixer decoded: the engine's ring holds the groups
// around the next sample's position (pitch_counter plus the last step, so
// that the engine goes on where the mixer stopped), decoding ahead as the chip
// does.
void import_playing(Dsp* d, int v, DspClockVoice& x) {
  const DspVoice& m = d->voice[v];
  const uint16_t current = uint16_t(m.decode_addr - 9);
  const int position = m.pitch_counter + m.last_pitch;
  const int newest = position >> 12;                   // 0-19: sample of the block
  // Picks the groups so that the interpolation's fourth sample is `newest`. For newest 5 this
  // gives first 0, ring groups 0-2, a start at ring sample 2 (samples 2-5 are read) and group 3 to
  // decode next.
  const int first = (newest - 3 + 4) / 4 - 1;          // oldest group in the ring, -1..4
  const int next_group = first + 3;                    // the next to decode, 2..7
  const uint16_t following =
      (m.block_flags & 1) ? ram16(d->ram, uint16_t(d->dir + m.srcn * 4 + 2)) : m.decode_addr;

  int16_t next[16];
  // Groups 4 and up lie in the following block, which is decoded into a temporary voice seeded
  // with the current block's last two samples.
  const bool need_next = first + 2 >= 4;
  if (need_next) {
    DspVoice t{};
    t.prev1 = m.samples[18];
    t.prev2 = m.samples[17];
    uint8_t block[9];
    for (int i = 0; i < 9; ++i) block[i] = d->ram[uint16_t(following + i)];
    dsp_decodeBrrTail(&t, block, 0);
    memcpy(next, t.samples + 3, sizeof next);
  }
  const GroupSource src{m, need_next ? next : nullptr};
  for (int g = 0; g < 3; ++g)
    for (int k = 0; k < 4; ++k) x.ring[4 * g + k] = int16_t(src.sample(first + g, k) * 2);
  x.ring_pos = 0;
  x.interp_pos = (newest - 3 - 4 * first) << 12 | (position & 0xFFF);
  if (next_group < 4) {
    x.brr_addr = current;
    x.brr_offset = uint8_t(1 + 2 * next_group);
  } else {
    x.brr_addr = following;
    x.brr_offset = uint8_t(1 + 2 * (next_group - 4));
    // Written to the mixer's register; dsp_clockImportNative copies ENDX again after all voices
    // for this reason.
    if (m.block_flags & 1) d->regs[kEndx] |= uint8_t(1 << v);  // the decoder left an END block
  }
  if ((m.block_flags & 3) == 1) {  // ended without LOOP: silent
    x.env_mode = kClockRelease;
    x.envelope = x.hidden_envelope = 0;
  }
}

// A voice in its key-on delay restarts from its first block; with three
// samples of delay or fewer left the chip has already decoded groups ahead.
void import_keying_on(Dsp* d, int v, DspClockVoice& x) {
  const DspVoice& m = d->voice[v];
  const int delay = std::min<int>(d->kon_delay[v], 5);
  x.kon_delay = uint8_t(delay);
  x.env_mode = kClockAttack;
  x.envelope = x.hidden_envelope = 0;
  x.brr_addr = m.decode_addr;
  x.brr_offset = 1;
  x.ring_pos = 0;
  x.interp_pos = 0;
  x.ring[10] = int16_t(m.prev2 * 2);  // the filter predicts from the old samples
  x.ring[11] = int16_t(m.prev1 * 2);
  // Matches the engine's own delay: 3 left means one group is decoded, 2 means two and 1 means
  // three.
  const int groups = delay <= 3 ? 4 - delay : 0;
  for (int g = 0; g < groups; ++g) {
    decode_group(d->ram, x, d->ram[x.brr_addr], d->ram[uint16_t(x.brr_addr + x.brr_offset)]);
    x.brr_offset = uint8_t(x.brr_offset + 2);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

void dsp_clock(Dsp* d) {
  if (!d) return;
  // Done before the first clock takes effect, as long as the fallback has not been committed.
  if (!d->fallback_committed) dsp_commitFallback(d);
  ++s_reference_clocks;
  Engine e{d, d->clock_state, d->ram, nullptr, nullptr, 0xFF};
  if (Dsp* f = dsp_clock_output_filter(d, &e.mask)) {
    e.filter = &f->clock_state;
    e.filter_ram = f->ram;
  }
  const int p = e.s.phase & 31;
  // The phase is advanced before the work is done, so the state always names the next phase to
  // run.
  e.s.phase = uint8_t((p + 1) & 31);
  kPhases[p](e);
}

void dsp_clockReset(Dsp* d) {
  if (!d) return;
  DspClockState& s = d->clock_state;
  memset(&s, 0, sizeof s);
  // Sets the soft reset, mute and echo write-off bits, so voices are held silent until FLG is
  // written.
  s.regs[kFlg] = 0xE0;
  s.every_other = 1;
  // A non-zero seed; the shift register can't leave zero.
  s.noise = 0x4000;
  for (DspClockVoice& x : s.voice) x.brr_offset = 1;
}

void dsp_clockImportEcho(Dsp* d) {
  if (!d) return;
  DspClockState& s = d->clock_state;
  for (int i = 0; i < 8; ++i) {
    s.echo_hist[i][0] = d->fir_hist_l[i];
    s.echo_hist[i][1] = d->fir_hist_r[i];
  }
  // The newest entry; the chip moves on before it reads the next frame.
  s.echo_hist_pos = uint8_t((d->fir_pos + 7) & 7);
  // Rebuilds the length in bytes from the frames done and left: 100 + 412 frames give 2,048 bytes.
  const uint32_t length = std::min<uint32_t>((uint32_t(d->echo_offset) + d->echo_remaining) * 4, kMaxEchoBytes);
  const uint32_t offset = uint32_t(d->echo_offset) * 4;
  s.echo_length = uint16_t(length);
  s.echo_offset = uint16_t(offset < length ? offset : 0);
  s.esa = uint8_t(d->esa >> 8);
  s.echo_enabled = d->echo_write;
  s.echo_suspended = 1;
}

// Takes over just after the point where a sample is finished. The order matters: registers first,
// then the voices, which may add ENDX bits, and at the end the latches that depend on voice 0's
// imported state.
void dsp_clockImportNative(Dsp* d) {
  if (!d) return;
  DspClockState& s = d->clock_state;
  memset(reinterpret_cast<uint8_t*>(&s) + offsetof(DspClockState, phase), 0,
         sizeof s - offsetof(DspClockState, phase));
  const uint8_t* regs = d->regs;
  memcpy(s.regs, regs, sizeof s.regs);
  s.phase = 28;
  s.counter = uint16_t(d->global_counter >= 0 && d->global_counter <= kLastCounter ? d->global_counter : 0);
  s.noise = d->noise & 0x7FFF;
  s.every_other = !d->even_sample;
  s.skip_noise = 1;
  s.dir = regs[0x5D];
  s.non = regs[0x3D];
  s.pmon = regs[0x2D] & 0xFE;
  s.eon = regs[0x4D];
  s.koff = regs[0x5C];
  dsp_clockImportEcho(d);

  for (int v = 0; v < 8; ++v) {
    const DspVoice& m = d->voice[v];
    DspClockVoice& x = s.voice[v];
    x.envelope = x.hidden_envelope = std::min<int>(m.envelope, 0x7FF);
    x.env_mode = clock_mode_of(m.env_state);
    // Pending key-ons go into new_kon, so the engine's next poll picks them up like a register
    // write.
    if (m.key_on) s.new_kon |= uint8_t(1 << v);
    if (d->kon_delay[v] > 0) {
      import_keying_on(d, v, x);
    } else if (d->brr_watch & (1 << v)) {
      import_playing(d, v, x);
    } else {
      x.brr_addr = m.decode_addr;
      x.brr_offset = 1;
      // No decoded block to take over: this position makes the first step 4 decode a group at
      // once.
      x.interp_pos = 0x4000;
    }
    x.envx = regs[v << 4 | 8];
  }
  s.regs[kEndx] = regs[kEndx];
  s.endx = regs[kEndx];

  // Voice 0's steps 1-3b of the coming sample ran before phase 28; voice 1's
  // SRCN is latched for voice 2's step 1.
  s.dir_addr = uint16_t(s.dir * 0x100 + regs[0x04] * 4);
  s.srcn = regs[0x14];
  s.next_addr = ram16(d->ram, uint16_t(s.dir_addr + (s.voice[0].kon_delay ? 0 : 2)));
  s.adsr1 = regs[0x05];
  s.pitch = regs[0x02] | (regs[0x03] & 0x3F) << 8;
  s.brr_header = d->ram[s.voice[0].brr_addr];
  s.brr_byte = d->ram[uint16_t(s.voice[0].brr_addr + s.voice[0].brr_offset)];

  // The filter gets the same registers, but its echo position and history come from its own
  // fields.
  if (Dsp* f = d->voice_filter) {
    memset(&f->clock_state, 0, sizeof f->clock_state);
    memcpy(f->clock_state.regs, s.regs, sizeof s.regs);
    dsp_clockImportEcho(f);
  }
}

// Updates the engine's register copy and the latches that would otherwise overwrite the write:
// steps 8 and 9 publish outx and envx, and step 7 publishes endx.
void dsp_clockWrite(Dsp* d, uint8_t reg, uint8_t value) {
  if (!d || reg >= 0x80) return;
  DspClockState& s = d->clock_state;
  s.regs[reg] = value;
  switch (reg & 0x0F) {
    case 0x8: s.envx = value; break;
    case 0x9: s.outx = value; break;
    case 0xC:
      // Replaces the pending key-ons, so an earlier KON value not yet polled is lost.
      if (reg == 0x4C) s.new_kon = value;
      if (reg == kEndx) {
        // Any value written clears ENDX, including the value prepared by step 5 and the mixer's
        // copy.
        s.endx = 0;
        s.regs[kEndx] = 0;
        d->regs[kEndx] = 0;
      }
      break;
    default: break;
  }
}

// Returns null when all voices are kept or the filter is suspended, leaving *mask untouched.
// Registers are copied on every call, so the filter's echo steps follow the current volumes and
// flags.
Dsp* dsp_clock_output_filter(Dsp* d, uint8_t* mask) {
  Dsp* f = d ? d->voice_filter : nullptr;
  if (!f || d->output_mask == 0xFF || d->filter_suspended) return nullptr;
  memcpy(f->clock_state.regs, d->clock_state.regs, sizeof f->clock_state.regs);
  if (mask) *mask = d->output_mask;
  return f;
}

// Checks the ranges the engine relies on: counter and phase index tables, ring_pos and interp_pos
// together index the ring, and echo positions are whole 4-byte frames.
bool dsp_clockStateValid(const DspClockState& s) {
  auto echo_ok = [](uint16_t bytes) { return bytes <= kMaxEchoBytes && bytes % 4 == 0; };
  if (s.phase > 31 || s.counter > kLastCounter || s.echo_hist_pos > 7 || !echo_ok(s.echo_offset) ||
      !echo_ok(s.echo_length))
    return false;
  for (const DspClockVoice& x : s.voice) {
    if (x.ring_pos % 4 || x.ring_pos > 8 || x.envelope < 0 || x.envelope > 0x7FF || x.env_mode > kClockSustain ||
        x.kon_delay > 5 || uint32_t(x.interp_pos) > 0x7FFF)
      return false;
  }
  return true;
}

// Forces the index fields into range instead of rejecting the state; envelopes and echo positions
// are left as they are.
void dsp_clockSanitize(DspClockState* s) {
  if (!s) return;
  s->phase &= 31;
  s->echo_hist_pos &= 7;
  if (s->counter > kLastCounter) s->counter = 0;
  for (DspClockVoice& x : s->voice) {
    if (x.ring_pos != 4 && x.ring_pos != 8) x.ring_pos = 0;
    x.interp_pos = std::clamp(x.interp_pos, 0, 0x7FFF);
  }
}

uint64_t dsp_referenceClocks() { return s_reference_clocks; }
