// The SDL side of the OpenGL presentation: context attributes, the context
// itself, the loader, swap interval, drawable size and the buffer swap.
#pragma once
#include <cstdint>

struct SDL_Window;

// Core profile of version major.minor for the next context (and window).
void host_gl_request_core(int major, int minor);
// A context of that version made current on `window`, or null.
void* host_gl_create_context(SDL_Window* window, int major, int minor);
void host_gl_delete_context(void* context);
bool host_gl_make_current(SDL_Window* window, void* context);
// Resolves the GL entry points through SDL; the context's version as
// major * 10 + minor, 0 when loading failed.
int host_gl_load_functions();
// 0 on success.
int host_gl_set_swap_interval(int interval);
// The current interval; false when no context can tell.
bool host_gl_get_swap_interval(int* interval);
void host_gl_drawable_size(SDL_Window* window, int* width, int* height);
void host_gl_swap(SDL_Window* window);
// The display that holds the window: its name and current mode; false when unknown.
bool host_gl_display_info(SDL_Window* window, const char** name, int* width, int* height, double* refresh_hz);
// The window's SDL flags and what they say.
void host_gl_window_state(SDL_Window* window, uint64_t* flags, bool* visible, bool* minimized, bool* focused);
// Back to SDL's default context attributes (for a window without OpenGL).
void host_gl_reset_attributes();
