// The generator run (with a stand-in generator in Python), its progress lines
// and log, and the deferred rebuild script (run with a stand-in CMake).
#include "launcher/model/setup/codegen_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "setup_tree.h"

namespace {

using setup_test::has;

// Prints the bytes of stub_output.bin in the project root, writes its
// arguments to argv.txt and exits with the code in stub_exit.
const char kGenerator[] = R"(import os, sys
root = sys.argv[sys.argv.index('--project-root') + 1]
with open(os.path.join(root, 'argv.txt'), 'w') as f:
    f.write('\n'.join(sys.argv) + '\n')
with open(os.path.join(root, 'stub_output.bin'), 'rb') as f:
    sys.stdout.buffer.write(f.read())
sys.stdout.flush()
sys.exit(int(open(os.path.join(root, 'stub_exit')).read()))
)";

// One call to the progress hook. Fractions are compared exactly, which works because the tests
// expect either values a float holds exactly, such as 0.5, or the same literal the host passes.
struct Call {
  float fraction;
  std::string text;
  bool operator==(const Call& o) const { return fraction == o.fraction && text == o.text; }
};
std::ostream& operator<<(std::ostream& out, const Call& c) { return out << "(" << c.fraction << ", " << c.text << ")"; }

void record(void* user, float fraction, const char* text) {
  // A null text gets a marker of its own, so that a call without text can be told from one with an
  // empty string.
  static_cast<std::vector<Call>*>(user)->push_back({fraction, text ? text : "(none)"});
}

class CodegenRun : public setup_test::Tree {
 protected:
  void SetUp() override {
    Tree::SetUp();
    make_file("t/varlune/varlune_cli.py", kGenerator);
    cfg_.expected_crc32 = "1234abcd";
    // Points into sha_, a member that is built before SetUp and lives as long as the fixture, so
    // the pointer stays valid for the whole test.
    cfg_.expected_sha256 = sha_.c_str();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    varlune_codegen_host_apply(&host_, &cfg_);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(g_codegen.ready);
  }

  // Runs the generator, which prints `output` and exits with `code`.
  int generate(const std::string& output, int code, std::string* error, std::string* err_stream = nullptr) {
    make_file("t/stub_output.bin", output);
    make_file("t/stub_exit", std::to_string(code));
    // Both buffers start as empty strings, so a call that writes nothing reads back as empty and
    // not as stray bytes.
    char out[1024] = "";
    char text[640] = "";
    calls_.clear();
    testing::internal::CaptureStderr();
    const int ok = host_prepare_generate("/roms/My Game.sfc", out, sizeof(out), text, sizeof(text), record, &calls_);
    const std::string stream = testing::internal::GetCapturedStderr();
    if (err_stream) *err_stream = stream;
    *error = text;
    out_ = out;
    return ok;
  }

  std::string sha_ = std::string(64, 'e');
  std::vector<Call> calls_;
  std::string out_;
};

TEST_F(CodegenRun, ProgressLinesBecomeLauncherProgress) {
  // A fraction of -1 means that none is known: it stands in for a missing, quoted, NaN or infinite
  // pct. An empty message falls back to the phase name, and with neither the hook gets null. Log
  // and error messages go both to the hook and to standard error, while plain text goes to
  // standard error alone.
  struct Case {
    const char* line;
    std::vector<Call> calls;
    const char* logged;
  } cases[] = {
      {R"({"event":"phase","phase":"scan","message":"","pct":0.5})", {{0.5f, "scan"}}, ""},
      {R"({"event":"phase","phase":"scan","message":"Reading banks"})", {{-1.0f, "Reading banks"}}, ""},
      {R"({"event":"phase","message":"m","pct":  0.25})", {{0.25f, "m"}}, ""},
      {R"({"event":"phase","message":"m","pct":2.5})", {{2.5f, "m"}}, ""},  // passed on unchanged
      {R"({"event":"phase","message":"m","pct":nan})", {{-1.0f, "m"}}, ""},
      {R"({"event":"phase","message":"m","pct":1e999})", {{-1.0f, "m"}}, ""},
      {R"({"event":"phase","message":"m","pct":"x"})", {{-1.0f, "m"}}, ""},
      {R"({"event":"phase"})", {{-1.0f, "(none)"}}, ""},
      {R"({"event":"log","message":""})", {}, ""},
      {R"({"event":"log","message":"hello"})", {{-1.0f, "hello"}}, "  hello\n"},
      {R"({"event":"error","message":"bad bank"})", {{-1.0f, "bad bank"}}, "  bad bank\n"},
      {R"({"event":"other","message":"x"})", {}, ""},
      {"plain text", {}, "  plain text\n"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    std::vector<Call> calls;
    testing::internal::CaptureStderr();
    codegen_handle_progress_line(c.line, record, &calls);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.logged) << c.line;
    EXPECT_EQ(calls, c.calls) << c.line;
  }
  testing::internal::CaptureStderr();
  codegen_handle_progress_line(R"({"event":"log","message":"hello"})", nullptr, nullptr);
  codegen_handle_progress_line("plain text", nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "  plain text\n") << "without a hook, event lines are dropped";
}

TEST_F(CodegenRun, RunsTheGeneratorWithItsOptions) {
  std::string error;
  // Mixes the line endings a generator may send: CRLF after an event, CRLF after text, and a last
  // line with no ending at all, which must still be logged.
  ASSERT_EQ(generate("{\"event\":\"phase\",\"message\":\"Banks\",\"pct\":0.5}\r\nfirst\r\nlast without line feed", 0,
                     &error),
            1)
      << error;
  EXPECT_EQ(out_, "/roms/My Game.sfc");
  EXPECT_EQ(read("t/argv.txt"), g_codegen.cli_path + std::string("\ngenerate\n--project-root\n") + root_ +
                                    "\n--rom\n/roms/My Game.sfc\n--cfg-dir\nostrel\n--out-dir\nsrc/gen\n--funcs-h\n"
                                    "ostrel/funcs.h\n--expected-crc32\n1234abcd\n--expected-sha256\n" +
                                    sha_ + "\n--json-progress\n");
  // The first and last calls come from the host itself; only the middle one was printed by the
  // generator.
  EXPECT_EQ(calls_, (std::vector<Call>{{0.02f, "Starting varlune generate\xE2\x80\xA6"},
                                        {0.5f, "Banks"},
                                        {1.0f, "Generate complete"}}));
  const std::string log = read("t/build/varlune_rebuild.log");
  // The phase event is not in the log, and the carriage returns are gone from the text lines.
  EXPECT_EQ(log, "\n==== varlune generate ====\nfirst\nlast without line feed\n");

  // A second run appends under a new header.
  ASSERT_EQ(generate("again\n", 0, &error), 1);
  EXPECT_EQ(read("t/build/varlune_rebuild.log"), log + "\n==== varlune generate ====\nagain\n");
}

TEST_F(CodegenRun, HostileOutputIsCutNotOverrun) {
  // 10 MB without a line feed, NUL bytes, numbers that are no fraction.
  std::string output(10u << 20, 'a');
  output += "\nab";
  output += '\0';
  output += "cd\n{\"event\":\"phase\",\"message\":\"m\",\"pct\":1e999}\n";
  std::string error;
  ASSERT_EQ(generate(output, 0, &error), 1) << error;
  const std::string log = read("t/build/varlune_rebuild.log");
  // Of the 10485760 letters 1023 are kept, and the rest is dropped up to the line feed, so the
  // next line starts clean. The line after it stops at its NUL byte, leaving "ab".
  EXPECT_EQ(log, "\n==== varlune generate ====\n" + std::string(1023, 'a') + "\nab\n");
  // Entry 0 is the host's own starting call. The pct of 1e999 overflows to infinity and is
  // reported as unknown.
  EXPECT_EQ(calls_[1], (Call{-1.0f, "m"}));
}

TEST_F(CodegenRun, FailuresQuoteTheLastErrorsAndTheLog) {
  std::string output;
  for (int i = 1; i <= 8; ++i) output += "error: line " + std::to_string(i) + "\n";
  // This line is answered with the hint on file dates and is not quoted itself. It is printed
  // twice to show that the hint still appears once.
  output += "still dirty after 100 tries\nstill dirty after 100 tries\n";
  std::string error;
  std::string stream;
  EXPECT_EQ(generate(output, 1, &error, &stream), 0);
  const std::string log_path = root_ + "/build/varlune_rebuild.log";
  const std::string hint =
      "Files in this folder are dated in the future (zip from another time zone). In this folder run: find . -exec "
      "touch {} +";
  EXPECT_EQ(error, "varlune generate failed (exit 1).\n" + hint + "\nerror: line 8\nerror: line 7\nLog: " + log_path);
  std::string listed;
  for (int i = 3; i <= 8; ++i) listed += "varlune-codegen:   error: line " + std::to_string(i) + "\n";
  EXPECT_TRUE(has(stream, "varlune-codegen: varlune generate failed (exit 1)\nvarlune-codegen: " + hint + "\n" + listed +
                              "varlune-codegen: full log: " + log_path + "\n"))
      << stream;

  EXPECT_EQ(generate("", 3, &error), 0);
  // Exit code 3 has a message of its own, with neither a code nor a log path.
  EXPECT_EQ(error, "ROM verification failed (wrong dump).");
  EXPECT_EQ(generate("", 1, &error), 0);
  EXPECT_EQ(error, "varlune generate failed (exit 1).\nLog: " + log_path) << "a new run forgets the old errors";
}

TEST_F(CodegenRun, RefusesWithoutToolsOrRom) {
  char text[640];
  // The tools are ready at this point, so the refusal is due to the empty ROM path alone. The
  // output buffer may be null because nothing is written to it.
  EXPECT_EQ(host_prepare_generate("", nullptr, 0, text, sizeof(text), nullptr, nullptr), 0);
  EXPECT_STREQ(text, "No ROM selected.");
  varlune_codegen_host_reset();
  EXPECT_EQ(host_prepare_generate("x.sfc", nullptr, 0, text, sizeof(text), nullptr, nullptr), 0);
  EXPECT_STREQ(text, "Local codegen tools are not available.");
  EXPECT_EQ(host_rebuild_game(nullptr, nullptr, 0, text, sizeof(text), nullptr, nullptr), 0);
  EXPECT_STREQ(text, "Project tree is not available.");
}

// Nothing is built during the call. It writes a script, returns the script's path in place of a
// program's, and marks the relaunch as a helper; the build itself runs after this process has
// exited.
TEST_F(CodegenRun, RebuildWritesTheScript) {
  char out[1024];
  char text[640] = "";
  std::vector<Call> calls;
  ASSERT_EQ(host_rebuild_game(nullptr, out, sizeof(out), text, sizeof(text), record, &calls), 1) << text;
  const std::string script = root_ + "/build/ostrel_deferred_rebuild.sh";
  EXPECT_EQ(std::string(out), script);
  EXPECT_TRUE(g_codegen.relaunch_is_helper);
  EXPECT_EQ(calls, (std::vector<Call>{{0.4f, "Scheduling rebuild after exit\xE2\x80\xA6"},
                                       {1.0f, "Exiting so the rebuild can run safely\xE2\x80\xA6"}}));
  const std::string body = read("t/build/ostrel_deferred_rebuild.sh");
  // The script waits for this process to end, so it has to carry the pid of the running launcher,
  // which here is the test itself.
  EXPECT_TRUE(has(body, "\nPARENT_PID='" + std::to_string(getpid()) + "'\n")) << body;
  EXPECT_TRUE(has(body, "\nGAME_NAME='Gorvash'\n")) << body;
  // Assigning DISPLAY in the script would change the variable its children inherit, and the
  // rebuilt game would look for the wrong X server. The game's name is therefore kept in
  // GAME_NAME.
  EXPECT_FALSE(has(body, "DISPLAY=")) << "the X display stays the player's";
}

// The script itself, run to its end with a stand-in CMake that records its
// arguments and a stand-in program that notes it was started.
class RebuildScript : public setup_test::Tree {
 protected:
  void SetUp() override {
    Tree::SetUp();
    // Values a shell would expand, split or end a quote on, if it ever read them as code.
    root_dir_ = dir_ + "r \"$(touch pwned)\" 'q' `touch pwned2`";
    // Holds a space, a variable, a semicolon and a line break, so that a missing quote at any use
    // would split or change the path.
    build_dir_ = dir_ + "b $HOME;x\nline";
    make_file("r \"$(touch pwned)\" 'q' `touch pwned2`/src/main.c", "");
    // The host configures with -S ROOT -B BUILD, so $4 is the build folder, and the stub leaves a
    // CMakeCache.txt there as CMake would. A file named after the first argument, such as
    // cmake.fail--build, makes that step exit with 1.
    cmake_ = make_file("cmake",
                       "#!/bin/sh\n{ echo '--- call'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> \"$0.argv\"\n"
                       "[ \"$1\" = -S ] && : > \"$4/CMakeCache.txt\"\n"
                       "[ -f \"$0.fail$1\" ] && exit 1\nexit 0\n",
                       0755);
    // Creates the build folder under its awkward name; the file itself is not used.
    make_file("b $HOME;x\nline/.keep", "");
    exe_ = make_file("b $HOME;x\nline/game", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.started\"\n", 0755);
    // The state is filled in directly and not by the search for a project, so the script writer
    // gets these values exactly as they stand.
    CodegenHostState& g = g_codegen;
    codegen_copy(g.cmake, sizeof(g.cmake), cmake_.c_str());
    codegen_copy(g.build_dir, sizeof(g.build_dir), build_dir_.c_str());
    codegen_copy(g.exe_path, sizeof(g.exe_path), exe_.c_str());
    codegen_copy(g.project_root, sizeof(g.project_root), root_dir_.c_str());
    // Unquoted, the semicolon would end the cmake command and the rest would run as a command of
    // its own.
    codegen_copy(g.cmake_target, sizeof(g.cmake_target), "gorvash;rm -rf ~ 'x'");
    codegen_copy(g.display, sizeof(g.display), "Gor'vash $(touch pwned) `id`\necho oops");
    // A parent that has already ended: the script does not wait.
    const char* argv[] = {"/bin/true", nullptr};
    PlatformChild child;
    EXPECT_EQ(platform_spawn_with("/bin/true", const_cast<char**>(argv), {}, &child), 0);
    // The child must have been waited for before its pid goes into the script; until then the pid
    // would still exist and the script could wait on it.
    wait_for(child.pid);
    write("rebuild.sh", codegen_rebuild_script(child.pid));
  }

  int run_script() {
    PlatformSpawnOptions options;
    // Standard input is empty, so a command in the script that tried to read it would end instead
    // of hanging the test.
    options.streams[0].kind = kPlatformStreamNull;
    const std::string log = dir_ + "rebuild.log";
    options.streams[1] = options.streams[2] = {kPlatformStreamFile, log.c_str(), true};
    const std::string script = dir_ + "rebuild.sh";
    const char* argv[] = {"/bin/sh", script.c_str(), nullptr};
    PlatformChild child;
    EXPECT_EQ(platform_spawn_with("/bin/sh", const_cast<char**>(argv), options, &child), 0);
    return wait_for(child.pid);
  }

  std::string root_dir_, build_dir_, cmake_, exe_;
};

TEST_F(RebuildScript, ConfiguresOnceThenOnlyBuildsAndTakesEveryValueAsText) {
  // A file dated in the future is put back to the present on the first run.
  const std::string future = root_dir_ + "/src/main.c";
  const timespec later[2] = {{4102444800, 0}, {4102444800, 0}};  // 2100
  ASSERT_EQ(utimensat(AT_FDCWD, future.c_str(), later, 0), 0);

  ASSERT_EQ(run_script(), 0) << read("rebuild.log");
  const std::string configure = "--- call\n-S\n" + root_dir_ + "\n-B\n" + build_dir_ +
                                "\n-G\nNinja\n-DCMAKE_BUILD_TYPE=Release\n";
  const std::string build = "--- call\n--build\n" + build_dir_ + "\n--parallel\n--target\ngorvash;rm -rf ~ 'x'\n";
  // The stub prints one argument per line, so this comparison shows that each value arrived whole
  // and in one argument. Only the line break inside the build folder's name adds a line.
  EXPECT_EQ(read("cmake.argv"), configure + build);
  EXPECT_EQ(read("b $HOME;x\nline/game.started"), "--launcher\n");
  const std::string log = read("rebuild.log");
  // The display name is printed as it stands, quote, substitutions and line break included.
  EXPECT_TRUE(has(log, "Waiting for Gor'vash $(touch pwned) `id`\necho oops to exit...\nConfiguring...\nBuilding...\n"))
      << log;
  int64_t size = 0, mtime = 0;
  ASSERT_TRUE(platform_file_info(future.c_str(), &size, &mtime));
  // It is enough that the date is no longer ahead of the clock; the exact time depends on when the
  // script ran.
  EXPECT_LE(mtime, int64_t(time(nullptr)));

  ASSERT_EQ(run_script(), 0);
  // The CMakeCache.txt left by the first run is what makes the second skip the configure step.
  EXPECT_EQ(read("cmake.argv"), configure + build + build) << "configured once, then only built";
  for (const char* name : {"pwned", "pwned2"}) {
    EXPECT_FALSE(platform_path_exists((dir_ + name).c_str())) << name;
    // Any substitution that ran would leave its file in the working folder of the shell, which
    // could be the test's folder or the project root.
    EXPECT_FALSE(platform_path_exists((root_dir_ + "/" + name).c_str())) << name;
  }
}

TEST_F(RebuildScript, AFailedStepStartsNothing) {
  // The stub still passes the configure step on this run, so the failure comes from the build step
  // alone.
  make_file("cmake.fail--build", "");
  EXPECT_EQ(run_script(), 1);
  EXPECT_TRUE(has(read("rebuild.log"), "Build failed. Fix the errors above, then rebuild manually.\n"));
  EXPECT_FALSE(platform_path_exists((exe_ + ".started").c_str()));

  make_file("cmake.fail-S", "");
  // The first run left a cache behind, and with it the script would go straight to the build.
  // Removing it makes the configure step run again and fail this time.
  unlink((build_dir_ + "/CMakeCache.txt").c_str());
  EXPECT_EQ(run_script(), 1);
  EXPECT_TRUE(has(read("rebuild.log"), "Configure failed. Fix the errors above, then retry.\n"));
  // The program is started only after both steps have succeeded, so after two failed runs its
  // marker file must still be absent.
  EXPECT_FALSE(platform_path_exists((exe_ + ".started").c_str()));
}

}  // namespace
