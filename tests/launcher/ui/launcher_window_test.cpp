/*
 * Runs the launcher's window code against a real X server and checks window sizes, answers and
 * saved files. Tests that need a display begin with OnX(), which runs the same test again in a
 * child process under xvfb-run; the body goes on only in that child, and the parent just checks
 * its exit code. Environment variables are the controls: they force the usable bounds and the
 * scale, hide the window or end a run after some frames, so they must be set before the open or
 * run call that they steer. The later tests start the whole game program instead and judge it by
 * its exit code, its error output, the files it leaves and a grab of the screen.
 */
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/model/host_tables.h"
#include "launcher/ui/launcher_entry.h"
#include "launcher/ui/launcher_platform_sdl.h"
#include "host/desktop_fixture.h"
#include "support/config_files.h"

namespace {

// Set in the child before it starts the test again, so the second run finds it and does not start
// a third.
constexpr const char kInside[] = "LAUNCHER_UI_ON_X";

// True inside a run of this test on a fresh 1600x1200 X server; outside it
// starts that run, checks that it passed and answers false. Without xvfb-run
// the test fails.
bool OnX() {
  if (std::getenv(kInside)) return true;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  // The full name of the running test, so the child runs this one test and its exit code speaks
  // for nothing else.
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[4096];
  // readlink does not end the path with a zero, hence the spare byte in the size and the explicit
  // zero below; a failure (-1) leaves an empty string.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  EXPECT_GT(n, 0);
  self[n > 0 ? n : 0] = 0;
  const pid_t pid = fork();
  // In the child. Nothing here reports through gtest: the parent sees the exit code alone.
  if (pid == 0) {
    setenv(kInside, "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // An inherited driver choice, such as a dummy one, would keep SDL away from the X server
    // started here.
    unsetenv("SDL_VIDEODRIVER");
    // Mesa's driver keeps allocations it never frees.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    // Searching from a number of its own: servers that other tests start at
    // the same moment from the default number could take this one's place.
    const std::string first = std::to_string(1000 + getpid() % 50000);
    // -a takes the first free server number from -n on. A process id of 123456 starts the search
    // at 1000 + 23456 = 24456. The words after the -s option are the command to run on that
    // server: this binary with its filter.
    execlp("xvfb-run", "xvfb-run", "-a", "-n", first.c_str(), "-s", "-screen 0 1600x1200x24", self, filter.c_str(),
           nullptr);
    // Reached only when xvfb-run could not be started. _exit leaves without running the exit
    // handlers copied from the parent, and 127 makes the parent's check below fail.
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run on X failed (xvfb-run missing?)";
  // False in the parent even after a good run: the caller must return at once, since there is no X
  // server on this side.
  return false;
}

// One variable for set(); a null value removes it.
struct Env {
  const char* name;
  const char* value;
};

// Sets up the files and the environment for a window test. SetUp runs in the parent and again in
// the child, but what a test body sets after OnX() dies with the child process.
class LauncherWindow : public config_test::Files {
 protected:
  void set(std::initializer_list<Env> env) {
    for (const Env& e : env) e.value ? setenv(e.name, e.value, 1) : unsetenv(e.name);
  }
  void SetUp() override {
    config_test::Files::SetUp();
    // A value inherited from the shell would change the sizes the tests expect, so each test
    // starts without these four and sets what it needs.
    for (const char* v : {"KVQ_FORCE_USABLE_BOUNDS", "KVQ_SCRIPT", "KVQ_TEST_HIDDEN", "KVQ_FORCE_SCALE"}) unsetenv(v);
  }
  // One record for all the openings in a test; a loop closes it before it opens the next window.
  LauncherPlatform p_{};
};

// With the same bounds a visible window gets 968 x 668 in the next test; the hidden one has its
// own fit of 820 x 636, and both must stay as they are.
TEST_F(LauncherWindow, HiddenTestWindowKeepsTheFirstFit) {
  if (!OnX()) return;
  set({{"KVQ_FORCE_USABLE_BOUNDS", "1000x700"}, {"KVQ_SCRIPT", "x"}, {"KVQ_TEST_HIDDEN", ""}});
  // An assertion, because the lines below read the window that a failed open would not have made.
  ASSERT_TRUE(launcher_platform_open(&p_, "t", 1100, 880));
  EXPECT_TRUE(SDL_GetWindowFlags(p_.window) & SDL_WINDOW_HIDDEN);
  EXPECT_EQ(p_.logical_width, 820);
  EXPECT_EQ(p_.logical_height, 636);
  launcher_platform_close(&p_);
}

TEST_F(LauncherWindow, VisibleWindowFitsInsideTheBounds) {
  if (!OnX()) return;
  struct Case {
    const char* bounds;
    int width, height;
  };
  // The window stays 32 under the bounds in each direction, and each direction is cut by itself:
  // 1000 - 32 = 968 and 700 - 32 = 668, while 2000 - 32 = 1968 is more than the 880 asked for, so
  // 880 stays.
  const Case cases[] = {{"1000x700", 968, 668}, {"1000x2000", 968, 880}};
  for (const Case& c : cases) {
    set({{"KVQ_FORCE_USABLE_BOUNDS", c.bounds}});
    ASSERT_TRUE(launcher_platform_open(&p_, "t", 1100, 880)) << c.bounds;
    EXPECT_EQ(p_.logical_width, c.width) << c.bounds;
    EXPECT_EQ(p_.logical_height, c.height) << c.bounds;
    launcher_platform_close(&p_);
  }
}

TEST_F(LauncherWindow, ForcedScaleOnlyAboveOneUpToFour) {
  if (!OnX()) return;
  struct Case {
    const char* scale;
    float want;
  };
  // Above 1 and up to 4 the forced value is taken, with 4 itself included. The rest (too small,
  // too large, just over 4, not a number) leave the scale at 1.
  const Case cases[] = {{"2", 2}, {"1", 1}, {"0.5", 1}, {"5", 1}, {"nan", 1}, {"4.0001", 1}, {"4", 4}};
  for (const Case& c : cases) {
    set({{"KVQ_FORCE_SCALE", c.scale}, {"KVQ_SCRIPT", "x"}, {"KVQ_TEST_HIDDEN", "1"}});
    ASSERT_TRUE(launcher_platform_open(&p_, "t", 800, 600)) << c.scale;
    EXPECT_EQ(p_.display_scale, c.want) << c.scale;
    // The requested 800 counts in pixels here: scale 2 gives 400 logical units and scale 4 gives
    // 200, while the pixel width below stays 800.
    EXPECT_EQ(p_.logical_width, int(800 / c.want)) << c.scale;
    EXPECT_EQ(p_.pixel_width, 800) << c.scale;
    launcher_platform_close(&p_);
  }
}

TEST_F(LauncherWindow, AttachingNeedsAnOpenGlWindow) {
  if (!OnX()) return;
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  // Made without SDL_WINDOW_OPENGL, which is the reason the attach below must be refused.
  SDL_Window* plain = SDL_CreateWindow("host", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
  ASSERT_NE(plain, nullptr);
  // The window and SDL belong to the host, so a refused attach must leave the same SDL subsystems
  // running as it found.
  const uint32_t was = SDL_WasInit(SDL_INIT_EVERYTHING);
  EXPECT_FALSE(launcher_platform_open_on_window(&p_, plain));
  EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), was);
  // Null arguments are answered with 2, the same code as for a video driver that does not start.
  EXPECT_EQ(ostrel_launcher_run_on_window(nullptr, "t", nullptr, nullptr, nullptr, nullptr, nullptr, 0), 2);
  SDL_DestroyWindow(plain);
  SDL_Quit();
}

TEST_F(LauncherWindow, RunKeepsTheWindowSize) {
  if (!OnX()) return;
  set({{"KVQ_SMOKE_FRAMES", "3"}, {"KVQ_FORCE_USABLE_BOUNDS", "1600x1200"}});
  const std::string config = write("config.ini", "");
  OstrelLauncherCHost host{};
  host.config_path = config.c_str();
  OstrelLauncherCSettings settings{};
  // A leftover byte that the run must clear; the check after the run looks for 0.
  settings.netplay_launch[0] = 1;
  char out[64] = "junk";
  // The height of 199 is not accepted, and it takes the width down with it: 1200 would fit on the
  // 1600-wide bounds, yet the run ends with the default 1100 x 880 in the file.
  write("launcher-window.ini", "logical_width=1200\nlogical_height=199\n");
  EXPECT_EQ(ostrel_launcher_run_window("t", &host, &settings, nullptr, nullptr, out, sizeof(out)), 1);
  EXPECT_EQ(settings.netplay_launch[0], 0);
  EXPECT_EQ(read("launcher-window.ini"),
            "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=880\n");
  // SetUp does not clear this variable, so the test removes it itself.
  unsetenv("KVQ_SMOKE_FRAMES");
}

// A disc check that asks the launcher to close: the run hands back without
// committing anything.
struct StopAsked {
  // Stands in for the host's disc check. It answers 1 in both runs, so the quit flag is the only
  // difference between them.
  static int32_t verify(const char*, OstrelLauncherCDiscInfo* info) {
    info->quit_requested = quit;
    return 1;
  }
  // The host takes a plain function pointer, so the test passes its choice to verify through this
  // static member, set before each run.
  static inline int32_t quit = 0;
};

TEST_F(LauncherWindow, StopFlagHandsBackWithoutCommit) {
  if (!OnX()) return;
  set({{"KVQ_SMOKE_FRAMES", "1"}, {"KVQ_SCRIPT", "x"}, {"KVQ_TEST_HIDDEN", "1"}});
  const std::string config = write("config.ini", "[General]\n");
  const std::string disc = write("game.cue", "FILE \"game.bin\" BINARY\n");
  OstrelLauncherCHost host{};
  host.system_name = "PLAYSTATION";
  host.config_path = config.c_str();
  host.verify_disc = StopAsked::verify;
  // First with the stop flag, then the same run without it, to show that the flag alone makes the
  // difference.
  for (int32_t quit : {1, 0}) {
    StopAsked::quit = quit;
    OstrelLauncherCSettings settings{};
    settings.netplay_launch[0] = 1;
    // A copy taken before the run, against which the whole struct is compared byte by byte; even
    // the netplay byte, which a normal run clears, must still be 1.
    const OstrelLauncherCSettings was = settings;
    char out[64] = "junk";
    const int result = ostrel_launcher_run_window("t", &host, &settings, nullptr, disc.c_str(), out, sizeof(out));
    if (quit) {
      EXPECT_EQ(result, 4);
      EXPECT_EQ(std::memcmp(&settings, &was, sizeof(settings)), 0) << "nothing committed";
    } else {
      EXPECT_EQ(result, 1) << "the same run without the stop flag";
      EXPECT_EQ(settings.netplay_launch[0], 0);
    }
    // Holds for both runs: neither writes to the output buffer or touches config.ini, though a
    // disc was given.
    EXPECT_STREQ(out, "junk");
    EXPECT_EQ(read("config.ini"), "[General]\n");
    EXPECT_TRUE(config_test::has(read("launcher-window.ini"), "logical_width=")) << "the size is kept either way";
  }
}

TEST_F(LauncherWindow, ATooNarrowWindowLeavesTheFile) {
  if (!OnX()) return;
  // Scale 2 on a window sized in pixels: 300 pixels are 150 logical units.
  set({{"KVQ_SMOKE_FRAMES", "2"}, {"KVQ_FORCE_SCALE", "2"}, {"KVQ_SCRIPT", "x"}, {"KVQ_TEST_HIDDEN", "1"}});
  const std::string config = write("config.ini", "");
  // The text lacks the heading line that the launcher writes, so a rewrite would show even if it
  // stored the same numbers.
  const std::string kept = "logical_width=300\nlogical_height=300\n";
  write("launcher-window.ini", kept);
  OstrelLauncherCHost host{};
  host.config_path = config.c_str();
  OstrelLauncherCSettings settings{};
  EXPECT_EQ(ostrel_launcher_run_window("t", &host, &settings, nullptr, nullptr, nullptr, 0), 1);
  // The 150 units are too narrow to be kept, so the file still says 300, although the run itself
  // ends normally with 1.
  EXPECT_EQ(read("launcher-window.ini"), kept);
}

// No X needed: the driver does not exist.
TEST(LauncherWindowDriver, UnknownVideoDriverAnswers2) {
  // Set in the test process itself, as there is no child here, and removed at the end so that
  // later tests do not inherit it.
  setenv("SDL_VIDEODRIVER", "nosuch", 1);
  OstrelLauncherCHost host{};
  OstrelLauncherCSettings settings{};
  // The capture has to start before the run and end after it; the message is read from what came
  // between.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ostrel_launcher_run_window("t", &host, &settings, nullptr, nullptr, nullptr, 0), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(config_test::has(err, "[launcher] SDL_Init failed: ")) << err;
  unsetenv("SDL_VIDEODRIVER");
}

// The game's program as a new player starts it: `gorvash --launcher
// demo.sfc` on a 1,600 x 1,200 screen.
class LauncherProgram : public desktop_test::Desktop {
 protected:
  // Runs the program on a new X server and, while it runs, grabs the screen
  // until the window's bottom-left pixel (a row off the scanlines) shows the
  // background (kept as grab.ppm).
  desktop_test::Outcome run_grabbing(const std::vector<std::string>& args,
                                     const std::vector<std::pair<std::string, std::string>>& env) {
    // The program's exit code travels in a file of its own, apart from whatever xvfb-run answers.
    const std::string code_file = root_ + "x_exit_code";
    // P6 with a 17-byte header: the pixel at (250, 160) starts at byte 768,768 (counted from 1).
    const std::string script =
        "\"$0\" \"$@\" & p=$!; i=0; "
        "while kill -0 $p 2>/dev/null && [ $i -lt 100 ]; do i=$((i+1)); "
        "import -window root -depth 8 '" + root_ + "try.ppm' 2>/dev/null || continue; "
        "if [ \"$(tail -c +4978368 '" + root_ + "try.ppm' | head -c 3 | od -An -tx1 | tr -d ' \\n')\" = 0a0d16 ]; "
        "then mv '" + root_ + "try.ppm' '" + root_ + "grab.ppm'; break; fi; done; "
        "wait $p; c=$?; echo $c > '" + code_file + "'; exit $c";
    // The program becomes $0 of the shell script and its arguments $@. Up to 100 grabs are tried
    // while it lives. The compared bytes belong to the pixel at (250, 1037): (1037 * 1600 + 250) *
    // 3 + 17 + 1 = 4,978,368. The script then waits for the program instead of killing it, so the
    // files it writes on closing are there afterwards.
    desktop_test::Outcome r =
        run(args, env, "", {}, {"xvfb-run", "-a", "-s", "-screen 0 1600x1200x24", "sh", "-c", script});
    const std::string code = desktop_test::slurp(code_file);
    // Without a code file the script never got to its end, and the code that run() gave stays.
    if (!code.empty()) r.code = atoi(code.c_str());
    return r;
  }
};

// Eight-bit RGB rows from top to bottom with no padding; a width of 0 stands for a picture that
// could not be read.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
};

Picture read_ppm(const std::string& path) {
  Picture p;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  in >> magic >> p.width >> p.height >> max;
  // Exactly one white-space byte parts the header from the pixels. Skipping more could swallow
  // pixel bytes that happen to look like white space.
  in.get();
  if (magic != "P6" || max != 255 || p.width <= 0 || p.height <= 0) return {};
  // Widened before the multiplication; the expected grab takes 1600 * 1200 * 3 = 5,760,000 bytes.
  p.rgb.assign(size_t(p.width) * size_t(p.height) * 3, '\0');
  in.read(p.rgb.data(), std::streamsize(p.rgb.size()));
  // A file cut short counts as unreadable, so half a picture is never compared.
  if (in.gcount() != std::streamsize(p.rgb.size())) return {};
  return p;
}

TEST_F(LauncherProgram, FirstRunShowsTheWindowAndKeepsItsSize) {
  const desktop_test::Outcome r = run_grabbing({"--launcher", GORVASH_DEMO_ROM},
                                               {{"SDL_VIDEODRIVER", kUnset},
                                                {"KVQ_BOOT_TIMING", "1"},
                                                {"KVQ_SMOKE_FRAMES", "120"},
                                                {"VARLUNE_RUN_FRAMES", kUnset},
                                                {"ASAN_OPTIONS", "detect_leaks=0"},
                                                {"LIBGL_ALWAYS_SOFTWARE", "1"}});
  EXPECT_EQ(r.code, 0) << r.err;
  SDL_version v;
  SDL_GetVersion(&v);
  // Built from the SDL that the test itself runs on, so no version number is fixed here.
  const std::string runtime = "[launcher] SDL runtime " + std::to_string(v.major) + "." + std::to_string(v.minor) +
                              "." + std::to_string(v.patch) + " (" + SDL_GetRevision() + ")\n";
  size_t at = 0;
  for (const std::string& line :
       {std::string("  ovu:run_window:enter\n"), std::string("  ovu:platform_open:begin\n"), runtime,
        std::string("  ovu:platform_open:window+gl_ready\n"), std::string("  ovu:model+binds_ready\n"),
        std::string("  ovu:platform_closed\n")}) {
    // Each search starts after the previous match, which checks the order as well as the presence.
    // A missing line leaves the start where it was, so the lines after it are still looked for.
    const size_t found = r.err.find(line, at);
    EXPECT_NE(found, std::string::npos) << "in order: " << line << r.err;
    if (found != std::string::npos) at = found + line.size();
  }
  EXPECT_EQ(desktop_test::slurp(exe_dir_ + "launcher-window.ini"),
            "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=880\n")
      << "beside config.ini";
  EXPECT_TRUE(desktop_test::exists(exe_dir_ + "config.ini"));

  const Picture grab = read_ppm(root_ + "grab.ppm");
  ASSERT_EQ(grab.width, 1600) << "no grab showed the window";
  ASSERT_EQ(grab.height, 1200);
  // The screen around the window is black.
  int64_t wrong = 0, margin = 0;
  std::string first;
  for (int y = 0; y < grab.height; ++y) {
    for (int x = 0; x < grab.width; ++x) {
      const auto* px = reinterpret_cast<const uint8_t*>(grab.rgb.data()) + (size_t(y) * 1600 + size_t(x)) * 3;
      // The window is centred: (1600 - 1100) / 2 = 250 from the left and (1200 - 880) / 2 = 160
      // from the top.
      const bool in_window = x >= 250 && x < 250 + 1100 && y >= 160 && y < 160 + 880;
      // The main screen draws inside an 8-pixel margin (Play's glow reaches
      // 12 pixels into the 24 of padding); the margin shows the backdrop,
      // which changes only from row to row: its colour at the window's
      // right edge.
      const bool in_content = x >= 250 + 8 && x < 250 + 1100 - 8 && y >= 160 + 8 && y < 160 + 880 - 8;
      if (in_content) continue;
      // Column 1349 is the window's last one, 250 + 1100 - 1.
      const auto* edge = reinterpret_cast<const uint8_t*>(grab.rgb.data()) + (size_t(y) * 1600 + 1349) * 3;
      const uint32_t row = uint32_t(edge[0]) << 16 | uint32_t(edge[1]) << 8 | edge[2];
      const uint32_t want = in_window ? row : 0u;
      const uint32_t got = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
      margin += in_window && got == row;
      // The count goes up only for a pixel that differs, and the first such pixel is kept for the
      // message.
      if (got != want && wrong++ == 0) first = std::to_string(x) + "," + std::to_string(y);
    }
  }
  EXPECT_EQ(wrong, 0) << "first wrong pixel at " << first;
  // The same pixel that ended the grabbing loop, row 877 of the window's 880.
  const auto* bottom = reinterpret_cast<const uint8_t*>(grab.rgb.data()) + (size_t(160 + 877) * 1600 + 250) * 3;
  EXPECT_EQ(uint32_t(bottom[0]) << 16 | uint32_t(bottom[1]) << 8 | bottom[2], 0x0A0D16u)
      << "the gradient ends in the background";
  // The whole frame of the window must have been compared: 968,000 - 1084 * 864 = 31,424 pixels.
  EXPECT_EQ(margin, 1100 * 880 - (1100 - 16) * (880 - 16));
}

TEST_F(LauncherProgram, AnEmptyLaunchRecordOpensNoWindow) {
  const std::string record = root_ + "match.json";
  // Creates the record with no bytes in it, so the file exists but holds no match.
  std::ofstream(record).flush();
  // No display at all: a window would fail to open.
  const desktop_test::Outcome r = run({"--launcher", GORVASH_DEMO_ROM}, {{"SDL_VIDEODRIVER", kUnset},
                                                                           {"OSTREL_NETPLAY_LAUNCH", record},
                                                                           {"KVQ_BOOT_TIMING", "1"}});
  const std::string reason =
      "this build of the game cannot start a match it did not negotiate itself; update the game";
  // A refused match is no failure of the program: it exits with 0 and gives the reason twice, on
  // the error output and in a status file beside the record.
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(desktop_test::has(r.err, "netplay handoff: " + reason + "\n")) << r.err;
  EXPECT_FALSE(desktop_test::has(r.err, "ovu:run_window:enter")) << r.err;
  EXPECT_FALSE(desktop_test::has(r.err, "[launcher] SDL")) << r.err;
  EXPECT_EQ(desktop_test::slurp(record + ".status"), "{\"ok\":false,\"why\":\"" + reason + "\"}\n");
}

}  // namespace
