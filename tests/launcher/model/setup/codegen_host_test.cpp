// The generate-and-rebuild host: finding the project tree, the launcher's
// slots, the hand-off to a rebuilt program and the relaunch after a rebuild.
#include "launcher/model/setup/codegen_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/fs.h"
#include "setup_tree.h"

namespace {

using setup_test::has;

// A rebuilt program that writes down how it was started.
const char kRebuiltStub[] =
    "#!/bin/sh\n"
    "{ echo \"handoff=$VARLUNE_SETUP_HANDOFF\"; echo \"pwd=$(pwd)\"; for a in \"$@\"; do echo \"arg=$a\"; done; } "
    "> \"$0.started\"\n";

// Paths given to make_file and read are relative to dir_, which ends in a slash, while root_ is
// its folder "t" without one. The tests run apply() and then look at host_, the launcher's slots,
// and at g_codegen, the module's own global state.
class CodegenHost : public setup_test::Tree {
 protected:
  // The mode matters twice: the file has to be executable, and a group or world write bit would
  // make the host refuse to start it.
  std::string make_rebuilt() { return make_file("t/build/gorvash", kRebuiltStub, 0755); }

  // Applies with stderr captured.
  int apply(std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int handed = varlune_codegen_host_apply(&host_, &cfg_);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string text = testing::internal::GetCapturedStderr();
    // Standard error comes first and standard output after it, whatever order they were written
    // in. A test that expects an empty string therefore rules out output on both.
    if (err) *err = text + out;
    return handed;
  }
};

// At first "other" has the command line script but no bank00.cfg, so the search falls back to the
// tree around the program. Once that file is added, the same variable wins.
TEST_F(CodegenHost, FindsTheRootFromTheNamedFolderOrAboveTheProgram) {
  make_file("other/varlune/varlune_cli.py", "");
  setenv("VARLUNE_PROJECT_ROOT", (dir_ + "other").c_str(), 1);
  apply();
  EXPECT_EQ(host_.codegen_host_present, 1);
  EXPECT_EQ(std::string(g_codegen.project_root), root_) << "a named root without the marker is ignored";

  make_file("other/ostrel/bank00.cfg", "");
  varlune_codegen_host_reset();
  // The program still sits inside "t", so a root of "other" can only have come from the
  // environment variable.
  varlune_codegen_host_set_exe_path((root_ + "/dist/gorvash").c_str());
  apply();
  EXPECT_EQ(std::string(g_codegen.project_root), dir_ + "other");
  EXPECT_EQ(std::string(g_codegen.cli_path), dir_ + "other/varlune/varlune_cli.py");
}

TEST_F(CodegenHost, NeverSearchesTheWorkingFolder) {
  // The program lives outside any tree; the player starts it from inside one.
  make_file("elsewhere/gorvash", "", 0755);
  varlune_codegen_host_set_exe_path((dir_ + "elsewhere/gorvash").c_str());
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
  // The working folder belongs to the whole process, so it is put back straight after the call,
  // before anything is checked.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  apply();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(host_.codegen_host_present, 0);
  EXPECT_FALSE(g_codegen.ready);
}

TEST_F(CodegenHost, WalksEightFoldersUp) {
  // From ".../1/.../6/." the eighth candidate is t itself; from one deeper it is not reached.
  make_file("t/1/2/3/4/5/6/7/gorvash", "", 0755);
  // The candidates are 6/., 6, 5, 4, 3, 2, 1 and then t, which makes eight. Starting from 7/. the
  // eighth is folder 1, and t is missed by one step. No program exists at this first path, so the
  // walk needs only the folders.
  varlune_codegen_host_set_exe_path((root_ + "/1/2/3/4/5/6/gorvash").c_str());
  apply();
  EXPECT_EQ(std::string(g_codegen.project_root), root_);

  varlune_codegen_host_reset();
  // Clears the 1 left by the first search, which would otherwise hide whether the second one found
  // anything.
  host_ = {};
  varlune_codegen_host_set_exe_path((root_ + "/1/2/3/4/5/6/7/gorvash").c_str());
  apply();
  EXPECT_EQ(host_.codegen_host_present, 0);
}

TEST_F(CodegenHost, FillsTheSetupSlots) {
  apply();
  EXPECT_EQ(host_.codegen_host_present, 1);
  EXPECT_EQ(host_.setup_required, 1);
  EXPECT_EQ(host_.setup_gate, 1);
  EXPECT_EQ(host_.toolchain_offered, 1);
  EXPECT_TRUE(host_.toolchain_is_ready && host_.ensure_toolchain && host_.toolchain_update_available);
  EXPECT_TRUE(host_.prepare_generate && host_.rebuild_game);
  EXPECT_STREQ(host_.codegen_step_title, "2. Generate C sources & rebuild");
  // The escapes are UTF-8 bytes: E2 80 A6 is an ellipsis and E2 80 94 a long dash. They have to
  // match the launcher's text byte for byte.
  EXPECT_STREQ(host_.codegen_action_label, "Generate & rebuild\xE2\x80\xA6");
  EXPECT_STREQ(host_.codegen_status_generated, "Sources ready \xE2\x80\x94 building\xE2\x80\xA6");
  EXPECT_STREQ(host_.rebuild_status_exiting, "Exiting to rebuild \xE2\x80\x94 see varlune_rebuild.log\xE2\x80\xA6");
  EXPECT_EQ(host_.rebuild_after_generate, 1);
  EXPECT_EQ(host_.relaunch_after_rebuild, 1);
  EXPECT_EQ(std::string(g_codegen.build_dir), root_ + "/build");
  EXPECT_EQ(std::string(g_codegen.exe_path), root_ + "/build/gorvash") << "no extension on this system";
  EXPECT_STREQ(g_codegen.funcs_h, "ostrel/funcs.h");
  EXPECT_TRUE(g_codegen.has_funcs_h);

  cfg_.funcs_h = "";
  cfg_.help_rebuild = "Own help.";
  // The slots are emptied so that the help text checked below must come from this second apply.
  host_ = {};
  apply();
  EXPECT_FALSE(g_codegen.has_funcs_h) << "an empty header leaves the option out";
  EXPECT_STREQ(host_.codegen_action_help, "Own help.");
}

// "/gorvash" adds 8 bytes, so a build folder of 1091 gives a path of 1099, which still fits, and
// 1092 gives 1100, which does not. Beyond that point the host stays present and offers generation,
// but leaves the rebuild slot null.
TEST_F(CodegenHost, GenerateOnlyWhenTheProgramsPathDoesNotFit) {
  struct Case {
    size_t build_length;  // the program's path is this plus "/gorvash"
    bool rebuild;
  } cases[] = {{1091, true}, {1092, false}, {1200, false}};
  for (const Case& c : cases) {
    // The leading slash counts towards the length. The folder is never created, so the decision
    // rests on the path's length and not on what is on disk.
    const std::string build = "/" + std::string(c.build_length - 1, 'b');
    setenv("VARLUNE_BUILD_DIR", build.c_str(), 1);
    host_ = {};
    apply();
    SCOPED_TRACE("program path of " + std::to_string(c.build_length + 8) + " bytes");
    EXPECT_EQ(host_.codegen_host_present, 1);
    EXPECT_EQ(host_.rebuild_game != nullptr, c.rebuild);
    EXPECT_STREQ(host_.codegen_action_label, c.rebuild ? "Generate & rebuild\xE2\x80\xA6" : "Generate sources\xE2\x80\xA6");
    if (!c.rebuild) {
      EXPECT_STREQ(host_.codegen_status_generated, "Sources generated. Rebuild manually, then relaunch.");
      EXPECT_EQ(host_.rebuild_after_generate, 0);
    }
    EXPECT_EQ(host_.setup_required, 1);
  }
}

TEST_F(CodegenHost, HandsOffToTheRebuiltProgram) {
  const std::string rebuilt = make_rebuilt();
  setenv("VARLUNE_NO_HANDOFF", "0x", 1);  // begins with "0": not set
  std::string out;
  EXPECT_EQ(apply(&out), 1);
  EXPECT_TRUE(varlune_codegen_host_handed_off());
  EXPECT_TRUE(has(out, "varlune-codegen: this is the setup build; the rebuilt game is " + rebuilt +
                           " \xE2\x80\x94 starting it instead"))
      << out;
  // Waits for the stub to end before its output is read; otherwise the file could be missing or
  // half written.
  EXPECT_EQ(wait_for(g_codegen.handoff_pid), 0);
  // The child gets the hand-off variable, the project root as its working folder instead of
  // build/, and --launcher as its only argument.
  EXPECT_EQ(read("t/build/gorvash.started"), "handoff=1\npwd=" + root_ + "\narg=--launcher\n");
}

TEST_F(CodegenHost, StaysWhenTheHandOffIsRefused) {
  make_rebuilt();
  struct Case {
    const char* name;
    const char* variable;
    const char* value;
  } cases[] = {
      {"told not to", "VARLUNE_NO_HANDOFF", "1"},
      {"started by a hand-off", "VARLUNE_SETUP_HANDOFF", "1"},
  };
  for (const Case& c : cases) {
    setenv(c.variable, c.value, 1);
    host_ = {};
    apply();
    EXPECT_FALSE(varlune_codegen_host_handed_off()) << c.name;
    EXPECT_EQ(host_.setup_required, 1) << c.name;
    // Removed before the next case, so that each refusal has a single cause and the last check
    // below runs with neither variable set.
    unsetenv(c.variable);
  }
  // The rebuilt program itself, started by the script.
  varlune_codegen_host_set_exe_path((root_ + "/build/gorvash").c_str());
  std::string err;
  apply(&err);
  EXPECT_FALSE(varlune_codegen_host_handed_off());
  // When the running program is itself the rebuilt one there is nothing to hand over to, and
  // nothing is printed either.
  EXPECT_EQ(err, "");
}

TEST_F(CodegenHost, ANewerSetupBuildStays) {
  const std::string rebuilt = make_rebuilt();
  // Access time, then modification time, both 1000000 seconds after the epoch, in January 1970.
  // That makes the rebuilt game older than the setup build in dist/.
  const timespec older[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, rebuilt.c_str(), older, 0), 0);
  std::string err;
  EXPECT_EQ(apply(&err), 0);
  EXPECT_TRUE(has(err, "varlune-codegen: " + root_ + "/dist/gorvash is newer than the rebuilt game in build/"))
      << err;
  EXPECT_FALSE(varlune_codegen_host_handed_off());

  // What others could have changed is named first.
  chmod(rebuilt.c_str(), 0775);
  host_ = {};
  apply(&err);
  // The file is still the older one, because chmod leaves the modification time alone. Comparing
  // the whole text shows that the message about a newer build is not printed as well.
  EXPECT_EQ(err, "varlune-codegen: " + rebuilt + " is writable by others; not starting it\n");
}

// Write access to a folder is enough to swap the program in it, so the build folder and the root
// are checked like the file. The modes cover both write bits: 0775 opens the path to the group and
// 0757 to everyone else.
TEST_F(CodegenHost, StartsNothingOthersCouldHaveChanged) {
  const std::string rebuilt = make_rebuilt();
  struct Case {
    std::string path;
    mode_t mode;
  } cases[] = {{rebuilt, 0775}, {root_ + "/build", 0757}, {root_, 0775}};
  for (const Case& c : cases) {
    struct stat before;
    ASSERT_EQ(stat(c.path.c_str(), &before), 0);
    chmod(c.path.c_str(), c.mode);
    host_ = {};
    std::string err;
    EXPECT_EQ(apply(&err), 0);
    // Put back before the checks, so that the next case is refused for its own path and not for
    // this one. The mask drops the file type bits that stat returns along with the permissions.
    chmod(c.path.c_str(), before.st_mode & 07777);
    EXPECT_TRUE(has(err, "varlune-codegen: " + c.path + " is writable by others; not starting it")) << err;
    EXPECT_FALSE(varlune_codegen_host_handed_off());
  }
}

TEST_F(CodegenHost, AFailedStartStaysInTheSetupHost) {
  // Without an execute bit the start fails with EACCES, which is the 13 in the message.
  make_file("t/build/gorvash", "not a program", 0644);
  std::string err;
  EXPECT_EQ(apply(&err), 0);
  EXPECT_TRUE(has(err, "varlune-codegen: could not start it (13) \xE2\x80\x94 staying in the setup host")) << err;
  // The variable is set for the child only. If it stayed behind after the failure, this process
  // would look as if a hand-off had started it, and later hand-offs would be refused.
  EXPECT_EQ(getenv("VARLUNE_SETUP_HANDOFF"), nullptr) << "put back as it was";
  EXPECT_EQ(host_.setup_required, 1);
}

TEST_F(CodegenHost, AutowireNamesTheRunningProgram) {
  // No configuration is passed here. The display name is the one given, while the target is the
  // lower-case name that the program in dist/ has.
  varlune_codegen_host_autowire(&host_, "Gorvash");
  EXPECT_EQ(host_.codegen_host_present, 1);
  EXPECT_STREQ(g_codegen.cmake_target, "gorvash");
  EXPECT_STREQ(g_codegen.display, "Gorvash");
  EXPECT_EQ(g_codegen.cfg_roots, 1);
  EXPECT_EQ(varlune_codegen_host_autowire(nullptr, "Gorvash"), 0);
}

// The answer is 1 only when a tree is known and its dispatch file is absent. A null configuration
// or a program outside any tree gives 0, so no setup is asked for where it could not be done.
TEST_F(CodegenHost, SourcesMissingUntilTheDispatchFileExists) {
  EXPECT_EQ(varlune_codegen_host_sources_missing(&cfg_), 1);
  make_file("t/src/gen/dispatch_v2.c", "");
  EXPECT_EQ(varlune_codegen_host_sources_missing(&cfg_), 0);
  EXPECT_EQ(varlune_codegen_host_sources_missing(nullptr), 0);
  varlune_codegen_host_reset();
  varlune_codegen_host_set_exe_path((dir_ + "gorvash").c_str());
  EXPECT_EQ(varlune_codegen_host_sources_missing(&cfg_), 0) << "no tree";
}

class Relaunch : public CodegenHost {
 protected:
  // The base class has to run first because dir_ is not usable before that. The test then works
  // from inside dir_, since relaunching writes rom.cfg to the working folder, and apply() fills
  // the g_codegen paths that the relaunch uses.
  void SetUp() override {
    CodegenHost::SetUp();
    ASSERT_TRUE(getcwd(cwd_, sizeof(cwd_)));
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    apply();
  }
  void TearDown() override {
    // Leaves the test folder before the base class tears it down.
    ASSERT_EQ(chdir(cwd_), 0);
    CodegenHost::TearDown();
  }
  // The call under test hands back an exit code instead of ending the process, so one test can
  // call it several times.
  int relaunch(const char* rom, const char* recorded, std::string* err) {
    testing::internal::CaptureStderr();
    const int code = varlune_codegen_host_relaunch_or_exit(rom, recorded);
    *err = testing::internal::GetCapturedStderr();
    return code;
  }
  char cwd_[4096];
};

TEST_F(Relaunch, WithoutARecordedPathExitsWithOne) {
  std::string err;
  EXPECT_EQ(relaunch("game.sfc", "", &err), 1);
  EXPECT_EQ(err, "varlune-codegen: relaunch requested but no path\n");
  EXPECT_EQ(relaunch("game.sfc", nullptr, &err), 1);
  // A ROM was given in both calls, so the missing rom.cfg shows that the recorded path is checked
  // before anything is written.
  EXPECT_FALSE(platform_path_exists((dir_ + "rom.cfg").c_str()));
}

TEST_F(Relaunch, StartsTheRecordedProgramAndKeepsTheRom) {
  const std::string program = make_rebuilt();
  std::string err;
  EXPECT_EQ(relaunch("/games/my rom.sfc", program.c_str(), &err), 0);
  EXPECT_EQ(err, "varlune-codegen: relaunching " + program + "\n");
  EXPECT_EQ(wait_for(g_codegen.relaunch_pid), 0);
  // The empty handoff value sets this start apart from a hand-off. The working folder is the
  // project root although the test itself runs from dir_.
  EXPECT_EQ(read("t/build/gorvash.started"), "handoff=\npwd=" + root_ + "\narg=--launcher\n");
  EXPECT_EQ(read("rom.cfg"), "/games/my rom.sfc\n");

  EXPECT_EQ(relaunch("", program.c_str(), &err), 0);
  // Lets the second child finish too, so that it does not go on writing into the tree while the
  // test ends.
  wait_for(g_codegen.relaunch_pid);
  EXPECT_EQ(read("rom.cfg"), "/games/my rom.sfc\n") << "an empty ROM path leaves rom.cfg alone";

  EXPECT_EQ(relaunch("", (dir_ + "missing").c_str(), &err), 1);
  EXPECT_TRUE(has(err, "varlune-codegen: CreateProcess failed")) << err;
}

TEST_F(Relaunch, TheHelperRunsDetachedIntoTheRebuildLog) {
  // A name the shell would expand if it ever saw it as text.
  const std::string script = make_file("t/build/we'ird $(touch pwned) `id`.sh",
                                       "echo \"helper in $(pwd)\"\necho to-stderr >&2\n"
                                       "cut -d' ' -f6 /proc/$$/stat\necho $$\n");
  // An existing line shows that the helper's output is added to the log and does not replace it.
  make_file("t/build/varlune_rebuild.log", "earlier\n");
  // Set by hand here; host_rebuild_game sets it when it has written the rebuild script.
  g_codegen.relaunch_is_helper = true;
  std::string err;
  EXPECT_EQ(relaunch("", script.c_str(), &err), 0);
  EXPECT_EQ(err, "varlune-codegen: starting deferred rebuild helper\n");
  EXPECT_EQ(wait_for(g_codegen.relaunch_pid), 0);
  const std::string log = read("t/build/varlune_rebuild.log");
  EXPECT_TRUE(has(log, "earlier\nhelper in " + root_ + "\nto-stderr\n")) << log;
  const std::string pid = std::to_string(g_codegen.relaunch_pid);
  EXPECT_TRUE(has(log, pid + "\n" + pid + "\n")) << "it leads its own session: " << log;
  // A command substitution would create the file in the working folder of whichever shell ran it:
  // the root for the helper, dir_ for the test. Both places are checked.
  EXPECT_FALSE(platform_path_exists((root_ + "/pwned").c_str()));
  EXPECT_FALSE(platform_path_exists((dir_ + "pwned").c_str()));
}

}  // namespace
