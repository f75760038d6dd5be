// The in-game launcher in the game's program with a scripted launcher
// window: what applies live, what restarts the program (and how it resumes),
// and the launcher's other results; and the check for the same ROM image.
#include "host/loop/ingame_launcher.h"

#include <sys/prctl.h>

#include "host/desktop_fixture.h"

namespace {

using namespace desktop_test;

// Runs the program with a launcher that takes its answers from a file, so each test picks the
// result and the changes made, then judges by the exit code, the lines on stderr and the files
// left behind.
class InGameLauncher : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    // The path is cleared first so that the build with the scripted launcher can take the place of
    // the program set up by the base fixture.
    unlink(exe_.c_str());
    place_program(GORVASH_SCRIPTED_LAUNCHER_EXE_PATH);
    // A restarted program is adopted by this process, which waits for it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  // Opens the launcher at frame 2 of 6 with `script`; the output of the
  // program and of any program it started again.
  Outcome play(const std::string& script, const std::string& rom = GORVASH_DEMO_ROM) {
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the program starts.
    std::ofstream(root_ + "script") << script;
    Outcome r = run({rom}, {{"VARLUNE_RUN_FRAMES", "6"},
                            {"VARLUNE_INGAME_LAUNCHER_SELFTEST", "2"},
                            {"GORVASH_SCRIPTED_LAUNCHER", root_ + "script"}});
    // waitpid fails once no child is left, which ends the loop. Only then is stderr read again, so
    // it includes what a restarted program wrote; r.code stays as run() set it.
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    r.err = slurp(root_ + "stderr");
    return r;
  }
};

constexpr char kClosed[] = "in-game launcher CLOSED - settings applied, guest resuming\n";

TEST_F(InGameLauncher, DisplayAndPacingSettingsApplyWithoutARestart) {
  const struct {
    const char* script;
    const char* also;
  } cases[] = {
      {"result 0\nset Graphics WindowScale 3\n", "in-game launcher: action=0 rom=(unchanged)\n"},
      {"result 0\nset Graphics FrameBlend 1\n", "frame blending on ([Graphics] FrameBlend)\n"},
      {"result 0\nset General RunAhead 2\n", "[runahead] 2 frame(s)\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = play(c.script);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has(r.err, kClosed)) << c.script << r.err;
    EXPECT_TRUE(has(r.err, c.also)) << c.script << r.err;
    // No mention of a restart, together with the full 6 frames, shows that the same program
    // carried on after the launcher closed at frame 2.
    EXPECT_FALSE(has(r.err, "restart")) << c.script << r.err;
    EXPECT_TRUE(has(r.err, "exit: RUN_FRAMES reached after 6 frames")) << r.err;
  }
}

TEST_F(InGameLauncher, ChangesARunningGameCannotTakeRestartFromThisMoment) {
  const std::string resume = exe_dir_ + "saves/resume.sav";
  const struct {
    std::string script;
    const char* what;
  } cases[] = {
      {"result 0\nset Sound AudioFreq 48000\n", "the audio rate"},
      {"result 0\nset Sound EnableAudio 0\n", "audio output"},
      {"result 0\nset Graphics OutputMethod OpenGL\n", "the renderer"},
      {"result 0\nwrite " + exe_dir_ + "mods/preloaded/state.toml # changed by the launcher\n", "the mods"},
  };
  for (const auto& c : cases) {
    const Outcome r = play(c.script);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(has(r.err, std::string("in-game launcher: ") + c.what +
                               " changed, which a running game cannot take; restarting from this moment\n"))
        << c.script << r.err;
    // The program stops at the frame where the launcher opened, not at its limit of 6. The state
    // it leaves is loaded by the restarted program and then deleted, so a later start does not
    // find it.
    EXPECT_TRUE(has(r.err, "exit: in-game launcher: restarting to apply a setting after 2 frames")) << r.err;
    EXPECT_TRUE(has(r.err, "in-game launcher: restarted\n")) << r.err;
    EXPECT_TRUE(has(r.err, "resume state " + resume + ": loaded\n")) << c.script << r.err;
    EXPECT_FALSE(exists(resume)) << "removed once loaded";
  }
}

TEST_F(InGameLauncher, AnotherImageRestartsWithoutResuming) {
  std::string bytes = slurp(GORVASH_DEMO_ROM);
  std::ofstream(cwd_ + "copy.sfc", std::ios::binary) << bytes;
  // One flipped bit keeps the size the same, so only the contents tell other.sfc from the demo
  // ROM.
  bytes[0x100] ^= 1;
  std::ofstream(cwd_ + "other.sfc", std::ios::binary) << bytes;
  Outcome r = play("result 0\nrom " + cwd_ + "copy.sfc\n");
  EXPECT_TRUE(has(r.err, kClosed)) << "the same image under another name: " << r.err;
  // The audio rate alone would restart and resume. With another ROM chosen as well, the ROM is the
  // reason logged and no state is carried over, since a state belongs to the image it was saved
  // from.
  r = play("result 0\nrom " + cwd_ + "other.sfc\nset Sound AudioFreq 48000\n");
  EXPECT_TRUE(has(r.err, "in-game launcher: action=0 rom=" + cwd_ + "other.sfc\n")) << r.err;
  EXPECT_TRUE(has(r.err, "in-game launcher: a different ROM changed, which a running game cannot take; restarting\n"))
      << r.err;
  EXPECT_FALSE(has(r.err, "resume state")) << r.err;
  EXPECT_FALSE(exists(exe_dir_ + "saves/resume.sav"));
}

TEST_F(InGameLauncher, QuitEndsThePlayAndOtherResultsResume) {
  Outcome r = play("result 1\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "exit: player quit from the in-game launcher after 2 frames")) << r.err;
  // The audio change that restarts the program under result 0 has no such effect under 2 or 4: the
  // game plays on to frame 6.
  for (const char* script : {"result 2\nset Sound AudioFreq 48000\n", "result 4\nset Sound AudioFreq 48000\n"}) {
    r = play(script);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(has(r.err, kClosed)) << script << r.err;
    EXPECT_FALSE(has(r.err, "restart")) << script << r.err;
    EXPECT_TRUE(has(r.err, "exit: RUN_FRAMES reached after 6 frames")) << r.err;
  }
  // An empty script is reported as action 2, the same number as an explicit result 2.
  r = play("");
  EXPECT_TRUE(has(r.err, "in-game launcher OPEN - guest frozen until RESUME (or closing the launcher window)\n"));
  EXPECT_TRUE(has(r.err, "in-game launcher: action=2 rom=(unchanged)\n")) << "no launcher window: " << r.err;
}

TEST(SameRomImage, TextOrBytes) {
  const std::string dir = testing::TempDir() + "same_rom_" + std::to_string(getpid()) + "/";
  ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
  std::ofstream(dir + "a") << "image";
  std::ofstream(dir + "b") << "image";
  std::ofstream(dir + "c") << "imagf";
  std::ofstream(dir + "d") << "image!";
  // Equal text counts as the same image even when no such file exists, and so does an empty path
  // on either side. Otherwise the bytes decide: c differs from a in its last byte, d only by being
  // longer, and a missing file or a directory does not match a.
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"", dir + "a", true},           {dir + "x", "", true},          {dir + "gone", dir + "gone", true},
      {dir + "a", dir + "b", true},    {dir + "a", dir + "c", false},  {dir + "a", dir + "d", false},
      {dir + "a", dir + "gone", false}, {dir + "gone", dir + "a", false}, {dir + "a", dir, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameRomImage(c.a.c_str(), c.b.c_str()), c.same) << c.a << " / " << c.b;
  system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
