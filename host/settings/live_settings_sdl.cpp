// The live settings' window geometry, hit test and quit event from SDL.
#include <SDL.h>

#include "host/settings/live_settings.h"

namespace {

// SDL calls this for points in the window. It collects size, fullscreen state and Ctrl at that
// moment, leaves the decision to HostHitTestAt and translates the answer.
SDL_HitTestResult hit_test(SDL_Window* window, const SDL_Point* point, void*) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  // SDL's desktop fullscreen flag contains this bit too, so both fullscreen modes match.
  const bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
  switch (HostHitTestAt(w, h, point->x, point->y, fullscreen, (SDL_GetModState() & KMOD_CTRL) != 0)) {
    case kHitDraggable: return SDL_HITTEST_DRAGGABLE;
    case kHitTopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
    case kHitTop: return SDL_HITTEST_RESIZE_TOP;
    case kHitTopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case kHitRight: return SDL_HITTEST_RESIZE_RIGHT;
    case kHitBottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case kHitBottom: return SDL_HITTEST_RESIZE_BOTTOM;
    case kHitBottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case kHitLeft: return SDL_HITTEST_RESIZE_LEFT;
    default: return SDL_HITTEST_NORMAL;
  }
}

}  // namespace

void host_sdl_window_scale_geometry(SDL_Window* window, WindowScaleInput* in) {
  // Borders of -1 make WindowScalePlanFor use its defaults if the query below fails.
  in->border_top = in->border_left = in->border_bottom = in->border_right = -1;
  const int display = SDL_GetWindowDisplayIndex(window);
  SDL_Rect usable;
  // Leaves usable_known as the caller set it, so the caller has to start from a zeroed struct.
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) return;
  in->usable_known = true;
  in->usable_x = usable.x;
  in->usable_y = usable.y;
  in->usable_w = usable.w;
  in->usable_h = usable.h;
  // Read into locals so that a failed query cannot overwrite the -1 marks.
  int top, left, bottom, right;
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0) {
    in->border_top = top;
    in->border_left = left;
    in->border_bottom = bottom;
    in->border_right = right;
  }
  SDL_GetGlobalMouseState(&in->mouse_x, &in->mouse_y);
}

void host_sdl_place_window(SDL_Window* window, const WindowScalePlan& plan) {
  // The size goes first because SDL centres a window by its current size.
  SDL_SetWindowSize(window, plan.width, plan.height);
  if (plan.placed) {
    SDL_SetWindowPosition(window, plan.x, plan.y);
    return;
  }
  const int display = SDL_GetWindowDisplayIndex(window);
  const int at = SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display);
  SDL_SetWindowPosition(window, at, at);
}

void host_sdl_install_hit_test(SDL_Window* window) {
  if (window) SDL_SetWindowHitTest(window, hit_test, nullptr);
}

bool host_sdl_push_quit() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  // SDL_PushEvent returns 1 when queued, 0 when an event filter dropped it and a negative value on
  // error; only 1 counts as success.
  return SDL_PushEvent(&e) == 1;
}
