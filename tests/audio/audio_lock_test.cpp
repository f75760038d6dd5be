#include "audio/audio_lock.h"

#include <gtest/gtest.h>

#include <thread>

#include "audio/apu/apu.h"
#include "audio/audio_output.h"
#include "audio/dsp/dsp.h"
#include "platform/clock.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"

namespace {

int g_waits = 0;

TEST(AudioLock, ProducerWaitsAfterTheOutermostRelease) {
  RtlAudioSetProducerWait([] {
    ++g_waits;
    EXPECT_EQ(RtlApuLockDepth(), 0);
  });
  RtlApuLock();
  RtlApuLock();
  EXPECT_EQ(RtlApuLockDepth(), 2);
  RtlApuUnlock();
  RtlApuUnlock();
  EXPECT_EQ(g_waits, 0) << "not a producer thread";

  host_set_audio_producer_thread(true);
  RtlApuLock();
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(g_waits, 0) << "still held";
  RtlApuUnlock();
  EXPECT_EQ(g_waits, 1);

  g_rtl_speculative_frame = 1;
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(g_waits, 1) << "a speculative frame does not wait";
  g_rtl_speculative_frame = 0;

  // The wait hook itself takes the lock without waiting again.
  RtlAudioSetProducerWait([] {
    ++g_waits;
    RtlApuLock();
    RtlApuUnlock();
  });
  RtlApuLock();
  RtlApuUnlock();
  EXPECT_EQ(g_waits, 2);
  host_set_audio_producer_thread(false);
  RtlAudioSetProducerWait(nullptr);
}

TEST(ProducerWait, ReturnsAtOnceWhenTheRingIsShort) {
  HostWaitForAudioProducer();  // no machine
  g_snes = snes_init(g_ram);
  ASSERT_NE(g_snes, nullptr);
  g_snes->apu->dsp->ring_write = 4096;
  HostWaitForAudioProducer();
  EXPECT_EQ(g_snes->apu->dsp->ring_read, 0u);
  snes_free(g_snes);
}

TEST(ProducerWait, AStalledConsumerCostsOneWait) {
  g_snes = snes_init(g_ram);
  ASSERT_NE(g_snes, nullptr);
  Dsp* dsp = g_snes->apu->dsp;
  dsp->ring_write = 5000;
  const uint64_t start = platform_monotonic_ms();
  HostWaitForAudioProducer();
  const uint64_t waited = platform_monotonic_ms() - start;
  EXPECT_GE(waited, 250u);
  EXPECT_LT(waited, 1000u);
  // Nothing was read since: later waits return at once.
  const uint64_t again = platform_monotonic_ms();
  HostWaitForAudioProducer();
  HostWaitForAudioProducer();
  EXPECT_LT(platform_monotonic_ms() - again, 100u);
  // Once the device reads and the queue is short, the latch is gone.
  dsp->ring_read = 1000;
  HostWaitForAudioProducer();
  snes_free(g_snes);
  g_snes = nullptr;
}

// One producer wait on the calling thread; the milliseconds it took.
uint64_t timed_wait() {
  const uint64_t start = platform_monotonic_ms();
  HostWaitForAudioProducer();
  return platform_monotonic_ms() - start;
}

struct StalledRing : testing::Test {
  void SetUp() override {
    g_snes = snes_init(g_ram);
    ASSERT_NE(g_snes, nullptr);
    dsp = g_snes->apu->dsp;
    HostWaitForAudioProducer();  // a short queue: no latch left on this thread
    dsp->ring_write = 5000;
  }
  void TearDown() override {
    snes_free(g_snes);
    g_snes = nullptr;
  }
  Dsp* dsp = nullptr;
};

TEST_F(StalledRing, EachThreadLatchesItsOwnStall) {
  EXPECT_GE(timed_wait(), 250u);
  EXPECT_LT(timed_wait(), 100u) << "latched on this thread";
  uint64_t other = 0;
  std::thread([&] { other = timed_wait(); }).join();
  EXPECT_GE(other, 250u) << "another thread has not waited out a stall yet";
}

TEST_F(StalledRing, AQueueThatDrainsClearsTheLatchThoughNothingWasRead) {
  EXPECT_GE(timed_wait(), 250u);
  dsp->ring_write = 100;  // dropped, not read: the read position stays
  HostWaitForAudioProducer();
  dsp->ring_write = 5000;
  EXPECT_GE(timed_wait(), 250u) << "the latch went with the short queue";
}

}  // namespace
