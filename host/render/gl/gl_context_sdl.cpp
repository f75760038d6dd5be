/*
 * Keeps SDL's OpenGL calls behind plain functions that pass the context as an opaque pointer. The
 * order matters: attributes have to be requested before the window and context are created, and a
 * context has to be current before the entry points are loaded or the swap interval is set. Most
 * functions that take a window accept null and then report zero or failure.
 */
#include <glad/gl.h>
#include <SDL.h>

#include "host/render/gl/gl_context.h"

void host_gl_request_core(int major, int minor) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
}

void* host_gl_create_context(SDL_Window* window, int major, int minor) {
  host_gl_request_core(major, minor);
  SDL_GLContext context = SDL_GL_CreateContext(window);
  // A context that cannot be made current is deleted at once, so the caller gets a usable one or
  // null.
  if (context && SDL_GL_MakeCurrent(window, context) != 0) {
    SDL_GL_DeleteContext(context);
    return nullptr;
  }
  return context;
}

void host_gl_delete_context(void* context) {
  if (context) SDL_GL_DeleteContext(context);
}

bool host_gl_make_current(SDL_Window* window, void* context) {
  return window && context && SDL_GL_MakeCurrent(window, context) == 0;
}

int host_gl_load_functions() {
  const int version = gladLoadGL(reinterpret_cast<GLADloadfunc>(SDL_GL_GetProcAddress));
  // Version 4.6 becomes 46 and 3.3 becomes 33.
  return version ? GLAD_VERSION_MAJOR(version) * 10 + GLAD_VERSION_MINOR(version) : 0;
}

int host_gl_set_swap_interval(int interval) { return SDL_GL_SetSwapInterval(interval); }

bool host_gl_get_swap_interval(int* interval) {
  *interval = SDL_GL_GetSwapInterval();
  // SDL also reports interval 0 when there is no current context, so only the context check tells
  // that apart from vsync being off.
  return SDL_GL_GetCurrentContext() != nullptr;
}

void host_gl_drawable_size(SDL_Window* window, int* width, int* height) {
  *width = *height = 0;
  if (window) SDL_GL_GetDrawableSize(window, width, height);
}

void host_gl_swap(SDL_Window* window) {
  if (window) SDL_GL_SwapWindow(window);
}

bool host_gl_display_info(SDL_Window* window, const char** name, int* width, int* height, double* refresh_hz) {
  *name = nullptr;
  *width = *height = 0;
  *refresh_hz = 0;
  const int display = window ? SDL_GetWindowDisplayIndex(window) : -1;
  SDL_DisplayMode mode;
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return false;
  *name = SDL_GetDisplayName(display);
  *width = mode.w;
  *height = mode.h;
  *refresh_hz = mode.refresh_rate;
  return *name != nullptr;
}

void host_gl_window_state(SDL_Window* window, uint64_t* flags, bool* visible, bool* minimized, bool* focused) {
  // A null window gives flags 0, which reads as visible, not minimized and not focused.
  const Uint32 f = window ? SDL_GetWindowFlags(window) : 0;
  *flags = f;
  *visible = !(f & SDL_WINDOW_HIDDEN);
  *minimized = (f & SDL_WINDOW_MINIMIZED) != 0;
  *focused = (f & SDL_WINDOW_INPUT_FOCUS) != 0;
}

void host_gl_reset_attributes() { SDL_GL_ResetAttributes(); }
