// The per-clock S-DSP engine: its reset state, the import of the mixer's state
// at the handover, register writes while it runs, and the sound it makes next
// to a twin S-DSP that stays on the sample mixer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_trace.h"
#include "audio/dsp/dsp.h"
#include "audio/dsp/dsp_clock.h"
#include "dsp_fixture.h"

namespace {

// Two S-DSPs over their own 64 KiB each, fed the same registers and memory:
// `e` hands over to the engine, `m` stays on the mixer.
struct Twin : testing::Test {
  std::vector<uint8_t> ram_m = std::vector<uint8_t>(0x10000), ram_e = std::vector<uint8_t>(0x10000);
  Dsp* m = nullptr;
  Dsp* e = nullptr;

  void SetUp() override {
    m = dsp_init(ram_m.data());
    e = dsp_init(ram_e.data());
    ASSERT_TRUE(m && e);
    dsp_reset(m);
    dsp_reset(e);
  }
  void TearDown() override {
    dsp_free(m);
    dsp_free(e);
  }

  void w(uint8_t reg, uint8_t value) {
    dsp_write(m, reg, value);
    dsp_write(e, reg, value);
  }
  void poke(uint16_t at, uint8_t value) { ram_m[at] = ram_e[at] = value; }
  void put16(uint16_t at, uint16_t value) {
    poke(at, uint8_t(value));
    poke(uint16_t(at + 1), uint8_t(value >> 8));
  }
  void block(uint16_t at, uint8_t header, std::initializer_list<uint8_t> data) {
    poke(at, header);
    int i = 1;
    for (uint8_t b : data) poke(uint16_t(at + i++), b);
  }
  void mix(int samples) {
    for (int i = 0; i < samples; ++i) {
      dsp_cycle(m);
      dsp_cycle(e);
    }
  }
  // The sample in which the coverage-miss byte takes effect: the import
  // stands for the first clock, the APU gives the other 31.
  void handover() {
    e->clock_mode = -1;
    dsp_cycle(e);
    for (int i = 0; i < 31; ++i) dsp_clock(e);
    dsp_cycle(m);
  }
  void clocks(Dsp* d, int n) {
    for (int i = 0; i < n; ++i) dsp_clock(d);
  }
  // Both sides one more sample each.
  void step() {
    dsp_cycle(m);
    clocks(e, 32);
  }
  int16_t last(const Dsp* d, int ch) const { return d->ring[(d->ring_write - 1) & (kDspRingFrames - 1)][ch]; }

  // Directory at $0200 with entry `srcn` at `start`, looping to `loop`.
  void entry(uint8_t srcn, uint16_t start, uint16_t loop) {
    w(0x5D, 0x02);
    put16(uint16_t(0x200 + srcn * 4), start);
    put16(uint16_t(0x202 + srcn * 4), loop);
  }
  // A looped waveform of four blocks at $1000, one with each BRR filter,
  // voice 0 at `pitch` with a fixed GAIN.
  void steady_voice(uint16_t pitch) {
    entry(0, 0x1000, 0x1000);
    block(0x1000, 0x90, {0x12, 0x34, 0x56, 0x77, 0x76, 0x54, 0x32, 0x10});
    block(0x1009, 0x84, {0x01, 0x10, 0xF0, 0x0F, 0xFF, 0x00, 0x11, 0xEE});
    block(0x1012, 0x88, {0xF0, 0xE1, 0xD2, 0xC3, 0x00, 0x11, 0x22, 0x33});
    block(0x101B, 0x7F, {0x10, 0x0F, 0xE1, 0x1E, 0x02, 0x20, 0xFD, 0xDF});
    w(0x6C, 0x20);
    w(0x0C, 100);
    w(0x1C, 80);
    w(0x00, 127);
    w(0x01, 90);
    w(0x02, uint8_t(pitch));
    w(0x03, uint8_t(pitch >> 8));
    w(0x04, 0);
    w(0x05, 0x00);  // GAIN
    w(0x07, 0x70);  // direct, 1,792
    w(0x4C, 0x01);
  }
};

uint64_t produced() {
  uint64_t n = 0;
  audio_trace_sample_clocks(&n, nullptr);
  return n;
}

}  // namespace

TEST_F(DspTest, ResetStateAndAnUntouchedEngine) {
  const DspClockState& s = dsp->clock_state;
  EXPECT_EQ(s.regs[0x6C], 0xE0);
  EXPECT_EQ(s.every_other, 1);
  EXPECT_EQ(s.noise, 0x4000);
  for (const DspClockVoice& x : s.voice) EXPECT_EQ(x.brr_offset, 1);
  DspClockState reset;
  memcpy(&reset, &s, sizeof reset);

  // The mixer alone never clocks the engine.
  const uint64_t clocks = dsp_referenceClocks();
  w(0x6C, 0x00);
  w(0x4C, 0xFF);
  run(200);
  EXPECT_FALSE(dsp_usesClock(dsp));
  EXPECT_EQ(dsp_referenceClocks(), clocks);
  EXPECT_EQ(memcmp(&reset, &s, sizeof reset), 0);

  // A used engine goes back to the reset state.
  dsp->clock_mode = -1;
  run(3);
  EXPECT_TRUE(dsp_usesClock(dsp));
  EXPECT_EQ(dsp_referenceClocks(), clocks + 65);  // the import's clock, then two samples
  dsp_reset(dsp);
  EXPECT_FALSE(dsp_usesClock(dsp));
  EXPECT_EQ(memcmp(&reset, &s, sizeof reset), 0);
}

TEST_F(DspTest, ImportTakesTheMixerState) {
  w(0x5D, 0x12);
  w(0x3D, 0x24);
  w(0x2D, 0x0F);
  w(0x4D, 0x81);
  w(0x5C, 0x40);
  w(0x6D, 0x60);
  w(0x7D, 0x02);
  w(0x6C, 0x00);
  w(0x14, 0x33);  // voice 1 SRCN
  w(0x04, 0x05);  // voice 0 SRCN
  w(0x02, 0x34);
  w(0x03, 0xD2);
  w(0x05, 0x9A);
  put16(0x1214, 0x4321);  // voice 0's directory entry: start, loop
  put16(0x1216, 0x5678);
  run(10);
  dsp->global_counter = 1234;
  dsp->noise = int16_t(0xC123);
  dsp->regs[0x7C] = 0x5A;
  dsp->voice[2].key_on = true;
  dsp->voice[3].env_state = kDspDecay;
  dsp->voice[3].envelope = 1500;
  dsp->voice[4].env_state = kDspRelease;
  dsp->voice[5].env_state = 3;  // not a mixer state
  dsp->echo_offset = 100;
  dsp->echo_remaining = 924;
  for (int i = 0; i < 8; ++i) {
    dsp->fir_hist_l[i] = int16_t(100 + i);
    dsp->fir_hist_r[i] = int16_t(-100 - i);
  }
  const bool even = dsp->even_sample;

  dsp_clockImportNative(dsp);
  const DspClockState& s = dsp->clock_state;
  EXPECT_EQ(memcmp(s.regs, dsp->regs, 128), 0);
  EXPECT_EQ(s.phase, 28);
  EXPECT_EQ(s.counter, 1234);
  EXPECT_EQ(s.noise, 0x4123);
  EXPECT_EQ(s.every_other, even ? 0 : 1);
  EXPECT_EQ(s.skip_noise, 1);
  EXPECT_EQ(s.dir, 0x12);
  EXPECT_EQ(s.non, 0x24);
  EXPECT_EQ(s.pmon, 0x0E);
  EXPECT_EQ(s.eon, 0x81);
  EXPECT_EQ(s.koff, 0x40);
  EXPECT_EQ(s.endx, 0x5A);
  EXPECT_EQ(s.kon, 0);
  EXPECT_EQ(s.new_kon, 0x04);
  EXPECT_EQ(s.echo_offset, 400);
  EXPECT_EQ(s.echo_length, 4096);
  EXPECT_EQ(s.esa, 0x60);
  EXPECT_EQ(s.echo_enabled, 1);
  EXPECT_EQ(s.echo_suspended, 1);
  EXPECT_EQ(s.echo_hist[0][0], 100);
  EXPECT_EQ(s.echo_hist[7][1], -107);
  EXPECT_EQ(s.voice[3].env_mode, kClockDecay);
  EXPECT_EQ(s.voice[3].envelope, 1500);
  EXPECT_EQ(s.voice[3].hidden_envelope, 1500);
  EXPECT_EQ(s.voice[4].env_mode, kClockRelease);
  EXPECT_EQ(s.voice[5].env_mode, kClockSustain);
  EXPECT_EQ(s.voice[0].interp_pos, 0x4000);  // never played: starts at its block
  // Voice 0's first steps of the coming sample, voice 1's SRCN for voice 2.
  EXPECT_EQ(s.dir_addr, 0x1214);
  EXPECT_EQ(s.next_addr, 0x5678);
  EXPECT_EQ(s.srcn, 0x33);
  EXPECT_EQ(s.adsr1, 0x9A);
  EXPECT_EQ(s.pitch, 0x1234);
}

// The echo history goes on from the mixer's FIR position; a FIR position of 0
// gives 7 (the entry before it), not 255.
TEST_F(DspTest, EchoHistoryPositionIsTheFirPositionBefore) {
  const int cases[][2] = {{0, 7}, {1, 0}, {5, 4}, {7, 6}};
  for (const auto& c : cases) {
    dsp->fir_pos = uint8_t(c[0]);
    dsp_clockImportEcho(dsp);
    EXPECT_EQ(dsp->clock_state.echo_hist_pos, c[1]) << c[0];
  }
  // A length or offset no EDL allows is brought into range.
  dsp->echo_offset = 9000;
  dsp->echo_remaining = 9000;
  dsp_clockImportEcho(dsp);
  EXPECT_EQ(dsp->clock_state.echo_length, 30720);
  EXPECT_EQ(dsp->clock_state.echo_offset, 0);
}

// A voice in its key-on delay restarts from its first block; with a delay of
// three or less the chip has decoded 4 - delay groups ahead.
TEST_F(DspTest, ImportOfAVoiceInItsKeyOnDelay) {
  dir_entry(0x02, 0, 0x0300, 0x0300);
  block(0x0300, 0x70, 0x21);  // shift 7, nibbles 2 and 1: samples 128, 64 doubled
  voice_setup(0, 0x1000, 0);
  unmute();
  key_on(0x01);
  run(1);
  const struct {
    int delay, groups;
  } cases[] = {{5, 0}, {4, 0}, {3, 1}, {2, 2}, {1, 3}};
  for (const auto& c : cases) {
    ASSERT_EQ(dsp->kon_delay[0], 5);
    dsp->kon_delay[0] = uint8_t(c.delay);
    dsp_clockImportNative(dsp);
    const DspClockVoice& x = dsp->clock_state.voice[0];
    EXPECT_EQ(x.kon_delay, c.delay);
    EXPECT_EQ(x.env_mode, kClockAttack);
    EXPECT_EQ(x.brr_addr, 0x0300);
    EXPECT_EQ(x.brr_offset, 1 + 2 * c.groups) << c.delay;
    EXPECT_EQ(x.ring_pos, (4 * c.groups) % 12) << c.delay;
    for (int k = 0; k < 4 * c.groups; ++k) EXPECT_EQ(x.ring[k], (k & 1) ? 128 : 256) << c.delay << " " << k;
    dsp->kon_delay[0] = 5;
  }
}

TEST_F(DspTest, WritesWhileTheEngineRuns) {
  dsp->clock_mode = 1;
  DspClockState& s = dsp->clock_state;
  s.endx = 0x0F;
  s.regs[0x7C] = 0x0F;
  dsp->regs[0x7C] = 0x0F;
  const struct {
    uint8_t reg, value;
    const uint8_t* field;
    uint8_t expect;
  } cases[] = {
      {0x38, 0x5A, &s.envx, 0x5A}, {0x79, 0xA5, &s.outx, 0xA5}, {0x4C, 0x81, &s.new_kon, 0x81},
      {0x7C, 0xFF, &s.endx, 0x00}, {0x2F, 0x40, &s.regs[0x2F], 0x40},
  };
  for (const auto& c : cases) {
    w(c.reg, c.value);
    EXPECT_EQ(*c.field, c.expect) << std::hex << int(c.reg);
    EXPECT_EQ(s.regs[c.reg], c.reg == 0x7C ? 0 : c.value);
    EXPECT_EQ(dsp_read(dsp, c.reg), s.regs[c.reg]);
  }
  // Before the handover the engine's copy is left alone.
  dsp->clock_mode = -1;
  w(0x4C, 0x02);
  EXPECT_EQ(s.new_kon, 0x81);
}

// After the import the first three clocks (phases 28, 29 and 30) run no echo
// step; the next sample's phase 22 reads the frame the mixer would have read.
TEST_F(Twin, NoEchoStepsUntilPhaseThirtyAfterTheImport) {
  w(0x6C, 0x00);  // echo writes on
  w(0x6D, 0x40);
  w(0x7D, 0x01);
  w(0x4D, 0xFF);
  mix(5);
  for (int i = 0; i < 2048; ++i) poke(uint16_t(0x4000 + i), uint8_t(i * 7));
  e->clock_mode = -1;
  const uint8_t pos = e->fir_pos;
  const uint16_t offset = e->echo_offset;
  dsp_cycle(e);  // phase 28
  clocks(e, 2);  // 29, 30
  const DspClockState& s = e->clock_state;
  EXPECT_EQ(s.phase, 31);
  EXPECT_EQ(s.echo_suspended, 0);
  EXPECT_EQ(s.echo_offset, offset * 4);
  EXPECT_EQ(s.echo_hist_pos, (pos + 7) & 7);
  EXPECT_TRUE(std::equal(ram_e.begin(), ram_e.end(), ram_m.begin()));
  clocks(e, 23);  // through phase 21
  EXPECT_EQ(s.echo_hist_pos, (pos + 7) & 7);
  clocks(e, 1);  // 22
  EXPECT_EQ(s.echo_hist_pos, pos);
  EXPECT_EQ(s.echo_ptr, 0x4000 + offset * 4);
  EXPECT_EQ(s.echo_hist[pos][0], int16_t(ram_e[0x4000 + offset * 4] | ram_e[0x4001 + offset * 4] << 8) >> 1);
}

// The dry mix goes on from the mixer's position without a gap: one frame per
// 32 clocks, the first at the end of the handover's sample, close to what the
// mixer makes of the same voice.
TEST_F(Twin, SteadyVoiceCrossesTheHandoverWithoutAGap) {
  for (uint16_t pitch : {0x0A37, 0x1000, 0x2B00}) {
    SCOPED_TRACE(pitch);
    TearDown();
    SetUp();
    steady_voice(pitch);
    mix(40 + pitch % 7);
    const uint32_t before = e->ring_write;
    const uint64_t clocks_before = dsp_referenceClocks();
    const uint64_t produced_before = produced();
    handover();
    EXPECT_EQ(dsp_referenceClocks() - clocks_before, 32u);
    EXPECT_EQ(e->ring_write - before, 1u);
    EXPECT_EQ(produced() - produced_before, 2u);  // one frame on each side
    int worst = 0, loudest = 0;
    for (int i = 0; i < 600; ++i) {
      step();
      worst = std::max({worst, std::abs(last(e, 0) - last(m, 0)), std::abs(last(e, 1) - last(m, 1))});
      loudest = std::max(loudest, std::abs(int(last(m, 0))));
    }
    EXPECT_EQ(e->ring_write, m->ring_write);
    EXPECT_GT(loudest, 2000);
    EXPECT_LE(worst, 8);
    EXPECT_EQ(dsp_referenceClocks() - clocks_before, 32u * 601);
  }
}

// An emulated second (32,040 x 32 clocks) with the handover inside it gives
// 32,040 frames.
TEST_F(Twin, OneEmulatedSecondGives32040Frames) {
  steady_voice(0x1000);
  const uint64_t start = produced();  // dropped frames of the full ring included
  for (int i = 0; i < 1000; ++i) dsp_cycle(e);
  e->clock_mode = -1;
  dsp_cycle(e);
  clocks(e, (32040 - 1000) * 32 - 1);
  EXPECT_EQ(produced() - start, 32040u);
  EXPECT_EQ(e->clock_state.phase, 28);
}

// Echo with feedback and all eight taps crosses the handover at each FIR
// position: the history, its position and the buffer position carry over.
TEST_F(Twin, EchoCrossesTheHandover) {
  const int8_t fir[8] = {-8, 20, 12, -30, 40, 16, -10, 50};
  for (int fir_pos : {0, 3}) {
    SCOPED_TRACE(fir_pos);
    TearDown();
    SetUp();
    steady_voice(0x0C00);
    for (int i = 0; i < 8; ++i) w(uint8_t(i << 4 | 0xF), uint8_t(fir[i]));
    w(0x6C, 0x00);
    w(0x2C, 70);
    w(0x3C, uint8_t(-50));
    w(0x0D, 0x40);
    w(0x4D, 0x01);
    w(0x6D, 0x80);
    w(0x7D, 0x01);  // 512 frames
    mix(700);       // past one pass of the buffer
    while (e->fir_pos != fir_pos) mix(1);
    handover();
    int worst = 0, loudest = 0;
    for (int i = 0; i < 1200; ++i) {
      step();
      worst = std::max({worst, std::abs(last(e, 0) - last(m, 0)), std::abs(last(e, 1) - last(m, 1))});
      loudest = std::max(loudest, std::abs(int(last(m, 1))));
    }
    EXPECT_GT(loudest, 1000);
    EXPECT_LE(worst, 24);
  }
}

// With FLG bit 6 the engine keeps running but writes silent frames.
TEST_F(Twin, MuteWritesSilentFramesWhileTheEngineRuns) {
  steady_voice(0x1000);
  mix(30);
  handover();
  w(0x6C, 0x60);
  const uint32_t before = e->ring_write;
  for (int i = 0; i < 40; ++i) {
    step();
    EXPECT_EQ(last(e, 0), 0);
    EXPECT_EQ(last(e, 1), 0);
  }
  EXPECT_EQ(e->ring_write - before, 40u);
  EXPECT_NE(dsp_read(e, 0x08), 0);  // ENVX
  EXPECT_NE(dsp_read(e, 0x09), 0);  // OUTX
  EXPECT_NE(e->clock_state.voice[0].interp_pos, 0);
}

// Key-on delay and an envelope rising each sample in the engine follow the
// mixer sample by sample; release takes both to 0, and ENDX is set when the
// looped block is passed.
TEST_F(Twin, KeyOnAndEnvelopeMatchTheMixer) {
  entry(0, 0x1000, 0x1009);
  block(0x1000, 0x90, {0x12, 0x34, 0x56, 0x77, 0x76, 0x54, 0x32, 0x10});
  block(0x1009, 0x83, {0x11, 0x22, 0x33, 0x44, 0x44, 0x33, 0x22, 0x11});
  w(0x6C, 0x20);
  w(0x0C, 127);
  w(0x1C, 127);
  w(0x00, 100);
  w(0x01, 100);
  w(0x03, 0x10);
  w(0x05, 0x00);
  w(0x07, 0xDF);  // GAIN linear increase, every sample
  mix(4);
  handover();
  w(0x7C, 0);
  w(0x4C, 0x01);
  std::vector<int> env_m, env_e;
  for (int i = 0; i < 80; ++i) {
    step();
    env_m.push_back(dsp_read(m, 0x08));
    env_e.push_back(dsp_read(e, 0x08));
  }
  EXPECT_EQ(env_e[5], 0);  // silent through the delay
  EXPECT_EQ(env_e[6], 2);  // then one step of 32
  EXPECT_EQ(env_e.back(), 127);
  // The mixer leaves ENVX alone during the key-on delay; the chip writes 0.
  EXPECT_EQ(std::vector<int>(env_e.begin() + 6, env_e.end()), std::vector<int>(env_m.begin() + 6, env_m.end()));
  EXPECT_EQ(dsp_read(e, 0x7C) & 1, 1);
  EXPECT_EQ(dsp_read(m, 0x7C) & 1, 1);

  w(0x5C, 0x01);
  for (int i = 0; i < 260; ++i) step();
  EXPECT_EQ(e->clock_state.voice[0].envelope, 0);
  EXPECT_EQ(m->voice[0].envelope, 0);
}

// The engine's envelope steps at rate 31 (each sample): GAIN modes, direct
// GAIN, ADSR attack, release; and decay (rate 30 at the fastest, so only the
// change of mode is checked) reaching the sustain level.
TEST_F(DspTest, EngineEnvelopeSteps) {
  const struct {
    const char* name;
    uint8_t adsr1, adsr2, gain;
    int env, mode;
    int expect[3];
    int mode_after;
  } cases[] = {
      {"linear increase", 0x00, 0, 0xDF, 2000, kClockSustain, {2032, 2047, 2047}, kClockSustain},
      {"bent increase", 0x00, 0, 0xFF, 1500, kClockSustain, {1532, 1564, 1572}, kClockSustain},
      {"linear decrease", 0x00, 0, 0x9F, 40, kClockSustain, {8, 0, 0}, kClockSustain},
      {"exponential decrease", 0x00, 0, 0xBF, 1000, kClockSustain, {996, 992, 988}, kClockSustain},
      {"direct", 0x00, 0, 0x40, 7, kClockSustain, {1024, 1024, 1024}, kClockSustain},
      {"attack 15", 0xFF, 0x1F, 0, 0, kClockAttack, {1024, 2047, -1}, kClockDecay},
      {"decay to sustain level 4", 0xFF, 0x80, 0, 1284, kClockDecay, {-1, -1, -1}, kClockSustain},
      {"release", 0x8F, 0, 0, 20, kClockRelease, {12, 4, 0}, kClockRelease},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dsp_reset(dsp);
    w(0x6C, 0x20);
    w(0x05, c.adsr1);
    w(0x06, c.adsr2);
    w(0x07, c.gain);
    dsp->clock_mode = -1;
    run(1);
    for (int i = 0; i < 31; ++i) dsp_clock(dsp);
    DspClockVoice& x = dsp->clock_state.voice[0];
    x.envelope = x.hidden_envelope = c.env;
    x.env_mode = uint8_t(c.mode);
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 32; ++i) dsp_clock(dsp);
      if (c.expect[k] >= 0) {
        EXPECT_EQ(x.envelope, c.expect[k]) << k;
      }
    }
    EXPECT_EQ(x.env_mode, c.mode_after);
  }
}

// A rate steps only where (counter + offset) is a multiple of its period.
TEST_F(DspTest, EngineEnvelopeFollowsTheGlobalCounter) {
  w(0x6C, 0x20);
  w(0x05, 0x00);
  w(0x07, 0xDC);  // linear increase at rate 28: period 4, offset 0
  dsp->clock_mode = -1;
  run(1);
  for (int i = 0; i < 31; ++i) dsp_clock(dsp);
  DspClockVoice& x = dsp->clock_state.voice[0];
  x.envelope = x.hidden_envelope = 0;
  x.env_mode = kClockSustain;
  int steps = 0;
  for (int k = 0; k < 24; ++k) {
    const int before = x.envelope;
    for (int i = 0; i < 32; ++i) dsp_clock(dsp);
    const bool stepped = x.envelope == before + 32;
    EXPECT_EQ(stepped, dsp->clock_state.counter % 4 == 0) << k;
    steps += stepped;
  }
  EXPECT_EQ(steps, 6);
}

// The output voice filter in the engine: voice 1 left out, with the filter's
// own echo buffer, sounds exactly like an engine that only plays voice 0.
TEST(DspEngineVoiceFilter, HearsOnlyTheMaskedVoicesWithTheirOwnEcho) {
  std::vector<uint8_t> ram_a(0x10000), ram_b(0x10000);
  Dsp* a = dsp_init(ram_a.data());
  Dsp* b = dsp_init(ram_b.data());
  dsp_reset(a);
  dsp_reset(b);
  dsp_set_output_voices(a, 0x01);
  dsp_cycle(a);  // FLG reset puts every voice into release
  dsp_cycle(b);
  play_two_with_echo(a, ram_a.data(), 0x03);
  play_two_with_echo(b, ram_b.data(), 0x01);
  for (int i = 0; i < 700; ++i) {
    dsp_cycle(a);
    dsp_cycle(b);
  }
  for (Dsp* d : {a, b}) {
    d->clock_mode = -1;
    dsp_cycle(d);
    for (int i = 0; i < 31; ++i) dsp_clock(d);
  }
  const uint32_t first = a->ring_write;
  for (int i = 0; i < 32 * 1000; ++i) {
    dsp_clock(a);
    dsp_clock(b);
  }
  ASSERT_EQ(a->ring_write, b->ring_write);
  bool heard = false;
  for (uint32_t k = first - 1; k < a->ring_write; ++k) {
    ASSERT_EQ(a->ring[k][0], b->ring[k][0]) << k;
    ASSERT_EQ(a->ring[k][1], b->ring[k][1]) << k;
    heard |= a->ring[k][0] != 0;
  }
  EXPECT_TRUE(heard);
  dsp_suspend_output_filter(a, true);
  for (int i = 0; i < 32 * 4; ++i) {
    dsp_clock(a);
    dsp_clock(b);
  }
  EXPECT_NE(a->ring[a->ring_write - 1][0], b->ring[b->ring_write - 1][0]);
  dsp_free(a);
  dsp_free(b);
}

// The coverage miss is reported once for the stretch the engine serves.
TEST_F(Twin, CoverageMissIsReportedOnce) {
  e->miss_record.sample_index = 77;
  e->pending_miss = e->miss_record;
  e->pending_miss_frame = 3;
  testing::internal::CaptureStderr();
  handover();
  for (int i = 0; i < 10; ++i) step();
  const std::string log = testing::internal::GetCapturedStderr();
  const size_t at = log.find("[dsp] coverage miss {\"sample_index\":77,\"frame\":3,");
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("[dsp] coverage miss", at + 1), std::string::npos) << log;
}
