/*
 * Changes the display, audio, renderer and replay settings in the model and makes the texts shown
 * for them. Cyclers step through a table or a count and wrap, many setters first check what the
 * host offers, and label functions read the model without changing it. Labels built from numbers
 * sit in static buffers that the same function's next call overwrites. When the host lists
 * renderer ids, the renderer index and its id text are written together so that they agree.
 * launcher_model_each_cycle_label runs a cycler and its label function on a copy to list the
 * choices.
 */
#include "launcher/model/options/display_options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/fixed_text.h"
#include "mods/mod_provider.h"

namespace {

constexpr int32_t kFreqTable[] = {32040, 32000, 44100, 48000};
constexpr int32_t kWindowWidths[] = {960, 1280, 1600, 1920};
constexpr int32_t kRewindDepths[] = {50, 100, 150, 200};
constexpr int32_t kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
constexpr const char* kDefaultScreenKinds[] = {"Raw", "CRT", "Composite", "Trinitron"};
constexpr const char* kAspectLabels[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
constexpr const char* kFullscreenLabels[] = {"Off", "Borderless", "Exclusive"};
// Indexed by the stored setting itself, so the cycled values 0, 2, 4 and 8 have their own texts
// and the values between them read "On".
constexpr const char* kAaLabels[] = {"Off", "On", "2x", "On", "4x", "On", "On", "On", "8x"};
// The index given the name "OpenGL" when neither host nor profile names the renderers.
constexpr int32_t kDefaultRendererOpenGl = 1;
constexpr int32_t kOutputOpenGl = 2;
// The modes start at 1, so a stored 0 is outside the range: it is shown as "On" and cycles to Off.
constexpr int32_t kVsyncOn = 1, kVsyncOff = 2, kVsyncAdaptive = 3, kVsyncVrr = 4;

bool has_text(const char* text) { return text && *text; }
const char* text_or_empty(const char* text) { return text ? text : ""; }
// Any nonzero value counts as on and the result is 0 or 1, so 5 becomes 0.
int32_t flip(int32_t value) { return value ? 0 : 1; }

// The entry after `value` in `table`, wrapping; `unknown` when it is none.
template <size_t N>
int32_t next_in(const int32_t (&table)[N], int32_t value, int32_t unknown) {
  const int32_t* at = std::find(table, table + N, value);
  // In kFreqTable 48000 is at index 3, and (3 + 1) % 4 leads back to 32040. Callers choose
  // `unknown` themselves, as the table cannot say what follows a value it does not hold.
  return at == table + N ? unknown : table[(size_t(at - table) + 1) % N];
}

template <size_t N>
bool listed(const int32_t (&table)[N], int32_t value) {
  return std::find(table, table + N, value) != table + N;
}

// (value clamped into 0..count-1) + 1, modulo count.
int32_t next_index(int32_t value, int32_t count) { return (std::clamp(value, 0, count - 1) + 1) % count; }

int32_t clamp_sum(int32_t value, int32_t delta, int32_t low, int32_t high) {
  // Added in 64 bits, so a huge delta cannot overflow before the clamp: 90 plus 2147483647 within
  // 0..100 gives 100.
  return int32_t(std::clamp(int64_t(value) + delta, int64_t(low), int64_t(high)));
}

// One formatted label per function, kept until its next call.
template <size_t N, typename... Args>
const char* format_into(char (&buffer)[N], const char* format, Args... args) {
  snprintf(buffer, N, format, args...);
  return buffer;
}

// True when the host describes aspects neither by a list nor by a mask. The widescreen flag then
// chooses the view and the aspect setting is not used for it.
bool plain_mode(const LauncherModel* m) { return m->host.aspect_count == 0 && m->host.aspect_mask == 0; }

int32_t screen_kind_total(const LauncherModel* m) {
  // The profile's kinds count only with both a list and a positive count; otherwise the total is
  // that of kDefaultScreenKinds.
  return m->profile && m->profile->screen_kinds && m->profile->screen_kind_count > 0 ? m->profile->screen_kind_count
                                                                                     : 4;
}

const char* renderer_id_at(const LauncherModel* m, int32_t index) {
  // Does not check the list or the index, so callers have to bound the index by renderer_id_count
  // first.
  return text_or_empty(m->host.renderer_ids[index]);
}

// Also the test for whether ids are in use: 0 without a list, whatever renderer_count says.
int32_t renderer_id_count(const LauncherModel* m) { return m->host.renderer_ids ? m->host.renderer_count : 0; }

int32_t renderer_label_count(const LauncherModel* m) {
  return m->host.renderer_labels ? m->host.renderer_count : 0;
}

void choose_renderer(LauncherModel* m, int32_t index) {
  m->settings.renderer = index;
  // The id is stored beside the index because launcher_model_apply_renderer_settings finds the
  // renderer by id. A host without ids gets an empty text.
  fixed_text_copy(m->settings.renderer_id, renderer_id_count(m) > 0 ? renderer_id_at(m, index) : "");
}

bool vsync_in_range(const LauncherModel* m, int32_t mode) {
  // The top of the range depends on the host, so a stored 4 is valid with VRR offered and out of
  // range without it.
  return mode >= kVsyncOn && mode <= (m->host.vrr_offered ? kVsyncVrr : kVsyncAdaptive);
}

// The next allowed aspect above the current one; -1 when there is none.
int32_t next_allowed_aspect(const LauncherModel* m) {
  const int32_t aspect = m->settings.aspect;
  // A list wins over the mask. A negative aspect moves to entry 0, and the last entry answers -1:
  // with three entries 1 gives 2, and 2 gives -1.
  if (m->host.aspect_count > 0) return aspect + 1 < m->host.aspect_count ? std::max(aspect + 1, 0) : -1;
  // Aspect 0 is never answered, as launcher_model_cycle_view_mode returns to it by itself. With
  // only bit 2 in the mask, aspect 0 passes over 1 and gives 2.
  for (int32_t a = std::max(aspect + 1, 1); a <= 2; ++a)
    if (launcher_model_aspect_offered(m, a)) return a;
  return -1;
}

bool resolution_offered(const LauncherModel* m) {
  const OstrelLauncherCHost& h = m->host;
  // Labels, values and a positive count are all required, so the functions that go by this answer
  // may index both arrays below the count.
  return h.internal_resolution_offered && h.internal_resolution_labels && h.internal_resolution_values &&
         h.internal_resolution_count > 0;
}

}  // namespace

void launcher_model_cycle_scale(LauncherModel* model) {
  if (!model || model->settings.fullscreen != 0) return;
  const int32_t scale = model->settings.window_scale;
  // Steps 1 to 6 and then back to 1; a stored value outside the range also becomes 1.
  model->settings.window_scale = scale >= 1 && scale <= 5 ? scale + 1 : 1;
}

void launcher_model_set_scale(LauncherModel* model, int32_t scale) {
  if (model && model->settings.fullscreen == 0) model->settings.window_scale = std::clamp(scale, 1, 6);
}

// Goes Nearest, Linear, Sharp and back to Nearest. Two flags hold the three states, and each step
// leaves at most one of them set.
void launcher_model_cycle_scaling_filter(LauncherModel* model) {
  if (!model || !model->host.sharp_filter_offered) return;
  OstrelLauncherCSettings& s = model->settings;
  if (s.sharp_filter) {
    s.sharp_filter = 0;
    s.linear_filtering = 0;
  } else if (s.linear_filtering) {
    s.sharp_filter = 1;
    s.linear_filtering = 0;
  } else {
    s.linear_filtering = 1;
  }
}

void launcher_model_toggle_filter(LauncherModel* model) {
  if (!model) return;
  OstrelLauncherCSettings& s = model->settings;
  s.linear_filtering = flip(s.linear_filtering);
  // The label tests the sharp flag first, so linear filtering turned on without clearing it would
  // still read "Sharp fractional".
  if (s.linear_filtering && model->host.sharp_filter_offered) s.sharp_filter = 0;
}

const char* launcher_model_scaling_filter_label(const LauncherModel* model) {
  if (!model) return "Nearest";
  if (model->settings.sharp_filter) return "Sharp fractional";
  return model->settings.linear_filtering ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* model) {
  if (model && model->host.affine_filter_offered) model->settings.affine_filter = flip(model->settings.affine_filter);
}

void launcher_model_toggle_frame_blend(LauncherModel* model) {
  if (model && model->host.frame_blend_offered) model->settings.frame_blend = flip(model->settings.frame_blend);
}

void launcher_model_set_run_ahead(LauncherModel* model, int32_t frames) {
  if (model && model->host.run_ahead_offered) model->settings.run_ahead = std::clamp(frames, 0, 4);
}

void launcher_model_toggle_widescreen(LauncherModel* model) {
  if (model && model->host.widescreen_offered) model->settings.widescreen = flip(model->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel* model) {
  if (model && model->host.adaptive_view_offered) model->settings.adaptive_view = flip(model->settings.adaptive_view);
}

void launcher_model_cycle_display_layout(LauncherModel* model) {
  if (!model || model->host.display_layout_count <= 0) return;
  model->settings.display_layout = next_index(model->settings.display_layout, model->host.display_layout_count);
}

const char* launcher_model_display_layout_label(const LauncherModel* model) {
  if (!model || model->host.display_layout_count <= 0) return "Default";
  // The stored index may come from a longer list and is clamped for display only. A host that
  // gives a positive count has to give the label array too.
  const int32_t index = std::clamp(model->settings.display_layout, 0, model->host.display_layout_count - 1);
  return text_or_empty(model->host.display_layout_labels[index]);
}

void launcher_model_ws_cells_delta(LauncherModel* model, int32_t delta) {
  if (!model || !model->profile || !model->profile->ws_cells_offered) return;
  // A stored 0 stands for 8 cells, so a delta of 1 gives 9, not 1. The label reads 0 the same way.
  const int32_t cells = model->settings.ws_cells == 0 ? 8 : model->settings.ws_cells;
  model->settings.ws_cells = clamp_sum(cells, delta, 1, 16);
}

const char* launcher_model_ws_cells_label(const LauncherModel* model) {
  static char label[16];
  const int32_t cells = model ? model->settings.ws_cells : 0;
  return format_into(label, "%d cells", cells == 0 ? 8 : std::clamp(cells, 1, 16));
}

void launcher_model_cycle_freq(LauncherModel* model) {
  // A rate that is not in the table becomes 32000.
  if (model) model->settings.audio_freq = next_in(kFreqTable, model->settings.audio_freq, 32000);
}

const char* launcher_model_freq_label(const LauncherModel* model) {
  static char label[24];
  return format_into(label, "%d Hz", model ? model->settings.audio_freq : 0);
}

void launcher_model_volume_delta(LauncherModel* model, int32_t delta) {
  if (model) model->settings.volume = clamp_sum(model->settings.volume, delta, 0, 100);
}

void launcher_model_cycle_window_size(LauncherModel* model) {
  // An unset width is shown as 960, and the fallback 1280 is the entry after it, so the first step
  // matches what was on screen.
  if (model) model->settings.window_width = next_in(kWindowWidths, model->settings.window_width, 1280);
}

const char* launcher_model_window_size_label(const LauncherModel* model) {
  static char label[32];
  const int32_t given = model ? model->settings.window_width : 0;
  const int64_t width = given > 0 ? given : 960;
  const int32_t aspect = model ? model->settings.aspect : 0;
  // Whole-number division drops the rest: a width of 1280 gives 960 at 4:3, 720 at 16:9 and 548 at
  // 21:9. The 64-bit width keeps the multiplication from overflowing.
  const int64_t height = aspect >= 2 ? width * 9 / 21 : aspect == 1 ? width * 9 / 16 : width * 3 / 4;
  return format_into(label, "%lld \xC3\x97 %lld", static_cast<long long>(width), static_cast<long long>(height));
}

void launcher_model_cycle_supersampling(LauncherModel* model) {
  if (!model) return;
  const int32_t factor = model->settings.supersampling == 0 ? 1 : std::clamp(model->settings.supersampling, 1, 4);
  // A factor of 4 gives 4 % 4 + 1, which is 1 again; 0 is taken as 1 and steps to 2.
  model->settings.supersampling = factor % 4 + 1;
}

const char* launcher_model_supersampling_label(const LauncherModel* model) {
  static char label[8];
  const int32_t factor = model ? std::clamp(model->settings.supersampling, 1, 4) : 1;
  return format_into(label, "%dx", factor);
}

void launcher_model_toggle_automatic_quality(LauncherModel* model) {
  if (model && model->host.automatic_quality_offered)
    model->settings.automatic_quality = flip(model->settings.automatic_quality);
}

void launcher_model_cycle_aa(LauncherModel* model) {
  if (!model) return;
  const int32_t aa = model->settings.antialiasing;
  // Goes 0, 2, 4, 8 and back to 0; a value outside that chain, such as 1, also turns it off.
  model->settings.antialiasing = aa == 0 ? 2 : aa == 2 ? 4 : aa == 4 ? 8 : 0;
}

const char* launcher_model_aa_label(const LauncherModel* model) {
  const int32_t aa = model ? model->settings.antialiasing : 0;
  return aa >= 0 && aa < int32_t(std::size(kAaLabels)) ? kAaLabels[aa] : "On";
}

void launcher_model_toggle_texture_filter(LauncherModel* model) {
  if (!model) return;
  const OstrelLauncherCHost& h = model->host;
  OstrelLauncherCSettings& s = model->settings;
  // Without a value list the setting is a plain switch between 0 and 1.
  if (!h.texture_filter_values) {
    s.texture_filter = flip(s.texture_filter);
    return;
  }
  const uint32_t* values = h.texture_filter_values;
  const uint32_t* end = values + h.texture_filter_count;
  const uint32_t* at = std::find(values, end, uint32_t(s.texture_filter));
  // Steps by position in the host's list, not by value: with 0, 1, 3 the value 3 is at index 2 and
  // (2 + 1) % 3 leads back to 0. A value not listed becomes the first one. A list has to hold at
  // least one entry.
  s.texture_filter = int32_t(at == end ? values[0] : values[size_t(at + 1 - values) % size_t(h.texture_filter_count)]);
}

const char* launcher_model_texture_filter_label(const LauncherModel* model) {
  if (!model) return "Nearest";
  const OstrelLauncherCHost& h = model->host;
  if (!h.texture_filter_labels) return model->settings.texture_filter ? "Bilinear" : "Nearest";
  // Labels run parallel to the values. An unlisted setting shows the first label, matching
  // launcher_model_normalize_texture_filter, which answers the first value for it.
  size_t index = 0;
  if (const uint32_t* values = h.texture_filter_values) {
    const uint32_t* at = std::find(values, values + h.texture_filter_count, uint32_t(model->settings.texture_filter));
    if (at != values + h.texture_filter_count) index = size_t(at - values);
  }
  return text_or_empty(h.texture_filter_labels[index]);
}

int32_t launcher_model_normalize_texture_filter(const LauncherModel* model, int32_t value) {
  // Without a list any nonzero value becomes 1. The result is only answered; storing it is up to
  // the caller.
  if (!model || !model->host.texture_filter_values) return value != 0;
  const uint32_t* values = model->host.texture_filter_values;
  const uint32_t* end = values + model->host.texture_filter_count;
  return std::find(values, end, uint32_t(value)) != end ? value : int32_t(values[0]);
}

void launcher_model_cycle_fmv_filter(LauncherModel* model) {
  if (!model || !model->host.fmv_filter_offered) return;
  const int32_t filter = model->settings.fmv_filter;
  // Goes 1 to 4 and back to 1. A stored 0 is labelled "Bicubic" just as 4 is, and both step to
  // "Nearest".
  model->settings.fmv_filter = filter >= 1 && filter <= 3 ? filter + 1 : 1;
}

const char* launcher_model_fmv_filter_label(const LauncherModel* model) {
  switch (model ? model->settings.fmv_filter : 0) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    default: return "Bicubic";
  }
}

void launcher_model_set_shader_path(LauncherModel* model, const char* path) {
  if (!model || !model->host.shader_offered) return;
  OstrelLauncherCSettings& s = model->settings;
  fixed_text_copy(s.shader_path, path);
  // An emptied path changes nothing else: the output method and renderer stay as the last shader
  // left them.
  if (!s.shader_path[0]) return;
  // A shader path forces OpenGL output and renderer 1, whatever was chosen before.
  s.output_method = kOutputOpenGl;
  s.renderer = kDefaultRendererOpenGl;
  // Index 1 has an id only when the host lists at least two; otherwise the id is emptied so that
  // it does not name the former renderer.
  fixed_text_copy(s.renderer_id, renderer_id_count(model) > 1 ? renderer_id_at(model, 1) : "");
}

void launcher_model_clear_shader_path(LauncherModel* model) {
  if (model && model->host.shader_offered) model->settings.shader_path[0] = 0;
}

void launcher_model_cycle_screen_kind(LauncherModel* model) {
  if (model) model->settings.screen_kind = next_index(model->settings.screen_kind, screen_kind_total(model));
}

void launcher_model_set_screen_kind(LauncherModel* model, int32_t kind) {
  if (model && model->host.screen_kind_offered)
    model->settings.screen_kind = std::clamp(kind, 0, screen_kind_total(model) - 1);
}

const char* launcher_model_screen_kind_name(const LauncherModel* model, int32_t index) {
  if (model && model->profile && model->profile->screen_kinds && model->profile->screen_kind_count > 0)
    return text_or_empty(model->profile->screen_kinds[std::clamp(index, 0, model->profile->screen_kind_count - 1)]);
  // The built-in names are used under the same condition by which screen_kind_total answers 4, so
  // count and names agree.
  return kDefaultScreenKinds[std::clamp(index, 0, 3)];
}

const char* launcher_model_screen_kind_label(const LauncherModel* model) {
  return launcher_model_screen_kind_name(model, model ? model->settings.screen_kind : 0);
}

int32_t launcher_model_screen_kind_count(const LauncherModel* model) { return model ? screen_kind_total(model) : 0; }

void launcher_model_toggle_scanlines(LauncherModel* model) {
  if (!model || !model->host.scanlines_offered) return;
  OstrelLauncherCSettings& s = model->settings;
  s.scanlines = flip(s.scanlines);
  // Only a strength of 0 is replaced by 50, so a chosen strength survives turning the scanlines
  // off and on.
  if (s.scanlines && s.scanline_strength == 0) s.scanline_strength = 50;
}

void launcher_model_set_scanline_strength_pct(LauncherModel* model, int32_t pct) {
  if (model && model->host.scanlines_offered) model->settings.scanline_strength = std::clamp(pct, 1, 100);
}

int32_t launcher_model_scanline_strength_pct(const LauncherModel* model) {
  const int32_t pct = model ? model->settings.scanline_strength : 0;
  // A strength outside 1..100 reads as 50 here and the setting is not changed.
  return pct >= 1 && pct <= 100 ? pct : 50;
}

void launcher_model_toggle_frame_interp(LauncherModel* model) {
  if (model) model->settings.frame_interp = flip(model->settings.frame_interp);
}

void launcher_model_cycle_interp_fps(LauncherModel* model) {
  // One rate leaves nothing to cycle to, and the fallback below needs entry 1 to exist.
  if (!model || model->interp_rate_count < 2) return;
  // Keeps a count larger than the table from reading past its end.
  const int32_t count = std::min(model->interp_rate_count, int32_t(std::size(kInterpFpsTable)));
  const int32_t* end = kInterpFpsTable + count;
  const int32_t* at = std::find(kInterpFpsTable, end, model->settings.interp_fps);
  // Only the first `count` entries take part: with three, index 2 wraps to 0. An unlisted rate
  // takes entry 1.
  model->settings.interp_fps = at == end ? kInterpFpsTable[1] : kInterpFpsTable[(at - kInterpFpsTable + 1) % count];
}

const char* launcher_model_interp_fps_label(const LauncherModel* model) {
  static char label[24];
  const int32_t fps = model ? model->settings.interp_fps : 0;
  // 0 is not a rate of its own and gets a fixed text instead of "0 fps".
  return fps == 0 ? "Display refresh" : format_into(label, "%d fps", fps);
}

void launcher_model_toggle_spu_hq(LauncherModel* model) {
  if (model) model->settings.spu_hq = flip(model->settings.spu_hq);
}

void launcher_model_toggle_skip_fmv(LauncherModel* model) {
  if (model) model->settings.skip_fmv = flip(model->settings.skip_fmv);
}

void launcher_model_toggle_turbo_loads(LauncherModel* model) {
  if (model) model->settings.turbo_loads = flip(model->settings.turbo_loads);
}

void launcher_model_toggle_rewind_enabled(LauncherModel* model) {
  if (model && model->host.rewind_offered) model->settings.rewind_enabled = flip(model->settings.rewind_enabled);
}

void launcher_model_cycle_rewind_depth(LauncherModel* model) {
  // A depth not in the table is labelled 50, so the fallback 100 is the step after what is shown.
  // The interval works alike: shown as 15, then 30.
  if (model && model->host.rewind_offered)
    model->settings.rewind_depth = next_in(kRewindDepths, model->settings.rewind_depth, 100);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* model) {
  static char label[16];
  const int32_t depth = model ? model->settings.rewind_depth : 0;
  return format_into(label, "%d", listed(kRewindDepths, depth) ? depth : 50);
}

void launcher_model_cycle_rewind_interval(LauncherModel* model) {
  if (model && model->host.rewind_offered)
    model->settings.rewind_interval = next_in(kRewindIntervals, model->settings.rewind_interval, 30);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* model) {
  static char label[16];
  const int32_t interval = model ? model->settings.rewind_interval : 0;
  return format_into(label, "%d", listed(kRewindIntervals, interval) ? interval : 15);
}

void launcher_model_cycle_vsync(LauncherModel* model) {
  if (!model || !model->host.vsync_offered) return;
  const int32_t mode = model->settings.vsync;
  // A mode outside the range, such as 0, is shown as "On" unless it is a stored VRR, and so the
  // step after On is taken.
  if (!vsync_in_range(model, mode)) {
    model->settings.vsync = kVsyncOff;
  } else {
    // With VRR offered the modes go On, Off, Adaptive, VRR and back to On; without it Adaptive is
    // followed by On.
    model->settings.vsync = vsync_in_range(model, mode + 1) ? mode + 1 : kVsyncOn;
  }
}

void launcher_model_set_vsync(LauncherModel* model, int32_t mode) {
  // A mode out of range is ignored, not clamped, so asking for VRR on a host without it keeps the
  // current mode.
  if (model && model->host.vsync_offered && vsync_in_range(model, mode)) model->settings.vsync = mode;
}

void launcher_model_toggle_vsync(LauncherModel* model) {
  // Anything but Off turns to Off, and Off turns to plain On, so Adaptive or VRR does not come
  // back by toggling twice.
  if (model && model->host.vsync_offered)
    model->settings.vsync = model->settings.vsync == kVsyncOff ? kVsyncOn : kVsyncOff;
}

const char* launcher_model_vsync_label(const LauncherModel* model) {
  switch (model ? model->settings.vsync : 0) {
    case kVsyncOff: return "Off";
    case kVsyncAdaptive: return "Adaptive";
    case kVsyncVrr: return "VRR";
    default: return "On";
  }
}

// Answers the name of the first enabled feature that forces vsync off, or null when there is none.
// The text sits in a static buffer, because the row it comes from is gone on return.
const char* launcher_model_vsync_forced_off_by(const LauncherModel* model) {
  const OstrelLauncherCModProvider* p = model ? model->host.mod_provider : nullptr;
  if (!p || !p->feature_count || !p->feature_get) return nullptr;
  static char name[128];
  const int count = p->feature_count(p->user_data);
  for (int i = 0; i < count; ++i) {
    OstrelLauncherCModFeature row;
    // Cleared for each feature, so a field the provider leaves unset reads as off or empty and not
    // as the previous feature's.
    memset(&row, 0, sizeof(row));
    if (!p->feature_get(p->user_data, i, &row)) continue;
    // The texts are ended before they are read, in case the provider filled a field to its last
    // byte.
    fixed_text_end(row.feature_name);
    fixed_text_end(row.feature_id);
    // A feature without a name is shown by its id.
    if (row.enabled && row.forces_vsync_off)
      return format_into(name, "%s", row.feature_name[0] ? row.feature_name : row.feature_id);
  }
  return nullptr;
}

void launcher_model_cycle_fullscreen(LauncherModel* model) {
  if (model) model->settings.fullscreen = next_index(model->settings.fullscreen, 3);
}

void launcher_model_set_fullscreen(LauncherModel* model, int32_t mode) {
  if (model) model->settings.fullscreen = std::clamp(mode, 0, 2);
}

void launcher_model_toggle_fullscreen(LauncherModel* model) {
  // Exclusive turns to Off, and the next toggle gives Borderless, so toggling twice does not
  // restore Exclusive.
  if (model) model->settings.fullscreen = model->settings.fullscreen == 0 ? 1 : 0;
}

const char* launcher_model_fullscreen_label(const LauncherModel* model) {
  return kFullscreenLabels[std::clamp(model ? model->settings.fullscreen : 0, 0, 2)];
}

void launcher_model_cycle_language(LauncherModel* model) {
  if (model && model->host.language_count > 0)
    model->settings.language = next_index(model->settings.language, model->host.language_count);
}

const char* launcher_model_language_label(const LauncherModel* model) {
  if (!model || model->host.language_count <= 0) return "";
  return text_or_empty(
      model->host.language_labels[std::clamp(model->settings.language, 0, model->host.language_count - 1)]);
}

void launcher_model_cycle_deadzone_pct(LauncherModel* model) {
  if (!model) return;
  int32_t pct = std::clamp(model->settings.deadzone_pct[0], 0, 50);
  // Rounds down to a multiple of 5 before stepping: 23 goes to 20 and then 25, 47 to 45 and then
  // 50, and 50 starts again at 0.
  pct -= pct % 5;
  pct = pct == 50 ? 0 : pct + 5;
  // Both entries take the new value, though only the first was read, so a differing second entry
  // is overwritten.
  model->settings.deadzone_pct[0] = model->settings.deadzone_pct[1] = pct;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* model) {
  static char label[8];
  return format_into(label, "%d%%", std::clamp(model ? model->settings.deadzone_pct[0] : 0, 0, 50));
}

void launcher_model_toggle_record_replay(LauncherModel* model) {
  // Locked while a game is running.
  if (model && model->host.record_replay_offered && !model->host.in_game)
    model->settings.record_replay = flip(model->settings.record_replay);
}

const char* launcher_model_record_replay_tooltip(const LauncherModel* model) {
  return model && has_text(model->host.record_replay_tooltip) ? model->host.record_replay_tooltip : nullptr;
}

bool launcher_model_aspect_offered(const LauncherModel* model, int32_t aspect) {
  if (!model) return false;
  if (aspect == 0) return true;
  // The mask has one bit per aspect: 6 offers both 1 and 2, and 4 offers only 2. Testing the range
  // first also keeps the shift from going out of bounds.
  return (aspect == 1 || aspect == 2) && (model->host.aspect_mask & (1u << aspect));
}

const char* launcher_model_aspect_label(const LauncherModel* model) {
  const int32_t aspect = model ? model->settings.aspect : 0;
  // The host's own list wins over the built-in names; either way an index out of range is clamped
  // to the nearest label.
  if (model && model->host.aspect_count > 0)
    return text_or_empty(model->host.aspect_labels[std::clamp(aspect, 0, model->host.aspect_count - 1)]);
  return kAspectLabels[std::clamp(aspect, 0, 2)];
}

void launcher_model_cycle_aspect(LauncherModel* model) {
  if (!model) return;
  OstrelLauncherCSettings& s = model->settings;
  const OstrelLauncherCHost& h = model->host;
  // In fullscreen with the adaptive view on, the aspect is left as it is.
  if (h.adaptive_view_offered && s.adaptive_view && s.fullscreen != 0) return;
  if (h.aspect_count > 0) {
    s.aspect = next_index(s.aspect, h.aspect_count);
    return;
  }
  if (!h.aspect_mask) return;
  int32_t aspect = s.aspect;
  // Three steps can visit all of 0, 1 and 2, and aspect 0 is always offered, so the loop ends on
  // an offered one. With mask 4, aspect 0 passes over 1 and takes 2, and the next call returns to
  // 0.
  for (int step = 0; step < 3; ++step) {
    aspect = std::clamp(aspect, 0, 2) == 2 ? 0 : std::clamp(aspect, 0, 2) + 1;
    if (launcher_model_aspect_offered(model, aspect)) break;
  }
  s.aspect = aspect;
}

// Merges widescreen, aspect and adaptive view into one cycle. A plain host goes Native, 16:9,
// Adaptive; another goes through its aspects in order and then Adaptive. Views the host does not
// offer are left out.
void launcher_model_cycle_view_mode(LauncherModel* model) {
  if (!model) return;
  OstrelLauncherCSettings& s = model->settings;
  const OstrelLauncherCHost& h = model->host;
  const bool plain = plain_mode(model);
  // Adaptive is the last stop, so leaving it also resets the widescreen flag or the aspect to the
  // start of the cycle.
  if (h.adaptive_view_offered && s.adaptive_view) {
    s.adaptive_view = 0;
    if (plain) {
      s.widescreen = 0;
    } else {
      s.aspect = 0;
    }
    return;
  }
  if (plain) {
    if (h.widescreen_offered && !s.widescreen) {
      s.widescreen = 1;
    } else {
      // Reached from 16:9, or at once when widescreen is not offered. The flag is cleared first,
      // so that the adaptive view does not start with widescreen still set.
      s.widescreen = 0;
      if (h.adaptive_view_offered) s.adaptive_view = 1;
    }
    return;
  }
  const int32_t next = next_allowed_aspect(model);
  if (next >= 0) {
    s.aspect = next;
  } else if (h.adaptive_view_offered) {
    s.adaptive_view = 1;
  } else {
    s.aspect = 0;
  }
}

const char* launcher_model_view_mode_label(const LauncherModel* model) {
  if (!model) return "Native";
  // Tested first, as in launcher_model_cycle_view_mode, because the aspect keeps its old value
  // while the adaptive view is on.
  if (model->host.adaptive_view_offered && model->settings.adaptive_view) return "Adaptive";
  if (plain_mode(model)) return model->settings.widescreen ? "16:9 fixed" : "Native";
  return launcher_model_aspect_label(model);
}

bool launcher_model_renderer_offered(const LauncherModel* model) {
  // A host that gives an id list needs at least one id in it; without a list the labels or the two
  // built-in names serve.
  return model && model->host.renderer_offered && (!model->host.renderer_ids || model->host.renderer_count > 0);
}

int32_t launcher_model_renderer_count(const LauncherModel* model) {
  if (!model) return 0;
  if (model->host.renderer_ids) return std::max(model->host.renderer_count, 0);
  if (renderer_label_count(model) > 0) return renderer_label_count(model);
  // With neither ids nor labels there are two renderers, named by the profile or by the built-in
  // pair.
  return 2;
}

const char* launcher_model_renderer_id(const LauncherModel* model) { return model ? model->settings.renderer_id : ""; }

const char* launcher_model_renderer_note(const LauncherModel* model) {
  return model ? model->host.renderer_note : nullptr;
}

const char* launcher_model_renderer_label_at(const LauncherModel* model, int32_t index) {
  if (!model) return "";
  // Ids come first, then the host's labels, then the profile's pair and last the built-in names;
  // launcher_model_renderer_count follows the same order.
  if (renderer_id_count(model) > 0) {
    if (index < 0 || index >= renderer_id_count(model)) return "";
    const char* label = model->host.renderer_labels ? model->host.renderer_labels[index] : nullptr;
    // An id without a label of its own is shown as the id itself.
    return has_text(label) ? label : renderer_id_at(model, index);
  }
  if (renderer_label_count(model) > 0) {
    if (index < 0 || index >= renderer_label_count(model)) return "";
    return text_or_empty(model->host.renderer_labels[index]);
  }
  if (model->profile && model->profile->renderer_labels) return text_or_empty(model->profile->renderer_labels[index ? 1 : 0]);
  return index == 0 ? "Software" : "OpenGL";
}

const char* launcher_model_renderer_label(const LauncherModel* model) {
  if (!model) return "";
  int32_t index = model->settings.renderer;
  // Only a host with labels and no ids gets the clamp; with ids an index out of range shows an
  // empty text.
  if (renderer_id_count(model) == 0 && renderer_label_count(model) > 0)
    index = std::clamp(index, 0, renderer_label_count(model) - 1);
  return launcher_model_renderer_label_at(model, index);
}

void launcher_model_toggle_renderer(LauncherModel* model) {
  if (!model || !model->host.renderer_offered) return;
  OstrelLauncherCSettings& s = model->settings;
  // Tests the list and not its count, so an empty id list changes nothing instead of falling
  // through to the plain switch.
  if (model->host.renderer_ids) {
    if (renderer_id_count(model) > 0) choose_renderer(model, next_index(s.renderer, renderer_id_count(model)));
  } else if (renderer_label_count(model) > 0) {
    s.renderer = next_index(s.renderer, renderer_label_count(model));
  } else {
    s.renderer = flip(s.renderer);
  }
}

void launcher_model_set_renderer(LauncherModel* model, int32_t index) {
  if (!model || !model->host.renderer_offered) return;
  const int32_t count = launcher_model_renderer_count(model);
  // On a host without ids this also empties renderer_id.
  if (count > 0) choose_renderer(model, std::clamp(index, 0, count - 1));
}

void launcher_model_set_renderer_id(LauncherModel* model, const char* id) {
  // An empty or unlisted id keeps the current renderer.
  if (!model || !model->host.renderer_offered || !has_text(id)) return;
  for (int32_t i = 0; i < renderer_id_count(model); ++i) {
    if (strcmp(renderer_id_at(model, i), id) == 0) {
      choose_renderer(model, i);
      return;
    }
  }
}

void launcher_model_apply_renderer_settings(LauncherModel* model) {
  if (!model || !model->host.renderer_offered) return;
  OstrelLauncherCSettings& s = model->settings;
  if (model->host.renderer_ids) {
    int32_t index = 0;
    // The id decides, not the stored index, since the host's order may differ: index 2 with an id
    // now found at 0 becomes 0. An empty or unknown id gives the first renderer.
    for (int32_t i = 0; s.renderer_id[0] && i < renderer_id_count(model); ++i) {
      if (strcmp(renderer_id_at(model, i), s.renderer_id) == 0) {
        index = i;
        break;
      }
    }
    choose_renderer(model, index);
    return;
  }
  const int32_t labels = renderer_label_count(model);
  if (labels > 0) {
    // Labels carry no id to compare, so a stored index that still fits is kept.
    if (s.renderer >= 0 && s.renderer < labels) return;
    s.renderer = 0;
    for (int32_t i = 0; i < labels; ++i) {
      // The first label with "OpenGL" in it, in exactly this spelling, replaces an index that no
      // longer fits; without one it is entry 0.
      if (strstr(text_or_empty(model->host.renderer_labels[i]), "OpenGL")) {
        s.renderer = i;
        break;
      }
    }
    return;
  }
  // Reduces any stored value to the two built-in choices, 0 or 1.
  s.renderer = s.renderer != 0;
}

bool launcher_model_render_pipeline_offered(const LauncherModel* model) {
  // Goes by the index alone: renderer 1 counts as OpenGL whatever the host's list calls it.
  return model && model->host.render_pipeline_offered && model->settings.renderer == kDefaultRendererOpenGl;
}

bool launcher_model_render_pipeline_children_enabled(const LauncherModel* model) {
  return launcher_model_render_pipeline_offered(model) && model->settings.render_thread;
}

bool launcher_model_internal_resolution_offered(const LauncherModel* model) {
  return model && resolution_offered(model);
}

int32_t launcher_model_internal_resolution_count(const LauncherModel* model) {
  // Also 0 for a null model, so the callers below may use the model once their index is under this
  // count.
  return launcher_model_internal_resolution_offered(model) ? model->host.internal_resolution_count : 0;
}

const char* launcher_model_internal_resolution_label_at(const LauncherModel* model, int32_t index) {
  if (index < 0 || index >= launcher_model_internal_resolution_count(model)) return "";
  return text_or_empty(model->host.internal_resolution_labels[index]);
}

int32_t launcher_model_internal_resolution_index(const LauncherModel* model) {
  for (int32_t i = 0; i < launcher_model_internal_resolution_count(model); ++i)
    if (model->host.internal_resolution_values[i] == model->settings.internal_resolution) return i;
  // Reached when the stored value is not one of the host's; the label is then an empty text, as
  // index -1 is out of range there.
  return -1;
}

const char* launcher_model_internal_resolution_label(const LauncherModel* model) {
  return launcher_model_internal_resolution_label_at(model, launcher_model_internal_resolution_index(model));
}

void launcher_model_set_internal_resolution(LauncherModel* model, int32_t index) {
  if (index >= 0 && index < launcher_model_internal_resolution_count(model))
    model->settings.internal_resolution = model->host.internal_resolution_values[index];
}

const char* launcher_model_internal_resolution_note(const LauncherModel* model) {
  return launcher_model_internal_resolution_offered(model) ? model->host.internal_resolution_note : nullptr;
}

void launcher_model_apply_internal_resolution_settings(LauncherModel* model) {
  // A stored value the host no longer lists becomes its first one; a listed value is kept.
  if (launcher_model_internal_resolution_offered(model) && launcher_model_internal_resolution_index(model) < 0)
    model->settings.internal_resolution = model->host.internal_resolution_values[0];
}

// Visits the label of each choice, starting with the current one, and answers how many there were.
// With launcher_model_cycle_aa at 4 it gives "4x", "8x", "Off" and "2x", then stops at the second
// "4x" and answers 4.
int32_t launcher_model_each_cycle_label(const LauncherModel* model, LauncherCycleFn cycle, LauncherLabelFn label,
                                        void (*visit)(const char* label, void* user), void* user) {
  if (!model || !cycle || !label || !visit) return 0;
  // Static, so the function must not be called again from within `visit`: the inner call would
  // overwrite both the copy and the texts.
  static LauncherModel scratch;
  static char seen[64][64];
  // Cycling works on the copy, so the real model's settings stay as they are.
  scratch = *model;
  int32_t count = 0;
  // The limit equals the rows of `seen`, so a cycle whose labels never repeat still ends inside
  // the array.
  for (int32_t step = 0; step < 64; ++step) {
    char current[64];
    // Copied at once, because a label may sit in a static buffer that the next label call
    // overwrites.
    fixed_text_copy(current, label(&scratch));
    bool repeated = false;
    for (int32_t i = 0; i < count && !repeated; ++i) repeated = strcmp(seen[i], current) == 0;
    // The repeat is judged by text, so two choices with the same label end the walk early, as do
    // labels that differ only after 63 bytes.
    if (repeated) break;
    memcpy(seen[count], current, sizeof(current));
    // The visitor gets the stored copy, which lasts until this function is called again.
    visit(seen[count++], user);
    cycle(&scratch);
  }
  return count;
}
