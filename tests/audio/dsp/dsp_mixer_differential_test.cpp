// The sample mixer's shortcuts (quiet voices, zero echo taps) against the
// literal mixer: two S-DSPs over equal RAM take the same seeded register
// writes, and every output sample, register, voice and RAM byte must agree.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "audio/dsp/dsp.h"

namespace {

struct Side {
  std::vector<uint8_t> ram;
  Dsp* dsp = nullptr;
};

void expect_same(Side& a, Side& b, int seed, int sample) {
  for (int reg = 0; reg < 128; ++reg)
    ASSERT_EQ(dsp_read(a.dsp, uint8_t(reg)), dsp_read(b.dsp, uint8_t(reg)))
        << "seed " << seed << " sample " << sample << " reg " << reg;
  for (int v = 0; v < 8; ++v) {
    const DspVoice& x = a.dsp->voice[v];
    const DspVoice& y = b.dsp->voice[v];
    ASSERT_TRUE(x.envelope == y.envelope && x.env_state == y.env_state && x.pitch_counter == y.pitch_counter &&
                x.last_pitch == y.last_pitch && x.out == y.out && x.rate_counter == y.rate_counter &&
                memcmp(a.dsp->brr_copy[v], b.dsp->brr_copy[v], 9) == 0)
        << "seed " << seed << " sample " << sample << " voice " << v;
  }
  const uint32_t na = dsp_available(a.dsp), nb = dsp_available(b.dsp);
  ASSERT_EQ(na, nb);
  int16_t la = 0, ra = 0, lb = 0, rb = 0;
  dsp_peek(a.dsp, na - 1, &la, &ra);
  dsp_peek(b.dsp, nb - 1, &lb, &rb);
  ASSERT_TRUE(la == lb && ra == rb) << "seed " << seed << " sample " << sample;
  dsp_advance(a.dsp, na);
  dsp_advance(b.dsp, nb);
}

// Both sides reset over their own copy of `ram`.
void start_both(Side (&side)[2], const std::vector<uint8_t>& ram) {
  for (Side& s : side) {
    s.ram = ram;
    s.dsp = dsp_init(s.ram.data());
    ASSERT_NE(s.dsp, nullptr);
    dsp_reset(s.dsp);
  }
}

// One sample on both sides, the literal mixer on the first; the RAMs are
// compared every `ram_every` samples.
void step_both(Side (&side)[2], int seed, int sample, int ram_every) {
  dsp_use_reference(true);
  dsp_cycle(side[0].dsp);
  dsp_use_reference(false);
  dsp_cycle(side[1].dsp);
  expect_same(side[0], side[1], seed, sample);
  if (::testing::Test::HasFatalFailure()) return;
  if (sample % ram_every == ram_every - 1) ASSERT_EQ(side[0].ram, side[1].ram) << "seed " << seed << " sample " << sample;
}

}  // namespace

TEST(DspMixerDifferential, ShortcutsMatchTheLiteralMixer) {
  for (int seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng{uint32_t(seed)};
    auto byte = [&] { return uint8_t(rng() & 0xFF); };
    Side side[2];
    std::vector<uint8_t> ram(0x10000);
    for (auto& b : ram) b = byte();
    // Directory at $0200: sources 0-3 start in $1000-$1FFF, looping back.
    for (int s = 0; s < 4; ++s) {
      const uint16_t start = uint16_t(0x1000 + s * 0x240);
      ram[0x200 + s * 4] = uint8_t(start);
      ram[0x201 + s * 4] = uint8_t(start >> 8);
      ram[0x202 + s * 4] = uint8_t(start + 9 * (s + 1));
      ram[0x203 + s * 4] = uint8_t((start + 9 * (s + 1)) >> 8);
      for (int k = 0; k < 64; ++k) ram[start + 9 * k] = uint8_t((byte() & 0xFC) | (k == 63 ? 3 : (k % 17 == 16)));
    }
    start_both(side, ram);
    if (HasFatalFailure()) return;
    auto write = [&](uint8_t reg, uint8_t value) {
      for (Side& s : side) dsp_write(s.dsp, reg, value);
    };
    write(0x5D, 0x02);
    write(0x6D, 0x80);  // echo buffer at $8000
    write(0x7D, 0x01);
    write(0x0C, 0x7F);
    write(0x1C, 0x81);
    for (int k = 0; k < 2; ++k) {  // a soft reset first: every voice released and silent
      dsp_use_reference(true);
      dsp_cycle(side[0].dsp);
      dsp_use_reference(false);
      dsp_cycle(side[1].dsp);
    }
    write(0x6C, 0x00);  // echo writes on
    // Voices 6 and 7 are never keyed: the quiet-voice shortcut's case, also
    // under pitch modulation; the others are keyed, released and silenced.
    for (int v = 0; v < 8; ++v) {
      write(uint8_t(v << 4 | 2), byte());
      write(uint8_t(v << 4 | 3), uint8_t(byte() & 0x3F));
    }
    for (int sample = 0; sample < 3000; ++sample) {
      if (sample < 360 && sample % 61 == 7) {  // each of voices 0-5 keyed from silence once
        write(0x5C, 0);
        write(0x4C, uint8_t(1 << (sample / 61)));
      }
      if (rng() % 16 == 0) {
        const int v = int(rng() % 8);
        switch (rng() % 14) {
          case 0: write(uint8_t(v << 4 | (rng() % 2)), byte()); break;                  // volume
          case 1: write(uint8_t(v << 4 | 2 | (rng() % 2)), uint8_t(byte() & 0x3F)); break;  // pitch
          case 2: write(uint8_t(v << 4 | 4), uint8_t(rng() % 4)); break;                // source
          case 3: write(uint8_t(v << 4 | 5 | (rng() % 3)), byte()); break;              // ADSR, GAIN
          case 4: write(0x4C, uint8_t(byte() & 0x3F)); break;                           // key on
          case 5: write(0x5C, uint8_t(byte() & byte())); break;                          // key off
          case 6: write(0x5C, 0); break;
          case 7: write(0x2D, byte()); break;  // pitch modulation
          case 8: write(0x3D, uint8_t(rng() % 4 == 0 ? byte() : 0)); write(0x6C, uint8_t(byte() & 0x3F)); break;
          case 9: write(0x4D, byte()); write(0x0D, byte()); break;  // echo on, feedback
          case 10: write(0x2C, byte()); write(0x3C, byte()); break;
          case 11: {  // taps, all zero half of the time
            const bool zero = rng() % 2;
            for (int t = 0; t < 8; ++t) write(uint8_t(t << 4 | 0x0F), zero ? 0 : byte());
            break;
          }
          case 12: write(0x6C, uint8_t(rng() % 8 == 0 ? 0x80 : 0x00)); break;  // soft reset now and then
          default:  // echo length; now and then the buffer over the samples
            write(0x7D, uint8_t(rng() % 3));
            write(0x6D, rng() % 3 == 0 ? 0x10 : 0x80);
            break;
        }
      }
      step_both(side, seed, sample, 256);
      if (HasFatalFailure()) break;
    }
    EXPECT_EQ(side[0].ram, side[1].ram) << "seed " << seed;
    for (Side& s : side) dsp_free(s.dsp);
    if (HasFatalFailure()) return;
  }
}

// A mixer whose voices were never keyed (the quiet-mixer shortcut's case) with
// echo writes, taps, feedback and noise moving under it, then keyed midway so
// that the shortcut has to hand back at the right sample.
TEST(DspMixerDifferential, QuietMixerMatchesTheLiteralMixer) {
  for (int seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng{uint32_t(100 + seed)};
    auto byte = [&] { return uint8_t(rng() & 0xFF); };
    Side side[2];
    std::vector<uint8_t> ram(0x10000);
    for (auto& b : ram) b = byte();
    start_both(side, ram);
    if (HasFatalFailure()) return;
    auto write = [&](uint8_t reg, uint8_t value) {
      for (Side& s : side) dsp_write(s.dsp, reg, value);
    };
    write(0x5D, 0x02);
    write(0x6D, 0x80);
    write(0x7D, 0x01);
    write(0x6C, 0x00);  // out of reset, echo writes on
    // Low pitches, so that the counters take hundreds of samples to wrap
    // (a wrap decodes a block and ends the quiet run), one voice's sooner.
    for (int v = 0; v < 8; ++v) {
      write(uint8_t(v << 4 | 2), uint8_t(byte() & 0x3F));
      write(uint8_t(v << 4 | 3), v == seed ? 0x01 : 0x00);
    }
    for (int sample = 0; sample < 2000; ++sample) {
      if (sample == 1500) write(0x4C, uint8_t(1 << (seed % 8)));
      if (rng() % 8 == 0) {
        switch (rng() % 6) {
          case 0: write(uint8_t((rng() % 8) << 4 | 0x0F), byte()); break;  // a tap
          case 1: write(0x0D, byte()); break;                               // feedback
          case 2: write(uint8_t(0x2C + 0x10 * (rng() % 2)), byte()); break;  // echo volume
          case 3: write(0x2D, byte()); write(0x3D, byte()); break;          // modulation, noise
          case 4: write(0x6C, uint8_t(byte() & 0x7F)); break;               // mute, echo writes, noise rate
          default: write(uint8_t((rng() % 8) << 4 | 2), uint8_t(byte() & 0x1F)); break;  // pitch
        }
      }
      step_both(side, seed, sample, 128);
      if (HasFatalFailure()) break;
    }
    EXPECT_EQ(side[0].ram, side[1].ram) << "seed " << seed;
    for (Side& s : side) dsp_free(s.dsp);
    if (HasFatalFailure()) return;
  }
}
