/*
 * Checks the controls around the audio ring: the output rate, the producer's cursor and its
 * rewind, the trim after fast-forward and the wait for the consumer. The tests fill the ring with
 * push_level and read the backlog with queued.
 */
#include <gtest/gtest.h>

#include "ring_fixture.h"

namespace {

using AudioOutput = RingTest;

TEST_F(AudioOutput, OutputRateOutsideTheRangeIsIgnored) {
  const struct {
    uint32_t hz;
    double expect;
  } cases[] = {{8000, 8000}, {7999, 8000}, {192000, 192000}, {192001, 192000}, {0, 192000}, {44100, 44100}};
  // The order of the cases matters: a refused rate leaves the one before it, so 7999 still reads
  // 8000 and 0 still reads 192000.
  for (const auto& c : cases) {
    RtlSetAudioOutputRate(c.hz);
    EXPECT_EQ(RtlAudioOutputRate(), c.expect) << c.hz;
  }
}

TEST_F(AudioOutput, RewindNeverGoesBehindTheConsumer) {
  push_level(100, 1);
  const uint32_t mark = RtlAudioProducerCursor();
  push_level(50, 2);
  RtlAudioRewindProducer(mark);
  EXPECT_EQ(queued(), 100u);
  dsp_advance(dsp, 80);
  // The mark is 100 frames in and the consumer has read 80, so this asks for frame 40; the rewind
  // stops at the read cursor and the queue is empty.
  RtlAudioRewindProducer(mark - 60);  // older than the read cursor
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(RtlAudioProducerCursor(), dsp->ring_read);

  g_snes = nullptr;
  EXPECT_EQ(RtlAudioProducerCursor(), 0u) << "no machine";
  RtlAudioRewindProducer(5);
}

TEST_F(AudioOutput, LeavingFastForwardTrimsTheBacklogAndCrossfades) {
  g_audio_last_output_l = 900;
  g_audio_last_output_r = -900;
  RtlAudioSetFastForward(true);
  push_level(5000, 3);
  RtlAudioSetFastForward(true);
  EXPECT_EQ(queued(), 5000u) << "no trim while fast-forward is on";

  RtlAudioSetFastForward(false);
  EXPECT_EQ(queued(), kResamplerTargetFill) << "2,864 dropped in that call";
  EXPECT_EQ(g_audio_recovery_remaining, kAudioCrossfadeFrames);
  EXPECT_EQ(g_audio_recovery_anchor_l, 900);
  EXPECT_EQ(g_audio_recovery_anchor_r, -900);
  EXPECT_EQ(g_audio_recovery_frames, 30);

  RtlAudioSetFastForward(false);
  EXPECT_EQ(g_audio_recovery_frames, 29) << "nothing to drop uses up a recovery call";
  // Ten frames over the target are enough for a cut, which takes the count from 29 back to 30 and
  // a new anchor from the last output.
  push_level(10, 3);
  g_audio_last_output_l = 400;
  RtlAudioSetFastForward(false);
  EXPECT_EQ(queued(), kResamplerTargetFill);
  EXPECT_EQ(g_audio_recovery_frames, 30) << "a cut re-arms";
  EXPECT_EQ(g_audio_recovery_anchor_l, 400);

  RtlAudioSetFastForward(true);
  EXPECT_EQ(g_audio_recovery_frames, 0);
  EXPECT_EQ(g_audio_recovery_remaining, 0) << "entering fast-forward drops the crossfade";
}

TEST_F(AudioOutput, ProducerWaitIsSkippedWhenFastOrSpeculative) {
  // Static because the hook is a lambda without captures.
  static int calls;
  calls = 0;
  RtlAudioSetProducerWait([] {
    ++calls;
    RtlAudioWaitForConsumer();  // re-entry on the same thread is refused
  });
  RtlAudioWaitForConsumer();
  EXPECT_EQ(calls, 1);
  RtlSetSpeculativeFrame(true);
  EXPECT_TRUE(dsp->output_suppressed);
  RtlAudioWaitForConsumer();
  RtlSetSpeculativeFrame(false);
  EXPECT_FALSE(dsp->output_suppressed);
  RtlAudioSetFastForward(true);
  RtlAudioWaitForConsumer();
  RtlAudioSetFastForward(false);
  EXPECT_EQ(calls, 1);
  RtlAudioSetProducerWait(nullptr);
}

}  // namespace
