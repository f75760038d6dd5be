// The shadow mixer: the switch, the floating-point mix that replaces the dry
// mix once verified, and the judgement over windows of level envelopes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "audio/dsp/dsp.h"
#include "audio/dsp/dsp_shadow.h"
#include "dsp_fixture.h"
#include "support/fresh_process.h"

namespace {

constexpr int kWindowCalls = int(kShadowHistory * kShadowDecimate);

struct Verifier {
  std::unique_ptr<ShadowVerifier> v = std::make_unique<ShadowVerifier>();
  long n = 0;         // calls so far: the synthetic signal's time
  double scale = 1;  // of the hardware level
  Verifier() { shadow_verifier_init(v.get()); }

  // A slowly moving hardware level.
  double level(long i) const { return scale * (0.3 + 0.2 * std::sin(double(i) * 2.0 * M_PI / 20000.0)); }

  // One whole window; `shadow` maps the hardware level to the shadow's before
  // the calibration gain is applied, as the mixer does. Returns the result.
  template <class F>
  int window(F shadow) {
    int result = 0;
    for (int k = 0; k < kWindowCalls; ++k, ++n) {
      const float h = float(level(n));
      const float s = float(shadow(h, n)) * v->gain;
      result = shadow_verifier_judge(v.get(), h, -h, s, -s);
    }
    return result;
  }
  int good() {
    return window([](float h, long) { return h; });
  }
  int bad() {
    return window([](float, long) { return 0.05f; });
  }
};

}  // namespace

TEST(DspShadow, SwitchArmsOnceAndZeroOrUnsetMeansNone) {
  GORVASH_IN_FRESH_PROCESS({
    unsetenv("VARLUNE_AUDIO_SHADOW");
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsp_shadow_create(), nullptr);
    setenv("VARLUNE_AUDIO_SHADOW", "0", 1);
    EXPECT_EQ(dsp_shadow_create(), nullptr);
    std::vector<uint8_t> ram(0x10000);
    Dsp* plain = dsp_init(ram.data());
    EXPECT_EQ(plain->shadow, nullptr);
    dsp_free(plain);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    for (const char* on : {"1", "00", "", "yes"}) {
      setenv("VARLUNE_AUDIO_SHADOW", on, 1);
      ShadowVerifier* v = dsp_shadow_create();
      ASSERT_NE(v, nullptr) << '"' << on << '"';
      EXPECT_EQ(v->armed, 1);
      EXPECT_EQ(v->gain, 1.0f);
      EXPECT_EQ(v->needed, 1u);
      EXPECT_FALSE(v->verified);
      dsp_shadow_free(v);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n");

    // Without a verifier the hardware values pass through.
    int l = 0, r = 0;
    dsp_shadow_process(nullptr, nullptr, 123, -456, &l, &r);
    EXPECT_EQ(l, 123);
    EXPECT_EQ(r, -456);
  });
}

TEST(DspShadow, SilentGameNeverVerifiesNorDegrades) {
  // Hardware level 0.0005..0.0025, mean 0.0015: too quiet to judge.
  Verifier matching, wrong;
  matching.scale = wrong.scale = 0.005;
  wrong.v->verified = true;
  for (int w = 0; w < 4; ++w) {
    EXPECT_EQ(matching.window([](float h, long) { return h; }), 0);
    EXPECT_EQ(wrong.window([](float, long i) { return (i & 1) ? 0.3f : 0.0f; }), 0);
  }
  EXPECT_FALSE(matching.v->verified);
  EXPECT_TRUE(wrong.v->verified);
  for (const Verifier* x : {&matching, &wrong}) {
    EXPECT_EQ(x->v->degradations, 0u);
    EXPECT_EQ(x->v->calib_count, 0u);
    EXPECT_EQ(x->v->streak, 0u);
    EXPECT_EQ(x->v->bad, 0u);
  }
}

TEST(DspShadow, HalfLevelCalibratesGainToTwoBeforeVerifying) {
  Verifier t;
  auto half = [](float h, long) { return 0.5f * h; };
  for (int w = 0; w < 3; ++w) {
    EXPECT_EQ(t.window(half), 0) << w;
    EXPECT_FALSE(t.v->verified);
    EXPECT_NEAR(t.v->last_ratio, 0.5, 0.05);
    EXPECT_GT(t.v->last_correlation, 0.9);
  }
  EXPECT_TRUE(t.v->calibrated);
  EXPECT_NEAR(t.v->gain, 2.0, 0.2);
  EXPECT_EQ(t.window(half), 1);
  EXPECT_TRUE(t.v->verified);
  EXPECT_NEAR(t.v->last_ratio, 1.0, 0.1);
}

TEST(DspShadow, EachDegradationDoublesTheGoodWindowsNeeded) {
  Verifier t;
  EXPECT_EQ(t.good(), 1);
  ASSERT_TRUE(t.v->verified);
  EXPECT_FALSE(t.v->calibrated);  // a matching level needs no calibration

  // A bad window is forgiven by a good one while verified.
  EXPECT_EQ(t.bad(), 2);
  EXPECT_EQ(t.v->bad, 1u);
  EXPECT_EQ(t.good(), 1);
  EXPECT_EQ(t.v->bad, 0u);

  for (uint32_t needed : {2u, 4u, 8u, 16u, 16u}) {
    for (int b = 0; b < 3; ++b) {
      EXPECT_TRUE(t.v->verified);
      EXPECT_EQ(t.bad(), 2);
    }
    EXPECT_FALSE(t.v->verified);
    EXPECT_EQ(t.v->needed, needed);
    t.v->message[0] = 0;
    // A bad window in the streak starts it over.
    EXPECT_EQ(t.good(), 1);
    EXPECT_EQ(t.bad(), 2);
    EXPECT_EQ(t.v->streak, 0u);
    for (uint32_t g = 1; g < needed; ++g) {
      EXPECT_EQ(t.good(), 1);
      EXPECT_FALSE(t.v->verified) << needed << " " << g;
    }
    EXPECT_EQ(t.good(), 1);
    EXPECT_TRUE(t.v->verified) << needed;
  }
  EXPECT_EQ(t.v->degradations, 5u);
}

TEST_F(DspTest, DegradedLineAndLevelOnlyWindow) {
  Verifier t;
  t.v->armed = 1;
  t.good();
  // The right level with the opposite shape.
  auto mirrored = [&t](float, long i) { return float(0.6 - t.level(i)); };
  EXPECT_EQ(t.window(mirrored), 2);
  EXPECT_TRUE(t.v->level_only);
  EXPECT_LT(t.v->last_correlation, 0.5f);
  t.window(mirrored);
  t.window(mirrored);
  EXPECT_FALSE(t.v->verified);
  const std::string text = t.v->message;

  testing::internal::CaptureStderr();
  int l = 0, r = 0;
  dsp_shadow_process(t.v.get(), dsp, 5, 6, &l, &r);
  dsp_shadow_process(t.v.get(), dsp, 5, 6, &l, &r);
  const std::string log = testing::internal::GetCapturedStderr();
  char expect[200];
  snprintf(expect, sizeof expect,
           "[audio] SNES S-DSP shadow DEGRADED: shadow/canon correlation %.2f, level ratio %.2f (driver variant or "
           "unsupported feature)\n",
           double(t.v->last_correlation), double(t.v->last_ratio));
  EXPECT_EQ(log, expect) << text;
  EXPECT_EQ(t.v->message[0], 0);
  EXPECT_EQ(l, 5);
  EXPECT_EQ(r, 6);
}

// The shadow mix itself: a cubic voice and a noise voice, volumes, master
// volume, gain and clamping; heard only once verified.
TEST_F(DspTest, ShadowMixIsCubicAtAQuarterScale) {
  ShadowVerifier v;
  shadow_verifier_init(&v);
  v.armed = 1;
  DspVoice& a = dsp->voice[0];
  a.pitch_counter = 0x5000 | 0x80 << 4;  // sample 5, halfway
  a.samples[6] = 1000;
  a.samples[7] = 2000;
  a.samples[8] = 4000;
  a.samples[9] = 30000;  // the fourth point is not used
  a.envelope = 1024;
  a.vol_l = 64;
  a.vol_r = -64;
  DspVoice& n = dsp->voice[1];
  n.noise_on = true;
  n.envelope = 1024;
  n.vol_l = 64;
  n.vol_r = 64;
  dsp->noise = -100;
  dsp->mvol_l = 64;
  dsp->mvol_r = 64;

  // 0.25 x (4,000 + 1,500 + 1,000 - 375) = 1,531.25; half envelope; noise -50.
  struct Case {
    float gain;
    bool verified;
    int l, r;
  } cases[] = {
      {1.0f, false, 11, -22},
      {1.0f, true, 357, -407},
      {2.0f, true, 715, -815},
  };
  for (const Case& c : cases) {
    v.gain = c.gain;
    v.verified = c.verified;
    int l = 0, r = 0;
    dsp_shadow_process(&v, dsp, 11, -22, &l, &r);
    EXPECT_EQ(l, c.l) << c.gain;
    EXPECT_EQ(r, c.r) << c.gain;
  }

  a.samples[6] = a.samples[7] = a.samples[8] = 16000;
  a.envelope = 2047;
  a.vol_l = a.vol_r = 127;
  dsp->mvol_l = dsp->mvol_r = 127;
  v.gain = 4.0f;
  int l = 0, r = 0;
  dsp_shadow_process(&v, dsp, 0, 0, &l, &r);
  EXPECT_EQ(l, 32767);
  EXPECT_EQ(r, 32767);
  dsp->mvol_l = dsp->mvol_r = -128;
  dsp_shadow_process(&v, dsp, 0, 0, &l, &r);
  EXPECT_EQ(l, -32768);
  EXPECT_EQ(r, -32768);

  v.armed = 0;
  dsp_shadow_process(&v, dsp, 1, 2, &l, &r);
  EXPECT_EQ(l, 1);
  EXPECT_EQ(r, 2);
}

// In the mixer: an armed shadow leaves the ring alone until it is verified,
// then stands in for the dry mix.
TEST(DspShadow, MixerHearsTheShadowOnlyOnceVerified) {
  setenv("VARLUNE_AUDIO_SHADOW", "1", 1);
  std::vector<uint8_t> ram_a(0x10000), ram_b(0x10000);
  Dsp* a = dsp_init(ram_a.data());
  Dsp* b = dsp_init(ram_b.data());
  ASSERT_NE(a->shadow, nullptr);
  dsp_shadow_free(b->shadow);
  b->shadow = nullptr;
  for (Dsp* d : {a, b}) {
    uint8_t* ram = d == a ? ram_a.data() : ram_b.data();
    dsp_reset(d);
    dsp_write(d, 0x5D, 0x02);
    ram[0x200] = 0x00;
    ram[0x201] = 0x03;
    ram[0x202] = 0x00;
    ram[0x203] = 0x03;
    ram[0x300] = 0x83;  // END and LOOP, shift 8: a steady level of 384
    for (int i = 1; i < 9; ++i) ram[0x300 + i] = 0x33;
    const uint8_t regs[][2] = {{0x6C, 0x20}, {0x0C, 100}, {0x1C, 90}, {0x00, 127}, {0x01, 100}, {0x02, 0x00},
                               {0x03, 0x08}, {0x05, 0x8F}, {0x06, 0xE0}, {0x4C, 0x01}};
    for (const auto& rv : regs) dsp_write(d, rv[0], rv[1]);
  }
  for (int i = 0; i < 400; ++i) {
    dsp_cycle(a);
    dsp_cycle(b);
  }
  ASSERT_EQ(a->ring_write, b->ring_write);
  EXPECT_EQ(memcmp(a->ring, b->ring, sizeof a->ring), 0);
  EXPECT_NE(a->ring[399][0], 0);

  a->shadow->verified = true;
  for (int i = 0; i < 8; ++i) {
    dsp_cycle(a);
    dsp_cycle(b);
    // Half the level before calibration.
    const uint32_t k = (a->ring_write - 1) & (kDspRingFrames - 1);
    EXPECT_GT(b->ring[k][0], 500);
    EXPECT_NEAR(a->ring[k][0], b->ring[k][0] / 2, 4);
    EXPECT_NEAR(a->ring[k][1], b->ring[k][1] / 2, 4);
  }
  dsp_free(a);
  dsp_free(b);
  unsetenv("VARLUNE_AUDIO_SHADOW");
}
