/*
 * Places a picture in an output and picks the swap interval. Both jobs are split the same way:
 * host_present_options and host_swap_interval gather the configuration and the game's hooks, while
 * host_present_rect and host_swap_interval_for decide from their arguments.
 */
#include "host/render/renderer.h"

#include <cmath>

#include "host/config/config.h"
#include "host/game_host.h"
#include "host/host_state.h"
#include "host/input/input.h"

RendererFuncs g_renderer_funcs;

namespace {

struct PixelAspect {
  int num, den;
};
// One native pixel's width against its height for 4:3, 8:7 and a square frame.
constexpr PixelAspect kPixelAspects[3] = {{7, 6}, {1, 1}, {7, 8}};

}  // namespace

HostPresentOptions host_present_options() {
  return {g_config.ignore_aspect_ratio != 0, g_config.display_aspect, g_config.integer_scaling == 1,
          g_game ? g_game->viewport : nullptr};
}

HostRect host_present_rect(int width, int height, int hscale, int out_width, int out_height,
                           const HostPresentOptions& o) {
  const int lw = hscale > 0 ? width / hscale : width;
  HostRect r{0, 0, out_width > 1 ? out_width : 1, out_height > 1 ? out_height : 1};
  const PixelAspect aspect = kPixelAspects[o.display_aspect >= 0 && o.display_aspect < 3 ? o.display_aspect : 0];
  // Width at the picture's own height once pixels have their shape: 256 x 224 at 7:6 is about
  // 298.7 wide.
  const double dw = double(aspect.num) * lw / aspect.den;
  if (height > 0 && out_width > 0 && out_height > 0 && lw > 0 && !o.ignore_aspect_ratio) {
    const double s = std::fmin(out_width / dw, double(out_height) / height);
    int rw = int(dw * s + 0.5), rh = int(s * height + 0.5);
    // A gap narrower than about one source pixel is filled, not letterboxed.
    const int gap_w = out_width - rw, gap_h = out_height - rh;
    // For 256 columns in an output 1920 wide the limit is (1920 + 255) / 256 = 8 pixels, both
    // sides together.
    if (gap_w > 0 && gap_w <= (out_width + lw - 1) / lw) rw = out_width;
    if (gap_h > 0 && gap_h <= (out_height + height - 1) / height) rh = out_height;
    r = {(out_width - rw) / 2, (out_height - rh) / 2, rw, rh};
  }
  // The hook receives the fitted rectangle and may change it; integer scaling then works inside
  // the result.
  if (o.viewport) o.viewport(lw, height, out_width, out_height, &r.x, &r.y, &r.w, &r.h);
  if (o.integer_scaling && r.w > 0 && r.h > 0 && lw >= 1 && height >= 1) {
    double s = std::fmin(r.w / dw, double(r.h) / height);
    // A scale of 4.82 becomes 4; one below 1 stays, since truncating it to 0 would leave no
    // picture.
    if (s >= 1) s = std::trunc(s);
    const int w = int(dw * s + 0.5), h = int(s * height + 0.5);
    r.x += (r.w - w) / 2;
    r.y += (r.h - h) / 2;
    r.w = w;
    r.h = h;
  }
  return r;
}

int host_swap_interval_for(double hook_hz, bool disable_frame_delay, bool turbo, double display_hz,
                           double simulation_hz, int vsync) {
  if (hook_hz > 0 || disable_frame_delay || turbo) return 0;
  // Written as a negation so that NaN also becomes 60.
  if (!(display_hz > 0)) display_hz = 60;
  if (std::fabs(display_hz - simulation_hz) > 1.5) return 0;
  return vsync == 0 ? 0 : vsync == 2 ? -1 : 1;
}

int host_swap_interval(double display_hz) {
  const double hook = g_game && g_game->presentation_hz ? g_game->presentation_hz(display_hz > 0 ? display_hz : 60)
                                                        : 0;
  return host_swap_interval_for(hook, g_config.disable_frame_delay != 0, g_turbo, display_hz, g_simulation_hz,
                                g_config.vsync);
}
