#include "audio/resampler.h"

#include <cstdint>

static bool s_render_priming = false;
static double s_render_occ_ema = -1.0;
static double s_render_phase = 0.0;
static bool s_render_starved = true;
static int32_t s_render_fade_pos = 0;
static int32_t s_render_fade_out = 64;

void rtl_resampler_restart_locked() {
  s_render_phase = 0.0;
  s_render_occ_ema = -1.0;
  s_render_priming = false;
  s_render_starved = true;
  s_render_fade_pos = 0;
  s_render_fade_out = 64;
}
