// The host's thin layer over SDL: everything that calls SDL lives in
// host/*_sdl.cpp, so the rest of the host builds and tests without it.
#pragma once
#include <cstdint>

struct SDL_Window;

// Window flags of the host; the layer maps them onto SDL's.
enum : uint32_t {
  kHostWindowResizable = 1u << 0,
  kHostWindowFullscreen = 1u << 1,  // desktop fullscreen
  kHostWindowHidden = 1u << 2,
  kHostWindowOpenGL = 1u << 3,
};

// Background joystick events, the main thread marked ready, then video, audio
// and gamepads (video only with `video_only`). False with host_sdl_error().
bool host_sdl_init(bool video_only);
const char* host_sdl_error();
// Current drivers; null when there is none.
const char* host_sdl_video_driver();
const char* host_sdl_audio_driver();
// Hands the SDL version the build compiled against, the one it runs with and
// the current drivers to the host report, which keeps copies.
void host_sdl_note_report();
// SDL's value of the host flags, as the start-up reports them.
uint32_t host_sdl_window_flags(uint32_t host_flags);
SDL_Window* host_sdl_create_window(const char* title, int width, int height, uint32_t host_flags);
void host_sdl_destroy_window(SDL_Window* window);
// The window's size in screen coordinates; 0 x 0 without a window.
void host_sdl_window_size(SDL_Window* window, int* width, int* height);
// The window's SDL flags; 0 without a window.
uint32_t host_sdl_window_flags_of(SDL_Window* window);
// Refresh rate of the display that holds the window; 0 when unknown.
double host_sdl_display_refresh(SDL_Window* window);
// Whether a video driver runs without any display (SDL's "offscreen" chosen
// on its own because no X11 or Wayland display was found).
bool host_sdl_window_unseen();

// Whether the window is fullscreen, minimised or maximised (its size is not the player's to scale).
bool host_sdl_window_scale_locked(SDL_Window* window);
// Resizes the window and centres it on its display.
void host_sdl_resize_window_centred(SDL_Window* window, int width, int height);
bool host_sdl_window_is_fullscreen(SDL_Window* window);
// Desktop fullscreen on or off; the state the window has afterwards.
bool host_sdl_set_window_fullscreen(SDL_Window* window, bool on);
// Whether the window has both keyboard and mouse focus.
bool host_sdl_window_has_focus(SDL_Window* window);
void host_sdl_set_cursor_shown(bool shown);

// The SDL 2D renderer in use, or null.
void* host_sdl_renderer_handle();
// While the game is paused, the SDL renderer darkens every picture it presents.
void host_sdl_renderer_dim_paused(bool on);

// The main loop's side of SDL.
// Handles pending events: devices and the mouse mask, the game's event hook,
// keys, window border toggling and Ctrl+wheel scaling; true when the player
// asked to quit.
bool host_sdl_loop_events();
// SDL's keyboard state, indexed by scancode.
const uint8_t* host_sdl_keyboard_state();
void host_sdl_delay(uint32_t ms);
void host_sdl_show_cursor();
void host_sdl_quit();

// Lets Die show its message in an error box titled with the window title,
// only on a real display (not SDL's dummy or offscreen drivers, nor without
// DISPLAY or WAYLAND_DISPLAY), so that nothing waits for a click nobody can give.
void host_sdl_install_fatal_dialog();

// The content-preparation window: 480 x 112, showing a picture it is given.
struct HostPrepWindow;
HostPrepWindow* host_sdl_prep_window_open(const char* title, bool hidden);
// Handles pending events; true when the player asked to close (the window is then hidden).
bool host_sdl_prep_window_pump(HostPrepWindow* window);
// Shows `pixels` (0xAARRGGBB, packed rows) of the window's own size.
void host_sdl_prep_window_draw(HostPrepWindow* window, const uint32_t* pixels);
void host_sdl_prep_window_close(HostPrepWindow* window);
