// Settings the player or the game changes while the game runs: volume,
// window scale, fullscreen, vertical sync, frame blending, run-ahead, the
// mouse cursor over the game window and the window's hit test. A change of a
// stored setting marks the configuration for the exit write.
#pragma once
#include <cstdint>

struct SDL_Window;

// A modal overlay loop runs (the cursor stays visible, pads drive no hotkeys).
extern bool g_overlay_modal;

// [Sound] Volume moves by 5 x `step` within 0..100; the mixer follows and the
// on-screen display shows it.
void HandleVolumeAdjustment(int step);
// The window grows or shrinks by one base size (step +1 or -1; 0 re-applies
// the scale), scale 1 to the largest that fits its display's usable area
// (at most 10); nothing while fullscreen, minimised or maximised.
void ChangeWindowScale(int step);
// The scale the window has (or gets at the next ChangeWindowScale).
int WindowScaleCurrent();
void WindowScaleSetCurrent(int scale);

// What ChangeWindowScale needs to know of the window and its display.
struct WindowScaleInput {
  int hook_width, hook_height;  // the game's base size; below 1 takes the default
  int frame_width;
  int current_scale;
  int step;
  bool usable_known;
  int usable_x, usable_y, usable_w, usable_h;
  int border_top, border_left, border_bottom, border_right;  // below 0: unknown
  int mouse_x, mouse_y;
};
struct WindowScalePlan {
  int scale, width, height;
  bool placed;  // x, y hold the position; else the window is centred on its display
  int x, y;
};
WindowScalePlan WindowScalePlanFor(const WindowScaleInput& in);

// [Graphics] VSync = n within 0..2, applied through the renderer.
void varlune_set_vsync(int n);
int varlune_get_vsync();
// [Graphics] Fullscreen = 1 for n above 0, else 0; the window follows.
void varlune_set_fullscreen(int n);
int varlune_get_fullscreen();
// Ignored under the game's no_frame_blend.
void varlune_set_frame_blend(bool on);
bool varlune_get_frame_blend();
// Ignored under the game's no_run_ahead.
void varlune_set_run_ahead(int n);
int varlune_get_run_ahead();
// Nothing in fullscreen; else scale n within 1..10, resized, and the scale
// actually used is stored.
void varlune_set_window_scale(int n);
int varlune_get_window_scale();
// The interpolation factor (0..1) of the picture being presented.
double varlune_host_present_alpha();
// The current frame size; 256 x 224 until one is set.
int varlune_desktop_frame_width();
int varlune_desktop_frame_height();
// Whether the span PPU renderer draws; the setter copies that into bit 0 of
// the PPU draw flags and returns it.
bool varlune_desktop_new_renderer();
bool varlune_desktop_set_new_renderer();
// The active configuration file; "config.ini" when none was given.
const char* varlune_desktop_config_path();
// False while a speculative run-ahead frame runs.
bool varlune_host_frame_is_live();
// A quit event, unless a speculative frame runs.
void varlune_request_exit();
// Ends the loop and starts the program again with its launcher open; false
// in a speculative frame or without a ROM.
bool varlune_request_launcher();

// The cursor is hidden only over a focused game window while no modal loop
// runs; SDL is told when that changes, or always with `force`.
void RefreshGameCursor(bool force);

// The main window's hit test for a point of a width x height window.
enum HostHitTest {
  kHitNormal,
  kHitDraggable,
  kHitTopLeft,
  kHitTop,
  kHitTopRight,
  kHitRight,
  kHitBottomRight,
  kHitBottom,
  kHitBottomLeft,
  kHitLeft,
};
HostHitTest HostHitTestAt(int width, int height, int x, int y, bool fullscreen, bool ctrl);

// SDL's side.
void host_sdl_window_scale_geometry(SDL_Window* window, WindowScaleInput* in);
void host_sdl_place_window(SDL_Window* window, const WindowScalePlan& plan);
void host_sdl_install_hit_test(SDL_Window* window);
// Pushes a quit event; false with the reason in host_sdl_error().
bool host_sdl_push_quit();
