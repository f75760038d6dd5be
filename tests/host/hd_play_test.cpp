// The game's executable on a Mode 7 image with OpenGL output: HD pictures in
// headless capture against the native ones, and frame blending's native frames.
#include "host/desktop_fixture.h"
#include "support/png_picture.h"

namespace {

using namespace desktop_test;

// The rotated plane the demo generator writes beside the demo image.
std::string mode7_image() {
  std::string path = GORVASH_DEMO_ROM;
  // Swaps what follows the last slash: /build/demo.sfc gives /build/mode7.sfc. Without a slash
  // rfind returns npos, npos + 1 wraps to 0, and the bare name is left.
  return path.substr(0, path.rfind('/') + 1) + "mode7.sfc";
}

// Every capture rewrites config.ini and writes to the folder its caller names, so one test can run
// the executable under several settings and compare the pictures afterwards.
class GlHdPlay : public Desktop {
 protected:
  void SetUp() override {
    Desktop::SetUp();
    use_game_without_mods();
  }
  // Frame 5 captured at 1024 x 896 under [Graphics] `graphics`.
  Outcome capture(const std::string& folder, const std::string& graphics,
                  std::vector<std::pair<std::string, std::string>> env = {}) {
    std::ofstream(exe_dir_ + "config.ini")
        << "[Graphics]\nOutputMethod = OpenGL\nMode7Scale = 4\nIgnoreAspectRatio = 1\n" << graphics;
    // The display variables of the shell that runs the tests must not decide which video driver
    // the executable gets.
    env.insert(env.end(), {{"SDL_VIDEODRIVER", kUnset},
                           {"DISPLAY", kUnset},
                           {"WAYLAND_DISPLAY", kUnset},
                           {"VARLUNE_RUN_FRAMES", kUnset},
                           {"ASAN_OPTIONS", "detect_leaks=0"}});
    // Capture starts and the run ends at the same frame, which leaves the file that frame() reads,
    // frame_000005.png.
    return run({"--capture-out", folder, "--capture-size", "1024x896", "--capture-from", "5", "--exit-at-frame", "5",
                mode7_image()},
               env);
  }
  Picture frame(const std::string& folder) { return read_png(cwd_ + folder + "/frame_000005.png"); }
};

TEST_F(GlHdPlay, HdPicturesKeepTheNativePixelCentres) {
  const Outcome hd = capture("hd", "LinearFiltering = 1\n");
  ASSERT_EQ(hd.code, 0) << hd.err;
  // The native 256 x 224 picture times 4 is 1024 x 896, and at 4 bytes a pixel that is 3670016
  // bytes.
  const std::string line = "[snes-hd] mode=full-target requested=4x raster=1024x896 target=1024x896 bytes=3670016\n";
  const size_t at = hd.err.find(line);
  EXPECT_NE(at, std::string::npos) << hd.err;
  EXPECT_EQ(hd.err.find(line, at + 1), std::string::npos) << "said once";
  EXPECT_FALSE(has(hd.err, "native fallback")) << hd.err;

  const Outcome visible = capture("visible", "");
  ASSERT_EQ(visible.code, 0) << visible.err;
  EXPECT_TRUE(has(visible.err, "[snes-hd] mode=visible-samples requested=4x raster=1024x896 target=1024x896"))
      << visible.err;
  const Outcome native = capture("native", "Mode7Enabled = 0\n");
  ASSERT_EQ(native.code, 0) << native.err;
  EXPECT_FALSE(has(native.err, "[snes-hd]")) << native.err;

  const Picture a = frame("visible"), b = frame("native");
  ASSERT_EQ(a.width, 1024);
  ASSERT_EQ(b.width, 1024);
  int same = 0;
  // A native pixel covers a 4 x 4 block, and offset 2 samples it beside its middle: native (10, 3)
  // is read at (42, 14). Of the 57344 samples at least 54476 must agree.
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 256; ++x) same += a.at(4 * x + 2, 4 * y + 2) == b.at(4 * x + 2, 4 * y + 2);
  EXPECT_GE(same, 256 * 224 * 95 / 100);
  EXPECT_NE(a.pixels, b.pixels) << "the plane is drawn finer than its native pixels";
}

TEST_F(GlHdPlay, AThreeThreeContextDrawsInSinglePrecision) {
  // Mesa reports the GL version this variable names, so one machine can take both the single and
  // the double precision path.
  const Outcome single = capture("single", "", {{"MESA_GL_VERSION_OVERRIDE", "3.3"}});
  ASSERT_EQ(single.code, 0) << single.err;
  EXPECT_TRUE(has(single.err, ", affine single + CPU plane\n")) << single.err;
  const Outcome exact = capture("exact", "");
  ASSERT_EQ(exact.code, 0) << exact.err;
  EXPECT_TRUE(has(exact.err, ", affine double\n")) << exact.err;
  const Picture a = frame("single"), b = frame("exact");
  ASSERT_EQ(a.width, 1024);
  ASSERT_EQ(b.width, 1024);
  size_t same = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) same += a.pixels[i] == b.pixels[i];
  // Multiplying both sides tests for 99 percent in whole numbers, without a rounded quotient.
  EXPECT_GE(same * 100, a.pixels.size() * 99);
}

TEST_F(GlHdPlay, FrameBlendingShowsNativeFrames) {
  const Outcome blended = capture("blend", "FrameBlend = 1\n");
  ASSERT_EQ(blended.code, 0) << blended.err;
  EXPECT_FALSE(has(blended.err, "[snes-hd]")) << blended.err;
  // Blending stays on here too, so the Mode 7 switch is the one setting that differs and the
  // pictures must match exactly.
  const Outcome native = capture("native", "Mode7Enabled = 0\nFrameBlend = 1\n");
  ASSERT_EQ(native.code, 0) << native.err;
  const Picture a = frame("blend"), b = frame("native");
  ASSERT_EQ(a.width, 1024);
  EXPECT_EQ(a.pixels, b.pixels);
}

}  // namespace
