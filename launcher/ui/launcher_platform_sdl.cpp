/*
 * Opens, measures and closes the SDL window and OpenGL context the launcher draws in. A window is
 * either its own or the host's; the attached flag recorded at opening decides what closing undoes.
 * Three measures run side by side, window units, logical units and drawable pixels, and
 * launcher_platform_refresh_metrics ties them together, so it must run again after a resize. The
 * hidden switch is read when the launcher's own window opens, the quit switch when SDL is shut
 * down, so each must be set before that.
 */
#include "launcher/ui/launcher_platform_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/ui/launcher_entry.h"
#include "launcher/ui/media/images.h"

namespace {

constexpr uint32_t kOwnSubsystems = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR;
int s_quit_sdl = 1;
int s_hidden_window = 0;

void shut_sdl_down() {
  // SDL_Quit ends every subsystem in the process; the other branch drops just the ones
  // launcher_platform_open started, leaving the host's use of SDL alive.
  if (s_quit_sdl)
    SDL_Quit();
  else
    SDL_QuitSubSystem(kOwnSubsystems);
}

// KVQ_FORCE_USABLE_BOUNDS "WxH", both positive, at the origin.
bool forced_bounds(SDL_Rect* r) {
  const char* v = std::getenv("KVQ_FORCE_USABLE_BOUNDS");
  int w = 0, h = 0;
  char tail = 0;
  // The trailing %c catches leftovers: "1280x800" converts two items and passes, "1280x800p"
  // converts three and is refused.
  if (!v || std::sscanf(v, "%dx%d%c", &w, &h, &tail) != 2 || w <= 0 || h <= 0) return false;
  *r = {0, 0, w, h};
  return true;
}

bool usable_bounds(int display, SDL_Rect* r) {
  if (forced_bounds(r)) return true;
  return display >= 0 && SDL_GetDisplayUsableBounds(display, r) == 0 && r->w > 0 && r->h > 0;
}

// The request scaled down to the display before the window exists.
void first_fit(int* width, int* height) {
  SDL_Rect b;
  if (*width <= 0 || *height <= 0 || !usable_bounds(0, &b) || b.w <= 64 || b.h <= 64) return;
  const int aw = b.w - 64, ah = b.h - 64;
  if (*width <= aw && *height <= ah) return;
  const double s = std::min(double(aw) / *width, double(ah) / *height);
  if (!(s > 0 && s < 1)) return;
  int w = int(*width * s), h = int(*height * s);
  // A floor applies only where it fits beside the 64-unit margin (820 + 64 = 884, 600 + 64 = 664).
  // On a 1024x700 area, 1100x880 shrinks to about 795x636, and the width is raised to 820.
  if (b.w >= 884) w = std::max(w, 820);
  if (b.h >= 664) h = std::max(h, 600);
  w = std::min(w, aw);
  h = std::min(h, ah);
  if (w > 0 && h > 0) *width = w, *height = h;
}

void place(LauncherPlatform* p, const SDL_Rect& b, int top, int left, int bottom, int right) {
  int w = 0, h = 0;
  SDL_GetWindowSize(p->window, &w, &h);
  // SDL positions the client area, so the borders are added to keep the whole frame centred: in
  // 1920 with borders of 1 and a width of 1100, dx is 409 and x is 410. A frame too large for the
  // area is pinned to its top left corner.
  int dx = (b.w - left - w - right) / 2;
  const int x = b.x + left + std::max(0, dx);
  const int y = std::max(b.y + top, b.y + top + (b.h - top - h - bottom) / 2);
  SDL_SetWindowPosition(p->window, x, y);
  launcher_platform_refresh_metrics(p);
}

// The logical request in window units, fitted inside the display's usable area.
void second_fit(LauncherPlatform* p, int width, int height) {
  const float r = p->window_per_logical > 0 ? p->window_per_logical : 1.0f;
  const int tw = int(width * r), th = int(height * r);
  SDL_Rect b;
  if (!usable_bounds(SDL_GetWindowDisplayIndex(p->window), &b)) {
    if (r != 1.0f) {
      SDL_SetWindowSize(p->window, tw, th);
      SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      launcher_platform_refresh_metrics(p);
    }
    return;
  }
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  const int m = 2 * int(16 * r);
  const int aw = b.w - m - left - right, ah = b.h - m - top - bottom;
  // If either side is too large, the window is cut to fit and placed before it is maximised, so
  // that restoring it has a fitting size to return to. An area smaller than its margins falls
  // through to the plain request.
  if (aw > 0 && ah > 0 && (tw > aw || th > ah)) {
    SDL_SetWindowSize(p->window, std::min(tw, aw), std::min(th, ah));
    place(p, b, top, left, bottom, right);
    SDL_MaximizeWindow(p->window);
    launcher_platform_refresh_metrics(p);
    return;
  }
  SDL_SetWindowSize(p->window, tw, th);
  place(p, b, top, left, bottom, right);
}

}  // namespace

void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit ? 1 : 0; }
void launcher_platform_set_hidden_window(int hidden) { s_hidden_window = hidden ? 1 : 0; }

bool launcher_platform_open(LauncherPlatform* p, const char* title, int logical_width, int logical_height) {
  *p = {};
  p->window_per_logical = 1.0f;
  launcher_boot_timing_mark("ovu:platform_open:begin");
  SDL_SetMainReady();
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
  if (SDL_Init(kOwnSubsystems) != 0) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return false;
  }
  SDL_version v;
  SDL_GetVersion(&v);
  std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v.major, v.minor, v.patch, SDL_GetRevision());
  // These attributes shape windows and contexts created later, so they must come before
  // SDL_CreateWindow.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  const bool hidden = s_hidden_window || (std::getenv("KVQ_SCRIPT") && std::getenv("KVQ_TEST_HIDDEN"));
  uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (hidden) flags |= SDL_WINDOW_HIDDEN;
  int width = logical_width, height = logical_height;
  // The display scale is unknown until a window exists, so this first size treats logical units as
  // window units; second_fit starts again from the original request.
  first_fit(&width, &height);
  p->window = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                               height, flags);
  if (!p->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    shut_sdl_down();
    return false;
  }
  p->gl_context = SDL_GL_CreateContext(p->window);
  if (!p->gl_context) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(p->window);
    // With window null, a later launcher_platform_close returns at once and SDL is not shut down
    // twice.
    p->window = nullptr;
    shut_sdl_down();
    return false;
  }
  SDL_GL_MakeCurrent(p->window, p->gl_context);
  SDL_GL_SetSwapInterval(1);
  launcher_platform_refresh_metrics(p);
  if (!hidden && logical_width > 0 && logical_height > 0) second_fit(p, logical_width, logical_height);
  launcher_boot_timing_mark("ovu:platform_open:window+gl_ready");
  return true;
}

bool launcher_platform_open_on_window(LauncherPlatform* p, SDL_Window* window) {
  if (!p || !window || !SDL_WasInit(SDL_INIT_VIDEO) || !(SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL)) return false;
  *p = {};
  p->window_per_logical = 1.0f;
  launcher_boot_timing_mark("ovu:platform_open:begin");
  p->attached = 1;
  p->window = window;
  // Read before SDL_GL_CreateContext, which makes the new context current; closing hands these
  // back to the host.
  p->previous_window = SDL_GL_GetCurrentWindow();
  p->previous_context = SDL_GL_GetCurrentContext();
  for (uint32_t sub : {uint32_t(SDL_INIT_GAMECONTROLLER), uint32_t(SDL_INIT_SENSOR)}) {
    // A subsystem the host already runs is skipped and not recorded, so closing stops only what
    // was started here.
    if (SDL_WasInit(sub)) continue;
    if (SDL_InitSubSystem(sub) != 0) {
      std::fprintf(stderr, "[launcher] SDL_InitSubSystem failed: %s\n", SDL_GetError());
      launcher_platform_close(p);
      return false;
    }
    p->attached_subsystems |= sub;
  }
  p->gl_context = SDL_GL_CreateContext(window);
  if (!p->gl_context || SDL_GL_MakeCurrent(window, p->gl_context) != 0) {
    std::fprintf(stderr, "[launcher] SDL GL attachment failed: %s\n", SDL_GetError());
    launcher_platform_close(p);
    return false;
  }
  SDL_GL_SetSwapInterval(1);
  launcher_platform_refresh_metrics(p);
  launcher_boot_timing_mark("ovu:platform_open:window+gl_ready");
  return true;
}

void launcher_platform_close(LauncherPlatform* p) {
  if (!p) return;
  if (p->attached) {
    // The host's context is made current again, or none if it had none, before the launcher's is
    // deleted.
    if (p->previous_context)
      SDL_GL_MakeCurrent(p->previous_window, p->previous_context);
    else if (p->gl_context)
      SDL_GL_MakeCurrent(p->window, nullptr);
    if (p->gl_context) SDL_GL_DeleteContext(p->gl_context);
    if (p->attached_subsystems) SDL_QuitSubSystem(p->attached_subsystems);
    *p = {};
    return;
  }
  if (!p->window) return;
  if (p->gl_context) SDL_GL_DeleteContext(p->gl_context);
  SDL_DestroyWindow(p->window);
  p->gl_context = nullptr;
  p->window = nullptr;
  shut_sdl_down();
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
  if (!p || !p->window) return;
  // X servers answer a resize asynchronously: take the answers that arrived.
  SDL_PumpEvents();
  int ww = 0, wh = 0;
  SDL_GetWindowSize(p->window, &ww, &wh);
  p->logical_width = ww;
  p->logical_height = wh;
  SDL_GL_GetDrawableSize(p->window, &p->pixel_width, &p->pixel_height);
  // Drawable over window width: never the display's DPI, which X servers make up.
  float scale = ww > 0 && p->pixel_width > ww ? float(p->pixel_width) / float(ww) : 1.0f;
  if (const char* forced = std::getenv("KVQ_FORCE_SCALE"); forced && *forced) {
    char* end = nullptr;
    const double v = std::strtod(forced, &end);
    if (end != forced && std::isfinite(v) && v > 1.0 && v <= 4.0) scale = float(v);
  }
  p->display_scale = scale;
  p->window_per_logical = 1.0f;
  // Reached only with a forced scale, as the window and drawable widths are equal: at 2, a
  // 2200-unit window becomes 1100 logical units with window_per_logical 2. On a true high-density
  // display (1100 units, 2200 pixels) logical units stay window units and the ratio stays 1.
  if (scale > 1.0f && ww > 0 && ww == p->pixel_width) {
    p->logical_width = int(float(p->pixel_width) / scale);
    p->logical_height = int(float(p->pixel_height) / scale);
  }
  if (p->logical_width > 0) p->window_per_logical = float(ww) / float(p->logical_width);
}

void launcher_platform_set_icon(LauncherPlatform* p, const char* image_path) {
  if (!p || !p->window || !image_path || !*image_path) return;
  int w = 0, h = 0;
  unsigned char* rgba = launcher_image_load_rgba(image_path, &w, &h);
  if (!rgba) return;
  // The surface borrows the rgba pixels without copying them, so it must be freed before they are;
  // SDL_SetWindowIcon keeps its own copy.
  if (SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(rgba, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32)) {
    SDL_SetWindowIcon(p->window, icon);
    SDL_FreeSurface(icon);
  }
  launcher_image_free(rgba);
}

void launcher_platform_present(LauncherPlatform* p) {
  if (p && p->window) SDL_GL_SwapWindow(p->window);
}
