// The menu preview as a user runs it: the software menu's frames against
// golden pictures (normal and large layout at 256 x 224 and 1920 x 1080), one
// frame through OpenGL and ImGui, and bad command lines.
//
// The golden pictures are the program's own output, renewed after a wanted
// change of the drawing with
//   build-test/menu_preview --soft [--large] --png tests/tools/golden/NAME.png --size WxH
#include <gtest/gtest.h>
#include <stb_image.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/tools/romrun_child.h"

namespace {

using romrun_child::run_program;
using romrun_child::scratch;

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
};

Picture load(const std::string& path) {
  Picture p;
  int channels = 0;
  if (uint8_t* data = stbi_load(path.c_str(), &p.w, &p.h, &channels, 4)) {
    p.rgba.assign(data, data + size_t(p.w) * p.h * 4);
    stbi_image_free(data);
  }
  return p;
}

TEST(MenuPreview, SoftwareMenuMatchesGoldenPictures) {
  struct Case {
    const char* size;
    bool large;
    const char* golden;
  };
  const Case cases[] = {
      {"256x224", false, "menu_soft_256x224.png"},
      {"256x224", true, "menu_soft_256x224_large.png"},
      {"1920x1080", false, "menu_soft_1920x1080.png"},
      {"1920x1080", true, "menu_soft_1920x1080_large.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string out = scratch(c.golden);
    std::vector<std::string> args{"--soft", "--png", out, "--size", c.size};
    if (c.large) args.insert(args.begin(), "--large");
    const romrun_child::Outcome r = run_program(GORVASH_MENU_PREVIEW_PATH, args, 60);
    ASSERT_EQ(r.code, 0) << r.err;
    const Picture got = load(out), want = load(std::string(GORVASH_GOLDEN_DIR "/") + c.golden);
    unlink(out.c_str());
    ASSERT_FALSE(want.rgba.empty()) << "golden picture missing";
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < got.rgba.size(); i += 4) {
      if (memcmp(&got.rgba[i], &want.rgba[i], 4) == 0) continue;
      if (differing++ == 0) first = i / 4;
    }
    EXPECT_EQ(differing, 0u) << "first at x " << first % size_t(got.w) << " y " << first / size_t(got.w);
  }
}

// Through OpenGL (SDL's offscreen driver without a display): the ImGui menu
// darkens the test picture and draws its window in the middle.
TEST(MenuPreview, ImguiFrameWithoutAWindow) {
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);  // Mesa keeps what it allocates
  const std::string out = scratch("imgui.png");
  const romrun_child::Outcome r = run_program(GORVASH_MENU_PREVIEW_PATH, {"--png", out, "--size", "640x360"}, 60);
  if (r.code == 1 && r.err.find("no OpenGL") != std::string::npos) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.code, 0) << r.err;
  const Picture p = load(out);
  unlink(out.c_str());
  ASSERT_EQ(p.w, 640);
  ASSERT_EQ(p.h, 360);
  // Top left: the first bar (0xC0 grey) dimmed by 150/255. The window is 592
  // wide from x 24; inside its padding, the theme's background #0A0D16
  // at 0.98 over the dimmed bar.
  const uint8_t* corner = &p.rgba[0];
  EXPECT_NEAR(corner[0], 0xC0 * 105 / 255, 3);
  const uint8_t* inside = &p.rgba[(size_t(180) * 640 + 30) * 4];
  EXPECT_NEAR(inside[0], 11, 3);
  EXPECT_NEAR(inside[1], 14, 3);
  EXPECT_NEAR(inside[2], 23, 3);
}

TEST(MenuPreview, BadCommandLinesAreRefused) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--size", "640x360"}, {"--png", "x.png", "--size", "0x10"}, {"--png", "x.png", "--size", "640x"},
           {"--png", "x.png", "--size", "9000x10"}, {"--frob"}, {"--png"}}) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args.back() : ""));
    const romrun_child::Outcome r = run_program(GORVASH_MENU_PREVIEW_PATH, args, 30);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("usage: menu_preview"), std::string::npos);
  }
}

}  // namespace
