#include "host/host_services.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "audio/apu/apu.h"
#include "audio/audio_output.h"
#include "audio/dsp/dsp.h"
#include "platform/clock.h"
#include "runtime/state/guest_call.h"
#include "runtime/machine/snes.h"

namespace {

TEST(Breadcrumbs, PrintedWithTheirTimeAndKeptInARing) {
  testing::internal::CaptureStderr();
  host_report_breadcrumb("ROM %s loaded (%d bytes)", "game.sfc", 524288);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[host \+0\.0\d\ds\] ROM game\.sfc loaded \(524288 bytes\)\n)")))
      << err;

  std::string long_text(300, 'x');
  testing::internal::CaptureStderr();
  for (int i = 0; i < 200; ++i) host_report_breadcrumb("%d %s", i, long_text.c_str());
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(host_report_breadcrumb_count(), kHostBreadcrumbRing);
  char text[kHostBreadcrumbTextMax + 1];
  ASSERT_TRUE(host_report_breadcrumb_get(0, nullptr, text));
  EXPECT_EQ(strncmp(text, "40 xxx", 6), 0) << "oldest held is the 41st of the 200";
  EXPECT_EQ(strlen(text), kHostBreadcrumbTextMax);
  ASSERT_TRUE(host_report_breadcrumb_get(kHostBreadcrumbRing - 1, nullptr, text));
  EXPECT_EQ(strncmp(text, "199 ", 4), 0);
  EXPECT_FALSE(host_report_breadcrumb_get(kHostBreadcrumbRing, nullptr, text));
}

TEST(Breadcrumbs, AnyThreadMayLeaveThem) {
  testing::internal::CaptureStderr();
  std::thread a([] {
    for (int i = 0; i < 50; ++i) host_report_breadcrumb("a%d", i);
  });
  std::thread b([] {
    for (int i = 0; i < 50; ++i) host_report_breadcrumb("b%d", i);
  });
  a.join();
  b.join();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(host_report_breadcrumb_count(), 100u);
}

TEST(Die, RecordsShowsPrintsAndExits) {
  EXPECT_EXIT(
      {
        host_set_fatal_dialog([](const char* message) {
          fprintf(stderr, "dialog:%s reason:%s\n", message, host_report_fatal_reason());
        });
        Die("no ROM");
      },
      testing::ExitedWithCode(1), "dialog:no ROM reason:no ROM\nError: no ROM\n");
}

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
