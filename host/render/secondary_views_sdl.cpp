// Player views over SDL's 2D renderer.
#include <SDL.h>

#include <climits>

#include "host/render/secondary_views.h"

namespace {

// One view's window and what belongs to it. A null window means the view is not open;
// closed_by_player outlives the window.
struct ViewSlot {
  SDL_Window* window;
  SDL_Renderer* renderer;
  SDL_Texture* texture;
  int texture_width, texture_height;
  bool closed_by_player;
};

// Indexed by the view number passed to the hook.
ViewSlot s_views[kSecondaryViewCount];

// Each view's renderer has its own GL context and makes it current; the main
// renderer must find its own again.
struct GlCurrent {
  SDL_Window* window;
  SDL_GLContext context;
};

GlCurrent gl_current() { return {SDL_GL_GetCurrentWindow(), SDL_GL_GetCurrentContext()}; }

void gl_restore(const GlCurrent& was) {
  const GlCurrent now = gl_current();
  if (now.window != was.window || now.context != was.context) SDL_GL_MakeCurrent(was.window, was.context);
}

// Releases the view from the texture outwards and empties the slot, keeping only closed_by_player.
// Missing parts are skipped, so a partly built view can be passed too.
void destroy_view(ViewSlot* v) {
  if (!v->window) return;
  GlCurrent was = gl_current();
  // A destroyed window cannot be made current again.
  if (was.window == v->window) was = {nullptr, nullptr};
  if (v->texture) SDL_DestroyTexture(v->texture);
  if (v->renderer) SDL_DestroyRenderer(v->renderer);
  SDL_DestroyWindow(v->window);
  const bool closed = v->closed_by_player;
  *v = ViewSlot{};
  v->closed_by_player = closed;
  gl_restore(was);
}

// Fits w x h into the limits, keeping its aspect ratio.
void fit(int* w, int* h, int max_w, int max_h) {
  // 768 x 288 with a limit of 600 columns becomes 600 x 225. The product is taken in 64 bits so
  // that large sizes do not overflow, and the height step below only shrinks the width further, so
  // the first limit still holds.
  if (*w > max_w) {
    *h = int(int64_t(*h) * max_w / *w);
    *w = max_w;
  }
  if (*h > max_h) {
    *w = int(int64_t(*w) * max_h / *h);
    *h = max_h;
  }
  // Rounding down can reach 0 for very flat or narrow shapes, which is no usable window size.
  if (*w < 1) *w = 1;
  if (*h < 1) *h = 1;
}

// The main window at the left edge of its display's usable area, the view at
// the right edge, both of one size.
void lay_out_side_by_side(SDL_Window* main_window, SDL_Window* view, int w, int h) {
  if (!main_window || (SDL_GetWindowFlags(main_window) & SDL_WINDOW_FULLSCREEN)) return;
  const int display = SDL_GetWindowDisplayIndex(main_window);
  SDL_Rect usable;
  if (display < 0 || SDL_GetDisplayUsableBounds(display, &usable) != 0) return;
  // Keeps both limits passed to fit at 1 or more: 38 columns give (38 - 36) / 2 = 1, and 73 rows
  // give 1.
  if (usable.w <= 37 || usable.h <= 72) return;
  // The 36 columns are three gaps of 12: left, middle and right. In a usable width of 1920 each
  // window may take 942, and a view of 768 starts at 1920 - 12 - 768 = 1140.
  fit(&w, &h, (usable.w - 36) / 2, usable.h - 72);
  const int y = usable.y + (usable.h - h) / 2;
  SDL_SetWindowSize(main_window, w, h);
  SDL_SetWindowSize(view, w, h);
  SDL_SetWindowPosition(main_window, usable.x + 12, y);
  SDL_SetWindowPosition(view, usable.x + usable.w - 12 - w, y);
}

bool create_view(ViewSlot* v, SDL_Window* main_window, const SnesHostViewRequest& request) {
  int w = request.preferred_width, h = request.preferred_height;
  if (w < 1 || h < 1) {
    w = 768;
    h = 288;
  }
  // A hidden main window, as in a headless run, keeps its views hidden too.
  const bool hidden = main_window && (SDL_GetWindowFlags(main_window) & SDL_WINDOW_HIDDEN);
  const char* title = request.title && *request.title ? request.title : "Player view";
  v->window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                               SDL_WINDOW_RESIZABLE | (hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN));
  if (!v->window) return false;
  v->renderer = SDL_CreateRenderer(v->window, -1, 0);
  if (!v->renderer) return false;
  // Without this, each view could wait for the display in its own present and hold up the main
  // loop.
  SDL_RenderSetVSync(v->renderer, 0);
  lay_out_side_by_side(main_window, v->window, w, h);
  return true;
}

// A row must hold its pixels at four bytes each, and the pitch must fit the int that draw_view
// casts it to.
bool usable_request(const SnesHostViewRequest& r) {
  return r.pixels && r.width >= 1 && r.height >= 1 && r.pitch >= uint64_t(r.width) * 4 && r.pitch <= INT_MAX;
}

bool draw_view(ViewSlot* v, const SnesHostViewRequest& r) {
  if (!v->texture || v->texture_width != r.width || v->texture_height != r.height) {
    if (v->texture) SDL_DestroyTexture(v->texture);
    v->texture = SDL_CreateTexture(v->renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, r.width, r.height);
    // Zeroed before the check so that a failed creation does not leave the old size recorded.
    v->texture_width = v->texture_height = 0;
    if (!v->texture) return false;
    v->texture_width = r.width;
    v->texture_height = r.height;
    SDL_SetTextureScaleMode(v->texture, SDL_ScaleModeNearest);
    SDL_SetTextureBlendMode(v->texture, SDL_BLENDMODE_NONE);
  }
  if (SDL_UpdateTexture(v->texture, nullptr, r.pixels, int(r.pitch)) != 0) return false;
  SDL_SetRenderDrawColor(v->renderer, 0, 0, 0, 255);
  SDL_RenderClear(v->renderer);
  // Source coordinates lose their fractions (10.9 becomes 10), while the destination keeps them.
  const SDL_Rect src{int(r.src_x), int(r.src_y), int(r.src_w), int(r.src_h)};
  const SDL_FRect dst{r.dst_x, r.dst_y, r.dst_w, r.dst_h};
  SDL_RenderCopyF(v->renderer, v->texture, &src, &dst);
  SDL_RenderPresent(v->renderer);
  return true;
}

// Runs each view through the hook's two questions. A refusal at either one closes the window, and
// the first failure ends the pass, leaving later views undrawn.
bool present_views(SDL_Window* main_window, const uint32_t* pixels, int width, int height, SnesViewComposeHook hook) {
  for (int i = 0; i < kSecondaryViewCount; ++i) {
    ViewSlot* v = &s_views[i];
    SnesHostViewRequest request{};
    if (!hook(pixels, width, height, i, 0, 0, &request)) {
      destroy_view(v);
      continue;
    }
    // The hook may still offer the view, but the player's decision wins.
    if (v->closed_by_player) continue;
    if (!v->window && !create_view(v, main_window, request)) return false;
    int out_w = 0, out_h = 0;
    // A view without a drawable area is passed over for this frame and does not count as a
    // failure.
    if (SDL_GetRendererOutputSize(v->renderer, &out_w, &out_h) != 0 || out_w < 1 || out_h < 1) continue;
    // Cleared so that nothing from the first answer carries over into the second.
    request = SnesHostViewRequest{};
    if (!hook(pixels, width, height, i, out_w, out_h, &request)) {
      destroy_view(v);
      continue;
    }
    if (!usable_request(request) || !draw_view(v, request)) return false;
  }
  return true;
}

}  // namespace

// The context is restored after a failed pass as well as a successful one.
int SnesSecondaryViewsPresent(SDL_Window* main_window, const uint32_t* pixels, int width, int height,
                              SnesViewComposeHook hook) {
  if (!hook) return 1;
  const GlCurrent was = gl_current();
  const bool ok = present_views(main_window, pixels, width, height, hook);
  gl_restore(was);
  return ok ? 1 : 0;
}

// Matches the event by window ID; a close request for another window returns false and is left to
// the caller.
bool SnesSecondaryViewsEvent(const SDL_Event* event) {
  if (!event || event->type != SDL_WINDOWEVENT || event->window.event != SDL_WINDOWEVENT_CLOSE) return false;
  for (ViewSlot& v : s_views) {
    if (!v.window || SDL_GetWindowID(v.window) != event->window.windowID) continue;
    destroy_view(&v);
    v.closed_by_player = true;
    return true;
  }
  return false;
}

void SnesSecondaryViewsDestroy() {
  for (ViewSlot& v : s_views) {
    destroy_view(&v);
    // destroy_view deliberately preserves this flag, so it has to be cleared separately.
    v.closed_by_player = false;
  }
}
