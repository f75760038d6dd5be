// The OpenGL back end: presentation, the refused frame, screenshots and their flash.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "host/render/gl/gl_fixture.h"

namespace {

using gl_test::GlRenderer;

// Binary mode keeps the BMP bytes as they are on disk. A file that can't be opened reads as an
// empty string, so a missing file shows up as a failed comparison.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names starting with a dot are skipped, which also drops "." and "..". A folder that can't be
// opened gives an empty list, and sorting removes the dependence on readdir's order.
std::vector<std::string> list(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Builds the value from its highest byte down: 36 00 00 00 in hex gives 0x36 = 54. The uint8_t
// cast stops bytes of 0x80 and above from being sign-extended where char is signed. The caller
// must make sure that four bytes exist at `at`.
uint32_t le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(s[at + size_t(i)]);
  return v;
}
uint16_t le16(const std::string& s, size_t at) { return uint16_t(uint8_t(s[at]) | uint8_t(s[at + 1]) << 8); }

// Four columns of colour over two rows, so position and orientation both show.
const std::vector<uint32_t> kPattern = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                                        0x101010, 0x808000, 0x008080, 0x800080};

// Seconds, moved by hand, so a flash can be looked at in exact moments without waiting.
double s_now = 100.0;
double fake_clock() { return s_now; }

TEST_F(GlRenderer, PresentsTheFrameScaledIntoTheWindow) {
  start();
  present(kPattern, 4, 2);
  // 64 x 32 from 4 x 2: 16 x 16 window pixels per frame pixel, row 0 on top.
  const std::vector<uint32_t> shown_pixels = shown();
  // Integer division maps a window pixel back to its frame pixel: x = 40, y = 20 gives column 2 of
  // row 1, entry 6, 0x008080.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(shown_pixels[size_t(y) * kWidth + x], kPattern[size_t(y / 16) * 4 + x / 16]) << x << "," << y;
  const char *renderer = nullptr, *vendor = nullptr, *version = nullptr;
  int interval = -5;
  EXPECT_TRUE(varlune_opengl_video_info(&renderer, &vendor, &version, &interval));
  // llvmpipe is Mesa's software rasteriser, so this holds only where that driver does the drawing.
  EXPECT_TRUE(renderer && strstr(renderer, "llvmpipe")) << renderer;
  EXPECT_EQ(varlune_opengl_shader_loaded(), 0);
}

void* no_memory(size_t) { return nullptr; }

TEST_F(GlRenderer, AFrameWithoutABufferUploadsNothing) {
  start();
  struct Case {
    const char* name;
    int width, height;
    void* (*alloc)(size_t);
  };
  // One case fails on size, with no allocator put in; the other has a harmless size and fails only
  // because the allocator returns null.
  const Case cases[] = {
      {"larger than a texture can be", 100000, 100000, nullptr},
      {"the allocation fails", 16, 8, no_memory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    present_colour(0x00FF00);
    opengl_renderer_set_allocator_for_test(c.alloc);
    // Junk values, so the null and the 0 expected below can only come from BeginDraw writing both
    // outputs.
    uint32_t* out = reinterpret_cast<uint32_t*>(1);
    int pitch = 7;
    funcs_.BeginDraw(c.width, c.height, &out, &pitch);
    opengl_renderer_set_allocator_for_test(nullptr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(pitch, 0);
    // EndDraw is still called after a refused BeginDraw and has to leave the green frame alone.
    funcs_.EndDraw();
    EXPECT_EQ(shown_at(10, 10), 0x00FF00u) << "the last frame stays";
    // An ordinary frame of another size must get through next, so a refusal leaves nothing behind.
    present_colour(0x0000FF, 8, 4);
    EXPECT_EQ(shown_at(10, 10), 0x0000FFu);
  }
}

TEST_F(GlRenderer, ScreenshotsAreBmpFilesThatNeverReplaceEachOther) {
  opengl_renderer_set_clock_for_test(fake_clock);
  start();
  // Names of this second and the next two are taken already.
  ASSERT_EQ(mkdir((folder_ + "screenshots").c_str(), 0777), 0);
  std::vector<std::string> stamps;
  // File names follow the wall clock, not the fake one. Taking three seconds' names means the
  // screenshot still meets a taken name if the second changes before it is written.
  const time_t now = time(nullptr);
  for (time_t t = now; t < now + 3; ++t) {
    struct tm local;
    ASSERT_TRUE(localtime_r(&t, &local));
    char stamp[64];
    strftime(stamp, sizeof(stamp), "screenshot_%Y%m%d_%H%M%S", &local);
    stamps.push_back(stamp);
    write("screenshots/" + stamps.back() + ".bmp", "older");
  }
  testing::internal::CaptureStdout();
  // The request only marks the next frame; the file is written, and the message printed, during
  // present.
  OpenGLRenderer_RequestScreenshot();
  present(kPattern, 4, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  std::string first;
  for (const std::string& name : list(folder_ + "screenshots"))
    if (name.ends_with("_2.bmp")) first = name;
  ASSERT_FALSE(first.empty()) << out;
  // Dropping the six characters of "_2.bmp" must leave one of the taken stamps.
  EXPECT_NE(std::find(stamps.begin(), stamps.end(), first.substr(0, first.size() - 6)), stamps.end()) << first;
  EXPECT_EQ(out, "Screenshot saved: screenshots/" + first + "\n");
  for (const std::string& stamp : stamps) EXPECT_EQ(slurp(folder_ + "screenshots/" + stamp + ".bmp"), "older");

  const std::string bmp = slurp(folder_ + "screenshots/" + first);
  // 14 bytes of file header and 40 of info header, then four bytes a pixel: 54 + 64 * 32 * 4 =
  // 8246. The size is asserted first because the reads below index into the string unchecked.
  const uint32_t size = 54 + kWidth * kHeight * 4;
  ASSERT_EQ(bmp.size(), size);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(le32(bmp, 2), size);
  EXPECT_EQ(le32(bmp, 6), 0u);
  EXPECT_EQ(le32(bmp, 10), 54u);
  EXPECT_EQ(le32(bmp, 14), 40u);
  EXPECT_EQ(le32(bmp, 18), uint32_t(kWidth));
  // A positive height marks the rows as stored bottom-up, which the pixel loop below relies on.
  EXPECT_EQ(le32(bmp, 22), uint32_t(kHeight));
  EXPECT_EQ(le16(bmp, 26), 1);
  EXPECT_EQ(le16(bmp, 28), 32);
  EXPECT_EQ(le32(bmp, 30), 0u);
  EXPECT_EQ(le32(bmp, 34), uint32_t(kWidth * kHeight * 4));
  EXPECT_EQ(bmp.substr(38, 16), std::string(16, '\0'));
  // Rows bottom-up, bytes B, G, R, A: the picture before the flash.
  for (int row = 0; row < kHeight; ++row)
    for (int x = 0; x < kWidth; ++x) {
      const size_t at = 54 + (size_t(row) * kWidth + x) * 4;
      const uint32_t bgr = uint32_t(uint8_t(bmp[at])) | uint32_t(uint8_t(bmp[at + 1])) << 8 |
                           uint32_t(uint8_t(bmp[at + 2])) << 16;
      // File row 0 is window row 31, and 31 / 16 = 1 picks the second row of the pattern. The
      // alpha byte is not compared.
      const int y = kHeight - 1 - row;
      ASSERT_EQ(bgr, kPattern[size_t(y / 16) * 4 + x / 16]) << x << "," << y;
    }
  opengl_renderer_set_clock_for_test(nullptr);
}

TEST_F(GlRenderer, TheFlashStartsWhiteAtHalfAndEndsAfterAFifteenthOfASecondAndAHalf) {
  opengl_renderer_set_clock_for_test(fake_clock);
  start();
  testing::internal::CaptureStdout();
  s_now = 100.0;
  OpenGLRenderer_RequestScreenshot();
  present_colour(0x000000);  // the flash is drawn at once, at alpha 0.5
  testing::internal::GetCapturedStdout();
  const uint32_t at_start = shown_at(3, 3);
  // 0.5 * 255 is 127.5, so rounding may go either way.
  EXPECT_NEAR(int(at_start & 0xFF), 128, 1) << std::hex << at_start;
  EXPECT_EQ(at_start >> 16, at_start & 0xFF);
  s_now = 100.075;  // half way: alpha 0.25
  present_colour(0x000000);
  EXPECT_NEAR(int(shown_at(3, 3) & 0xFF), 64, 1);
  s_now = 100.15;
  present_colour(0x000000);
  EXPECT_EQ(shown_at(3, 3), 0u) << "gone after 0.15 s";
  // Past the end a plain linear fade would go below zero; the picture has to stay untouched.
  s_now = 100.16;
  present_colour(0x000000);
  EXPECT_EQ(shown_at(3, 3), 0u);
  // A request while a flash runs starts it again.
  s_now = 200.0;
  testing::internal::CaptureStdout();
  OpenGLRenderer_RequestScreenshot();
  present_colour(0x000000);
  // 0.1 s into the first flash about 0.17 alpha would be left, a level near 43. Reading 128 shows
  // that the fade began anew.
  s_now = 200.1;
  OpenGLRenderer_RequestScreenshot();
  present_colour(0x000000);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(int(shown_at(3, 3) & 0xFF), 128, 1);
  opengl_renderer_set_clock_for_test(nullptr);
}

TEST_F(GlRenderer, AScreenshotThatCannotBeWrittenSaysSoAndDoesNotFlash) {
  opengl_renderer_set_clock_for_test(fake_clock);
  start();
  // A plain file in the folder's place makes both creating the folder and opening a file inside it
  // fail, whatever the user's permissions.
  write("screenshots", "a file where the folder should be");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  OpenGLRenderer_RequestScreenshot();
  present_colour(0x000000);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.find("Screenshot saved"), std::string::npos) << out;
  // The time stamp in the name varies, so only the text on either side of it is compared.
  EXPECT_TRUE(err.find("Screenshot: couldn't open 'screenshots/screenshot_") != std::string::npos) << err;
  EXPECT_TRUE(err.find(".bmp' for writing\n") != std::string::npos) << err;
  EXPECT_EQ(shown_at(3, 3), 0u) << "no flash";
  opengl_renderer_set_clock_for_test(nullptr);
}

}  // namespace
