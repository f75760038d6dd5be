// The game's executable with OutputMethod = OpenGL: on an X server of its own
// (xvfb-run), without OpenGL, in headless capture; and frame blending.
#include "host/desktop_fixture.h"
#include "support/png_picture.h"

namespace {

using namespace desktop_test;

// The shell's `command -v` returns zero when xvfb-run is on the PATH. Where it is not, the callers
// skip instead of failing.
bool have_xvfb() { return system("command -v xvfb-run >/dev/null 2>&1") == 0; }

// Mesa's drivers keep allocations they never free.
const std::pair<std::string, std::string> kNoLeakCheck{"ASAN_OPTIONS", "detect_leaks=0"};

class OpenGLPlay : public Desktop {
 protected:
  // Opening the stream truncates config.ini, so each call replaces the settings of the one before.
  // The temporary stream closes at the end of the statement, so the text is on disk before a run
  // reads it.
  void config(const std::string& graphics) {
    std::ofstream(exe_dir_ + "config.ini") << "[Graphics]\n" << graphics;
  }
  // Under a new X server of 1280 x 800 (its extra arguments in `server`).
  Outcome run_x(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {},
                const std::string& server = "") {
    // These two entries go in after the caller's own, so a case cannot choose another SDL driver
    // here; capture() does the reverse and puts its defaults in front.
    env.push_back({"SDL_VIDEODRIVER", kUnset});
    env.push_back(kNoLeakCheck);
    return run_on_x(args, env, "-screen 0 1280x800x24 " + server);
  }
  // Headless capture of frames 57..64 of the demo with A held from frame 60.
  Outcome capture(const std::string& folder, const std::string& size,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    // Frame 60 lies inside the captured range, so 57 to 59 show the picture before the press and
    // the later ones can show its effect.
    std::ofstream(cwd_ + "input.txt") << "60 1:A\n";
    // The test's own values come last and win.
    env.insert(env.begin(), {{"SDL_VIDEODRIVER", kUnset},
                             {"DISPLAY", kUnset},
                             {"WAYLAND_DISPLAY", kUnset},
                             {"VARLUNE_RUN_FRAMES", kUnset},
                             kNoLeakCheck});
    // Both ends count: from 57 to 64 is eight pictures.
    return run({"--capture-out", folder, "--capture-size", size, "--capture-from", "57", "--exit-at-frame", "64",
                "--input-script", "input.txt", GORVASH_DEMO_ROM},
               env);
  }
};

// Each case narrows what GL the X server offers, then looks in stderr for the renderer that the
// program settled on. Falling back is a success, so the exit code is 0 in all of them.
TEST_F(OpenGLPlay, OnAnXServerItPresentsWithOpenGLOrFallsBackToSdl) {
  if (!have_xvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  config("OutputMethod = OpenGL\n");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string server;
    std::vector<std::string> lines;
  };
  // The two fallbacks differ in the window line: with GL 3.0 the window still carries the extra
  // flag bit (0x22) and is kept for SDL, while without GLX it is made without that bit (0x20). The
  // version strings stop after "Mesa " so that the driver's own version does not matter.
  const Case cases[] = {
      {"default", {}, "", {"] video GL version: 4.5 (Core Profile) Mesa ", "] renderer initialized: opengl\n"}},
      {"3.3 only", {{"MESA_GL_VERSION_OVERRIDE", "3.3"}}, "",
       {"] video GL version: 3.3 (Core Profile) Mesa ", "] renderer initialized: opengl\n"}},
      {"3.0 only", {{"MESA_GL_VERSION_OVERRIDE", "3.0"}}, "",
       {"] window created: 640x480 flags=0x22\n", "] desktop GL unavailable; native SDL presentation\n",
        "] renderer initialized: sdl\n"}},
      {"no GLX", {}, "-extension GLX", {"] window created: 640x480 flags=0x20\n", "] renderer initialized: sdl\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = run_x({"--no-launcher", GORVASH_DEMO_ROM}, c.env, c.server);
    EXPECT_EQ(r.code, 0) << r.err;
    // Each line is searched for on its own, so their order in the log is not checked.
    for (const std::string& line : c.lines) EXPECT_TRUE(has(r.err, line)) << line << "\n---\n" << r.err;
    EXPECT_TRUE(has(r.err, "] exit: RUN_FRAMES reached after 1 frames\n")) << r.err;
  }
}

TEST_F(OpenGLPlay, AScriptedScreenshotIsABmpOfTheWindow) {
  if (!have_xvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  config("OutputMethod = OpenGL\nWindowSize = 320x240\n");
  std::ofstream(cwd_ + "s.txt") << "wait 2\nscreenshot\nwait 2\nquit\n";
  // The frame limit is removed, so it is the script's quit that ends this run.
  Outcome r = run_x({"--script", "s.txt", GORVASH_DEMO_ROM}, {{"VARLUNE_RUN_FRAMES", kUnset}});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> shots = list(exe_dir_ + "screenshots");
  ASSERT_EQ(shots.size(), 1u) << r.out << r.err;
  EXPECT_TRUE(has(r.out, "Screenshot saved: screenshots/" + shots[0] + "\n")) << r.out;
  const std::string bmp = slurp(exe_dir_ + "screenshots/" + shots[0]);
  // A BMP has 14 bytes of file header and 40 of info header before its pixels. At four bytes a
  // pixel, 320 x 240 makes 307200 + 54 = 307254 bytes.
  ASSERT_EQ(bmp.size(), 54u + 320 * 240 * 4);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
}

TEST_F(OpenGLPlay, HeadlessCaptureWithoutDesktopGlFallsBackToSdlAndCaptures) {
  config("OutputMethod = OpenGL\n");
  const std::vector<std::string> frames = {"frame_000057.png", "frame_000058.png", "frame_000059.png",
                                           "frame_000060.png", "frame_000061.png", "frame_000062.png",
                                           "frame_000063.png", "frame_000064.png"};
  // No display and SDL's dummy driver, which has no OpenGL at all.
  Outcome dummy = capture("dummy", "64x56", {{"SDL_VIDEODRIVER", "dummy"}});
  EXPECT_EQ(dummy.code, 0) << dummy.err;
  EXPECT_TRUE(has(dummy.err, "] desktop GL unavailable; native SDL presentation\n")) << dummy.err;
  EXPECT_TRUE(has(dummy.err, "] renderer initialized: sdl-software\n")) << dummy.err;
  // The whole listing is compared, so a missing frame and an extra file both fail.
  EXPECT_EQ(list(cwd_ + "dummy"), frames);
  // The skip comes only here because the part above needs no X server and still has to run without
  // xvfb-run.
  if (!have_xvfb()) GTEST_SKIP() << "xvfb-run is not installed";
  Outcome old_gl = capture("old", "64x56", {{"MESA_GL_VERSION_OVERRIDE", "3.0"}});
  EXPECT_EQ(old_gl.code, 0) << old_gl.err;
  EXPECT_TRUE(has(old_gl.err, "] desktop GL unavailable; native SDL presentation\n")) << old_gl.err;
  EXPECT_EQ(list(cwd_ + "old"), frames);
  // capture() removes DISPLAY, so this run on an X server goes through run_x. With no
  // --capture-from, stopping at frame 3 leaves three pictures.
  Outcome no_glx = run_x({"--capture-out", "o", "--exit-at-frame", "3", GORVASH_DEMO_ROM},
                         {{"VARLUNE_RUN_FRAMES", kUnset}}, "-extension GLX");
  EXPECT_EQ(no_glx.code, 0) << no_glx.err;
  EXPECT_TRUE(has(no_glx.err, "] renderer initialized: sdl-software\n")) << no_glx.err;
  EXPECT_EQ(list(cwd_ + "o").size(), 3u);
  // The fallback is for this run: config.ini still asks for OpenGL.
  EXPECT_TRUE(has(slurp(exe_dir_ + "config.ini"), "OutputMethod = OpenGL")) << slurp(exe_dir_ + "config.ini");
}

// Two runs differ only in OutputMethod; config() rewrites the file between them, and each writes
// to its own folder.
TEST_F(OpenGLPlay, HeadlessCaptureShowsWhatTheSdlPathShows) {
  config("OutputMethod = OpenGL\n");
  Outcome gl = capture("gl", "1920x1080");
  ASSERT_EQ(gl.code, 0) << gl.err;
  EXPECT_TRUE(has(gl.err, "] renderer initialized: opengl\n")) << gl.err;
  config("OutputMethod = SDL\n");
  Outcome sdl = capture("sdl", "1920x1080");
  ASSERT_EQ(sdl.code, 0) << sdl.err;
  for (const char* frame : {"frame_000057.png", "frame_000064.png"}) {
    SCOPED_TRACE(frame);
    const Picture a = read_png(cwd_ + "gl/" + frame), b = read_png(cwd_ + "sdl/" + frame);
    ASSERT_EQ(a.width, 1920);
    ASSERT_EQ(b.width, 1920);
    // The picture is 1440 x 1080 at (240, 0); compare the centre of every source pixel.
    int differ = 0;
    // One source pixel covers 5.625 output columns and about 4.82 rows, so the two paths may round
    // the edges between pixels differently; the centres are clear of that. For sx = 0 the column
    // is 240 + int(2.81) = 242, for sx = 255 it is 240 + int(1437.19) = 1677.
    for (int sy = 0; sy < 224; ++sy)
      for (int sx = 0; sx < 256; ++sx) {
        const int x = 240 + int((sx + 0.5) * 1440 / 256), y = int((sy + 0.5) * 1080 / 224);
        differ += a.at(x, y) != b.at(x, y);
      }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(a.at(100, 500), 0u) << "black beside the picture";
  }
}

TEST_F(OpenGLPlay, FrameBlendShowsTheMeanOfEachFrameAndTheOneBefore) {
  config("IgnoreAspectRatio = 1\n");
  Outcome plain = capture("plain", "256x224");
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_FALSE(has(plain.err, "frame blending on")) << plain.err;
  config("IgnoreAspectRatio = 1\nFrameBlend = 1\n");
  Outcome blended = capture("blend", "256x224");
  ASSERT_EQ(blended.code, 0) << blended.err;
  EXPECT_TRUE(has(blended.err, "] frame blending on ([Graphics] FrameBlend)\n")) << blended.err;
  std::vector<Picture> p, b;
  for (int f = 57; f <= 64; ++f) {
    char name[32];
    snprintf(name, sizeof(name), "frame_%06d.png", f);
    p.push_back(read_png(cwd_ + "plain/" + name));
    b.push_back(read_png(cwd_ + "blend/" + name));
    ASSERT_EQ(p.back().width, 256) << name;
    ASSERT_EQ(b.back().width, 256) << name;
  }
  // Index of the first frame that differs from its predecessor; it stays -1 if none does. Without
  // such a change the mean of two equal frames is the frame itself, and the comparison below would
  // pass with blending off.
  int turned = -1;
  for (size_t i = 1; i < p.size() && turned < 0; ++i)
    if (p[i].pixels != p[i - 1].pixels) turned = int(i);
  ASSERT_GT(turned, 0) << "the backdrop turns red once A is held";
  // Starts at 1 because the frame before 57 was not captured. Both inputs come from the plain run,
  // so the mean is of two unblended frames and not of a frame with the previous blend.
  for (size_t i = 1; i < p.size(); ++i)
    for (size_t k = 0; k < p[i].pixels.size(); ++k) {
      const uint32_t x = p[i].pixels[k], y = p[i - 1].pixels[k];
      // Mean of three channels at once, rounded down: the bits both share plus half of those that
      // differ. The mask drops the bit that the shift pushes into the next channel. For FF0000 and
      // 000000 the shift gives 7F8000, and the mask leaves 7F0000.
      ASSERT_EQ(b[i].pixels[k], (x & y) + (((x ^ y) >> 1) & 0x7F7F7F)) << "frame " << 57 + i << " pixel " << k;
    }
}

}  // namespace
