// The configuration as the game's program reads and rewrites it.
#include "host/desktop_fixture.h"

namespace {

using namespace desktop_test;

// The tests put files beside the executable, where they are found without an option, or in the
// working folder and name them with --config. They judge a run by its exit code, its printed lines
// and the files it leaves.
class ConfigProgram : public Desktop {};

TEST_F(ConfigProgram, SettingsAndKeysFromTheFiles) {
  const std::string config = "[Graphics]\nWindowScale = 2\nOops\n[Sound]\nVolume = 30 # quiet\n";
  std::ofstream(exe_dir_ + "config.ini") << config;
  Outcome r = run({GORVASH_DEMO_ROM});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "config.ini:3: Expecting 'key=value'\n")) << r.err;
  EXPECT_TRUE(has(r.err, "] config parsed: output=0 new_renderer=0 scale=2 fullscreen=0 audio=1 freq=32040 ")) << r.err;
  EXPECT_TRUE(has(r.err, "] window created: 640x480 ")) << r.err;
  EXPECT_TRUE(has(r.out, "[Keybinds] Wrote " + exe_dir_ + "keybinds.ini\n")) << r.out;
  EXPECT_EQ(slurp(exe_dir_ + "config.ini"), config) << "nothing changed, nothing written";

  // The first run wrote keybinds.ini, so this one must load it instead of writing it.
  Outcome again = run({GORVASH_DEMO_ROM});
  EXPECT_TRUE(has(again.out, "[Keybinds] Loaded " + exe_dir_ + "keybinds.ini\n")) << again.out;
}

TEST_F(ConfigProgram, OldVolumeKeysAreMovedOnce) {
  std::ofstream(exe_dir_ + "config.ini") << "# my keys\n[KeyMap]\nVolumeUp = Shift+=  # louder\nVolumeDown = Shift+-\n"
                                             "Pause = Shift+p\n[Sound]\n; mine\n";
  Outcome r = run({GORVASH_DEMO_ROM});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "] config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - "
                         "(rewriting config.ini)\n"))
      << r.err;
  const std::string after = slurp(exe_dir_ + "config.ini");
  // Only the two volume lines are replaced, along with the remark behind one of them; other lines
  // and comments keep their place. Just the start is compared, because the writer also adds keys
  // of its own, such as EnableAudio.
  EXPECT_TRUE(after.starts_with("# my keys\n[KeyMap]\nVolumeUp = Keypad +\nVolumeDown = Keypad -\nPause = Shift+p\n"
                                "[Sound]\n; mine\nEnableAudio = 1\n"))
      << after;
  Outcome again = run({GORVASH_DEMO_ROM});
  EXPECT_FALSE(has(again.err, "moved from")) << again.err;
  // A second start must find nothing to move and leave the file byte for byte the same.
  EXPECT_EQ(slurp(exe_dir_ + "config.ini"), after);
}

TEST_F(ConfigProgram, UnreadableConfigFilesAreWarnedAboutAtOnce) {
  ASSERT_EQ(mkfifo((cwd_ + "fifo.ini").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((cwd_ + "folder.ini").c_str(), 0755), 0);
  // Opening a FIFO that has no writer can block, and /dev/zero never ends, so a simple read of
  // either could hang the start.
  for (const std::string name : {"fifo.ini", "folder.ini", "/dev/zero"}) {
    Outcome r = run({"--config", name, GORVASH_DEMO_ROM});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has(r.err, "Warning: Unable to read config file ")) << r.err;
    EXPECT_TRUE(has(r.err, "] entering main loop\n")) << r.err;
  }
}

TEST_F(ConfigProgram, TooManyPadBindingsStopBeforeAnythingIsWritten) {
  std::string config = "[GamepadMap]\nNull = A";
  // One binding stands in the line already and the loop adds 1,024, which makes 1,025.
  for (int i = 1; i < 1025; ++i) config += ",A";
  config += "\n";
  std::ofstream(exe_dir_ + "config.ini") << config;
  Outcome r = run({GORVASH_DEMO_ROM});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(has(r.err, "Error: Too many joypad keys\n")) << r.err;
  EXPECT_EQ(slurp(exe_dir_ + "config.ini"), config);
  // A first start normally creates this file, so its absence shows that the run stopped before
  // that step.
  EXPECT_FALSE(exists(exe_dir_ + "keybinds.ini"));
}

}  // namespace
