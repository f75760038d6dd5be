// Eight mod voices mixed into one 800-frame stereo block at 48,000 Hz (a
// device block of about 17 ms; target under 50 us): four stereo loops and
// four mono one-shots at several rates and pitches, so every path of the
// mixer runs with interpolation and rate conversion.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "mods/mod_audio.h"

namespace {

constexpr int32_t kBlock = 800, kRate = 48000;

void BM_ModAudioEightVoicesStereoBlock(benchmark::State& state) {
  std::vector<int16_t> stereo(2 * 48000), mono(96000);
  uint32_t x = 1;
  for (int16_t& s : stereo) s = int16_t((x = x * 1664525u + 1013904223u) >> 16);
  for (int16_t& s : mono) s = int16_t((x = x * 1664525u + 1013904223u) >> 16);
  const uint32_t loop_clip = snes_mod_audio_register_pcm_s16(stereo.data(), 48000, 44100, 2);
  const uint32_t shot_clip = snes_mod_audio_register_pcm_s16(mono.data(), 96000, 22050, 1);
  const auto start = [&] {
    snes_mod_audio_stop_all();
    for (int i = 0; i < 4; ++i) {
      snes_mod_audio_set_voice_pitch(snes_mod_audio_play_loop(loop_clip, 80, 100, 0), 900 + 100 * i);
      snes_mod_audio_set_voice_pitch(snes_mod_audio_play_voice(shot_clip, 60), 1024 + 200 * i);
    }
  };
  start();
  std::vector<int16_t> out(2 * kBlock);
  int64_t blocks = 0;
  for (auto _ : state) {
    // One-shots last a few hundred blocks; restart them outside the measurement.
    if (++blocks % 100 == 0) {
      state.PauseTiming();
      start();
      state.ResumeTiming();
    }
    snes_mod_audio_mix(out.data(), kBlock, kRate, 2);
    benchmark::DoNotOptimize(out.data());
  }
  snes_mod_audio_stop_all();
  snes_mod_audio_unregister(loop_clip);
  snes_mod_audio_unregister(shot_clip);
}
BENCHMARK(BM_ModAudioEightVoicesStereoBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
