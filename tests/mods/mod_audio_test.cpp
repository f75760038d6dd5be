// Mod audio: clips, voices and handles, and the mixer against the host's render.
#include "mods/mod_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/ring_fixture.h"
#include "audio/audio_lock.h"
#include "runtime/service_hooks.h"

namespace {

// Clips and voices live in global tables that outlast a test. Voices are stopped first, then every
// possible id from 1 to the maximum is unregistered; ids not in use are ignored, so this works
// from any state.
void clear_all() {
  snes_mod_audio_stop_all();
  for (uint32_t id = 1; id <= kModAudioClipMax; ++id) snes_mod_audio_unregister(id);
}

struct ModAudio : testing::Test {
  void SetUp() override { clear_all(); }
  void TearDown() override { clear_all(); }

  // A mono clip of `frames` frames all at `level`.
  static uint32_t level_clip(uint32_t frames, int16_t level, uint32_t rate = 32000) {
    std::vector<int16_t> data(frames, level);
    // The default rate equals the default output rate of mix(), so at normal pitch one clip frame
    // is used for each output frame and the expected samples can be counted by hand.
    return snes_mod_audio_register_pcm_s16(data.data(), frames, rate, 1);
  }
  // The block is filled with start before mixing. The mixer adds to what is already there, so a
  // non-zero start shows both the sum and the frames that no voice touched.
  static std::vector<int16_t> mix(int32_t frames, int32_t channels, int16_t start = 0, int32_t rate = 32000) {
    std::vector<int16_t> out(size_t(frames * channels), start);
    snes_mod_audio_mix(out.data(), frames, rate, channels);
    return out;
  }
  // The low four bits of a handle hold the voice number, 1 to 8, and the bits above hold a serial.
  // Pass only a handle from a successful play: 0 would index before the array.
  static SnesModAudioVoice& voice_of(uint32_t handle) { return s_voices[(handle & 15) - 1]; }
};

TEST_F(ModAudio, RegisteringRefusesClipsOutOfRange) {
  const int16_t samples[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    const int16_t* data;
    uint32_t frames, rate, channels;
  } cases[] = {
      {"no channels", samples, 2, 32000, 0},  {"three channels", samples, 1, 32000, 3},
      {"rate too low", samples, 2, 7999, 1},  {"rate too high", samples, 2, 192001, 1},
      {"no frames", samples, 0, 32000, 1},    {"no data", nullptr, 2, 32000, 1},
      {"8 Mi + 1 samples", samples, 4194305, 32000, 2},
  };
  // Each row breaks one limit and must return 0. The last two stereo rows name far more frames
  // than the four samples hold, or a wrong channel count, so the checks have to come before any
  // copying.
  for (const Case& c : cases) EXPECT_EQ(snes_mod_audio_register_pcm_s16(c.data, c.frames, c.rate, c.channels), 0u) << c.what;
  // Two stereo frames use all four samples. Getting id 1 here also shows that the refused calls
  // above took no slot.
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(samples, 2, 8000, 2), 1u) << "the edges are allowed";
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(samples, 4, 192000, 1), 2u);
}

TEST_F(ModAudio, ClipsAreCopiedAndLimitedToSixtyFourAndSixteenMebibytes) {
  std::vector<int16_t> data(4, 1000);
  // Ids are handed out from 1 upwards and match the slot index plus one, so id 1 is s_clips[0]
  // below.
  for (uint32_t i = 1; i <= kModAudioClipMax; ++i) ASSERT_EQ(snes_mod_audio_register_pcm_s16(data.data(), 4, 32000, 1), i);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(data.data(), 4, 32000, 1), 0u) << "65th";
  data.assign(4, -7);  // the registered copies do not follow the caller's buffer
  EXPECT_EQ(s_clips[0].data[0], 1000);
  snes_mod_audio_unregister(7);
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(data.data(), 4, 32000, 1), 7u) << "the freed slot is taken again";
  clear_all();

  // The limit is on the total of all clips: 8 Mi samples of two bytes each fill the 16 MiB, so
  // even a one-sample clip is refused until the large one is unregistered.
  std::vector<int16_t> big(kModAudioClipSamplesMax, 5);
  const uint32_t whole = snes_mod_audio_register_pcm_s16(big.data(), kModAudioClipSamplesMax, 32000, 1);
  ASSERT_NE(whole, 0u) << "16 MiB exactly";
  EXPECT_EQ(snes_mod_audio_register_pcm_s16(big.data(), 1, 32000, 1), 0u) << "one byte pair past 16 MiB";
  snes_mod_audio_unregister(whole);
  EXPECT_NE(snes_mod_audio_register_pcm_s16(big.data(), 1, 32000, 1), 0u) << "the bytes are given back";
}

TEST_F(ModAudio, NinthVoiceReplacesTheOneAtTheCursor) {
  const uint32_t clip = level_clip(100, 100);
  uint32_t handles[8];
  // Free voices are taken in order, so the eight handles carry voice numbers 1 to 8 and the next
  // play has to replace one.
  for (uint32_t i = 0; i < 8; ++i) {
    handles[i] = snes_mod_audio_play_voice(clip, 100);
    ASSERT_EQ(handles[i] & 15, i + 1);
  }
  const uint32_t ninth = snes_mod_audio_play_voice(clip, 100);
  EXPECT_EQ(ninth & 15, 1u);
  EXPECT_EQ(snes_mod_audio_play_voice(clip, 100) & 15, 2u) << "the cursor moved on";
  // The first handle and the ninth name the same voice and differ only in serial. The old one must
  // read as inactive and its gain change must be refused, or it would alter the sound that took
  // its place.
  EXPECT_FALSE(snes_mod_audio_voice_active(handles[0]));
  EXPECT_EQ(snes_mod_audio_set_voice_gain(handles[0], 50), 0);
  EXPECT_EQ(voice_of(ninth).gain, 100) << "the old handle changed nothing";
  EXPECT_TRUE(snes_mod_audio_voice_active(ninth));

  // Loops are passed over while a one-shot is left: voices 1..3 loop, 4 is a one-shot.
  clear_all();
  // clear_all dropped the clips as well as the voices, so the old clip id can't be used any more.
  const uint32_t again = level_clip(100, 100);
  for (int i = 0; i < 3; ++i) ASSERT_NE(snes_mod_audio_play_loop(again, 100, 0, 0), 0u);
  ASSERT_EQ(snes_mod_audio_play_voice(again, 100) & 15, 4u);
  // Four more loops fill voices 5 to 8. Voice 4 is then the only one-shot, and both plays that
  // follow must pick it, wherever the cursor stands.
  for (int i = 0; i < 4; ++i) ASSERT_NE(snes_mod_audio_play_loop(again, 100, 0, 0), 0u);
  EXPECT_EQ(snes_mod_audio_play_voice(again, 100) & 15, 4u);
  EXPECT_EQ(snes_mod_audio_play_voice(again, 100) & 15, 4u) << "the only one-shot again";

  // Eight loops: the voice at the cursor, which then moves on by one.
  clear_all();
  const uint32_t looped = level_clip(100, 100);
  uint32_t loops[8];
  for (uint32_t& h : loops) h = snes_mod_audio_play_loop(looped, 100, 0, 0);
  // With nothing but loops left, a new loop takes voice 1 and a new one-shot takes voice 2.
  // Neither kind is refused, and the third loop keeps playing.
  EXPECT_EQ(snes_mod_audio_play_loop(looped, 100, 0, 0) & 15, 1u);
  EXPECT_EQ(snes_mod_audio_play_voice(looped, 100) & 15, 2u);
  EXPECT_FALSE(snes_mod_audio_voice_active(loops[0]));
  EXPECT_FALSE(snes_mod_audio_voice_active(loops[1]));
  EXPECT_TRUE(snes_mod_audio_voice_active(loops[2]));
}

TEST_F(ModAudio, LoopBoundsAreFittedToTheClip) {
  const uint32_t clip = level_clip(100, 100);
  // An end of 0 or past the clip becomes the clip's length, 100. A start at or after the end falls
  // back to 0, so 60..50 becomes 0..50. A range shorter than two frames is refused: 5..6 is one
  // frame, and 99 with end 0 becomes 99..100, also one frame.
  struct Case {
    uint32_t start, end;
    uint32_t want_start, want_end;  // end 0: refused
  } cases[] = {
      {10, 500, 10, 100}, {10, 0, 10, 100}, {60, 50, 0, 50}, {5, 6, 0, 0}, {99, 0, 0, 0}, {0, 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    const uint32_t handle = snes_mod_audio_play_loop(clip, 100, c.start, c.end);
    if (!c.want_end) {
      EXPECT_EQ(handle, 0u);
      continue;
    }
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(voice_of(handle).loop_start, c.want_start);
    EXPECT_EQ(voice_of(handle).loop_end, c.want_end);
  }
  EXPECT_EQ(snes_mod_audio_play_loop(99, 100, 0, 0), 0u) << "unknown clip";
  EXPECT_EQ(snes_mod_audio_play(0, 100), 0);
}

TEST_F(ModAudio, HandleOperationsClampAndIgnoreHandlesNoLongerCurrent) {
  const uint32_t clip = level_clip(100, 100);
  // The gain is clamped when the voice starts as well as in the later setter: 250 is stored as
  // 200.
  const uint32_t handle = snes_mod_audio_play_voice(clip, 250);
  EXPECT_EQ(voice_of(handle).gain, 200);
  // Gain is held to 0..200 and pitch to 256..4096. Values out of range are clamped and the call
  // still returns 1; a 0 is kept for a bad handle.
  struct Case {
    int32_t gain, pitch;
    int32_t want_gain, want_pitch;
  } cases[] = {{250, 100, 200, 256}, {-5, 5000, 0, 4096}, {37, 1500, 37, 1500}};
  for (const Case& c : cases) {
    EXPECT_EQ(snes_mod_audio_set_voice_gain(handle, c.gain), 1);
    EXPECT_EQ(snes_mod_audio_set_voice_pitch(handle, c.pitch), 1);
    EXPECT_EQ(voice_of(handle).gain, c.want_gain);
    EXPECT_EQ(voice_of(handle).pitch, c.want_pitch);
  }
  // Nothing is mixed between this copy and the comparison below, so the position stays put and any
  // difference would come from one of the bad handles.
  const SnesModAudioVoice before = voice_of(handle);
  const uint32_t stale = handle + 16;  // the next serial on the same voice
  // The first three keep the right serial but name voices 0, 9 and 15, outside 1 to 8. The fourth
  // names the right voice with the wrong serial, and 0 is what a refused play returns.
  for (uint32_t bad : {handle & ~15u, (handle & ~15u) | 9, (handle & ~15u) | 15, stale, 0u}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(snes_mod_audio_set_voice_gain(bad, 10), 0);
    EXPECT_EQ(snes_mod_audio_set_voice_pitch(bad, 300), 0);
    EXPECT_EQ(snes_mod_audio_voice_active(bad), 0);
    snes_mod_audio_stop_voice(bad);
  }
  EXPECT_EQ(memcmp(&before, &voice_of(handle), sizeof(before)), 0) << "bad handles change nothing";
  snes_mod_audio_stop_voice(handle);
  EXPECT_FALSE(snes_mod_audio_voice_active(handle));
}

TEST_F(ModAudio, StopAllAndUnregisterEndTheirVoices) {
  const uint32_t a = level_clip(100, 100), b = level_clip(100, 100);
  const uint32_t ha = snes_mod_audio_play_voice(a, 100), hb = snes_mod_audio_play_loop(b, 100, 0, 0);
  // Unregistering a clip ends the voices that play it and leaves the others alone, so ha stops and
  // hb goes on.
  snes_mod_audio_unregister(a);
  // 65 is one past the last valid id, and a was already freed on the line before. Neither may
  // disturb the voice playing b.
  for (uint32_t bad : {0u, 65u, a}) snes_mod_audio_unregister(bad);  // unknown or already free
  EXPECT_FALSE(snes_mod_audio_voice_active(ha));
  EXPECT_TRUE(snes_mod_audio_voice_active(hb));
  const uint32_t generation = snes_mod_audio_reset_generation();
  snes_mod_audio_stop_all();
  EXPECT_EQ(snes_mod_audio_reset_generation(), generation + 1);
  EXPECT_FALSE(snes_mod_audio_voice_active(hb));
  // Stopping all voices keeps the clips, so b can be played again without being registered anew,
  // and it starts on the first voice.
  EXPECT_EQ(snes_mod_audio_play_voice(b, 100) & 15, 1u);
}

// The position is fixed point with the frame in the upper 32 bits. One output frame steps by 22050
// / 48000 of 2^32, which is 1973000601.6 and is cut to 1973000601. Pitch 1024 is normal speed, so
// 2048 doubles the already cut step to 3946001202; cutting after the pitch would give 3946001203.
TEST_F(ModAudio, PositionAdvancesByRateRatioTimesPitch) {
  std::vector<int16_t> data(1000, 0);
  const uint32_t clip = snes_mod_audio_register_pcm_s16(data.data(), 1000, 22050, 1);
  const uint32_t handle = snes_mod_audio_play_voice(clip, 100);
  mix(1, 2, 0, 48000);
  EXPECT_EQ(voice_of(handle).position, 1973000601u);
  snes_mod_audio_set_voice_pitch(handle, 2048);
  mix(1, 2, 0, 48000);
  EXPECT_EQ(voice_of(handle).position, uint64_t(1973000601) + 3946001202u);
}

TEST_F(ModAudio, MixerInterpolatesAndScales) {
  // Frames 0 and 1 of a ramp; at 16,000 Hz into 32,000 the output falls halfway between.
  const int16_t mono[] = {0, -101, -101};
  const int16_t stereo[] = {0, 0, 100, -301, 100, -301};
  const uint32_t m = snes_mod_audio_register_pcm_s16(mono, 3, 16000, 1);
  const uint32_t s = snes_mod_audio_register_pcm_s16(stereo, 3, 16000, 2);
  struct Case {
    const char* what;
    uint32_t clip;
    int32_t gain, channels;
    std::vector<int16_t> want;  // output frames 0 and 1
  } cases[] = {
      {"mono into stereo", m, 100, 2, {0, 0, -50, -50}},  // -50.5 truncated towards zero
      {"mono at gain 50", m, 50, 2, {0, 0, -25, -25}},
      {"stereo into stereo", s, 100, 2, {0, 0, 50, -150}},
      {"stereo into mono", s, 100, 1, {0, -50}},  // (50 - 150) / 2
      {"stereo into mono at 150", s, 150, 1, {0, -75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case's voice has to go first, or its samples would be added to this one's.
    snes_mod_audio_stop_all();
    snes_mod_audio_play_voice(c.clip, c.gain);
    // Output frame 1 falls at clip position 0.5. For the stereo clip that is 50 on the left and
    // -150.5, cut to -150, on the right. Into mono the two are averaged to -50, and gain 150 makes
    // that -75.
    EXPECT_EQ(mix(2, c.channels), c.want);
  }
}

TEST_F(ModAudio, MixerSaturatesAndEndsOneShots) {
  const uint32_t loud = level_clip(4, 32767), low = level_clip(4, -32768);
  snes_mod_audio_play_voice(loud, 100);
  const uint32_t second = snes_mod_audio_play_voice(loud, 100);
  // Both voices start on a block that already holds 100. Their sum is clamped to 32767 for the
  // clip's four frames, and frames 4 and 5 keep the 100.
  std::vector<int16_t> out = mix(6, 2, 100);
  EXPECT_EQ(out, (std::vector<int16_t>{32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 100, 100, 100, 100}))
      << "saturated, then the block's own samples once the clip ran out";
  EXPECT_FALSE(snes_mod_audio_voice_active(second));
  snes_mod_audio_play_voice(low, 200);
  // At gain 200 the lowest sample doubles to -65536, so the sum with -5 has to clamp at the
  // negative end.
  EXPECT_EQ(mix(1, 1, -5)[0], -32768);

  // A block the mixer refuses is left as it was.
  snes_mod_audio_play_voice(loud, 100);
  for (int32_t rate : {7999, 192001}) EXPECT_EQ(mix(2, 2, 9, rate), std::vector<int16_t>(4, 9));
  std::vector<int16_t> three(6, 9);
  snes_mod_audio_mix(three.data(), 2, 32000, 3);
  EXPECT_EQ(three, std::vector<int16_t>(6, 9));
}

TEST_F(ModAudio, LoopingVoiceWrapsToItsStart) {
  const int16_t ramp[] = {0, 10, 20, 30, 40, 50};
  const uint32_t clip = snes_mod_audio_register_pcm_s16(ramp, 6, 32000, 1);
  const uint32_t handle = snes_mod_audio_play_loop(clip, 100, 2, 5);
  // Playback begins at the clip's first frame, not at the loop start: 0, 10, 20, 30, 40. On
  // reaching frame 5, the exclusive end, it goes back to frame 2, so the 50 in the last frame is
  // never heard.
  EXPECT_EQ(mix(8, 1), (std::vector<int16_t>{0, 10, 20, 30, 40, 20, 30, 40}));
  EXPECT_TRUE(snes_mod_audio_voice_active(handle));
  // A step of 8 frames over a loop of 3 lands outside it and is put back at the start.
  const uint32_t fast = snes_mod_audio_register_pcm_s16(ramp, 6, 64000, 1);
  const uint32_t jump = snes_mod_audio_play_loop(fast, 100, 2, 5);
  // The step is 64000 / 32000 times 4096 / 1024, which is 8 frames.
  snes_mod_audio_set_voice_pitch(jump, 4096);
  // From frame 0 the voice lands on 8. Taking off one loop length of 3 would give 5, still outside
  // 2..5, so the position is set to the loop start itself.
  mix(1, 1);
  EXPECT_EQ(voice_of(jump).position, uint64_t(2) << 32);
}

TEST_F(ModAudio, StopAllRacesTheAudioThreadSafely) {
  const uint32_t clip = level_clip(64, 1000);
  std::atomic<bool> done{false};
  // This thread mixes under the APU lock, while the main thread starts and stops voices without
  // taking it here. Any lock those calls need must therefore be taken inside them.
  std::thread audio([&] {
    std::vector<int16_t> out(256);
    while (!done.load()) {
      RtlApuLock();
      snes_mod_audio_mix(out.data(), 128, 48000, 2);
      RtlApuUnlock();
    }
  });
  for (int i = 0; i < 300; ++i) {
    snes_mod_audio_play_loop(clip, 100, 0, 0);
    // Stopping only after every third start leaves loops playing for the audio thread to mix
    // between two stops.
    if (i % 3 == 0) snes_mod_audio_stop_all();
  }
  done = true;
  audio.join();
  // The loop's last start is not followed by a stop, so this call is needed before the check. A
  // clip id of 0 marks a voice as free.
  snes_mod_audio_stop_all();
  for (const SnesModAudioVoice& voice : s_voices) EXPECT_EQ(voice.clip, 0u);
}

using ModAudioRender = RingTest;

TEST_F(ModAudioRender, PlayedClipComesOutOfTheRender) {
  // This fixture is RingTest, which is not the one that clears the mod audio tables, so the test
  // does it by hand at both ends.
  clear_all();
  rtl_set_extra_audio_mix_hook(snes_mod_audio_mix);  // as the host wires it
  const int16_t level[8] = {1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200};
  // The clip's rate has to match the render's, so that its eight frames fill exactly eight output
  // frames without interpolation.
  const uint32_t clip = snes_mod_audio_register_pcm_s16(level, 8, 32040, 1);
  ASSERT_NE(snes_mod_audio_play_voice(clip, 50), 0u);
  const std::vector<int16_t> out = render(10);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    // 1200 at gain 50 gives 600, and the mono clip goes to both channels.
    EXPECT_EQ(out[2 * i], 600);
    EXPECT_EQ(out[2 * i + 1], 600);
  }
  // Samples are interleaved in pairs, so index 16 is the left sample of output frame 8, the first
  // after the clip.
  EXPECT_EQ(out[16], 0) << "the one-shot ended with its clip";
  // The hook is global and would otherwise stay installed for later tests that render audio.
  rtl_set_extra_audio_mix_hook(nullptr);
  clear_all();
}

}  // namespace
