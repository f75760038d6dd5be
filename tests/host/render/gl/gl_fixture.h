// The OpenGL back end in this process, on a hidden window of SDL's offscreen
// video driver (llvmpipe), with a folder of its own for files.
#pragma once
#include <glad/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/config/config.h"
#include "host/render/gl/opengl_renderer.h"
#include "host/render/renderer.h"
#include "host/sdl/sdl_layer.h"

namespace gl_test {

class GlRenderer : public testing::Test {
 protected:
  static constexpr int kWidth = 64, kHeight = 32;

  void SetUp() override {
    folder_ = testing::TempDir() + "gl_" + std::to_string(getpid()) + "/";
    ASSERT_EQ(system(("rm -rf '" + folder_ + "' && mkdir -p '" + folder_ + "'").c_str()), 0);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    g_config = Config{};
    g_config.ignore_aspect_ratio = 1;
    ASSERT_TRUE(host_sdl_init(true)) << host_sdl_error();
    OpenGLRenderer_Create(&funcs_);
    window_ = host_sdl_create_window("gl test", kWidth, kHeight, kHostWindowHidden | kHostWindowOpenGL);
    ASSERT_NE(window_, nullptr) << host_sdl_error();
  }
  void TearDown() override {
    if (started_) funcs_.Destroy();
    host_sdl_destroy_window(window_);
    host_sdl_quit();
    if (chdir(testing::TempDir().c_str()) == 0 && !HasFailure()) system(("rm -rf '" + folder_ + "'").c_str());
  }

  void start() {
    ASSERT_TRUE(funcs_.Init(window_));
    started_ = true;
  }

  // One presentation of a w x h frame of `pixels` (0x00RRGGBB, rows packed).
  void present(const std::vector<uint32_t>& pixels, int w, int h) {
    uint32_t* out = nullptr;
    int pitch = 0;
    funcs_.BeginDraw(w, h, &out, &pitch);
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out[size_t(y) * (pitch / 4) + x] = pixels[size_t(y) * w + x];
    funcs_.EndDraw();
  }
  void present_colour(uint32_t colour, int w = 4, int h = 2) { present(std::vector<uint32_t>(size_t(w) * h, colour), w, h); }

  // The picture last shown, top row first, as 0x00RRGGBB.
  std::vector<uint32_t> shown() {
    std::vector<uint32_t> bgra(size_t(kWidth) * kHeight);
    glReadBuffer(GL_FRONT);
    glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
    glReadBuffer(GL_BACK);
    std::vector<uint32_t> out(bgra.size());
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) out[size_t(y) * kWidth + x] = bgra[size_t(kHeight - 1 - y) * kWidth + x] & 0xFFFFFF;
    return out;
  }
  uint32_t shown_at(int x, int y) { return shown()[size_t(y) * kWidth + x]; }

  void write(const std::string& name, const std::string& text) { std::ofstream(folder_ + name) << text; }

  // Applies [Graphics] Shader = `path` the way a settings change does.
  void use_shader(const std::string& path) {
    shader_ = path;
    g_config.shader = shader_.c_str();
    if (started_) funcs_.Reconfigure();
  }

  RendererFuncs funcs_{};
  SDL_Window* window_ = nullptr;
  bool started_ = false;
  std::string folder_;
  std::string shader_;
};

}  // namespace gl_test
