// The game's program in a project tree: at start-up it hands over to the
// rebuilt program in build/, and after the launcher's relaunch action it
// starts what the rebuild recorded.
#include <sys/prctl.h>
#include <sys/stat.h>

#include "host/desktop_fixture.h"

namespace {

using namespace desktop_test;

// A rebuilt program that writes down how it was started.
const char kRebuiltStub[] =
    "#!/bin/sh\n"
    "{ echo \"handoff=$VARLUNE_SETUP_HANDOFF\"; echo \"pwd=$(pwd)\"; for a in \"$@\"; do echo \"arg=$a\"; done; } "
    "> \"$0.started\"\n"
    "if [ -p \"$0.gate\" ]; then read x < \"$0.gate\"; echo 'rebuilt: out'; echo 'rebuilt: err' >&2; fi\n";

class SetupHandoff : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    unlink(exe_.c_str());
    place_program(GORVASH_SCRIPTED_LAUNCHER_EXE_PATH);
    // root_ is the project tree; the program runs from its exe/ folder.
    ASSERT_EQ(system(("mkdir -p '" + root_ + "varlune' '" + root_ + "ostrel' '" + root_ + "build'").c_str()), 0);
    std::ofstream(root_ + "varlune/varlune_cli.py") << "print('stub')\n";
    std::ofstream(root_ + "ostrel/bank00.cfg") << "bank 0\n";
    rebuilt_ = root_ + "build/gorvash";
    std::ofstream(rebuilt_) << kRebuiltStub;
    chmod(rebuilt_.c_str(), 0755);
    for (const std::string& folder : {root_, root_ + "build/"}) chmod(folder.c_str(), 0755);
    // A started program is adopted by this process, which waits for it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }
  // The launcher opens only with a driver other than dummy; the offscreen
  // driver's graphics libraries keep some memory at exit.
  Outcome start(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {}) {
    env.insert(env.begin(), {{"SDL_VIDEODRIVER", "offscreen"},
                             {"ASAN_OPTIONS", "detect_leaks=0"},
                             {"VARLUNE_NO_HANDOFF", kUnset},
                             {"VARLUNE_SETUP_HANDOFF", kUnset},
                             {"VARLUNE_PROJECT_ROOT", kUnset},
                             {"VARLUNE_BUILD_DIR", kUnset}});
    Outcome r = run(args, env);
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    return r;
  }
  std::string rebuilt_;
};

TEST_F(SetupHandoff, AProgramOutsideBuildHandsOverAtStartUp) {
  const Outcome r = start({"--launcher"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.out, "varlune-codegen: this is the setup build; the rebuilt game is " + root_ +
                             "build/gorvash \xE2\x80\x94 starting it instead\n"))
      << r.out << r.err;
  EXPECT_EQ(slurp(rebuilt_ + ".started"), "handoff=1\npwd=" + root_.substr(0, root_.size() - 1) + "\narg=--launcher\n");
  EXPECT_TRUE(has(r.err, "exit: handed over to the rebuilt game")) << r.err;
}

TEST_F(SetupHandoff, TheRebuiltProgramStillWritesOnceTheSetupBuildHasEnded) {
  // The rebuilt program waits at a gate that opens only after the setup
  // build ended, then writes: its streams must not be the ended one's tees.
  const std::string gate = rebuilt_ + ".gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  const Outcome r = run({"--launcher"}, {{"SDL_VIDEODRIVER", "offscreen"},
                                         {"ASAN_OPTIONS", "detect_leaks=0"},
                                         {"VARLUNE_NO_HANDOFF", kUnset},
                                         {"VARLUNE_SETUP_HANDOFF", kUnset}});
  EXPECT_EQ(r.code, 0) << r.err;
  const int open_gate = open(gate.c_str(), O_RDWR);
  ASSERT_GE(open_gate, 0);
  ASSERT_EQ(write(open_gate, "go\n", 3), 3);
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  close(open_gate);
  EXPECT_TRUE(has(slurp(root_ + "stdout"), "rebuilt: out\n")) << slurp(root_ + "stdout");
  EXPECT_TRUE(has(slurp(root_ + "stderr"), "rebuilt: err\n")) << slurp(root_ + "stderr");
}

TEST_F(SetupHandoff, ANewerProgramStays) {
  const timespec older[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, rebuilt_.c_str(), older, 0), 0);
  const Outcome r = start({"--launcher"});
  EXPECT_TRUE(has(r.err, "varlune-codegen: " + exe_ + " is newer than the rebuilt game in build/")) << r.err;
  EXPECT_FALSE(exists(rebuilt_ + ".started"));
}

TEST_F(SetupHandoff, TheRelaunchActionStartsWhatTheRebuildRecorded) {
  const std::string script = root_ + "script";
  std::ofstream(script) << "result 3\nrom " << cwd_ << "game.sfc\nrelaunch " << rebuilt_ << "\n";
  Outcome r = start({"--launcher"}, {{"VARLUNE_NO_HANDOFF", "1"}, {"GORVASH_SCRIPTED_LAUNCHER", script}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "varlune-codegen: relaunching " + rebuilt_ + "\n")) << r.err;
  EXPECT_EQ(slurp(exe_dir_ + "rom.cfg"), cwd_ + "game.sfc\n");
  EXPECT_EQ(slurp(rebuilt_ + ".started"), "handoff=\npwd=" + root_.substr(0, root_.size() - 1) + "\narg=--launcher\n");

  std::ofstream(script) << "result 3\n";
  r = start({"--launcher"}, {{"VARLUNE_NO_HANDOFF", "1"}, {"GORVASH_SCRIPTED_LAUNCHER", script}});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(has(r.err, "varlune-codegen: relaunch requested but no path\n")) << r.err;
}

}  // namespace
