// The AUDIO card in the launcher test host on a 1,600 x 1,200 X server: what
// its clicks leave in config.ini and in the settings handed back. Positions
// were read off a first shot of the Settings view.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "host/desktop_fixture.h"

namespace {

class AudioWindow : public desktop_test::Desktop {
 protected:
  // The launcher test host takes the place of the program that Desktop set up. The assets beside
  // the built program are linked into the new directory under the same name.
  void SetUp() override {
    Desktop::SetUp();
    const std::string exe = GORVASH_EXE_PATH;
    ASSERT_EQ(symlink((exe.substr(0, exe.rfind('/')) + "/assets").c_str(), (exe_dir_ + "assets").c_str()), 0);
    unlink(exe_.c_str());
    place_program(GORVASH_LAUNCHER_TESTHOST_PATH);
  }
  // A variable marked kUnset is taken out of the environment, so the run gets a real window on the
  // X server and no frame limit from outside.
  desktop_test::Outcome run(const std::string& script, const std::vector<std::string>& args = {}) {
    return run_on_x(args,
                    {{"SDL_VIDEODRIVER", kUnset},
                     {"VARLUNE_RUN_FRAMES", kUnset},
                     {"KVQ_SCRIPT", script},
                     {"PATH", "/usr/bin:/bin"},
                     {"ASAN_OPTIONS", "detect_leaks=0"},
                     {"LIBGL_ALWAYS_SOFTWARE", "1"}},
                    "-screen 0 1600x1200x24");
  }
  static bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }
};

TEST_F(AudioWindow, SampleRateCyclesVolumeStopsAtTheTopAndNoMsu1IsWritten) {
  // The wait after each click gives the launcher frames to handle it before the next one; three
  // clicks make three steps in the list of rates.
  const std::string rate = "click:976,232;wait:2;";
  const desktop_test::Outcome r = run("wait:10;view:settings;wait:5;" + rate + rate + rate + "click:1036,273;wait:2;quit");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "audio_freq=48000\n")) << "32040, 32000, 44100, 48000\n" << r.out;
  EXPECT_TRUE(has(r.out, "volume=100\n")) << r.out;
  const std::string config = desktop_test::slurp(cwd_ + "config.ini");
  EXPECT_TRUE(has(config, "Volume = 100")) << config;
  EXPECT_TRUE(has(config, "AudioFreq = 48000")) << config;
  // MSU-1 was not offered to this run, so saving must not add its keys to the file.
  EXPECT_FALSE(has(config, "Msu1Enabled") || has(config, "Msu1Dir")) << config;
}

TEST_F(AudioWindow, WithMsu1OfferedItsSwitchSetsTheFlag) {
  // The offer adds the MSU-1 switch to the card, which is what this position hits.
  const desktop_test::Outcome r = run("wait:10;view:settings;wait:5;click:598,316;wait:2;quit", {"--offers", "msu1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "msu1_enabled=1\n")) << r.out;
}

}  // namespace
