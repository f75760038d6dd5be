// Player view windows beside the main window, on an X server of their own
// (tests/host/player_views_game_sdl.cpp is the game that asks for them).
#include <map>

#include "host/desktop_fixture.h"

namespace {

using namespace desktop_test;

// Holds both what a report line says and what a test expects, in screen coordinates.
struct Window {
  std::string title;
  int x, y, w, h;
};

// The windows reported at each presentation, from "views at N:" blocks.
std::map<int, std::vector<Window>> reports(const std::string& err) {
  std::map<int, std::vector<Window>> out;
  std::istringstream in(err);
  std::string line;
  int at = -1;
  while (std::getline(in, line)) {
    // A line that does not match leaves `at` as it was, so the window lines that follow belong to
    // the last header seen.
    if (sscanf(line.c_str(), "views at %d:", &at) == 1) {
      // Makes an empty entry, so a report that lists no windows still differs from a presentation
      // with no report.
      out[at];
      continue;
    }
    // Skips the program's other log lines and whatever comes before the first header.
    if (at < 0 || line.rfind("window ", 0) != 0) continue;
    Window w{};
    // Titles may hold spaces, so the line is split from the right: the last space precedes the
    // size, the one before it the position. In "window Player view 1140,396 768x288" that is index
    // 18, and 18 - 7 = 11 characters make the title.
    const size_t numbers = line.rfind(' ', line.rfind(' ') - 1);
    w.title = line.substr(7, numbers - 7);
    if (sscanf(line.c_str() + numbers, " %d,%d %dx%d", &w.x, &w.y, &w.w, &w.h) == 4) out[at].push_back(w);
  }
  return out;
}

std::vector<Window> views(const std::vector<Window>& all) {
  std::vector<Window> v;
  for (const Window& w : all)
    if (w.title == "Player view") v.push_back(w);
  return v;
}

class PlayerViews : public Desktop {
 protected:
  // Swaps the base fixture's program for the one with the compose hook. The base goes first, and
  // the old file is removed before the new one takes its place.
  void SetUp() override {
    Desktop::SetUp();
    unlink(exe_.c_str());
    place_program(GORVASH_PLAYER_VIEWS_EXE_PATH);
  }
  Outcome run_x(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env) {
    env.push_back({"SDL_VIDEODRIVER", kUnset});
    env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});  // Mesa keeps what it allocates
    return run_on_x(args, env, "-screen 0 1920x1080x24");
  }
};

TEST_F(PlayerViews, ViewsAppearWhenReportedBesideTheMainWindowAndAClosedOneStaysClosed) {
  if (!exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  // 768 x 288 fits the halves of 1920 x 1080, so both windows take it as it is.
  const Window main_place{"", 12, 396, 768, 288}, view_place{"Player view", 1920 - 12 - 768, 396, 768, 288};
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    // From presentation number to how many view windows must be open then, the main window not
    // counted.
    std::map<int, size_t> views_at;
  } cases[] = {
      {"view 0, view 1 later", {{"GORVASH_VIEWS_SECOND_FROM", "6"}, {"GORVASH_VIEWS_REPORT_AT", "3,5,8"}},
       {{3, 1}, {5, 1}, {8, 2}}},
      {"view 0 closed", {{"GORVASH_VIEWS_CLOSE_AT", "3"}, {"GORVASH_VIEWS_REPORT_AT", "2,6,9"}},
       {{2, 1}, {6, 0}, {9, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = c.env;
    // Ten frames go past the last report that a case asks for, at presentation 9.
    env.push_back({"VARLUNE_RUN_FRAMES", "10"});
    Outcome r = run_x({"--no-launcher", GORVASH_DEMO_ROM}, env);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto seen = reports(r.err);
    for (const auto& [at, count] : c.views_at) {
      SCOPED_TRACE("presentation " + std::to_string(at));
      ASSERT_TRUE(seen.count(at)) << r.err;
      const std::vector<Window>& all = seen.at(at);
      EXPECT_EQ(all.size(), count + 1) << "the main window and the views";
      const std::vector<Window> v = views(all);
      EXPECT_EQ(v.size(), count) << r.err;
      // Views 0 and 1 are expected at the same place and size, one over the other.
      for (const Window& w : v) {
        EXPECT_EQ(std::make_tuple(w.x, w.y, w.w, w.h),
                  std::make_tuple(view_place.x, view_place.y, view_place.w, view_place.h));
      }
      // The main window's place is checked only while a view is open beside it.
      if (count == 0 || all.empty()) continue;
      // Reports go through SDL's window ids upwards, and the main window is made before the views,
      // so it comes first.
      const Window& m = all.front();
      EXPECT_EQ(std::make_tuple(m.x, m.y, m.w, m.h),
                std::make_tuple(main_place.x, main_place.y, main_place.w, main_place.h))
          << m.title;
    }
  }
}

TEST_F(PlayerViews, APitchBelowTheRowOrPastInt32EndsTheProgram) {
  // SDL's dummy video: no error box waits for a click.
  const struct {
    const char* pitch;
    // A row is 64 x 4 = 256 bytes: 255 is one too few, and 2147483648 is one more than an int32
    // holds.
    int code;
  } cases[] = {{"255", 1}, {"256", 0}, {"2147483648", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pitch);
    // 256 is exactly 64 pixels; a pitch past int32 is refused before any upload.
    Outcome r = run({"--no-launcher", GORVASH_DEMO_ROM}, {{"GORVASH_VIEWS_PITCH", c.pitch}});
    EXPECT_EQ(r.code, c.code) << r.err;
    // The message must appear exactly when the run fails, so the good pitch also proves its
    // absence.
    EXPECT_EQ(has(r.err, "Error: Unable to present a player view\n"), c.code == 1) << r.err;
  }
}

TEST_F(PlayerViews, TheOpenGLWindowStillShowsTheGame) {
  if (!exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  std::ofstream(exe_dir_ + "config.ini") << "[Graphics]\nOutputMethod = OpenGL\n";
  std::ofstream(cwd_ + "s.txt") << "wait 2\nscreenshot\nwait 2\nquit\n";
  Outcome r = run_x({"--script", "s.txt", GORVASH_DEMO_ROM}, {{"VARLUNE_RUN_FRAMES", kUnset}});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(has(r.err, "] renderer initialized: opengl\n")) << r.err;
  const std::vector<std::string> shots = list(exe_dir_ + "screenshots");
  ASSERT_EQ(shots.size(), 1u) << r.out << r.err;
  const std::string bmp = slurp(exe_dir_ + "screenshots/" + shots[0]);
  ASSERT_EQ(bmp.size(), 54u + 768 * 288 * 4) << "the main window at the view's size";
  // The 4:3 picture fills half of the window; the views' magenta never shows there.
  size_t game = 0, magenta = 0;
  for (size_t i = 54; i + 4 <= bmp.size(); i += 4) {
    // BMP stores blue, green, red and a fourth byte, ignored here. They are packed with red on
    // top, though magenta reads the same either way.
    const uint32_t bgr = uint8_t(bmp[i]) | uint8_t(bmp[i + 1]) << 8 | uint32_t(uint8_t(bmp[i + 2])) << 16;
    magenta += bgr == 0xFF00FF;
    game += bgr != 0 && bgr != 0xFF00FF;
  }
  EXPECT_EQ(magenta, 0u);
  // At 288 high a 4:3 picture is 384 wide, half of the 768. Asking for a third of the window,
  // 73728 of its 221184 pixels, leaves room for black inside the game's picture.
  EXPECT_GT(game, size_t(768 * 288 / 3));
}

}  // namespace
