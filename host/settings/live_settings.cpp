/*
 * Applies setting changes during play: a setter stores the new value in g_config, raises
 * g_config_dirty for the later write, and then pushes the value to the mixer, renderer or window.
 * Window scaling runs in three steps: ChangeWindowScale gathers the window's geometry,
 * WindowScalePlanFor does the arithmetic without touching SDL, and the SDL side places the result.
 * The scale in use lives in s_window_scale and reaches the configuration only through
 * varlune_set_window_scale. Requests to quit or relaunch are dropped during speculative frames.
 */
#include "host/settings/live_settings.h"

#include <cstdio>

#include "audio/audio_output.h"
#include "host/config/config.h"
#include "host/game_host.h"
#include "host/host_report.h"
#include "host/host_state.h"
#include "host/render/gl/opengl_renderer.h"
#include "host/render/presentation.h"
#include "host/render/renderer.h"
#include "host/sdl/sdl_layer.h"
#include "overlays/osd.h"
#include "overlays/runahead.h"
#include "ppu/ppu.h"

bool g_overlay_modal = false;

namespace {

constexpr int kMaxScale = 10;
constexpr int kDefaultBorderTop = 31, kDefaultBorder = 1;
constexpr int kResizeBand = 20;

// The cursor state last sent to SDL, so that RefreshGameCursor can skip calls that change nothing.
bool s_cursor_shown = true;
int s_window_scale = 0;  // 0 until the first change: [Graphics] WindowScale

int clamp_scale(int n) { return n < 1 ? 1 : n > kMaxScale ? kMaxScale : n; }

// The interval depends on the refresh rate of the window's display, so it is worked out anew on
// every call. Reconfigure is optional in the renderer's table.
void apply_swap_interval() {
  varlune_opengl_set_vsync(host_swap_interval(host_sdl_display_refresh(g_window)));
  if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();
}

}  // namespace

void HandleVolumeAdjustment(int step) {
  int volume = g_config.volume + 5 * step;
  if (volume < 0) volume = 0;
  if (volume > 100) volume = 100;
  g_config.volume = volume;
  g_config_dirty = true;
  // Scales 0..100 to 0..128 in integers: 0 gives 0, 50 gives 6448 / 100 = 64 and 100 gives 12848 /
  // 100 = 128.
  g_sdl_audio_mixer_volume = (volume * 128 + 48) / 100;
  snes_osd_note_volume(volume);
}

WindowScalePlan WindowScalePlanFor(const WindowScaleInput& in) {
  // A hook that answers nothing usable leaves the built-in base (a base of 0 would divide by zero below).
  const int bw = in.hook_width >= 1 ? in.hook_width : (in.frame_width * 5 + 2) / 4;
  // For a frame 256 wide, bw is (1280 + 2) / 4 = 320, so the default base of 320 x 240 has a 4:3
  // shape.
  const int bh = in.hook_height >= 1 ? in.hook_height : 240;
  const int top = in.border_top >= 0 ? in.border_top : kDefaultBorderTop;
  const int left = in.border_left >= 0 ? in.border_left : kDefaultBorder;
  const int bottom = in.border_bottom >= 0 ? in.border_bottom : kDefaultBorder;
  const int right = in.border_right >= 0 ? in.border_right : kDefaultBorder;
  int64_t largest = kMaxScale;
  if (in.usable_known && bw >= 1 && bh >= 1) {
    // A quarter of the base may be lacking and the scale still counts as fitting. With bw 320, a
    // usable width of 1280 and borders of 1, (80 + 1280 - 2) / 320 gives 4, where the strict
    // division would give 3.
    const int64_t across = (int64_t(bw) / 4 + in.usable_w - left - right) / bw;
    const int64_t down = (int64_t(bh) / 4 + in.usable_h - top - bottom) / bh;
    const int64_t fits = across < down ? across : down;
    if (fits < largest) largest = fits;
  }
  int64_t scale = int64_t(in.current_scale) + in.step;
  if (scale > largest) scale = largest;
  // Comes after the upper limit because largest can be 0 or negative on a small display; the scale
  // must still be at least 1.
  if (scale < 1) scale = 1;
  WindowScalePlan plan{};
  plan.scale = int(scale);
  // The hook's base size has no upper bound here, so the product is formed in 64 bits and capped
  // before it narrows to int.
  plan.width = int(int64_t(bw) * scale > 0x7FFFFFFF ? 0x7FFFFFFF : int64_t(bw) * scale);
  plan.height = int(int64_t(bh) * scale > 0x7FFFFFFF ? 0x7FFFFFFF : int64_t(bh) * scale);
  if (!in.usable_known) return plan;
  // Centred on the pointer, kept with its borders inside the usable area.
  plan.placed = true;
  int64_t x = int64_t(in.mouse_x) - plan.width / 2;
  int64_t y = int64_t(in.mouse_y) - plan.height / 2;
  const int64_t max_x = int64_t(in.usable_x) + in.usable_w - right - plan.width;
  const int64_t max_y = int64_t(in.usable_y) + in.usable_h - bottom - plan.height;
  if (x > max_x) x = max_x;
  if (y > max_y) y = max_y;
  // The left and top limits are applied last and therefore win: a window too large for the area
  // overflows to the right and below, and its title bar stays in reach.
  if (x < int64_t(in.usable_x) + left) x = int64_t(in.usable_x) + left;
  if (y < int64_t(in.usable_y) + top) y = int64_t(in.usable_y) + top;
  plan.x = int(x);
  plan.y = int(y);
  return plan;
}

int WindowScaleCurrent() {
  // A configured scale of 0 means none was chosen and gives 2. The result is never 0, so the
  // configuration is read here only once.
  if (s_window_scale == 0) s_window_scale = g_config.window_scale ? clamp_scale(g_config.window_scale) : 2;
  return s_window_scale;
}

void WindowScaleSetCurrent(int scale) { s_window_scale = clamp_scale(scale); }

void ChangeWindowScale(int step) {
  if (!g_window || host_sdl_window_scale_locked(g_window)) return;
  WindowScaleInput in{};
  in.hook_width = g_game && g_game->window_width ? g_game->window_width(g_snes_width) : 0;
  in.hook_height = g_game && g_game->window_height ? g_game->window_height() : 0;
  in.frame_width = g_snes_width;
  in.current_scale = WindowScaleCurrent();
  in.step = step;
  // The zeroed input leaves usable_known false unless this call finds the display's bounds; the
  // plan then has a size but no position.
  host_sdl_window_scale_geometry(g_window, &in);
  const WindowScalePlan plan = WindowScalePlanFor(in);
  s_window_scale = plan.scale;
  host_sdl_place_window(g_window, plan);
}

void varlune_set_vsync(int n) {
  // Clamped before the cast, since a value such as 256 would otherwise wrap to 0 in uint8_t.
  g_config.vsync = uint8_t(n < 0 ? 0 : n > 2 ? 2 : n);
  g_config_dirty = true;
  apply_swap_interval();
}

int varlune_get_vsync() { return g_config.vsync; }

void varlune_set_fullscreen(int n) {
  g_config.fullscreen = n > 0 ? 1 : 0;
  g_config_dirty = true;
  if (g_window) host_sdl_set_window_fullscreen(g_window, g_config.fullscreen != 0);
  // Forced, so SDL is told the cursor state again even if it equals the remembered one.
  RefreshGameCursor(true);
}

int varlune_get_fullscreen() { return g_config.fullscreen; }

void varlune_set_frame_blend(bool on) {
  if (g_game && g_game->no_frame_blend) return;
  g_config.frame_blend = on ? 1 : 0;
  g_config_dirty = true;
  FrameBlendConfigure();
}

// Reports what is in effect: a stored 1 still reads as false under a game that rules blending out,
// and the stored value is kept.
bool varlune_get_frame_blend() { return g_config.frame_blend == 1 && !(g_game && g_game->no_frame_blend); }

void varlune_set_run_ahead(int n) {
  if (g_game && g_game->no_run_ahead) return;
  g_config.run_ahead = n < 0 ? 0 : n;
  g_config_dirty = true;
  snes_runahead_set_frames(g_config.run_ahead);
}

int varlune_get_run_ahead() { return g_game && g_game->no_run_ahead ? 0 : g_config.run_ahead; }

void varlune_set_window_scale(int n) {
  if (g_window && host_sdl_window_is_fullscreen(g_window)) return;
  WindowScaleSetCurrent(n);
  // Step 0 refits the requested scale to the display before it is stored: a request for 10 where
  // only 4 fits stores 4.
  ChangeWindowScale(0);
  g_config.window_scale = uint8_t(WindowScaleCurrent());
  g_config_dirty = true;
}

int varlune_get_window_scale() { return WindowScaleCurrent(); }

bool varlune_host_frame_is_live() { return !RtlSpeculativeFrame(); }

void varlune_request_exit() {
  if (RtlSpeculativeFrame()) return;
  if (!host_sdl_push_quit()) host_report_breadcrumb("host exit request could not be queued: %s", host_sdl_error());
}

bool varlune_request_launcher() {
  if (RtlSpeculativeFrame() || !g_rom_path || !*g_rom_path) return false;
  // The relaunch request is complete before the quit event is queued, so the code that handles the
  // quit finds it filled in.
  g_relaunch.requested = 1;
  g_relaunch.launcher = 1;
  g_relaunch.resume_state = 0;
  snprintf(g_relaunch.rom_path, sizeof(g_relaunch.rom_path), "%s", g_rom_path);
  if (!RtlSpeculativeFrame() && !host_sdl_push_quit())
    host_report_breadcrumb("host exit request could not be queued: %s", host_sdl_error());
  return true;
}

void RefreshGameCursor(bool force) {
  const bool shown = g_overlay_modal || !g_window || !host_sdl_window_has_focus(g_window);
  if (!force && shown == s_cursor_shown) return;
  s_cursor_shown = shown;
  host_sdl_set_cursor_shown(shown);
}

HostHitTest HostHitTestAt(int width, int height, int x, int y, bool fullscreen, bool ctrl) {
  // The order of the tests decides: fullscreen disables dragging and resizing, and Ctrl makes the
  // whole window draggable, its edges included. Next come the top and bottom bands with their
  // corners, then the sides. In a window 800 wide the right band starts at x = 780.
  if (fullscreen) return kHitNormal;
  if (ctrl) return kHitDraggable;
  const bool left = x < kResizeBand, right = x >= width - kResizeBand;
  if (y < kResizeBand) return left ? kHitTopLeft : right ? kHitTopRight : kHitTop;
  if (y >= height - kResizeBand) return left ? kHitBottomLeft : right ? kHitBottomRight : kHitBottom;
  return left ? kHitLeft : right ? kHitRight : kHitNormal;
}

double varlune_host_present_alpha() {
  const double a = g_present_alpha;
  // Comparisons with NaN are false, so NaN falls through to 0. The local copy makes the tests and
  // the result use the same value.
  return a > 0 ? (a < 1 ? a : 1) : 0;  // also NaN
}

int varlune_desktop_frame_width() { return g_snes_width > 0 ? g_snes_width : 256; }
int varlune_desktop_frame_height() { return g_snes_height > 0 ? g_snes_height : 224; }

bool varlune_desktop_new_renderer() { return PpuSpanRendererEnabled(); }

bool varlune_desktop_set_new_renderer() {
  const bool on = PpuSpanRendererEnabled();
  // Replaces bit 0 alone; the other draw flags keep their values.
  g_ppu_render_flags = (g_ppu_render_flags & ~1) | (on ? 1 : 0);
  return on;
}

const char* varlune_desktop_config_path() {
  return g_active_config_file && *g_active_config_file ? g_active_config_file : "config.ini";
}
