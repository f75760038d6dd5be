/*
 * Puts SDL start-up, window handling and the small content-preparation window behind plain
 * functions. host_sdl_init comes first and host_sdl_quit last; in between, SDL holds the window
 * and driver state, and nothing is cached here, so each query asks SDL afresh. A preparation
 * window lives in one heap object that owns its three SDL handles: it is opened once, pumped and
 * drawn in turn, then closed.
 */
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_state.h"
#include "base/die.h"
#include "host/host_report.h"
#include "host/sdl/sdl_layer.h"
#include "host/session/content_prep.h"
#include "platform/dialog.h"

namespace {

void fatal_box(const char* message) {
  if (!platform_display_available()) return;
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, g_window_title, message, nullptr);
}

}  // namespace

bool host_sdl_init(bool video_only) {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // Tells SDL that its SDL_main wrapper is not in use. On platforms that rely on the wrapper
  // SDL_Init fails without this call, so it has to come first.
  SDL_SetMainReady();
  Uint32 systems = video_only ? SDL_INIT_VIDEO : SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER;
  return SDL_Init(systems) == 0;
}

const char* host_sdl_error() { return SDL_GetError(); }
const char* host_sdl_video_driver() { return SDL_GetCurrentVideoDriver(); }
const char* host_sdl_audio_driver() { return SDL_GetCurrentAudioDriver(); }

void host_sdl_note_report() {
  SDL_version compiled, linked;
  SDL_VERSION(&compiled);
  SDL_GetVersion(&linked);
  // Version parts are single bytes in SDL, so the longest text is "255.255.255", 12 bytes with its
  // terminator.
  char compiled_text[32], linked_text[32];
  snprintf(compiled_text, sizeof(compiled_text), "%u.%u.%u", compiled.major, compiled.minor, compiled.patch);
  snprintf(linked_text, sizeof(linked_text), "%u.%u.%u", linked.major, linked.minor, linked.patch);
  host_report_set_sdl(compiled_text, linked_text, SDL_GetCurrentVideoDriver(), SDL_GetCurrentAudioDriver());
}

// Translates bit by bit; host bits not tested here are dropped. For example 1 | 8 gives
// SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL.
uint32_t host_sdl_window_flags(uint32_t host_flags) {
  uint32_t flags = 0;
  if (host_flags & kHostWindowResizable) flags |= SDL_WINDOW_RESIZABLE;
  if (host_flags & kHostWindowFullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (host_flags & kHostWindowHidden) flags |= SDL_WINDOW_HIDDEN;
  if (host_flags & kHostWindowOpenGL) flags |= SDL_WINDOW_OPENGL;
  return flags;
}

SDL_Window* host_sdl_create_window(const char* title, int width, int height, uint32_t host_flags) {
  return SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                          host_sdl_window_flags(host_flags));
}

void host_sdl_destroy_window(SDL_Window* window) {
  if (window) SDL_DestroyWindow(window);
}

void host_sdl_window_size(SDL_Window* window, int* width, int* height) {
  *width = *height = 0;
  if (window) SDL_GetWindowSize(window, width, height);
}

uint32_t host_sdl_window_flags_of(SDL_Window* window) { return window ? SDL_GetWindowFlags(window) : 0; }

double host_sdl_display_refresh(SDL_Window* window) {
  if (!window) return 0;
  const int display = SDL_GetWindowDisplayIndex(window);
  SDL_DisplayMode mode;
  // SDL itself reports a refresh rate of 0 when the mode leaves it unspecified, so that case and
  // these failures look the same to the caller.
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
  return mode.refresh_rate;
}

// A driver named in SDL_VIDEODRIVER counts as a deliberate choice: with "dummy" set there the
// answer is false, although nothing is visible. An empty variable is treated like an unset one,
// and no current driver gives false.
bool host_sdl_window_unseen() {
  const char* asked = getenv("SDL_VIDEODRIVER");
  if (asked && *asked) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
}

bool host_sdl_window_scale_locked(SDL_Window* window) {
  const uint32_t locked = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED;
  // One of these bits is enough to lock the size, and a null window counts as locked too.
  return !window || (SDL_GetWindowFlags(window) & locked) != 0;
}

void host_sdl_resize_window_centred(SDL_Window* window, int width, int height) {
  if (!window) return;
  SDL_SetWindowSize(window, width, height);
  // Asked after the resize and before the move, so the window is centred by its new size on the
  // display it already occupies. A failed lookup falls back to display 0.
  const int display = SDL_GetWindowDisplayIndex(window);
  const int at = SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display);
  SDL_SetWindowPosition(window, at, at);
}

bool host_sdl_window_is_fullscreen(SDL_Window* window) {
  // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit, so this single test
  // covers both kinds.
  return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
}

bool host_sdl_set_window_fullscreen(SDL_Window* window, bool on) {
  if (!window) return false;
  SDL_SetWindowFullscreen(window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  // Reads the flags back instead of trusting the request, so a refused switch returns the state
  // the window kept.
  return host_sdl_window_is_fullscreen(window);
}

bool host_sdl_window_has_focus(SDL_Window* window) {
  const uint32_t both = SDL_WINDOW_INPUT_FOCUS | SDL_WINDOW_MOUSE_FOCUS;
  // Comparing with the whole mask demands both bits; a test for non-zero would accept either focus
  // alone.
  return window && (SDL_GetWindowFlags(window) & both) == both;
}

void host_sdl_set_cursor_shown(bool shown) { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

void host_sdl_show_cursor() { SDL_ShowCursor(SDL_ENABLE); }
void host_sdl_quit() { SDL_Quit(); }

void host_sdl_install_fatal_dialog() { die_set_dialog_hook(fatal_box); }

struct HostPrepWindow {
  SDL_Window* window;
  SDL_Renderer* renderer;
  SDL_Texture* texture;
};

// Returns null with nothing left allocated when a step fails; otherwise the caller owns the result
// and hands it to host_sdl_prep_window_close. A long title is cut to fit the caption buffer.
HostPrepWindow* host_sdl_prep_window_open(const char* title, bool hidden) {
  char caption[256];
  SDL_snprintf(caption, sizeof(caption), "%s - work finishes before exit if closed", title);
  SDL_Window* window = SDL_CreateWindow(caption, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kPrepWindowWidth,
                                        kPrepWindowHeight,
                                        hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
  if (!window) return nullptr;
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  SDL_Texture* texture = renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                                      kPrepWindowWidth, kPrepWindowHeight)
                                  : nullptr;
  // The texture is also null when the renderer could not be made, so this one check covers both
  // failures.
  if (!texture) {
    if (renderer) SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    return nullptr;
  }
  return new HostPrepWindow{window, renderer, texture};
}

// Empties the whole SDL queue, dropping events it does not use, so it must not run beside another
// event loop. True is returned only by the call that met the close request; the caller has to
// remember it.
bool host_sdl_prep_window_pump(HostPrepWindow* w) {
  bool close = false;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT ||
        (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
         e.window.windowID == SDL_GetWindowID(w->window)))
      close = true;
  }
  if (close) SDL_HideWindow(w->window);
  return close;
}

void host_sdl_prep_window_draw(HostPrepWindow* w, const uint32_t* pixels) {
  // The pitch is in bytes: 480 pixels of 4 bytes make 1920 per row.
  SDL_UpdateTexture(w->texture, nullptr, pixels, kPrepWindowWidth * 4);
  SDL_RenderClear(w->renderer);
  SDL_RenderCopy(w->renderer, w->texture, nullptr, nullptr);
  SDL_RenderPresent(w->renderer);
}

// Children go before their parents: destroying the renderer frees its textures, so the texture
// handle would be stale if it were released afterwards.
void host_sdl_prep_window_close(HostPrepWindow* w) {
  if (!w) return;
  SDL_DestroyTexture(w->texture);
  SDL_DestroyRenderer(w->renderer);
  SDL_DestroyWindow(w->window);
  delete w;
}
