/*
 * Tests content preparation at three levels: the helper process and its log, the wrapper that runs
 * a piece of work, and the window shown meanwhile. The helper tests run /bin/sh and compare exit
 * code, log and marker callback. The picture tests draw into a plain pixel array and compare it
 * cell by cell with the overlay font; the last one sends such a picture through SDL and reads it
 * back, so the same comparison covers what the window presents.
 */
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/sdl/sdl_layer.h"
#include "host/session/content_helper.h"
#include "host/session/content_prep.h"
#include "overlays/overlay_draw.h"

namespace {

// The process id keeps test programs running side by side from sharing files; within one process
// the same name gives the same path again.
std::string scratch(const std::string& name) {
  return testing::TempDir() + "content_" + std::to_string(getpid()) + "_" + name;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ContentHelper, RunsTheHelperIntoItsLogAndSeesASplitMarker) {
  const std::string log = scratch("helper.log");
  // The padding puts the first 16 of the marker's 27 characters in bytes 4,080 to 4,095 and the
  // other 11 in the next read, so searching each read by itself would miss it.
  int started = 0;
  // The marker straddles two 4,096-byte reads of the log.
  int code = varlune::RunContentHelper(
      "/bin/sh", {"-c", "printf '%4080s[snes-content] work-started\\n' '' >&2; echo done; exit 3"},
      testing::TempDir(), log, [&] { ++started; });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(slurp(log), std::string(4080, ' ') + "[snes-content] work-started\ndone\n");

  started = 0;
  EXPECT_EQ(varlune::RunContentHelper("/bin/sh", {"-c", "echo no marker"}, "", log, [&] { ++started; }), 0);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(varlune::RunContentHelper("/bin/sh", {"-c", "pwd"}, "/", log, nullptr), 0);
  EXPECT_EQ(slurp(log), "/\n") << "runs in the given folder; the log starts new";
}

TEST(ContentHelper, FailuresThrowTheirMessages) {
  try {
    // The shell exists but the log's folder does not, so only creating the log can fail; the
    // second case below turns this round.
    varlune::RunContentHelper("/bin/sh", {}, "", scratch("missing/dir/helper.log"), nullptr);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot create the content preparation log.");
  }
  try {
    varlune::RunContentHelper(scratch("no-such-helper"), {}, "", scratch("helper.log"), nullptr);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot start content preparation. Extract the complete download and try again.");
  }
}

// The work callback captures nothing, so its calls are counted here instead of in a local.
int g_runs = 0;

TEST(ContentPreparation, WorkThatWaitsForItsStartShowsNoWindow) {
  EXPECT_EQ(SnesHostPrepareContent("Title", "arg", nullptr, 0), 1) << "nothing to do";
  testing::internal::CaptureStderr();
  // This work returns without ever reporting its start, so no window is due and the line on stderr
  // says so.
  int r = SnesHostPrepareContent(
      "", "rom.sfc",
      [](const char* argument) {
        EXPECT_STREQ(argument, "rom.sfc");
        ++g_runs;
      },
      1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[content] preparation completed without a window\n");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g_runs, 1);
  SnesHostContentPreparationWorkStarted();  // off the worker: no effect
}

constexpr uint32_t kBackground = 0xFF16161E, kText = 0xFFEBEBF5;

// Whether the 8 x 8 cell at (x, y) of a prep picture shows `ch` of the font.
bool shows(const std::vector<uint32_t>& p, int x, int y, char ch) {
  // Glyphs take 8 bytes each, starting at the space (32): 'P' is 80, so its rows begin at 48 * 8 =
  // 384. Bit 0 is the leftmost pixel.
  const uint8_t* rows = &FONT8X8[(ch - 32) * 8];
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      if (p[size_t(y + r) * kPrepWindowWidth + x + c] != ((rows[r] >> c & 1) ? kText : kBackground)) return false;
  return true;
}

TEST(ContentPreparation, TheWindowShowsTheTitleAndTheClosingNoteInTheOverlayFont) {
  // Zero is neither of the two colours, so a pixel the drawing leaves untouched fails the
  // comparison.
  std::vector<uint32_t> p(size_t(kPrepWindowWidth) * kPrepWindowHeight, 0);
  SnesHostPrepPicture("Preparing Gorvash", p.data());
  const std::string note = "Closing hides this window; work finishes before exit.";
  EXPECT_TRUE(shows(p, 24, 48, 'P'));
  EXPECT_TRUE(shows(p, 24 + 8 * 10, 48, 'G'));
  EXPECT_TRUE(shows(p, 24 + 8 * 11, 48, 'o')) << "lower case from the full font";
  for (size_t i = 0; i < note.size(); ++i) EXPECT_TRUE(shows(p, 24 + 8 * int(i), 80, note[i])) << i;
  EXPECT_EQ(p[0], kBackground);
  EXPECT_EQ(p[size_t(111) * kPrepWindowWidth + 479], kBackground);
  EXPECT_EQ(p[size_t(47) * kPrepWindowWidth + 24], kBackground) << "nothing above the title";
  // A title wider than the window is cut at its edge.
  SnesHostPrepPicture(std::string(200, 'W').c_str(), p.data());
  // Character 56 starts at 24 + 8 * 56 = 472 and fills columns 472 to 479. In this flat array,
  // anything drawn past the right edge would land at the left of the next row.
  EXPECT_TRUE(shows(p, 24 + 8 * 56, 48, 'W'));
}

TEST(ContentPreparation, TheWindowPresentsItsPicture) {
  // SDL's dummy driver: a window of its own with a software renderer, no GL.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  // SDL picks its video driver here, so the variable has to be set before this call.
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  HostPrepWindow* w = host_sdl_prep_window_open("Preparing Gorvash", true);
  ASSERT_NE(w, nullptr) << SDL_GetError();
  std::vector<uint32_t> picture(size_t(kPrepWindowWidth) * kPrepWindowHeight);
  SnesHostPrepPicture("Preparing Gorvash", picture.data());
  host_sdl_prep_window_draw(w, picture.data());
  SDL_Window* window = SDL_GetWindowFromID(1);
  // HostPrepWindow does not give out its SDL window, so it is looked up by id, passing over ids
  // with no window or with one that has no renderer.
  for (Uint32 id = 1; id < 16 && (!window || !SDL_GetRenderer(window)); ++id) window = SDL_GetWindowFromID(id);
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(SDL_GetWindowTitle(window), "Preparing Gorvash - work finishes before exit if closed");
  std::vector<uint32_t> shown(picture.size());
  // ARGB8888 at four bytes a pixel matches the layout of the colour constants, so shows() can be
  // used unchanged.
  ASSERT_EQ(SDL_RenderReadPixels(SDL_GetRenderer(window), nullptr, SDL_PIXELFORMAT_ARGB8888, shown.data(),
                                 kPrepWindowWidth * 4),
            0)
      << SDL_GetError();
  EXPECT_TRUE(shows(shown, 24, 48, 'P'));
  EXPECT_TRUE(shows(shown, 24, 80, 'C'));
  host_sdl_prep_window_close(w);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
