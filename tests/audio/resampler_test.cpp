/*
 * Checks how the audio output turns ring frames into blocks: silence until the ring holds the
 * target fill, a 64-frame fade-in, interpolation at a ratio steered by the fill, and a fade-out
 * when the ring runs dry. The fixture supplies the ring and a reset output; push fills it, render
 * consumes from it and queued shows how much was taken. Constant levels expose the fades, ramps
 * the position between two frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ring_fixture.h"

namespace {

using Resampler = RingTest;

TEST_F(Resampler, PrimesAtTheTargetFillAndFadesIn) {
  push_level(kResamplerTargetFill - 1, 6400);
  std::vector<int16_t> out = render(533);
  for (int16_t v : out) ASSERT_EQ(v, 0);
  EXPECT_EQ(queued(), kResamplerTargetFill - 1) << "nothing consumed before priming";

  push_level(1, 6400);
  out = render(533);
  EXPECT_EQ(queued(), kResamplerTargetFill - 533) << "ratio 1.0 and step 1.0 at exactly the target";
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE(i);
    // Each frame adds 100: frame 0 is silent and frame 63 reaches 6300.
    EXPECT_EQ(out[2 * i], 6400 * i / 64);
    EXPECT_EQ(out[2 * i + 1], 6400 * i / 64);
  }
  EXPECT_EQ(out[2 * 64], 6400) << "the 65th frame is the first at full level";
  EXPECT_EQ(out[2 * 532], 6400);
  EXPECT_EQ(g_audio_last_output_l, 6400);
}

TEST_F(Resampler, InterpolatesLinearlyBetweenNeighbours) {
  RtlSetAudioOutputRate(48000);
  push(kResamplerTargetFill, [](uint32_t k) { return int16_t(10 * k); }, [](uint32_t k) { return int16_t(-7 * k); });
  const std::vector<int16_t> out = render(400);
  const double step = 32040.0 / 48000.0;
  // The first 64 frames are skipped because the fade-in scales them. At frame 100 the position is
  // 66.75, which gives 667 on the left and -467 on the right after truncation.
  for (int i : {64, 65, 100, 277, 399}) {
    SCOPED_TRACE(i);
    const double x = i * step;
    const int k = int(x);
    const double f = x - k;
    EXPECT_EQ(out[2 * i], int(10 * k + 10.0 * f));
    EXPECT_EQ(out[2 * i + 1], int(-7 * k - 7.0 * f));
  }
  EXPECT_EQ(queued(), kResamplerTargetFill - uint32_t(400 * step));
}

TEST_F(Resampler, RatioIsClampedAtTheUpperBound) {
  push_level(3000, 100);
  // The ratio stops at 1.005, so 1,005 frames are taken and 1,995 stay.
  render(1000);
  // Unclamped the ratio would be 1.0202 and take 1,020 frames.
  EXPECT_EQ(queued(), 3000u - uint32_t(1000 * 1.005));
}

TEST_F(Resampler, UnderflowFadesOutFromTheLastFrameThenWaitsForTheTarget) {
  push_level(kResamplerTargetFill, 3200);
  const std::vector<int16_t> out = render(3000);
  // Each output frame needs its two neighbours: 2,135 frames come from the ring.
  EXPECT_EQ(out[2 * 2134], 3200);
  for (int j = 0; j < 64; ++j) {
    SCOPED_TRACE(j);
    // Falls from 3150 at j = 0 to 0 at j = 63.
    EXPECT_EQ(out[2 * (2135 + j)], 3200 * (63 - j) / 64);
  }
  for (int i = 2135 + 64; i < 3000; ++i) ASSERT_EQ(out[2 * i], 0) << i;
  EXPECT_EQ(queued(), 1u);

  // With the one frame left over, the ring is one short of the target.
  push_level(kResamplerTargetFill - 2, 3200);
  for (int16_t v : render(100)) ASSERT_EQ(v, 0);
  EXPECT_EQ(queued(), kResamplerTargetFill - 1) << "primes again only at the target";
  push_level(1, 3200);
  const std::vector<int16_t> again = render(100);
  EXPECT_EQ(again[0], 0) << "fade-in armed again";
  EXPECT_EQ(again[2 * 99], 3200);
}

TEST_F(Resampler, CrossfadeSpansBlocks) {
  g_audio_recovery_anchor_l = 1280;
  g_audio_recovery_anchor_r = -1280;
  g_audio_recovery_remaining = kAudioCrossfadeFrames;
  // The ring is empty, so the anchor fades to silence: 1270 first, 280 at frame 99, then 270 at
  // the start of the next block.
  const std::vector<int16_t> first = render(100);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(first[2 * i], 1280 * (127 - i) / 128) << i;
    ASSERT_EQ(first[2 * i + 1], -1280 * (127 - i) / 128) << i;
  }
  const std::vector<int16_t> second = render(100);
  for (int i = 0; i < 28; ++i) ASSERT_EQ(second[2 * i], 1280 * (27 - i) / 128) << i;
  EXPECT_EQ(g_audio_recovery_remaining, 0) << "the crossfade ends 28 frames into the second block";
  for (int i = 28; i < 100; ++i) ASSERT_EQ(second[2 * i], 0) << i;
}

TEST_F(Resampler, OnlyStereoIsProducedOtherCountsGetSilence) {
  push_level(kResamplerTargetFill + 500, 3200);
  // A non-zero filling shows that silence is really written.
  std::vector<int16_t> mono(64, 77);
  testing::internal::CaptureStderr();
  RtlRenderAudio(mono.data(), 64, 1);
  RtlRenderAudio(mono.data(), 64, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  for (int16_t v : mono) ASSERT_EQ(v, 0);
  EXPECT_EQ(queued(), kResamplerTargetFill + 500) << "nothing consumed";
  EXPECT_NE(err.find("1 channels"), std::string::npos) << err;
  EXPECT_EQ(err.find("channels"), err.rfind("channels")) << "logged once: " << err;
}

}  // namespace
