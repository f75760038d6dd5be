// The SDL 2D renderer: one streaming texture of the frame's size, copied into
// the presentation rectangle of the window.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "diagnostics/headless_capture.h"
#include "host/config/config.h"
#include "host/host_state.h"
#include "base/die.h"
#include "host/loop/main_loop.h"
#include "host/render/presentation.h"
#include "host/render/renderer.h"
#include "host/sdl/sdl_layer.h"
#include "base/paths.h"
#include "host/session/host_env.h"

namespace {

SDL_Renderer* g_renderer = nullptr;
SDL_Texture* g_texture = nullptr;
SDL_Window* s_window = nullptr;
bool s_software = false;
// Size of the current texture; BeginDraw compares each frame with it to decide whether a new
// texture is needed.
int s_texture_width = 0, s_texture_height = 0;
// Source and destination of EndDraw's copy, both set by BeginDraw: the whole frame, and its place
// in the output.
SDL_Rect g_sdl_renderer_rect;
SDL_Rect g_sdl_present_rect;
// Whether the last BeginDraw locked the texture.
bool s_locked = false;
// A dimmed pause darkens every paused picture, not only the first.
bool s_dim_paused = false;
// The read-back of the target for headless capture; grows only.
uint32_t* s_readback = nullptr;
// Counted in pixels of four bytes, not in bytes.
size_t s_readback_capacity = 0;

SDL_ScaleMode scale_mode() { return g_config.linear_filtering ? SDL_ScaleModeLinear : SDL_ScaleModeNearest; }

// Reads g_renderer and s_window, so both must be set first. The software renderer is left without
// vertical sync.
void apply_vsync() {
  if (s_software) return;
  const int interval = host_swap_interval(host_sdl_display_refresh(s_window));
  // SDL2's renderer knows no adaptive sync; a refused -1 becomes 1.
  if (SDL_RenderSetVSync(g_renderer, interval) != 0 && interval == -1) SDL_RenderSetVSync(g_renderer, 1);
}

// The caller owns the result and destroys the previous texture itself. On failure the recorded
// size stays as it was.
SDL_Texture* create_texture(int width, int height) {
  SDL_Texture* t =
      SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
  if (!t) return nullptr;
  // Frame pixels carry 0 in the top byte, which this format reads as alpha; with blending on, the
  // picture would be invisible.
  SDL_SetTextureBlendMode(t, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(t, scale_mode());
  s_texture_width = width;
  s_texture_height = height;
  return t;
}

// Position of the named driver in SDL's list, or -1 when SDL was built without it;
// SDL_CreateRenderer takes -1 as a free choice.
int driver_index(const char* name) {
  for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; ++i) {
    SDL_RendererInfo info;
    if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && SDL_strcmp(info.name, name) == 0) return i;
  }
  return -1;
}

}  // namespace

int SdlRenderDriverNames(const char** names, int capacity) {
  int count = 0;
  for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n && count < capacity; ++i) {
    SDL_RendererInfo info;
    // An unreadable driver is skipped without a hole, so a position in the list need not equal
    // SDL's driver index.
    if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name) names[count++] = info.name;
  }
  return count;
}

void SdlRenderDriverRequest(const char* name) { SDL_SetHint(SDL_HINT_RENDER_DRIVER, name); }

namespace {

// Fails with no renderer left behind: when the texture cannot be made, the renderer is destroyed
// and its pointer cleared, so the other operations see null and return early.
bool SdlRenderer_Init(SDL_Window* window) {
  if (g_config.shader && *g_config.shader)
    fprintf(stderr, "Warning: Shaders are supported only with the OpenGL backend\n");
  s_window = window;
  s_software = g_config.output_method == kConfigOutputSdlSoftware;
  // With -1 SDL picks the driver and follows the hint set by SdlRenderDriverRequest.
  g_renderer = SDL_CreateRenderer(window, s_software ? driver_index("software") : -1, 0);
  if (!g_renderer) {
    printf("Failed to create renderer: %s\n", SDL_GetError());
    fflush(stdout);
    return false;
  }
  apply_vsync();
  if (HostGetenv("HOST_PROFILE") || HostGetenv("FRAME_TIMING")) {
    SDL_RendererInfo info;
    const bool known = SDL_GetRendererInfo(g_renderer, &info) == 0;
    // A vsync value of -2 means the renderer could not be queried, as distinct from 0 for off and
    // 1 for on.
    printf("Renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)\n", known && info.name ? info.name : "(unknown)",
           known ? ((info.flags & SDL_RENDERER_PRESENTVSYNC) ? 1 : 0) : -2, DisplayRefresh(), g_simulation_hz);
    fflush(stdout);
  }
  g_texture = create_texture(g_snes_width, g_snes_height);
  if (!g_texture) {
    printf("Failed to create texture: %s\n", SDL_GetError());
    fflush(stdout);
    SDL_DestroyRenderer(g_renderer);
    g_renderer = nullptr;
    return false;
  }
  return true;
}

// The texture goes first, because destroying a renderer also frees its textures and would leave
// g_texture dangling. Cleared pointers make a second call find nothing to free.
void SdlRenderer_Destroy() {
  if (g_texture) SDL_DestroyTexture(g_texture);
  if (g_renderer) SDL_DestroyRenderer(g_renderer);
  g_texture = nullptr;
  g_renderer = nullptr;
  s_window = nullptr;
  free(s_readback);
  s_readback = nullptr;
  s_readback_capacity = 0;
}

void SdlRenderer_GetOutputSize(int* width, int* height) {
  if (!g_renderer || SDL_GetRendererOutputSize(g_renderer, width, height) != 0) *width = *height = 0;
}

// Prepares the texture and rectangles for one frame, then lends out the locked pixels until
// EndDraw. Locked memory is for writing only and need not hold the previous picture, so the caller
// has to fill the whole frame.
void SdlRenderer_BeginDraw(int width, int height, uint32_t** pixels, int* pitch) {
  *pixels = nullptr;
  *pitch = 0;
  s_locked = false;
  if (!g_renderer) return;
  // A streaming texture has a fixed size, so going from 256 to 512 columns replaces it.
  if (!g_texture || width != s_texture_width || height != s_texture_height) {
    if (g_texture) SDL_DestroyTexture(g_texture);
    g_texture = create_texture(width, height);
    if (!g_texture) Die("SDL texture allocation failed");
  }
  SDL_SetTextureBlendMode(g_texture, SDL_BLENDMODE_NONE);
  int out_w = 0, out_h = 0;
  SdlRenderer_GetOutputSize(&out_w, &out_h);
  // The horizontal scale must already belong to this picture: 512 columns at scale 2 are placed
  // like 256, at scale 1 they would come out twice as wide in proportion.
  const HostRect r =
      host_present_rect(width, height, g_present_horizontal_scale, out_w, out_h, host_present_options());
  g_sdl_present_rect = {r.x, r.y, r.w, r.h};
  g_sdl_renderer_rect = {0, 0, width, height};
  HostProfileStage stage;
  ProfileStart(&stage);
  void* locked = nullptr;
  if (SDL_LockTexture(g_texture, &g_sdl_renderer_rect, &locked, pitch) != 0) {
    printf("Failed to lock texture: %s\n", SDL_GetError());
    fflush(stdout);
    *pitch = 0;
  } else {
    *pixels = static_cast<uint32_t*>(locked);
    s_locked = true;
  }
  ProfileEnd(kStageTextureLock, &stage);
}

// Headless capture reads the whole target back; a frame whose texture could
// not be filled is not captured at all, so the old texture never passes for it.
void feed_capture() {
  const uint32_t frame = g_present_frame;
  if (!HeadlessCapture_Enabled() || !HeadlessCapture_FrameWanted(frame)) return;
  int w = 0, h = 0;
  SdlRenderer_GetOutputSize(&w, &h);
  const size_t pixels = size_t(w > 0 ? w : 0) * size_t(h > 0 ? h : 0);
  // The capture is still told the frame number, with a null picture in place of pixels.
  if (!s_locked || pixels == 0) {
    HeadlessCapture_Present(nullptr, 0, 0, 0, 0, 0, 0, 0, frame);
    return;
  }
  // When realloc fails the old buffer remains valid and owned, so it is replaced only after
  // success.
  if (pixels > s_readback_capacity) {
    auto* grown = static_cast<uint32_t*>(realloc(s_readback, pixels * 4));
    if (!grown) {
      HeadlessCapture_Present(nullptr, 0, 0, 0, 0, 0, 0, 0, frame);
      return;
    }
    s_readback = grown;
    s_readback_capacity = pixels;
  }
  // Has to run before SDL_RenderPresent, after which the contents of the back buffer are
  // undefined.
  if (SDL_RenderReadPixels(g_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, s_readback, w * 4) != 0) {
    HeadlessCapture_Present(nullptr, 0, 0, 0, 0, 0, 0, 0, frame);
    return;
  }
  HeadlessCapture_Present(s_readback, w * 4, w, h, 0, 0, w, h, frame);
}

// Finishes what BeginDraw started: unlock, clear, copy, dim, capture, present. The unlock comes
// before the early return for skipped headless frames, so the texture is not left locked.
void SdlRenderer_EndDraw() {
  if (!g_renderer) return;
  HostProfileStage stage;
  ProfileStart(&stage);
  // Unlocking hands the written pixels to the texture. s_locked stays set afterwards because
  // feed_capture uses it to tell whether this frame was filled.
  if (s_locked) SDL_UnlockTexture(g_texture);
  ProfileEnd(kStageTextureUnlock, &stage);
  // Nobody sees a headless window, so a frame the capture skips is not
  // scaled up to the canvas, which cost more than the frame itself.
  if (HeadlessCapture_Enabled() && !HeadlessCapture_FrameWanted(g_present_frame)) return;
  ProfileStart(&stage);
  // Black shows wherever the presentation rectangle leaves a gap.
  SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
  SDL_RenderClear(g_renderer);
  ProfileEnd(kStageClear, &stage);
  ProfileStart(&stage);
  const SDL_Rect& d = g_sdl_present_rect;
  const SDL_FRect dst{float(d.x), float(d.y), float(d.w), float(d.h)};
  SDL_RenderCopyF(g_renderer, g_texture, &g_sdl_renderer_rect, &dst);
  if (s_dim_paused && g_paused) {
    SDL_SetRenderDrawBlendMode(g_renderer, SDL_BLENDMODE_BLEND);
    // Black at alpha 159 leaves 96/255, about 38 percent, of the brightness. The target is cleared
    // and redrawn each time, so the dimming does not build up; it is drawn before the capture,
    // which therefore sees it.
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 159);
    SDL_RenderFillRect(g_renderer, nullptr);
    SDL_SetRenderDrawBlendMode(g_renderer, SDL_BLENDMODE_NONE);
  }
  ProfileEnd(kStageTextureCopy, &stage);
  feed_capture();
  ProfileStart(&stage);
  SDL_RenderPresent(g_renderer);
  ProfileEnd(kStagePresent, &stage);
}

// The scale mode belongs to the texture, so the existing one is updated here; later ones read the
// setting in create_texture.
void SdlRenderer_Reconfigure() {
  if (!g_renderer) return;
  apply_vsync();
  if (g_texture) SDL_SetTextureScaleMode(g_texture, scale_mode());
}

}  // namespace

// Filled by position, so the order must match the members of RendererFuncs.
const RendererFuncs kSdlRendererFuncs = {SdlRenderer_Init,      SdlRenderer_Destroy, SdlRenderer_GetOutputSize,
                                         SdlRenderer_BeginDraw, SdlRenderer_EndDraw, SdlRenderer_Reconfigure};

// Null before Init and after Destroy; ownership stays here.
void* host_sdl_renderer_handle() { return g_renderer; }

void host_sdl_renderer_dim_paused(bool on) { s_dim_paused = on; }
