// A machine reduced to what the audio output path reads: g_snes -> apu -> dsp
// with its output ring, filled directly by the test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/apu/apu.h"
#include "audio/audio_output.h"
#include "audio/dsp/dsp.h"
#include "audio/resampler.h"
#include "audio/audio_lock.h"
#include "runtime/machine/snes.h"

struct RingTest : testing::Test {
  std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000);
  std::unique_ptr<Apu> apu = std::make_unique<Apu>();
  Snes snes{};
  Snes* saved = nullptr;
  Dsp* dsp = nullptr;

  void SetUp() override {
    dsp = dsp_init(ram.data());
    ASSERT_NE(dsp, nullptr);
    dsp_reset(dsp);
    apu->dsp = dsp;
    snes.apu = apu.get();
    saved = g_snes;
    g_snes = &snes;
    RtlSetAudioOutputRate(32040);
    RtlApuLock();
    rtl_audio_output_reset_locked();
    RtlApuUnlock();
    render(kResamplerFadeFrames);  // the restart's fade-out runs out: silence from here on
  }
  void TearDown() override {
    g_snes = saved;
    dsp_free(dsp);
  }

  // Appends n frames, frame i being value(i) on both channels unless split.
  void push(uint32_t n, const std::function<int16_t(uint32_t)>& left,
            const std::function<int16_t(uint32_t)>& right = nullptr) {
    uint32_t w = dsp_output_ring_write(dsp);
    for (uint32_t i = 0; i < n; ++i, ++w) {
      dsp->ring[w & (kDspRingFrames - 1)][0] = left(i);
      dsp->ring[w & (kDspRingFrames - 1)][1] = right ? right(i) : left(i);
    }
    dsp_output_ring_set_write(dsp, w);
  }
  void push_level(uint32_t n, int16_t level) {
    push(n, [=](uint32_t) { return level; });
  }
  std::vector<int16_t> render(int32_t n) {
    std::vector<int16_t> out(size_t(2 * n), int16_t(0x5555));
    RtlRenderAudio(out.data(), n, 2);
    return out;
  }
  uint32_t queued() const { return dsp_available(dsp); }
};
