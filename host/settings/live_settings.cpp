#include "host/settings/live_settings.h"

#include "host/config/config.h"
#include "host/desktop_main.h"
#include "host/render/gl/opengl_renderer.h"
#include "host/render/renderer.h"
#include "host/sdl/sdl_layer.h"
#include "overlays/osd.h"

bool g_overlay_modal = false;

namespace {

bool s_cursor_shown = true;
int s_window_scale = 0;  // 0 until the first change: [Graphics] WindowScale

}  // namespace

void HandleVolumeAdjustment(int step) {
  int volume = g_config.volume + 5 * step;
  if (volume < 0) volume = 0;
  if (volume > 100) volume = 100;
  g_config.volume = volume;
  g_config_dirty = true;
  g_sdl_audio_mixer_volume = (volume * 128 + 48) / 100;
  snes_osd_note_volume(volume);
}

void ChangeWindowScale(int step) {
  if (!g_window || host_sdl_window_scale_locked(g_window)) return;
  int width = g_game && g_game->window_width ? g_game->window_width(g_snes_width) : 0;
  int height = g_game && g_game->window_height ? g_game->window_height() : 0;
  // A hook that answers nothing usable leaves the built-in base.
  if (width < 1) width = (g_snes_width * 5 + 2) / 4;
  if (height < 1) height = 240;
  if (s_window_scale == 0) s_window_scale = g_config.window_scale ? g_config.window_scale : 2;
  int scale = s_window_scale + step;
  if (scale > 10) scale = 10;
  if (scale < 1) scale = 1;
  s_window_scale = scale;
  host_sdl_resize_window_centred(g_window, width * scale, height * scale);
}

void varlune_set_vsync(int n) {
  g_config.vsync = uint8_t(n < 0 ? 0 : n > 2 ? 2 : n);
  g_config_dirty = true;
  varlune_opengl_set_vsync(host_swap_interval(host_sdl_display_refresh(g_window)));
  if (g_renderer_funcs.Reconfigure) g_renderer_funcs.Reconfigure();
}

int varlune_get_vsync() { return g_config.vsync; }

void RefreshGameCursor(bool force) {
  const bool shown = g_overlay_modal || !g_window || !host_sdl_window_has_focus(g_window);
  if (!force && shown == s_cursor_shown) return;
  s_cursor_shown = shown;
  host_sdl_set_cursor_shown(shown);
}
