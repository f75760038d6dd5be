// Display, video and audio options: each one a few functions over one field
// of the model's settings record (cycle to the next value, set, toggle, and
// the label the page shows). An option the host does not offer is left as
// the host gave it. A null model changes nothing and gives the neutral
// label. Labels are constant texts or a function's own static buffer, valid
// until its next call; like the rest of the model, all of this belongs to the
// launcher's thread.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_model.h"

// Interpolation rates: 0 follows the display; a model uses the first
// interp_rate_count of them (those up to the display's refresh).
inline constexpr int32_t kInterpFpsTable[] = {0, 90, 120, 144, 165, 240, 360};

using LauncherCycleFn = void (*)(LauncherModel* model);
using LauncherLabelFn = const char* (*)(const LauncherModel* model);

// Window scale 1..6, left alone while fullscreen.
void launcher_model_cycle_scale(LauncherModel* model);
void launcher_model_set_scale(LauncherModel* model, int32_t scale);
// Nearest -> Linear -> Sharp fractional -> Nearest.
void launcher_model_cycle_scaling_filter(LauncherModel* model);
void launcher_model_toggle_filter(LauncherModel* model);
const char* launcher_model_scaling_filter_label(const LauncherModel* model);
void launcher_model_toggle_affine_filter(LauncherModel* model);
void launcher_model_toggle_frame_blend(LauncherModel* model);
void launcher_model_set_run_ahead(LauncherModel* model, int32_t frames);
void launcher_model_toggle_widescreen(LauncherModel* model);
void launcher_model_toggle_adaptive_view(LauncherModel* model);
void launcher_model_cycle_display_layout(LauncherModel* model);
const char* launcher_model_display_layout_label(const LauncherModel* model);
void launcher_model_ws_cells_delta(LauncherModel* model, int32_t delta);
const char* launcher_model_ws_cells_label(const LauncherModel* model);

// 32040, 32000, 44100, 48000 Hz.
void launcher_model_cycle_freq(LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);
void launcher_model_volume_delta(LauncherModel* model, int32_t delta);

// 960, 1280, 1600, 1920 wide; the height follows the aspect.
void launcher_model_cycle_window_size(LauncherModel* model);
const char* launcher_model_window_size_label(const LauncherModel* model);
void launcher_model_cycle_supersampling(LauncherModel* model);
const char* launcher_model_supersampling_label(const LauncherModel* model);
void launcher_model_toggle_automatic_quality(LauncherModel* model);
// 0 -> 2 -> 4 -> 8 -> 0.
void launcher_model_cycle_aa(LauncherModel* model);
const char* launcher_model_aa_label(const LauncherModel* model);
void launcher_model_toggle_texture_filter(LauncherModel* model);
const char* launcher_model_texture_filter_label(const LauncherModel* model);
// The value itself when the host lists it, else its first value; 0 or 1
// without a list.
int32_t launcher_model_normalize_texture_filter(const LauncherModel* model, int32_t value);
void launcher_model_cycle_fmv_filter(LauncherModel* model);
const char* launcher_model_fmv_filter_label(const LauncherModel* model);
// A shader preset also switches to the OpenGL path and renderer.
void launcher_model_set_shader_path(LauncherModel* model, const char* path);
void launcher_model_clear_shader_path(LauncherModel* model);
void launcher_model_cycle_screen_kind(LauncherModel* model);
void launcher_model_set_screen_kind(LauncherModel* model, int32_t kind);
const char* launcher_model_screen_kind_label(const LauncherModel* model);
const char* launcher_model_screen_kind_name(const LauncherModel* model, int32_t index);
int32_t launcher_model_screen_kind_count(const LauncherModel* model);
void launcher_model_toggle_scanlines(LauncherModel* model);
void launcher_model_set_scanline_strength_pct(LauncherModel* model, int32_t pct);
int32_t launcher_model_scanline_strength_pct(const LauncherModel* model);
void launcher_model_toggle_frame_interp(LauncherModel* model);
// The rates up to the display's refresh; nothing with only "Display refresh".
void launcher_model_cycle_interp_fps(LauncherModel* model);
const char* launcher_model_interp_fps_label(const LauncherModel* model);
void launcher_model_toggle_spu_hq(LauncherModel* model);
void launcher_model_toggle_skip_fmv(LauncherModel* model);
void launcher_model_toggle_turbo_loads(LauncherModel* model);

void launcher_model_toggle_rewind_enabled(LauncherModel* model);
void launcher_model_cycle_rewind_depth(LauncherModel* model);
const char* launcher_model_rewind_depth_label(const LauncherModel* model);
void launcher_model_cycle_rewind_interval(LauncherModel* model);
const char* launcher_model_rewind_interval_label(const LauncherModel* model);

// On -> Off -> Adaptive (-> VRR) -> On.
void launcher_model_cycle_vsync(LauncherModel* model);
void launcher_model_set_vsync(LauncherModel* model, int32_t mode);
void launcher_model_toggle_vsync(LauncherModel* model);
const char* launcher_model_vsync_label(const LauncherModel* model);
// The name of the first enabled mod feature that forces vsync off, or null.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* model);

void launcher_model_cycle_fullscreen(LauncherModel* model);
void launcher_model_set_fullscreen(LauncherModel* model, int32_t mode);
void launcher_model_toggle_fullscreen(LauncherModel* model);
const char* launcher_model_fullscreen_label(const LauncherModel* model);
void launcher_model_cycle_language(LauncherModel* model);
const char* launcher_model_language_label(const LauncherModel* model);
// Players 1 and 2 in 5 % steps up to 50 %, then 0.
void launcher_model_cycle_deadzone_pct(LauncherModel* model);
const char* launcher_model_deadzone_pct_label(const LauncherModel* model);
void launcher_model_toggle_record_replay(LauncherModel* model);
const char* launcher_model_record_replay_tooltip(const LauncherModel* model);

// Aspects and the view mode: the host's aspect labels, else 4:3 with the
// 16:9 and 21:9 its mask allows; "plain mode" (neither) cycles Native, 16:9
// fixed and Adaptive instead.
bool launcher_model_aspect_offered(const LauncherModel* model, int32_t aspect);
const char* launcher_model_aspect_label(const LauncherModel* model);
void launcher_model_cycle_aspect(LauncherModel* model);
void launcher_model_cycle_view_mode(LauncherModel* model);
const char* launcher_model_view_mode_label(const LauncherModel* model);

// The renderer: by the host's ids when it lists them, else its labels, else
// software (0) or OpenGL (1).
bool launcher_model_renderer_offered(const LauncherModel* model);
int32_t launcher_model_renderer_count(const LauncherModel* model);
const char* launcher_model_renderer_id(const LauncherModel* model);
const char* launcher_model_renderer_note(const LauncherModel* model);
const char* launcher_model_renderer_label(const LauncherModel* model);
const char* launcher_model_renderer_label_at(const LauncherModel* model, int32_t index);
void launcher_model_toggle_renderer(LauncherModel* model);
void launcher_model_set_renderer(LauncherModel* model, int32_t index);
void launcher_model_set_renderer_id(LauncherModel* model, const char* id);
// Brings the renderer index and id into line with what the host lists; run at
// model start, only when the host offers the renderer choice.
void launcher_model_apply_renderer_settings(LauncherModel* model);
bool launcher_model_render_pipeline_offered(const LauncherModel* model);
bool launcher_model_render_pipeline_children_enabled(const LauncherModel* model);

// The internal resolution, one of the host's values.
bool launcher_model_internal_resolution_offered(const LauncherModel* model);
int32_t launcher_model_internal_resolution_count(const LauncherModel* model);
const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int32_t index);
int32_t launcher_model_internal_resolution_index(const LauncherModel* model);
const char* launcher_model_internal_resolution_label(const LauncherModel* model);
void launcher_model_set_internal_resolution(LauncherModel* model, int32_t index);
const char* launcher_model_internal_resolution_note(const LauncherModel* model);
void launcher_model_apply_internal_resolution_settings(LauncherModel* model);

// Visits every distinct label `cycle` steps through, on a scratch copy of
// the model (the model itself is not changed): the number visited, at most
// 64; 0 when an argument is null. Not re-entrant.
int32_t launcher_model_each_cycle_label(const LauncherModel* model, LauncherCycleFn cycle, LauncherLabelFn label,
                                        void (*visit)(const char* label, void* user), void* user);
