// The launcher's window: one SDL window with an OpenGL 3.3 core context,
// either its own (fitted to the usable area of the display) or the host's,
// left exactly as it was found. Keeps the sizes and the display scale the
// interface scales by. Every failure prints one "[launcher]" line with SDL's
// error on standard error, undoes what was done and answers false.
#pragma once
#include <cstdint>

struct SDL_Window;

struct LauncherPlatform {
  SDL_Window* window;
  void* gl_context;
  uint8_t attached;               // the window belongs to the host
  uint32_t attached_subsystems;   // what the attachment started and must stop
  SDL_Window* previous_window;
  void* previous_context;
  int logical_width, logical_height;
  int pixel_width, pixel_height;
  float display_scale;
  float window_per_logical;  // window-size units per logical unit
};

bool launcher_platform_open(LauncherPlatform* p, const char* title, int logical_width, int logical_height);
bool launcher_platform_open_on_window(LauncherPlatform* p, SDL_Window* window);
void launcher_platform_close(LauncherPlatform* p);
void launcher_platform_refresh_metrics(LauncherPlatform* p);
void launcher_platform_set_icon(LauncherPlatform* p, const char* image_path);
void launcher_platform_present(LauncherPlatform* p);
void launcher_platform_set_quit_sdl(int quit);
void launcher_platform_set_hidden_window(int hidden);
