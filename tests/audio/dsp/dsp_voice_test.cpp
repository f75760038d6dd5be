#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/dsp/dsp.h"
#include "dsp_fixture.h"
#include "support/fresh_process.h"

namespace {

// One looping block of constant 8,192 samples (shift 12, nibble 4) at $0300.
struct PlayingVoice : DspTest {
  void SetUp() override {
    DspTest::SetUp();
    run(1);  // FLG reset puts every voice into release
    dir_entry(0x02, 0, 0x0300, 0x0300);
    block(0x0300, 0xC3, 0x44);
    unmute();
    voice_setup(0, 0x1000, 0);
  }
};

}  // namespace

TEST_F(PlayingVoice, KeyOnIsSilentForSixSamplesThenDecodesAndAttacks) {
  key_on(0x01);
  const uint32_t n = dsp->ring_write;  // the sample that takes the key-on
  for (int i = 0; i <= 6; ++i) {
    dsp_cycle(dsp);
    SCOPED_TRACE(i);
    const DspVoice& v = dsp->voice[0];
    if (i < 6) {
      EXPECT_EQ(v.out, 0);
      EXPECT_EQ(v.envelope, 0);
      EXPECT_EQ(ring_left(n + i), 0);
    }
    // The first block is decoded on the fifth sample after the key-on.
    EXPECT_EQ((dsp->brr_watch & 1) != 0, i >= 5);
  }
  EXPECT_EQ(dsp->regs[0x7C] & 1, 0);  // key-on cleared ENDX
  EXPECT_EQ(dsp->voice[0].envelope, 1024);
  EXPECT_EQ(dsp->regs[0x08], 1024 >> 4);
  EXPECT_GT(dsp->voice[0].out, 0);
  EXPECT_GT(ring_left(n + 6), 0);
}

// The delay is read once per process, at the first sample: the case runs in a
// fresh one and sets it first.
TEST(DspKeyOn, WithoutADelayTheKeyOnSampleStepsTheEnvelopeAndKeepsEndx) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VARLUNE_DSP_KON_DELAY", "0", 1);
        std::vector<uint8_t> ram(0x10000);
        Dsp* dsp = dsp_init(ram.data());
        dsp_reset(dsp);
        auto w = [&](uint8_t reg, uint8_t value) { dsp_write(dsp, reg, value); };
        dsp_cycle(dsp);  // FLG reset puts every voice into release
        w(0x5D, 0x02);
        ram[0x200] = ram[0x202] = 0x00;
        ram[0x201] = ram[0x203] = 0x03;
        ram[0x300] = 0xC0;  // shift 12, no END: the key-on's decode leaves ENDX alone
        for (int i = 1; i < 9; ++i) ram[0x300 + i] = 0x44;
        w(0x6C, 0x20);
        w(0x0C, 127);
        w(0x00, 127);
        w(0x03, 0x10);
        w(0x05, 0x8F);  // attack rate 15: +1,024 a sample
        w(0x06, 0xE0);
        dsp->regs[0x7C] = 0x01;
        dsp->endx_pending[0] = true;
        w(0x4C, 0x01);
        if (!dsp->even_sample) dsp_cycle(dsp);
        dsp_cycle(dsp);  // takes the key-on
        const DspVoice& v = dsp->voice[0];
        int bad = 0;
        if (v.envelope != 1024 || dsp->regs[0x08] != 1024 >> 4) bad |= 1;
        if (!(dsp->brr_watch & 1) || v.pitch_counter != 0) bad |= 2;        // decoded at once
        if ((dsp->regs[0x7C] & 1) == 0 || !dsp->endx_pending[0]) bad |= 4;  // only a delay clears them
        dsp_cycle(dsp);
        if (v.out <= 0) bad |= 8;
        fprintf(stderr, "bad=%d\n", bad);
        dsp_free(dsp);
        exit(0);
      },
      testing::ExitedWithCode(0), "bad=0\n");
}

TEST_F(PlayingVoice, CancelledKeyOnStaysSilent) {
  w(0x4C, 0x01);
  w(0x4C, 0x00);
  const uint32_t start = dsp->ring_write;
  run(32);
  EXPECT_EQ(dsp->kon_delay[0], 0);
  EXPECT_EQ(dsp->voice[0].env_state, kDspRelease);
  EXPECT_EQ(dsp->voice[0].envelope, 0);
  EXPECT_EQ(dsp->ring_write, start + 32);
  for (uint32_t k = start; k < start + 32; ++k) EXPECT_EQ(ring_left(k), 0);
}

TEST(DspBrr, DecodesNibblesAndFilterPredictions) {
  struct Case {
    uint8_t header, data;
    int16_t p1, p2;
    int16_t first, second;
  } cases[] = {
      {0xD0, 0x87, 0, 0, -2048, 0},  // shift 13 and above: negative nibbles -2,048, others 0
      {0xF0, 0xF1, 0, 0, -2048, 0},
      {0xC0, 0x7F, 0, 0, 14336, -2048},  // filter 0, shift 12
      {0xC0, 0x80, 0, 0, -16384, 0},
      {0x00, 0x1F, 0, 0, 0, -1},  // shift 0 halves with an arithmetic shift
      {0x04, 0x00, 1000, 500, 937, 878},
      {0x04, 0x00, -1000, 0, -938, -880},
      {0x08, 0x00, 1000, 500, 1437, 1801},
      {0x0C, 0x00, 1000, 500, 1389, 1682},
      {0x0C, 0x00, 16000, -16000, -1, -13002},  // clamped to 16 bits, then kept as 15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.header) << " " << int(c.data));
    DspVoice v{};
    v.prev1 = c.p1;
    v.prev2 = c.p2;
    const uint8_t block[9] = {c.header, c.data, 0, 0, 0, 0, 0, 0, 0};
    dsp_decodeBrrTail(&v, block, 0);
    EXPECT_EQ(v.samples[3], c.first);
    EXPECT_EQ(v.samples[4], c.second);
    EXPECT_EQ(v.prev1, v.samples[18]);
    EXPECT_EQ(v.prev2, v.samples[17]);
  }
}

TEST(DspBrr, DecodingFromALaterGroupPredictsFromTheSamplesBeforeIt) {
  DspVoice v{};
  v.prev1 = v.prev2 = 9999;  // not used
  v.samples[3 + 3] = 1000;
  v.samples[3 + 2] = 500;
  const uint8_t block[9] = {0x04, 0x11, 0x11, 0, 0, 0, 0, 0, 0};
  dsp_decodeBrrTail(&v, block, 4);
  EXPECT_EQ(v.samples[3 + 4], 937);
  EXPECT_EQ(v.samples[3 + 3], 1000);  // earlier groups untouched
  EXPECT_EQ(v.samples[3 + 0], 0);
}

TEST_F(PlayingVoice, EndWithoutLoopReleasesAndEndxIsSetAtSampleFour) {
  block(0x0300, 0xC1, 0x44);  // END, no LOOP
  dir_entry(0x02, 0, 0x0300, 0x0400);
  block(0x0400, 0xC3, 0x11);
  key_on(0x01);
  run(6);  // the END block was decoded on the last of these
  ASSERT_EQ(dsp->voice[0].pitch_counter, 0);
  for (int sample = 1; sample <= 5; ++sample) {
    dsp_cycle(dsp);
    EXPECT_EQ((dsp->regs[0x7C] & 1) != 0, sample >= 4) << sample;
  }
  EXPECT_NE(dsp->voice[0].env_state, kDspRelease);
  run(11);  // the block is left on its 16th sample
  EXPECT_EQ(dsp->voice[0].env_state, kDspRelease);
  EXPECT_EQ(dsp->voice[0].envelope, 0);
  EXPECT_EQ(dsp->voice[0].decode_addr, 0x0409);
  run(4);
  EXPECT_EQ(dsp->voice[0].out, 0);
  w(0x7C, 0x55);  // any write clears ENDX
  EXPECT_EQ(dsp->regs[0x7C], 0);
}

TEST(DspEnvelope, StepsAndBounds) {
  enum Mode { kAdsr, kGain0, kGain1, kGain2, kGain3 };
  struct Case {
    Mode mode;
    uint8_t state;
    uint16_t attack_rate, sustain_bound, envelope;
    uint16_t envelope_after;
    uint8_t state_after;
  } cases[] = {
      {kAdsr, kDspAttack, 1, 2048, 0, 1024, kDspAttack},  // AR 15
      {kAdsr, kDspAttack, 1, 2048, 1024, 2047, kDspDecay},
      {kAdsr, kDspAttack, 2048, 2048, 1952, 1984, kDspAttack},
      {kAdsr, kDspAttack, 2048, 2048, 1984, 2016, kDspDecay},
      {kAdsr, kDspDecay, 2048, 2048, 2047, 2039, kDspSustain},  // SL 7
      {kAdsr, kDspDecay, 2048, 1024, 1100, 1095, kDspDecay},    // SL 3
      {kAdsr, kDspDecay, 2048, 1024, 1027, 1022, kDspSustain},
      {kAdsr, kDspSustain, 2048, 256, 1, 0, kDspSustain},
      {kAdsr, kDspSustain, 2048, 256, 0, 0, kDspSustain},
      {kAdsr, kDspRelease, 2048, 256, 100, 92, kDspRelease},
      {kAdsr, kDspRelease, 2048, 256, 5, 0, kDspRelease},
      {kGain0, kDspSustain, 0, 256, 100, 68, kDspSustain},
      {kGain0, kDspSustain, 0, 256, 20, 0, kDspSustain},
      {kGain0, kDspAttack, 0, 256, 32, 0, kDspAttack},  // reaches 0 without leaving the range
      {kGain0, kDspAttack, 0, 256, 20, 0, kDspDecay},   // floored: the attack ends
      {kGain1, kDspSustain, 0, 256, 257, 255, kDspSustain},
      {kGain1, kDspSustain, 0, 256, 0, 0, kDspSustain},
      {kGain2, kDspSustain, 0, 256, 2040, 2047, kDspSustain},
      {kGain2, kDspAttack, 0, 256, 1990, 2022, kDspDecay},
      {kGain3, kDspSustain, 0, 256, 1535, 1567, kDspSustain},
      {kGain3, kDspSustain, 0, 256, 1536, 1544, kDspSustain},
      {kGain3, kDspSustain, 0, 256, 2044, 2047, kDspSustain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.mode) << " " << int(c.state) << " " << c.envelope);
    DspVoice v{};
    v.use_gain = c.mode != kAdsr;
    v.gain_mode = uint8_t(c.mode == kAdsr ? 0 : c.mode - kGain0);
    v.env_state = c.state;
    v.rates[0] = c.attack_rate;
    v.sustain_bound = c.sustain_bound;
    v.envelope = c.envelope;
    dsp_handleGain(&v);
    EXPECT_EQ(v.envelope, c.envelope_after);
    EXPECT_EQ(v.env_state, c.state_after);
  }
}

// The envelope's phase moves on under GAIN: a voice whose attack a GAIN
// decrease takes to the floor (or an increase to the top) goes on in decay
// when ADSR is selected again, instead of attacking anew.
TEST_F(PlayingVoice, AnAttackEndedUnderGainGoesOnInDecay) {
  w(0x05, 0x80);  // ADSR attack rate 0 (a step every 2,048 samples), decay rate 0
  w(0x06, 0x00);  // sustain level 0, sustain rate 0: nothing moves once out of the attack
  key_on(0x01);
  run(4100);
  const DspVoice& v = dsp->voice[0];
  ASSERT_EQ(v.env_state, kDspAttack);
  ASSERT_GT(v.envelope, 0);
  for (const uint8_t gain : {0x9F, 0xDF}) {  // linear decrease, linear increase; every sample
    SCOPED_TRACE(int(gain));
    if (gain == 0xDF) {
      key_on(0x01);
      run(4100);
      ASSERT_EQ(v.env_state, kDspAttack);
    }
    w(0x07, gain);
    w(0x05, 0x00);  // GAIN
    run(80);
    EXPECT_NE(v.env_state, kDspAttack);
    const uint16_t level = v.envelope;
    w(0x05, 0x80);  // ADSR again
    run(4100);
    EXPECT_NE(v.env_state, kDspAttack);
    EXPECT_LE(v.envelope, level);
  }
}

// Samples after reset (the first is 1) at which a linear GAIN increase steps.
std::vector<int> gain_steps(DspTest* t, uint8_t rate, int samples, int wanted) {
  t->unmute();
  t->w(0x05, 0x00);         // GAIN
  t->w(0x07, 0xC0 | rate);  // linear increase
  std::vector<int> steps;
  uint16_t last = t->dsp->voice[0].envelope;
  for (int k = 1; k <= samples && int(steps.size()) < wanted; ++k) {
    dsp_cycle(t->dsp);
    if (t->dsp->voice[0].envelope != last) steps.push_back(k);
    last = t->dsp->voice[0].envelope;
  }
  return steps;
}

TEST_F(DspTest, EnvelopeStepsFollowTheGlobalCounterAndItsOffsets) {
  struct Case {
    uint8_t rate;
    int first, second;
  } cases[] = {{31, 1, 2}, {30, 2, 4}, {4, 1024, 2048}, {3, 536, 1816}, {2, 1040, 2576}, {1, 2048, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.rate));
    dsp_reset(dsp);
    EXPECT_EQ(gain_steps(this, c.rate, 4096, 2), (std::vector<int>{c.first, c.second}));
  }
  // Rate 0 never steps; a direct GAIN holds its value every sample.
  dsp_reset(dsp);
  EXPECT_TRUE(gain_steps(this, 0, 2100, 1).empty());
  w(0x07, 0x40);
  run(1);
  EXPECT_EQ(dsp->voice[0].envelope, 0x40 * 16);
}

TEST_F(DspTest, PerVoiceCountersStepAfterAWholePeriod) {
  GORVASH_IN_FRESH_PROCESS({
    setenv("VARLUNE_DSP_GLOBAL_COUNTER", "0", 1);
    EXPECT_EQ(gain_steps(this, 2, 3100, 2), (std::vector<int>{1536, 3072}));
  });
}

TEST_F(DspTest, NoiseHasPeriod32767AndNeverReachesZero) {
  w(0x6C, 0x3F);  // noise rate 31: one step per sample
  const int16_t start = dsp->noise;
  int period = 0;
  for (int k = 1; k <= 40000; ++k) {
    dsp_cycle(dsp);
    ASSERT_NE(dsp->noise, 0) << k;
    ASSERT_GE(dsp->noise, -16384);
    ASSERT_LE(dsp->noise, 16383);
    if (dsp->noise == start) {
      period = k;
      break;
    }
  }
  EXPECT_EQ(period, 32767);
}

TEST_F(DspTest, PitchModulationScalesByThePreviousVoicesOutput) {
  struct Case {
    int16_t noise;
    uint8_t gain;
    uint16_t pitch;
    uint16_t modulated;
  } cases[] = {
      {-16384, 0x00, 0x1000, 0x1000},  // silent voice 0: pitch unchanged
      {-16384, 0x7F, 0x1000, 32},
      {16383, 0x7F, 0x1000, 8156},
      {16383, 0x7F, 0x3FFF, 0x3FFF},  // t reaches bit 24
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modulated);
    dsp_reset(dsp);
    unmute();
    w(0x3D, 0x01);  // voice 0 plays the noise
    w(0x05, 0x00);
    w(0x07, c.gain);
    w(0x2D, 0x03);  // voice 0's bit is ignored
    w(0x00 | 2, 0x00);
    w(0x00 | 3, 0x10);
    w(0x10 | 2, uint8_t(c.pitch));
    w(0x10 | 3, uint8_t(c.pitch >> 8));
    dsp->noise = c.noise;
    dsp_cycle(dsp);
    EXPECT_EQ(dsp->voice[0].out, (c.noise * c.gain * 16) >> 11);
    EXPECT_EQ(dsp->voice[0].last_pitch, 0x1000);
    EXPECT_EQ(dsp->voice[1].last_pitch, c.modulated);
  }
}

TEST_F(PlayingVoice, LiveRefreshReDecodesGroupsNotYetRead) {
  key_on(0x01);
  run(6 + 16);  // the block was decoded again on the last sample
  const DspVoice& v = dsp->voice[0];
  ASSERT_EQ(v.pitch_counter, 0);
  ASSERT_EQ(v.last_pitch, 0x1000);
  const uint64_t live = dsp_liveRefreshes();
  ram[0x0301] = 0x22;                                  // group 0: already read
  for (int i = 5; i < 9; ++i) ram[0x0300 + i] = 0x22;  // groups 2 and 3

  testing::internal::CaptureStderr();
  dsp_cycle(dsp);
  dsp_cycle(dsp);  // nothing changed since
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_EQ(dsp_liveRefreshes(), live + 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(v.samples[3 + i], 8192) << i;
  for (int i = 8; i < 16; ++i) EXPECT_EQ(v.samples[3 + i], 4096) << i;
  EXPECT_EQ(dsp->brr_copy[0][1], 0x22);
  EXPECT_NE(log.find("[dsp] live BRR refresh {\"sample_index\":"), std::string::npos) << log;
  EXPECT_NE(log.find("\"voice\":0,\"block\":768,\"groups_read\":2,\"mode\":1,\"envelope\":2047,\"flags_before\":3,"
                     "\"flags_after\":3,\"old_bytes\":\"c34444444444444444\",\"new_bytes\":\"c32244444422222222\"}\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("live BRR refresh", log.find("live BRR refresh") + 1), std::string::npos);
}

TEST_F(PlayingVoice, RefreshUnderASilentVoiceIsOnlyCounted) {
  key_on(0x01);
  run(8);
  w(0x5C, 0x01);  // key off: release to 0
  run(300);
  ASSERT_EQ(dsp->voice[0].envelope, 0);
  const uint64_t silent = dsp_silentRefreshes(), live = dsp_liveRefreshes();
  const int16_t before = dsp->voice[0].samples[18];
  ram[0x0308] = 0x77;
  testing::internal::CaptureStderr();
  dsp_cycle(dsp);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(dsp_silentRefreshes(), silent + 1);
  EXPECT_EQ(dsp_liveRefreshes(), live);
  EXPECT_EQ(dsp->voice[0].samples[18], before);
  EXPECT_EQ(dsp->brr_copy[0][8], 0x77);
}

TEST_F(DspTest, BrrAndDirectoryAddressesWrapAt16Bits) {
  // Entry 65 of page $FF lies at $10004, i.e. $0004; its block straddles $FFFF.
  dir_entry(0xFF, 65, 0xFFFB, 0xFFFB);
  ram[0xFFFB] = 0xC3;
  for (int i = 1; i < 9; ++i) ram[uint16_t(0xFFFB + i)] = uint8_t(0x11 * i);
  unmute();
  voice_setup(0, 0x1000, 65);
  key_on(0x01);
  run(6);
  const DspVoice& v = dsp->voice[0];
  EXPECT_EQ(v.decode_addr, 0x0004);
  for (int i = 0; i < 16; ++i) {
    const int nibble = i & 1 ? (0x11 * (i / 2 + 1)) & 15 : (0x11 * (i / 2 + 1)) >> 4;
    EXPECT_EQ(v.samples[3 + i], (((nibble ^ 8) - 8) << 12) >> 1) << i;
  }
  run(40);  // loops through the straddling block, watching it every sample
  EXPECT_EQ(v.decode_addr, 0x0004);
}
