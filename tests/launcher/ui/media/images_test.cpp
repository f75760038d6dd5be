// Image files to RGBA and to textures: the formats, the refusals that come
// before any decode, the colour key and UTF-8 names.
#include "launcher/ui/media/images.h"

#include <SDL.h>
#include <glad/gl.h>
#include <stb_image_write.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/config_files.h"

namespace {

// A w x h picture whose pixel i is (i, 2i, 3i, 255).
std::vector<unsigned char> ramp(int w, int h) {
  // Four bytes per pixel, rows without padding. Small pictures give each pixel its own colour, so
  // swapped rows or channels show up in a comparison; from i = 86 on the blue value wraps, as 3 *
  // 86 = 258 is stored as 2.
  std::vector<unsigned char> px(size_t(w) * h * 4);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    px[i * 4] = uint8_t(i);
    px[i * 4 + 1] = uint8_t(i * 2);
    px[i * 4 + 2] = uint8_t(i * 3);
    px[i * 4 + 3] = 255;
  }
  return px;
}

// Appends v with its highest byte first, the order PNG uses. The cast keeps the low eight bits of
// each shift, so 4097 (0x1001) becomes 00 00 10 01.
void put_be32(std::string& s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s += char(v >> shift);
}

// A PNG signature and IHDR declaring w x h, and nothing after it.
std::string png_header(uint32_t w, uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  // The length of the IHDR data: four bytes of width, four of height and the five below.
  put_be32(s, 13);
  s += "IHDR";
  put_be32(s, w);
  put_be32(s, h);
  // Eight bits per channel, colour type 6 (RGBA), then compression, filter and interlace at 0. The
  // explicit length matters, since a plain C string would end at the first zero byte.
  s += std::string("\x08\x06\x00\x00\x00", 5);
  put_be32(s, 0);  // stb does not check the CRC
  return s;
}

// An 18-byte true-colour TGA header declaring w x h, and no pixels.
std::string tga_header(int w, int h) {
  std::string s(18, '\0');
  // Type 2 is uncompressed true colour. The sides follow with the low byte first, in two bytes
  // each, so 65,535 is the largest side that fits.
  s[2] = 2;
  s[12] = char(w & 0xFF), s[13] = char(w >> 8);
  s[14] = char(h & 0xFF), s[15] = char(h >> 8);
  s[16] = 32;
  return s;
}

class Images : public config_test::Files {
 protected:
  // Writes px, which must hold w * h * 4 bytes, into the fixture's directory and returns the full
  // path. A failed write is recorded without stopping the test, so the path comes back even then.
  std::string png(const std::string& name, int w, int h, const std::vector<unsigned char>& px) {
    const std::string path = dir_ + name;
    EXPECT_TRUE(stbi_write_png(path.c_str(), w, h, 4, px.data(), w * 4));
    return path;
  }
};

TEST_F(Images, PngTgaAndJpegLoadAsRgbaRowsTopFirst) {
  const std::vector<unsigned char> px = ramp(3, 2);
  const std::string tga = dir_ + "p.tga", jpg = dir_ + "p.jpg";
  ASSERT_TRUE(stbi_write_tga(tga.c_str(), 3, 2, 4, px.data()));
  ASSERT_TRUE(stbi_write_jpg(jpg.c_str(), 3, 2, 4, px.data(), 90));
  // Only the lossless formats are compared byte for byte; JPEG changes pixel values, so below it
  // only has to load.
  for (const std::string& path : {png("p.png", 3, 2, px), tga}) {
    int w = 0, h = 0;
    unsigned char* rgba = launcher_image_load_rgba(path.c_str(), &w, &h);
    ASSERT_NE(rgba, nullptr) << path;
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    // Pixel 3 starts the second row with 3, 6, 9, so a picture loaded bottom row first would
    // differ at the very first byte.
    EXPECT_EQ(memcmp(rgba, px.data(), px.size()), 0) << path;
    launcher_image_free(rgba);
  }
  unsigned char* rgba = launcher_image_load_rgba(jpg.c_str(), nullptr, nullptr);
  EXPECT_NE(rgba, nullptr) << "JPEG, with null out pointers";
  launcher_image_free(rgba);
  launcher_image_free(nullptr);
}

TEST_F(Images, ANonAsciiNameLoads) {
  // The last character lies outside the 16-bit range: four bytes in UTF-8 and a surrogate pair in
  // UTF-16, so a conversion limited to single units would miss the file.
  const std::string path = png("Bild_äöü_日本_🎮.png", 2, 2, ramp(2, 2));
  int w = 0;
  unsigned char* rgba = launcher_image_load_rgba(path.c_str(), &w, nullptr);
  EXPECT_NE(rgba, nullptr);
  EXPECT_EQ(w, 2);
  launcher_image_free(rgba);
}

// Each refused before anything is decoded (a decode of the huge headers
// would ask for gigabytes, which the address sanitizer reports).
TEST_F(Images, BadFilesAndRefusedSizesGiveNothing) {
  png("good.png", 4, 4, ramp(4, 4));
  // The raw bytes of a valid file, to be cut up below. The first 20 are the signature (8), the
  // chunk length (4), "IHDR" (4) and the width (4), so that cut ends just before the height.
  const std::string good = read("good.png");
  struct Case {
    const char* why;
    std::string name, bytes;
  } cases[] = {
      {"an empty file", "empty.png", ""},
      {"a PNG cut inside its IHDR", "cut.png", good.substr(0, 20)},
      {"a PNG signature alone", "sig.png", good.substr(0, 8)},
      {"4,097 x 4,097 is more than 16,777,216 pixels", "big.png", png_header(4097, 4097)},
      {"1 x 16,777,217", "long.png", png_header(1, 16777217)},
      {"a zero width", "zero.png", png_header(0, 5)},
      {"a TGA declaring 65,535 x 65,535", "huge.tga", tga_header(65535, 65535)},
      {"a GIF named .png", "gif.png", std::string("GIF89a\x02\x00\x02\x00\x80\x00\x00", 13) + good.substr(8)},
      {"a BMP named .png", "bmp.png", std::string("BM", 2) + std::string(60, '\x01')},
      {"text", "notes.jpg", "not a picture at all"},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.name, c.bytes);
    // Nonzero at the start, so the zeros expected below show that a refusal writes both sizes.
    int w = 7, h = 7;
    EXPECT_EQ(launcher_image_load_rgba(path.c_str(), &w, &h), nullptr) << c.why;
    EXPECT_EQ(w, 0) << c.why;
    EXPECT_EQ(h, 0) << c.why;
  }
  EXPECT_EQ(launcher_image_load_rgba(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(launcher_image_load_rgba("", nullptr, nullptr), nullptr);
  EXPECT_EQ(launcher_image_load_rgba((dir_ + "missing.png").c_str(), nullptr, nullptr), nullptr);
  EXPECT_EQ(launcher_image_load_rgba(dir_.c_str(), nullptr, nullptr), nullptr) << "a folder";
  const std::string fifo = dir_ + "fifo.png";
  // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a loader that
  // simply opened the path would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(launcher_image_load_rgba(fifo.c_str(), nullptr, nullptr), nullptr) << "a FIFO does not hold the thread";
  const std::string longest = dir_ + std::string(1100, 'a') + ".png";
  EXPECT_EQ(launcher_image_load_rgba(longest.c_str(), nullptr, nullptr), nullptr) << "over 1,024 UTF-16 units";
}

TEST(ImageProbe, OnlyPngJpegAndTgaHeadersAnswer) {
  int w = 0, h = 0;
  const std::string png = png_header(4097, 3), tga = tga_header(5, 6);
  // Both headers end before any pixel data, so the probe has to answer from the header alone.
  EXPECT_TRUE(launcher_image_probe_memory(reinterpret_cast<const unsigned char*>(png.data()), int(png.size()), &w, &h));
  EXPECT_EQ(w, 4097);
  EXPECT_EQ(h, 3);
  EXPECT_TRUE(launcher_image_probe_memory(reinterpret_cast<const unsigned char*>(tga.data()), int(tga.size()), &w, &h));
  EXPECT_EQ(w, 5);
  // The length is given because the bytes contain zeros, where a plain C string would stop.
  const std::string gif("GIF89a\x02\x00\x02\x00\x80\x00\x00", 13);
  EXPECT_FALSE(launcher_image_probe_memory(reinterpret_cast<const unsigned char*>(gif.data()), int(gif.size()), &w, &h));
  EXPECT_EQ(launcher_image_decode_memory(reinterpret_cast<const unsigned char*>(png.data()), int(png.size()), 0, &w, &h),
            nullptr)
      << "more than 16,777,216 pixels";
}

// An OpenGL 3.3 core context on a hidden window of SDL's offscreen driver.
class GlImages : public Images {
 protected:
  // The order matters: the driver is chosen before SDL_Init, the GL attributes are set before the
  // window is created, and glad loads its functions only once a context is current, which
  // SDL_GL_CreateContext sees to.
  void SetUp() override {
    Images::SetUp();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    window_ = SDL_CreateWindow("images", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    context_ = SDL_GL_CreateContext(window_);
    ASSERT_NE(context_, nullptr) << SDL_GetError();
    ASSERT_NE(gladLoadGL(reinterpret_cast<GLADloadfunc>(SDL_GL_GetProcAddress)), 0);
  }
  // Runs even when an assertion in SetUp failed, so either handle may still be null. The context
  // goes before its window, and both before SDL_Quit.
  void TearDown() override {
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
    Images::TearDown();
  }
  // The texture's pixels, RGBA, rows as uploaded.
  std::vector<unsigned char> pixels(const LauncherTexture& t) {
    std::vector<unsigned char> px(size_t(t.width) * t.height * 4);
    glBindTexture(GL_TEXTURE_2D, t.name);
    // No padding at the row ends, to match the tightly sized buffer above.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return px;
  }
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
};

TEST_F(GlImages, ATextureHoldsThePictureLinearClampedAndUnbound) {
  const std::vector<unsigned char> px = ramp(5, 3);
  LauncherTexture t{};
  // The temporary path string lives until the end of the full statement, long enough for the load.
  launcher_texture_load(&t, png("ünï.png", 5, 3, px).c_str());
  ASSERT_NE(t.name, 0u);
  EXPECT_EQ(t.width, 5);
  EXPECT_EQ(t.height, 3);
  EXPECT_EQ(pixels(t), px);
  GLint bound = -1, filter = 0, wrap = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(bound, 0);
  glBindTexture(GL_TEXTURE_2D, t.name);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrap);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(filter, GL_LINEAR);
  EXPECT_EQ(wrap, GL_CLAMP_TO_EDGE);

  // Kept aside because the free sets t.name to 0, and the old name is needed to ask GL whether the
  // texture is gone.
  const GLuint name = t.name;
  launcher_texture_free(&t);
  EXPECT_EQ(t.name, 0u);
  EXPECT_EQ(t.width, 5) << "the size stays";
  EXPECT_FALSE(glIsTexture(name));
  // The name is 0 by now, so a second free must do nothing, as with null and a record that never
  // held a texture.
  launcher_texture_free(&t);
  launcher_texture_free(nullptr);
  LauncherTexture zeroed{};
  launcher_texture_free(&zeroed);
}

TEST_F(GlImages, RefusedFilesLeaveAZeroedRecord) {
  GLint largest = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
  // With sides of 4,097 within the driver's limit, the refusal of the first header has to come
  // from the pixel count: 4,097 * 4,097 = 16,785,409, over 16,777,216.
  ASSERT_GE(largest, 4097) << "the driver would take the sides";
  for (const std::string& bytes : {png_header(4097, 4097), tga_header(65535, 65535), std::string()}) {
    // Filled with nines so that a load which returned early without touching the record would be
    // noticed.
    LauncherTexture t{9, 9, 9};
    launcher_texture_load(&t, write("bad.png", bytes).c_str());
    EXPECT_EQ(t.name, 0u);
    EXPECT_EQ(t.width, 0);
    EXPECT_EQ(t.height, 0);
    // The plain load has just zeroed the record, so fill it again before the colour key load.
    t = {9, 9, 9};
    launcher_texture_load_colorkey(&t, write("bad.png", bytes).c_str(), 24);
    EXPECT_EQ(t.name, 0u);
  }
  LauncherTexture t{9, 9, 9};
  const unsigned char one[4] = {1, 2, 3, 4};
  launcher_texture_from_rgba(&t, nullptr, 1, 1);
  EXPECT_EQ(t.name, 0u);
  launcher_texture_from_rgba(&t, one, 0, 1);
  EXPECT_EQ(t.width, 0);
  launcher_texture_from_rgba(&t, one, 1, -1);
  EXPECT_EQ(t.name, 0u);
}

TEST_F(GlImages, TheColourKeyClearsPixelsNearTheTopLeftOne) {
  // key, equal, one off in green, two off in red, far in blue
  const std::vector<unsigned char> px = {10, 20, 30, 255, 10, 20, 30, 200, 10, 21, 30, 255,
                                         12, 20, 30, 255, 10, 20, 90, 255};
  struct Case {
    // The largest difference from the key that is still cleared. The pixel two off in red stays at
    // 1 and goes at 24, while the last one, 90 against 30 in blue, is 60 off and stays throughout.
    // A negative tolerance acts as 0.
    int tolerance;
    std::vector<int> alpha;
  } cases[] = {
      {0, {0, 0, 255, 255, 255}},
      {-5, {0, 0, 255, 255, 255}},
      {1, {0, 0, 0, 255, 255}},
      {24, {0, 0, 0, 0, 255}},
  };
  const std::string path = png("key.png", 5, 1, px);
  for (const Case& c : cases) {
    LauncherTexture t{};
    launcher_texture_load_colorkey(&t, path.c_str(), c.tolerance);
    ASSERT_NE(t.name, 0u);
    const std::vector<unsigned char> got = pixels(t);
    for (int i = 0; i < 5; ++i) {
      // Pixel 1 has alpha 200 in the file and is cleared even at tolerance 0, so alpha plays no
      // part in matching the key.
      EXPECT_EQ(got[i * 4 + 3], c.alpha[i]) << "tolerance " << c.tolerance << ", pixel " << i;
      EXPECT_EQ(got[i * 4], px[i * 4]) << "colours stay";
    }
    launcher_texture_free(&t);
  }
  LauncherTexture plain{};
  launcher_texture_load(&plain, path.c_str());
  EXPECT_EQ(pixels(plain)[3], 255) << "no key without the key load";
  launcher_texture_free(&plain);
}

}  // namespace
