#include "launcher/ui/backend_loop.h"

#include <SDL.h>
#include <glad/gl.h>

#include <cstdlib>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/launcher_platform_sdl.h"

namespace {

int64_t smoke_frames() {
  const char* v = std::getenv("KVQ_SMOKE_FRAMES");
  if (!v || !*v) return -1;
  char* end = nullptr;
  const long long n = std::strtoll(v, &end, 10);
  return *end || n < 0 ? -1 : n;
}

}  // namespace

int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme) {
  const bool loaded = gladLoadGL(reinterpret_cast<GLADloadfunc>(SDL_GL_GetProcAddress)) != 0;
  g_th = theme;
  const int64_t frames = smoke_frames();
  bool open = true;
  for (int64_t frame = 0; open && (frames < 0 || frame < frames); ++frame) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 16)) {
      do {
        if (e.type == SDL_QUIT ||
            (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
             e.window.windowID == SDL_GetWindowID(platform->window)))
          open = false;
        if (e.type == SDL_WINDOWEVENT) launcher_platform_refresh_metrics(platform);
      } while (SDL_PollEvent(&e));
    }
    if (loaded && theme) {
      glViewport(0, 0, platform->pixel_width, platform->pixel_height);
      glClearColor(theme->background.r, theme->background.g, theme->background.b, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    launcher_platform_present(platform);
  }
  g_th = nullptr;
  return model && model->host.in_game ? kLauncherBackendPlay : kLauncherBackendClosed;
}
