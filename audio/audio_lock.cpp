/*
 * Guards the audio state with a lock that also paces the producer. Each thread counts its own
 * nesting; when the producer thread drops its last hold, the unlock goes on to the installed wait
 * hook. HostWaitForAudioProducer polls the S-DSP ring until it is short enough or time runs out.
 */
#include "audio/audio_lock.h"

#include <cstdint>
#include <mutex>

#include "audio/apu/apu.h"
#include "audio/audio_output.h"
#include "audio/dsp/dsp.h"
#include "platform/clock.h"
#include "runtime/machine/snes.h"

static std::recursive_mutex& audio_mutex() {
  static std::recursive_mutex* m = new std::recursive_mutex();  // outlives exit handlers
  return *m;
}

static thread_local int g_apu_lock_depth = 0;
static thread_local bool s_audio_producer_thread = false;

void RtlApuLock() {
  audio_mutex().lock();
  ++g_apu_lock_depth;
}

void RtlApuUnlock() {
  --g_apu_lock_depth;
  audio_mutex().unlock();
  // Waits only after the mutex is free, since the consumer needs it to drain the ring. Nested
  // unlocks skip the wait.
  if (g_apu_lock_depth == 0 && s_audio_producer_thread) RtlAudioWaitForConsumer();
}

int RtlApuLockDepth() { return g_apu_lock_depth; }

void host_set_audio_producer_thread(bool producer) { s_audio_producer_thread = producer; }

static constexpr uint32_t kProducerQueueLimit = 4096;
static constexpr uint64_t kProducerWaitMs = 250;

// The stall latch belongs to the thread that waited.
static thread_local bool s_consumer_stalled = false;
static thread_local uint32_t s_stalled_read = 0;

void HostWaitForAudioProducer() {
  const uint64_t start = platform_monotonic_ms();
  for (;;) {
    Snes* snes = g_snes;
    if (!snes || !snes->apu || !snes->apu->dsp) return;
    RtlApuLock();
    uint32_t queued = dsp_available(snes->apu->dsp);
    uint32_t read = snes->apu->dsp->ring_read;
    // On the producer thread this unlock re-enters RtlAudioWaitForConsumer, whose active flag
    // stops the recursion while this function runs as the hook.
    RtlApuUnlock();
    // A short queue ends the wait and the stall, whether or not the device read.
    if (queued <= kProducerQueueLimit) {
      s_consumer_stalled = false;
      return;
    }
    if (s_consumer_stalled) {
      // A stalled consumer costs the full wait once; later calls return at once until its read
      // cursor moves.
      if (read == s_stalled_read) return;
      s_consumer_stalled = false;
    }
    if (platform_monotonic_ms() - start >= kProducerWaitMs) {
      s_consumer_stalled = true;
      s_stalled_read = read;
      return;
    }
    platform_sleep_ms(1);
  }
}
