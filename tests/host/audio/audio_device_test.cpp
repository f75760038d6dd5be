/*
 * Tests the audio output from opening the device to the samples its callback delivers. The fixture
 * opens SDL's dummy device; tests fill the ring with push_level() and take sound with pull(),
 * which runs the callback on the test's own thread. How far ring_read has moved tells how many
 * frames were consumed.
 */
#include "host/audio/audio_device.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "audio/ring_fixture.h"
#include "host/config/config.h"
#include "host/host_report.h"
#include "host/host_state.h"

namespace {

// The result is rounded to the nearest frame: 32000 / 60 = 533.3 gives 533, and 11025 / 60 =
// 183.75 gives 184.
TEST(AudioDevice, BlocksAreOneSixtiethOfTheRate) {
  struct Case {
    int rate, frames;
  };
  for (const Case& c : {Case{48000, 800}, Case{44100, 735}, Case{32000, 533}, Case{32040, 534}, Case{11025, 184}})
    EXPECT_EQ(host_audio_frames_per_block(c.rate), c.frames) << c.rate;
}

bool has_breadcrumb(const std::string& text) {
  char entry[kHostBreadcrumbTextMax + 1];
  uint32_t ms = 0;
  for (size_t i = 0; i < host_report_breadcrumb_count(); ++i)
    if (host_report_breadcrumb_get(i, &ms, entry) && text == entry) return true;
  return false;
}

// The device of SDL's dummy driver, opened paused so that only the test calls
// the callback.
struct DeviceTest : RingTest {
  void SetUp() override {
    RingTest::SetUp();
    // SDL picks its driver during SDL_Init, so the variable must be set before it.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
    // The defaults (32,040 Hz, 512 samples): a file that does not exist, not
    // the working folder's config.ini, which other tests' programs may write.
    ParseConfigFile((testing::TempDir() + "no-such-folder/config.ini").c_str());
    char error[256] = "";
    ASSERT_TRUE(HostAudioOpen(error, sizeof(error))) << error;
  }
  void TearDown() override {
    HostAudioClose();
    SDL_Quit();
    g_sdl_audio_mixer_volume = 128;
    RingTest::TearDown();
  }
  std::vector<int16_t> pull(int frames) {
    // The filler is not zero, so samples the callback failed to write cannot pass for silence. A
    // frame is two 16-bit samples, hence four bytes.
    std::vector<int16_t> out(size_t(frames) * 2, 0x1234);
    AudioStreamCallback(nullptr, reinterpret_cast<uint8_t*>(out.data()), frames * 4);
    return out;
  }
};

TEST_F(DeviceTest, OpensWithTheConfiguredFormatAndWaitsForAFullRing) {
  EXPECT_TRUE(host_audio_device_open());
  EXPECT_TRUE(has_breadcrumb("audio device opened: freq=32040 (want 32040) ch=2 samples=512 frames_per_block=534"));
  // SDL2 keeps device id 1 for its older SDL_OpenAudio, so the first device opened has id 2.
  EXPECT_EQ(SDL_GetAudioDeviceStatus(2), SDL_AUDIO_PAUSED) << "opened paused";

  push_level(2135, 1000);
  const uint32_t read = dsp->ring_read;
  for (int16_t s : pull(512)) ASSERT_EQ(s, 0) << "silence until more than 2,135 frames wait";
  EXPECT_EQ(dsp->ring_read, read) << "nothing consumed";

  // This one frame makes 2,136 waiting, four blocks of 534.
  push_level(1, 1000);
  const std::vector<int16_t> out = pull(512);
  EXPECT_EQ(out[0], 0) << "fade-in starts at 0";
  EXPECT_EQ(out[2 * 100], 1000) << "full level after the fade-in";
  EXPECT_EQ(dsp->ring_read, read + 534) << "one whole block rendered";
  // The rest of the block comes first; the run goes on while frames wait.
  push_level(2000, 1000);
  // The first pull took 512 of 534 frames; the 22 left over and one new block make exactly this
  // request.
  pull(22 + 534);
  EXPECT_EQ(dsp->ring_read, read + 2 * 534);
}

TEST_F(DeviceTest, VolumeScalesTheSamples) {
  push_level(3000, 1000);
  const std::vector<int16_t> loud = pull(534);
  ResetAudioTimeline();
  RtlApuLock();
  rtl_audio_output_reset_locked();
  RtlApuUnlock();
  render(kResamplerFadeFrames);
  // Puts the last 3,000 frames written in wait again, as many as the loud run had.
  dsp->ring_read = dsp->ring_write - 3000;
  g_sdl_audio_mixer_volume = 64;
  const std::vector<int16_t> half = pull(534);
  for (size_t i = 0; i < loud.size(); ++i) ASSERT_EQ(half[i], loud[i] / 2) << i;
  // Guards against two silent runs, which would pass the loop above as 0 == 0 / 2.
  EXPECT_EQ(half[400], 500);
}

}  // namespace
