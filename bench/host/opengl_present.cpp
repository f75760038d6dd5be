// One OpenGL presentation on SDL's offscreen driver (llvmpipe): a 256 x 224
// frame filled, uploaded, drawn into a 1280 x 960 window and swapped, with
// glFinish so that the rendering itself is inside the time.
#include <glad/gl.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/config/config.h"
#include "host/render/gl/opengl_renderer.h"
#include "host/render/renderer.h"
#include "host/sdl/sdl_layer.h"

namespace {

void present_frames(benchmark::State& state, bool linear) {
  // SDL picks its video driver when it initialises, so this has to come first.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  if (!host_sdl_init(true)) {
    state.SkipWithError(host_sdl_error());
    return;
  }
  g_config.linear_filtering = linear ? 1 : 0;
  RendererFuncs funcs{};
  OpenGLRenderer_Create(&funcs);
  // With vsync on, the swap could wait for a refresh and the time would measure that wait.
  varlune_opengl_set_vsync(0);
  SDL_Window* window = host_sdl_create_window("bench", 1280, 960, kHostWindowHidden | kHostWindowOpenGL);
  if (!window || !funcs.Init(window)) {
    state.SkipWithError("no OpenGL 3.3 window");
    host_sdl_quit();
    return;
  }
  std::vector<uint32_t> frame(256 * 224);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint32_t(i * 2654435761u) >> 8;
  for (auto _ : state) {
    uint32_t* pixels = nullptr;
    int pitch = 0;
    funcs.BeginDraw(256, 224, &pixels, &pitch);
    // Copied row by row because the renderer chooses the pitch, which is in bytes: 1,024 would
    // mean rows of 256 pixels with no padding.
    for (int y = 0; y < 224; ++y) memcpy(pixels + size_t(y) * (pitch / 4), &frame[size_t(y) * 256], 256 * 4);
    funcs.EndDraw();
    glFinish();
  }
  // Torn down in reverse order: the renderer needs its window, and the window needs SDL.
  funcs.Destroy();
  host_sdl_destroy_window(window);
  host_sdl_quit();
}

void BM_OpenGLPresent(benchmark::State& state) { present_frames(state, false); }
// Real time is used because llvmpipe renders on worker threads, whose work the CPU time of this
// thread would miss.
BENCHMARK(BM_OpenGLPresent)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_OpenGLPresentLinear(benchmark::State& state) { present_frames(state, true); }
BENCHMARK(BM_OpenGLPresentLinear)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
