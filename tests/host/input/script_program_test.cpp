// Input scripts as the game's program runs them ("--script").
#include "host/desktop_fixture.h"

namespace {

using namespace desktop_test;

class ScriptProgram : public Desktop {
 protected:
  // Writes the script into the working folder and runs the program on it. The frame limit is unset
  // so that the script itself has to end the run.
  Outcome play(const std::string& script, const std::string& name = "s.txt") {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts.
    if (!script.empty()) std::ofstream(cwd_ + name) << script;
    return run({"--no-launcher", "--script", name, GORVASH_DEMO_ROM}, {{"VARLUNE_RUN_FRAMES", kUnset}});
  }
};

TEST_F(ScriptProgram, PressesThenQuits) {
  // Four lines load as three entries, and the quit falls on frame 91, just past the 60 frames
  // waited and the 30 the button is held.
  Outcome r = play("turbo on\nwait 60\npress a 30\nquit\n");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "script: loaded 3 entries from 's.txt'\n")) << r.err;
  EXPECT_TRUE(has(r.err, "script f=0 turbo on\n")) << r.err;
  EXPECT_TRUE(has(r.err, "script f=91 quit\n")) << r.err;
  EXPECT_TRUE(has(r.err, "] exit: script quit after 91 frames\n")) << r.err;
}

TEST_F(ScriptProgram, FailuresEndTheRunWithExitCode3) {
  // The address is read as hexadecimal and printed back as 00100. After 10 frames without a match
  // the run ends, and the quit after it must not be reached.
  Outcome r = play("turbo on\nuntil16 100 == BEEF 10\nquit\n");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(has(r.err, "script f=10 until 00100 timed out after 10 frames\n")) << r.err;
  EXPECT_TRUE(has(r.err, "] exit: script until timed out after 10 frames\n")) << r.err;
  EXPECT_FALSE(has(r.err, " quit\n")) << r.err;

  // A line that cannot be parsed stops the run before its first frame, with the same exit code as
  // a timeout.
  r = play("turbo maybe\n");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(has(r.err, "script: expected 'turbo on' or 'turbo off': turbo maybe\n")) << r.err;
  EXPECT_TRUE(has(r.err, "] exit: script until timed out after 0 frames\n")) << r.err;
}

TEST_F(ScriptProgram, AScriptThatCannotBeReadEndsTheRunWithExitCode3) {
  // Opening a FIFO for reading normally blocks until a writer appears, so the program has to turn
  // it down by file type or this run would hang.
  ASSERT_EQ(mkfifo((cwd_ + "fifo.txt").c_str(), 0644), 0);
  const struct {
    std::string name, reason;
  } cases[] = {{"missing.txt", "No such file or directory"}, {"fifo.txt", "not a regular file"}};
  for (const auto& c : cases) {
    Outcome r = run({"--no-launcher", "--script", c.name, GORVASH_DEMO_ROM}, {{"VARLUNE_RUN_FRAMES", kUnset}});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_TRUE(has(r.err, "script: cannot open '" + c.name + "': " + c.reason + "\n")) << r.err;
    EXPECT_TRUE(has(r.err, "] exit: script cannot be read after 0 frames\n")) << r.err;
  }
}

TEST_F(ScriptProgram, AStateSlotThatCannotBeLoadedOrSavedEndsTheRunWithExitCode3) {
  // No script has saved slot 7. The frame number after "failed after" is left out of the match.
  Outcome r = play("turbo on\nwait 5\nloadstate 7\npress a 30\nquit\n");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(has(r.err, "loadstate 7 failed\n")) << r.err;
  EXPECT_TRUE(has(r.err, "] exit: script loadstate failed after ")) << r.err;
  EXPECT_FALSE(has(r.err, " quit\n")) << r.err;

  // The counterpart: the same kind of script succeeds once the slot has been written, so the
  // failure above is due to the empty slot.
  r = play("turbo on\nwait 5\nsavestate 2\nloadstate 2\nquit\n");
  ASSERT_EQ(r.code, 0) << "a slot that was saved loads: " << r.err;

  // The slot's folder is a plain file: nothing can be saved below it.
  ASSERT_EQ(system(("rm -rf '" + exe_dir_ + "saves' && touch '" + exe_dir_ + "saves'").c_str()), 0);
  r = play("turbo on\nwait 5\nsavestate 2\nquit\n");
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_TRUE(has(r.err, "savestate 2 failed\n")) << r.err;
  EXPECT_TRUE(has(r.err, "] exit: script savestate failed after ")) << r.err;
}

}  // namespace
