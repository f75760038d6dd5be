#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/ui/launcher_entry.h"
#include "launcher/ui/launcher_platform_sdl.h"
#include "support/config_files.h"

namespace {

constexpr const char kInside[] = "LAUNCHER_UI_ON_X";

// True inside a run of this test on a fresh 1600x1200 X server; outside it
// starts that run, checks that it passed and answers false. Without xvfb-run
// the test fails.
bool OnX() {
  if (std::getenv(kInside)) return true;
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  EXPECT_GT(n, 0);
  self[n > 0 ? n : 0] = 0;
  const pid_t pid = fork();
  if (pid == 0) {
    setenv(kInside, "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    unsetenv("SDL_VIDEODRIVER");
    // Mesa's driver keeps allocations it never frees.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    // Searching from a number of its own: servers that other tests start at
    // the same moment from the default number could take this one's place.
    const std::string first = std::to_string(1000 + getpid() % 50000);
    execlp("xvfb-run", "xvfb-run", "-a", "-n", first.c_str(), "-s", "-screen 0 1600x1200x24", self, filter.c_str(),
           nullptr);
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run on X failed (xvfb-run missing?)";
  return false;
}

struct Env {
  const char* name;
  const char* value;
};

class LauncherWindow : public config_test::Files {
 protected:
  void set(std::initializer_list<Env> env) {
    for (const Env& e : env) e.value ? setenv(e.name, e.value, 1) : unsetenv(e.name);
  }
  void SetUp() override {
    config_test::Files::SetUp();
    for (const char* v : {"KVQ_FORCE_USABLE_BOUNDS", "KVQ_SCRIPT", "KVQ_TEST_HIDDEN", "KVQ_FORCE_SCALE"}) unsetenv(v);
  }
  LauncherPlatform p_{};
};

TEST_F(LauncherWindow, HiddenTestWindowKeepsTheFirstFit) {
  if (!OnX()) return;
  set({{"KVQ_FORCE_USABLE_BOUNDS", "1000x700"}, {"KVQ_SCRIPT", "x"}, {"KVQ_TEST_HIDDEN", ""}});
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
  const Case cases[] = {{"2", 2}, {"1", 1}, {"0.5", 1}, {"5", 1}, {"nan", 1}, {"4.0001", 1}, {"4", 4}};
  for (const Case& c : cases) {
    set({{"KVQ_FORCE_SCALE", c.scale}, {"KVQ_SCRIPT", "x"}, {"KVQ_TEST_HIDDEN", "1"}});
    ASSERT_TRUE(launcher_platform_open(&p_, "t", 800, 600)) << c.scale;
    EXPECT_EQ(p_.display_scale, c.want) << c.scale;
    EXPECT_EQ(p_.logical_width, int(800 / c.want)) << c.scale;
    EXPECT_EQ(p_.pixel_width, 800) << c.scale;
    launcher_platform_close(&p_);
  }
}

TEST_F(LauncherWindow, AttachingNeedsAnOpenGlWindow) {
  if (!OnX()) return;
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0);
  SDL_Window* plain = SDL_CreateWindow("host", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
  ASSERT_NE(plain, nullptr);
  const uint32_t was = SDL_WasInit(SDL_INIT_EVERYTHING);
  EXPECT_FALSE(launcher_platform_open_on_window(&p_, plain));
  EXPECT_EQ(SDL_WasInit(SDL_INIT_EVERYTHING), was);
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
  settings.netplay_launch[0] = 1;
  char out[64] = "junk";
  write("launcher-window.ini", "logical_width=1200\nlogical_height=199\n");
  EXPECT_EQ(ostrel_launcher_run_window("t", &host, &settings, nullptr, nullptr, out, sizeof(out)), 1);
  EXPECT_EQ(settings.netplay_launch[0], 0);
  EXPECT_EQ(read("launcher-window.ini"),
            "# Launcher dimensions in logical UI units.\nlogical_width=1100\nlogical_height=880\n");
  unsetenv("KVQ_SMOKE_FRAMES");
}

// No X needed: the driver does not exist.
TEST(LauncherWindowDriver, UnknownVideoDriverAnswers2) {
  setenv("SDL_VIDEODRIVER", "nosuch", 1);
  OstrelLauncherCHost host{};
  OstrelLauncherCSettings settings{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(ostrel_launcher_run_window("t", &host, &settings, nullptr, nullptr, nullptr, 0), 2);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(config_test::has(err, "[launcher] SDL_Init failed: ")) << err;
  unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
