// The presentation back ends behind one table of six operations, and the one
// rule by which every back end places the picture in its output.
#pragma once
#include <cstdint>

struct SDL_Window;

struct RendererFuncs {
  bool (*Init)(SDL_Window* window);
  void (*Destroy)();
  // Output size in pixels; 0 x 0 when unknown.
  void (*GetOutputSize)(int* width, int* height);
  // Pixels (0x00RRGGBB, the top byte ignored) and pitch in bytes for a frame
  // of `width` x `height`; the pixel pointer is null when nothing can be drawn.
  void (*BeginDraw)(int width, int height, uint32_t** pixels, int* pitch);
  void (*EndDraw)();
  // Re-applies vertical sync and texture filtering after settings changed.
  void (*Reconfigure)();
};

// The SDL 2D renderer.
extern const RendererFuncs kSdlRendererFuncs;
// The render drivers SDL was built with, in its order: up to `capacity`
// names (static texts) into `names`; the number written.
int SdlRenderDriverNames(const char** names, int capacity);
// Asks SDL for the named render driver when the SDL renderer is created.
void SdlRenderDriverRequest(const char* name);
// The active table, copied once at start-up.
extern RendererFuncs g_renderer_funcs;

struct HostRect {
  int x, y, w, h;
};

// What the presentation rectangle depends on besides the sizes.
struct HostPresentOptions {
  bool ignore_aspect_ratio;
  int display_aspect;  // 0 "4:3", 1 "8:7", 2 "1:1"; 3 and above count as 0
  bool integer_scaling;
  void (*viewport)(int frame_width, int frame_height, int output_width, int output_height, int* x, int* y, int* w,
                   int* h);
};
// From [Graphics] and the game's viewport hook.
HostPresentOptions host_present_options();

// Where a frame of `width` x `height` (horizontal scale `hscale`, 1 or 2)
// goes in an output of `out_width` x `out_height`: aspect fit with gaps below
// one source pixel filled, the game's viewport hook, then integer scaling.
HostRect host_present_rect(int width, int height, int hscale, int out_width, int out_height,
                           const HostPresentOptions& options);

// Swap interval: 0 for a decoupled presentation rate (`hook_hz` above 0),
// DisableFrameDelay, turbo, or a display more than 1.5 Hz away from the
// simulation; else [Graphics] VSync 0, 1, 2 as 0, 1, -1 (adaptive).
int host_swap_interval_for(double hook_hz, bool disable_frame_delay, bool turbo, double display_hz,
                           double simulation_hz, int vsync);
// The same from the running host's state for a display of `display_hz`
// (not above 0: unknown, taken as 60).
int host_swap_interval(double display_hz);
