/*
 * Draws the display section of the settings page in immediate mode: on each frame
 * draw_display_controls picks a short or a full form from what the host offers and calls one
 * function per row. Most row functions check their own offer flag and draw nothing without it,
 * then measure a width, place the label and pass a click to a launcher_model function.
 * g_psx_compact_settings switches the two layout helpers, settings_fit_w and row_label_right, to a
 * label column. The shader row also relies on a cached walk of the preset folder, which has to be
 * refreshed before a stored path is matched to an index in the list.
 */
#include "launcher/ui/pages/settings/display_settings.h"

#include <imgui.h>
#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "launcher/model/media_options.h"
#include "launcher/model/options/display_options.h"
#include "launcher/ui/media/folder_url.h"
#include "launcher/ui/pages/settings/psx_settings.h"
#include "launcher/ui/pickers/file_browser.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace fs = std::filesystem;

// The number is what settings.fullscreen holds. 0 is the windowed state, the only one in which
// row_window_scale lets the scale be changed.
const SettingsChoice kFullscreenChoices[3] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
// Scales start at 1, so row_window_scale raises a smaller stored value to 1 before it looks for
// the matching entry.
const SettingsChoice kScaleChoices[6] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
// The values do not follow the order on screen: Off is 2, not 0. VRR has to stay last, because
// row_vsync_combo hides it by showing only the first three entries.
const SettingsChoice kVsyncChoices[4] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};
const SettingsChoice kRunAheadChoices[5] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"},
                                            {4, "4 frames"}};

// Nonzero puts labels in a fixed column with wrapped text, and makes draw_display_controls add the
// PSX runtime rows on top.
uint8_t g_psx_compact_settings = 0;
// Sorted by name and parallel to g_ids: entry i here has its file identity at g_ids[i]. An index
// into it holds only until the next refresh, which may rebuild the list.
std::vector<ShaderPresetEntry> g_shader_presets;

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }
ImVec4 col(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

struct LabelTip {
  const char* label;
  const char* tip;
};
// Keyed by the untranslated English label, so changing a row's label without changing it here
// loses the tip. Only the wide layout of row_label_right looks here.
constexpr LabelTip kLabelTips[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync",
     "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

// Answers null for a label without a tip, which callers have to test.
const char* label_tip(const char* label) {
  for (const LabelTip& t : kLabelTips)
    if (strcmp(t.label, label) == 0) return t.tip;
  return nullptr;
}

// The label column takes 48% of the free width but at most 190: 300 free gives 144, 500 free gives
// 190 instead of 240. settings_fit_w repeats this formula, so the two have to change together or
// controls no longer fit beside their labels.
float compact_column() { return std::min(0.48f * ImGui::GetContentRegionAvail().x, 190.0f); }

// The model hands the labels of the cycle to settings_measure_label, which keeps the largest width
// in `widest` through the untyped pointer. Measuring more than the current label keeps the button
// from changing size at each click.
float cycle_width(const LauncherModel* m, LauncherCycleFn cycle, LauncherLabelFn label) {
  float widest = 0;
  launcher_model_each_cycle_label(m, cycle, label, settings_measure_label, &widest);
  return widest;
}

// A row changed by repeated clicks.
void cycle_row(LauncherModel* m, const LauncherTheme& th, const char* label, const char* scope, LauncherCycleFn cycle,
               LauncherLabelFn current, const char* tip = nullptr, bool disabled = false,
               const char* shown = nullptr) {
  const float w = settings_fit_w(label, th, cycle_width(m, cycle, current), false);
  row_label_right(label, th, w);
  // The button's text is also its ImGui id and changes with the value, so two rows both showing
  // "Off" would collide. The scope, or the label when there is none, keeps them apart.
  ImGui::PushID(scope ? scope : label);
  if (disabled) ImGui::BeginDisabled();
  if (ImGui::Button(tr(shown ? shown : current(m)), ImVec2(w, 30)) && !disabled) cycle(m);
  if (disabled) ImGui::EndDisabled();
  ImGui::PopID();
  if (tip) tooltip_after_delay(tr(tip));
}

// The value is passed in for display only; the change itself goes through `toggle`, which gets no
// target value and therefore may run only on a real change.
void checkbox_row(const char* label, const LauncherTheme& th, const char* id, bool value,
                  void (*toggle)(LauncherModel*), LauncherModel* m, const char* tip = nullptr) {
  // An ImGui checkbox without visible text is a square of the frame height, so that is the width
  // to reserve.
  row_label_right(label, th, ImGui::GetFrameHeight());
  bool v = value;
  if (ImGui::Checkbox(id, &v) && v != value) toggle(m);
  if (tip) tooltip_after_delay(tr(tip));
}

// Aspects can be offered in two ways, as a label table with a count or as a bit mask; either is
// enough.
bool offers_aspect(const LauncherModel* m) {
  return (m->host.aspect_labels && m->host.aspect_count > 0) || m->host.aspect_mask != 0;
}

bool offers_vsync(const LauncherModel* m) { return m->host.vsync_offered != 0; }

// True when the host offers none of the settings that only the full form has rows for. A single
// one of them switches the whole section to the full form. Offers both forms can draw, such as
// shaders, run-ahead or the aspect, are left out on purpose of this test.
bool simple_form(const LauncherModel* m) {
  const OstrelLauncherCHost& h = m->host;
  return !(h.window_size_offered || launcher_model_renderer_offered(m) || h.internal_resolution_offered ||
           h.automatic_quality_offered || h.antialiasing_offered || h.texture_filter_offered ||
           h.screen_kind_offered || h.scanlines_offered || h.fmv_filter_offered || h.frame_interp_offered ||
           h.skip_fmv_offered || h.rewind_offered);
}

// The host's linear_filter_offered and smooth_motion_offered hold the
// "no linear filter" and "no frame generation" flags of the host record.
bool linear_filter_hidden(const LauncherModel* m) {
  // A profile with its own filter hides the row whatever the host's flag says. The profile may be
  // null.
  return m->host.linear_filter_offered || (m->profile && m->profile->own_filter);
}

void row_window_size(LauncherModel* m, const LauncherTheme& th) {
  cycle_row(m, th, "Window size", nullptr, launcher_model_cycle_window_size, launcher_model_window_size_label);
}

void row_screen_layout(LauncherModel* m, const LauncherTheme& th) {
  if (m->host.display_layout_count > 0)
    cycle_row(m, th, "Screen layout", "screen_layout", launcher_model_cycle_display_layout,
              launcher_model_display_layout_label);
}

void row_integer_scaling(LauncherModel* m, const LauncherTheme& th) {
  if (m->host.integer_scale_offered)
    checkbox_row("Integer scaling", th, "##intscale", m->settings.integer_scaling != 0,
                 launcher_model_toggle_integer_scale, m);
}

void row_linear_filter(LauncherModel* m, const LauncherTheme& th) {
  if (!linear_filter_hidden(m))
    checkbox_row("Linear filtering", th, "##filter", m->settings.linear_filtering != 0, launcher_model_toggle_filter,
                 m);
}

void row_scaling_filter(LauncherModel* m, const LauncherTheme& th) {
  cycle_row(m, th, "Scaling filter", nullptr, launcher_model_cycle_scaling_filter,
            launcher_model_scaling_filter_label);
}

void row_affine(LauncherModel* m, const LauncherTheme& th) {
  if (m->host.affine_filter_offered)
    checkbox_row("Affine background smoothing", th, "##affine_filter", m->settings.affine_filter != 0,
                 launcher_model_toggle_affine_filter, m);
}

void row_frame_blend(LauncherModel* m, const LauncherTheme& th) {
  if (m->host.frame_blend_offered)
    checkbox_row("Frame blending", th, "##frame_blend", m->settings.frame_blend != 0,
                 launcher_model_toggle_frame_blend, m,
                 "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n"
                 "(thrusters, explosions) as a CRT would; costs a\nlittle motion ghosting.");
}

void row_run_ahead(LauncherModel* m, const LauncherTheme& th) {
  if (!m->host.run_ahead_offered) return;
  // The combo row answers the stored value when nothing is picked, so the setter below runs on
  // every frame the row is drawn, mostly with an unchanged value. It has to stay cheap and free of
  // side effects for that case.
  const int32_t v = settings_combo_row("Run-ahead", th, "##run_ahead", kRunAheadChoices, 5, m->settings.run_ahead);
  tooltip_after_delay(
      tr("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of "
         "depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during "
         "netplay,\nwhere a peer's input cannot be predicted."));
  launcher_model_set_run_ahead(m, v);
}

void row_vsync_checkbox(LauncherModel* m, const LauncherTheme& th) {
  // draw_vsync_overridden_row both asks and draws: when it answers true, the replacement row is
  // already on screen and a second VSync row must not follow.
  if (!offers_vsync(m) || draw_vsync_overridden_row(m, th)) return;
  // The checkbox folds four modes into two: only 2 (Off) is unticked, so a stored 3 (Adaptive) or
  // 4 (VRR) shows as ticked just like 1.
  checkbox_row("VSync", th, "##vsync", m->settings.vsync != 2, launcher_model_toggle_vsync, m,
               "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest "
               "display latency, may tear.\n\nThe runtime still paces frames to the console's own rate either way, "
               "so Off does not run the game fast.");
}

void row_vsync_combo(LauncherModel* m, const LauncherTheme& th) {
  if (!offers_vsync(m) || draw_vsync_overridden_row(m, th)) return;
  // Without VRR support the last entry of kVsyncChoices is cut off. A stored 4 then highlights no
  // entry, since entries are compared by value and not by position.
  const int32_t shown = m->host.vrr_offered ? 4 : 3;
  float widest = 0;
  for (int32_t i = 0; i < shown; ++i) widest = std::max(widest, ImGui::CalcTextSize(tr(kVsyncChoices[i].label)).x);
  const float w = settings_fit_w("VSync", th, widest, true);
  row_label_right("VSync", th, w);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##vsync_mode", tr(launcher_model_vsync_label(m)))) {
    for (int32_t i = 0; i < shown; ++i)
      if (ImGui::Selectable(tr(kVsyncChoices[i].label), kVsyncChoices[i].value == m->settings.vsync))
        launcher_model_set_vsync(m, kVsyncChoices[i].value);
    ImGui::EndCombo();
  }
  tooltip_after_delay(tr(
      "VRR: software-paced presentation for variable-refresh displays.\nOn: the swap waits for the panel \xE2\x80\x94 "
      "no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display latency, may tear.\nAdaptive: vsync while the "
      "game keeps up, immediate when it drops below the refresh rate.\n\nThe runtime still paces frames to the "
      "console's own rate either way, so Off does not run the game fast."));
}

// The position in the host's renderer list is itself the stored setting, so the list must not be
// renumbered when some entries are not shown.
void row_renderer(LauncherModel* m, const LauncherTheme& th) {
  if (!launcher_model_renderer_offered(m)) return;
  const int32_t count = launcher_model_renderer_count(m);
  float widest = 0;
  for (int32_t i = 0; i < count; ++i) {
    const char* l = launcher_model_renderer_label_at(m, i);
    // Entries with a null or empty label are left out of both the measuring and the list, but keep
    // their index: if entry 1 is blank, picking the next one still stores 2.
    if (l && l[0]) widest = std::max(widest, ImGui::CalcTextSize(tr(l)).x);
  }
  const float w = settings_fit_w("Renderer", th, widest, true);
  row_label_right("Renderer", th, w);
  ImGui::SetNextItemWidth(w);
  const char* current = launcher_model_renderer_label(m);
  if (ImGui::BeginCombo("##renderer", tr(current))) {
    for (int32_t i = 0; i < count; ++i) {
      const char* l = launcher_model_renderer_label_at(m, i);
      if (!l || !l[0]) continue;
      // The index as id lets two renderers carry the same label without sharing an ImGui id.
      ImGui::PushID(i);
      if (ImGui::Selectable(tr(l), i == m->settings.renderer)) launcher_model_set_renderer(m, i);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  tooltip_after_delay(tr(current));
  const char* note = launcher_model_renderer_note(m);
  if (note && note[0]) ImGui::TextColored(col(th.text_muted), "%s", tr(note));
}

void row_automatic_quality(LauncherModel* m, const LauncherTheme& th) {
  if (!m->host.automatic_quality_offered) return;
  checkbox_row("Automatic quality", th, "##automatic_quality", m->settings.automatic_quality != 0,
               launcher_model_toggle_automatic_quality, m);
  // A wrap position of 0 wraps at the right edge of the content area; without it the long note
  // would run out of the card.
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(col(th.text_muted), "%s",
                     tr("When enabled, resolution and SSAA are targets. The game may lower them to keep up. Gameplay "
                        "Graphics settings show the current quality."));
  ImGui::PopTextWrapPos();
}

// Two gates are at work. The host's flag decides whether there is a row at all; the model's
// question then picks between a combo of resolutions and a supersampling cycle button.
void row_quality(LauncherModel* m, const LauncherTheme& th) {
  if (!m->host.internal_resolution_offered) return;
  if (launcher_model_internal_resolution_offered(m)) {
    const int32_t count = launcher_model_internal_resolution_count(m);
    float widest = 0;
    for (int32_t i = 0; i < count; ++i)
      widest = std::max(widest, ImGui::CalcTextSize(tr(launcher_model_internal_resolution_label_at(m, i))).x);
    const float w = settings_fit_w("Internal resolution", th, widest, true);
    row_label_right("Internal resolution", th, w);
    ImGui::SetNextItemWidth(w);
    // Read once before the list opens, so the highlighted entry stays the same for the whole frame
    // even when a click changes the setting halfway.
    const int32_t selected = launcher_model_internal_resolution_index(m);
    if (ImGui::BeginCombo("##internal_resolution", tr(launcher_model_internal_resolution_label(m)))) {
      for (int32_t i = 0; i < count; ++i) {
        ImGui::PushID(i);
        if (ImGui::Selectable(tr(launcher_model_internal_resolution_label_at(m, i)), i == selected))
          launcher_model_set_internal_resolution(m, i);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    tooltip_after_delay(tr(
        "Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display "
        "uses your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your monitor's "
        "resolution and steps down\nwhen the game would miss frames, then back up.\nNetplay: your view only; other "
        "players are unaffected."));
    const char* note = launcher_model_internal_resolution_note(m);
    if (note && note[0]) {
      ImGui::PushTextWrapPos(0);
      ImGui::TextColored(col(th.text_muted), "%s", tr(note));
      ImGui::PopTextWrapPos();
    }
  } else {
    cycle_row(m, th, "Supersampling", "supersampling", launcher_model_cycle_supersampling,
              launcher_model_supersampling_label,
              "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present "
              "quality via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
  }
}

// At most one filter row appears: the scaling filter wins over texture filtering, and linear
// filtering is the last resort, which may still hide itself.
void row_filters_full(LauncherModel* m, const LauncherTheme& th) {
  if (m->host.sharp_filter_offered)
    row_scaling_filter(m, th);
  else if (m->host.texture_filter_offered)
    cycle_row(m, th, "Texture filtering", nullptr, launcher_model_toggle_texture_filter,
              launcher_model_texture_filter_label);
  else
    row_linear_filter(m, th);
}

void row_antialiasing(LauncherModel* m, const LauncherTheme& th) {
  if (m->host.antialiasing_offered)
    cycle_row(m, th, "Antialiasing", "antialiasing", launcher_model_cycle_aa, launcher_model_aa_label);
}

void row_fmv_filter(LauncherModel* m, const LauncherTheme& th) {
  if (!m->host.fmv_filter_offered) return;
  // With antialiasing offered but set to 0, the row is locked and shows "Nearest". The stored FMV
  // filter is not touched, so it shows again once antialiasing is back on. Where antialiasing is
  // not offered, its stored value is ignored.
  const bool off = m->host.antialiasing_offered && m->settings.antialiasing == 0;
  const float w = settings_fit_w(
      "FMV filtering", th, cycle_width(m, launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label), false);
  row_label_right("FMV filtering", th, w);
  ImGui::PushID("fmv_filter");
  if (off) ImGui::BeginDisabled();
  if (ImGui::Button(tr(off ? "Nearest" : launcher_model_fmv_filter_label(m)), ImVec2(w, 30)) && !off)
    launcher_model_cycle_fmv_filter(m);
  if (off) ImGui::EndDisabled();
  ImGui::PopID();
  if (off) tooltip_while_hovered(tr("Antialiasing is off, so video is presented with hard pixels."));
}

void row_screen_model(LauncherModel* m, const LauncherTheme& th) {
  if (m->host.screen_kind_offered)
    cycle_row(m, th, "Screen model", nullptr, launcher_model_cycle_screen_kind, launcher_model_screen_kind_label);
}

// Uses row_label, so the controls follow their label directly and are not pushed to the right edge
// like those of most other rows.
void row_scanlines(LauncherModel* m, const LauncherTheme& th) {
  if (!m->host.scanlines_offered) return;
  row_label("Scanlines", th, 0);
  bool on = m->settings.scanlines != 0;
  if (ImGui::Checkbox("##scanlines", &on)) launcher_model_toggle_scanlines(m);
  tooltip_after_delay(tr("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own "
                         "scanline pitch; cleanest when the\nwindow is at least twice the console's line count tall."));
  // Read after the checkbox has run, so a click can show or hide the strength slider within the
  // same frame.
  if (!m->settings.scanlines) return;
  row_label("Scanline strength", th, 0);
  ImGui::PushID("scanline_strength");
  int pct = launcher_model_scanline_strength_pct(m);
  ImGui::SetNextItemWidth(150);
  // The slider works in percent from 1 to 100. Turning the effect off is left to the checkbox
  // above, not to a strength of 0.
  if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%")) launcher_model_set_scanline_strength_pct(m, pct);
  ImGui::PopID();
}

void row_frame_interp(LauncherModel* m, const LauncherTheme& th) {
  if (!m->host.frame_interp_offered) return;
  // Renderer 0 has no frame interpolation rows. The stored index counts only when the host offers
  // a renderer choice; otherwise it says nothing and the rows stay.
  if (launcher_model_renderer_offered(m) && m->settings.renderer == 0) return;
  checkbox_row("Frame interpolation", th, "##fi", m->settings.frame_interp != 0, launcher_model_toggle_frame_interp,
               m);
  if (m->settings.frame_interp)
    cycle_row(m, th, "Presentation target", nullptr, launcher_model_cycle_interp_fps,
              launcher_model_interp_fps_label);
}

void row_skip_fmv(LauncherModel* m, const LauncherTheme& th) {
  if (m->host.skip_fmv_offered)
    checkbox_row("Skip FMVs", th, "##skipfmv", m->settings.skip_fmv != 0, launcher_model_toggle_skip_fmv, m);
}

void rewind_group(LauncherModel* m, const LauncherTheme& th) {
  if (!m->host.rewind_offered) return;
  checkbox_row("Rewind", th, "##rewind_enabled", m->settings.rewind_enabled != 0,
               launcher_model_toggle_rewind_enabled, m,
               "Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the "
               "stored history.");
  // Taken after the checkbox, so the two rows below follow a click at once. They are greyed out
  // and not hidden, which keeps the depth and interval visible while rewind is off.
  const bool off = !m->settings.rewind_enabled;
  cycle_row(m, th, "Rewind buffer", nullptr, launcher_model_cycle_rewind_depth, launcher_model_rewind_depth_label,
            "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
            "memory.\nTakes effect on the next launch.",
            off);
  cycle_row(m, th, "Rewind interval", nullptr, launcher_model_cycle_rewind_interval,
            launcher_model_rewind_interval_label,
            "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30).\nSmaller intervals give finer control when "
            "choosing a moment.\nTakes effect on the next launch.",
            off);
}

// The full form shows only the folder's last name, with the whole path as a tip, and stops there.
// The short form shows the path itself, cut from the left, and adds the Browse button.
void hd_pack_row(LauncherModel* m, const LauncherTheme& th, bool full) {
  if (!m->host.hd_pack_offered) return;
  bool on = m->settings.hd_pack_enabled != 0;
  if (text_checkbox(tr(full ? "HD textures" : "HD texture pack"), "##hdpack", &on)) launcher_model_toggle_hdpack(m);
  ImGui::SameLine(0, 14);
  const char* dir = m->settings.hd_pack_dir;
  char shown[512];
  if (full) {
    // Finds the last path component. A separator moves the tail only when something follows it, so
    // a closing slash does not empty the result: "/packs/hires/" ends as "hires/".
    const char* tail = dir;
    for (const char* p = dir; *p; ++p)
      if ((*p == '/' || *p == '\\') && p[1]) tail = p + 1;
    elide_left(dir[0] ? tail : tr("(none selected)"), ImGui::GetContentRegionAvail().x, shown, sizeof(shown));
    ImGui::TextColored(col(th.text_muted), "%s", shown);
    if (dir[0]) tooltip_after_delay(dir);
    return;
  }
  // Keeps 78 for the Browse button and one gap free, but never leaves less than 50 for the path,
  // even in a very narrow card.
  const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - th.spacing_sm);
  elide_left(dir[0] ? dir : tr("(not set)"), room, shown, sizeof(shown));
  ImGui::TextColored(col(th.text_muted), "%s", shown);
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - 78);
  if (ImGui::Button(tr("Browse"), ImVec2(78, 30))) {
    PickRequest req;
    req.kind = kPickFolder;
    req.title = "Select HD pack folder (contains hires.txt)";
    // The callback keeps the bare model pointer, so the model has to outlive the picker. A null
    // path leaves the stored folder as it is.
    req.on_pick = [m](const char* path) {
      if (path) launcher_model_set_hdpack_dir(m, path);
    };
    ui_pick(m, std::move(req));
  }
}

// Shader presets. The walk is cached with the modification time of every
// folder it entered: a file added, removed or renamed changes its folder's
// time, so the next refresh walks again. Folders changed within the last two
// seconds are not trusted, since a second change may share their time stamp.
struct FolderStamp {
  std::string path;
  // Nanoseconds, or -1 when the path was no readable folder at the time of the walk.
  int64_t mtime_ns;
};
// The root comes first and is recorded even when it does not exist, so that its later creation is
// noticed.
std::vector<FolderStamp> g_stamps;
// The file identity of each listed preset, in g_shader_presets order.
struct FileId {
  // Device and inode together name a file on POSIX systems, however its path is spelled; links to
  // one file give the same pair.
  uint64_t dev, ino;
};
std::vector<FileId> g_ids;
// False until the first walk and again after the root changes; a walk sets it even when it finds
// no folder.
bool g_cache_valid = false;
int64_t g_walks = 0;
std::string g_root;
bool g_root_set = false;

// Answers -1 for a missing path and for anything that is not a folder. Otherwise seconds and
// nanoseconds are joined into one number: 5 s and 20 ns become 5000000020.
int64_t folder_mtime(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool cache_fresh() {
  if (!g_cache_valid) return false;
  // The clock is cut to whole seconds, so an age can come out up to a second too low, which errs
  // towards another walk. A folder changed at 10.5 s is still too young at 12.9 s (12 - 10.5 =
  // 1.5) and accepted from 13 s on.
  const int64_t now = int64_t(time(nullptr)) * 1000000000;
  for (const FolderStamp& s : g_stamps) {
    const int64_t t = folder_mtime(s.path);
    // A root that was missing and still is gives -1 on both sides and a huge age, so it counts as
    // fresh and is not walked again each frame. A folder touched less than two seconds ago makes
    // each refresh walk until it has aged.
    if (t != s.mtime_ns || now - t < int64_t(2) * 1000000000) return false;
  }
  return true;
}

// Turns a path relative to the root into a title: "crt/my-scan_lines.glsl" becomes "Crt My Scan
// Lines". Only the last dot and what follows are cut, and only ASCII letters at the start of a
// word are raised. Different files can end up with the same name, so a name must not serve as a
// key.
std::string preset_name(std::string rel) {
  const size_t dot = rel.rfind('.');
  if (dot != std::string::npos) rel.resize(dot);
  for (char& c : rel)
    if (c == '\\' || c == '/' || c == '-' || c == '_') c = ' ';
  bool start = true;
  for (char& c : rel) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      start = true;
    } else {
      if (start && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
      start = false;
    }
  }
  return rel;
}

// The walk already skips hidden folders, so in practice this catches files whose own name starts
// with a dot or an underscore.
bool hidden_component(const fs::path& rel) {
  for (const fs::path& part : rel) {
    const std::string s = part.string();
    if (!s.empty() && (s[0] == '.' || s[0] == '_')) return true;
  }
  return false;
}

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Rebuilds the preset list, the identities and the folder stamps together; they describe one walk
// and must not be changed separately.
void walk_presets() {
  ++g_walks;
  g_shader_presets.clear();
  g_ids.clear();
  g_stamps.clear();
  const fs::path root(shader_preset_root());
  std::error_code ec;
  // The stamp is taken before the folder is read. A file added during the walk then leaves a time
  // that differs from the stamp, and the next refresh walks again.
  g_stamps.push_back({root.string(), folder_mtime(root.string())});
  g_cache_valid = true;
  if (!fs::is_directory(root, ec)) return;
  fs::recursive_directory_iterator it(root, ec), end;
  // An error while opening or stepping ends the walk and keeps what was found so far; nothing is
  // thrown.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    // A separate error code for the type questions: an entry whose type cannot be read is skipped,
    // without ending the loop that tests `ec`.
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.empty() && (name[0] == '.' || name[0] == '_')) {
        // Has to come before the loop's increment, which would otherwise step into the folder.
        it.disable_recursion_pending();
        continue;
      }
      // A link to a folder counts as a directory here, but the iterator does not follow such links
      // by default. As its contents are not listed, it needs no stamp.
      if (!entry.is_symlink(type_ec)) g_stamps.push_back({entry.path().string(), folder_mtime(entry.path().string())});
      continue;
    }
    if (!entry.is_regular_file(type_ec)) continue;
    std::string ext = entry.path().extension().string();
    // The cast matters: tolower is undefined for negative values, which a plain char can hold for
    // non-ASCII names.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".glsl" && ext != ".glslp") continue;
    const fs::path rel = entry.path().lexically_relative(root);
    if (rel.empty() || hidden_component(rel)) continue;
    g_shader_presets.push_back({preset_name(rel.string()), slashes(entry.path().string())});
  }
  // Sorting has to precede the loop below, since g_ids takes its order from the sorted list.
  std::sort(g_shader_presets.begin(), g_shader_presets.end(),
            [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.name < b.name; });
  for (const ShaderPresetEntry& e : g_shader_presets) {
    struct stat st;
    // A file that vanished meanwhile gets {0, 0}. That keeps both lists the same length, and
    // matching_preset never accepts inode 0.
    g_ids.push_back(stat(e.path.c_str(), &st) == 0 ? FileId{uint64_t(st.st_dev), uint64_t(st.st_ino)} : FileId{0, 0});
  }
}

// On failure `id` is left as it was, so the caller may use it only after true.
bool file_id(const std::string& path, FileId* id) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  return true;
}

// The asset form of a stored path: relative paths are read from the folder
// holding assets/ (the launcher's asset rule stands in here).
fs::path asset_form(const char* stored) {
  const fs::path p(stored);
  if (p.is_absolute()) return p;
  // Two steps up from the root lead to the folder holding assets/. With the root
  // "/opt/app/assets/shaders", "assets/shaders/a.glsl" becomes "/opt/app/assets/shaders/a.glsl".
  // With the default relative root the base is empty and the path stays as stored. The root must
  // not end in a slash, which would use up one of the steps.
  return fs::path(shader_preset_root()).parent_path().parent_path() / p;
}

// The first preset that is the stored file, by the identities the walk took
// (a preset replaced since changes its folder's time, so the list is fresh).
int32_t matching_preset(const char* stored) {
  // The size test guards the shared index: g_shader_presets is visible to other code, and if it
  // was changed there, g_ids no longer fits it.
  if (!stored || !stored[0] || g_ids.size() != g_shader_presets.size()) return -1;
  // Up to two identities are looked up, the path as read from the working directory and its asset
  // form. Comparing them with the recorded ones costs at most two stat calls per match, however
  // long the list is.
  FileId ids[2];
  int32_t n = 0;
  if (file_id(stored, &ids[n])) ++n;
  if (file_id(asset_form(stored).string(), &ids[n])) ++n;
  for (size_t i = 0; i < g_ids.size(); ++i)
    for (int32_t k = 0; k < n; ++k)
      if (g_ids[i].ino == ids[k].ino && g_ids[i].dev == ids[k].dev && g_ids[i].ino != 0) return int32_t(i);
  return -1;
}

bool snes_like(const LauncherModel* m) {
  return (m->host.system_name && strcmp(m->host.system_name, "SUPER NINTENDO") == 0) ||
         (m->profile && m->profile->id && strcmp(m->profile->id, "nes") == 0);
}

// Decides the spelling under which a picked preset is saved. For snes_like hosts it is
// "assets/shaders/" plus the path below the root, wherever that root lies; for others it is
// relative to the working directory. If neither can be formed, the entry's own path is stored.
// Separators are turned into forward slashes last.
void store_preset(LauncherModel* m, const ShaderPresetEntry& entry) {
  std::error_code ec;
  std::string stored;
  if (snes_like(m)) {
    const fs::path rel = fs::path(entry.path).lexically_relative(fs::path(shader_preset_root()));
    if (!rel.empty()) stored = (fs::path("assets/shaders") / rel).string();
  } else {
    const fs::path rel = fs::relative(fs::path(entry.path), fs::current_path(ec), ec);
    if (!ec && !rel.empty()) stored = rel.string();
  }
  if (stored.empty()) stored = entry.path;
  launcher_model_set_shader_path(m, slashes(stored).c_str());
}

void open_preset_folder() {
  std::error_code ec;
  const fs::path root(shader_preset_root());
  // The folder is created first, so the button has something to open before any preset was added.
  // An error is ignored here.
  fs::create_directories(root, ec);
  const fs::path absolute = fs::absolute(root, ec);
  const std::string url = launcher_directory_path_url(ec ? root : absolute);
  // SDL_OpenURL answers 0 on success. A failure is only logged and the settings page carries on.
  if (SDL_OpenURL(url.c_str()) != 0) fprintf(stderr, "[launcher] cannot open %s: %s\n", url.c_str(), SDL_GetError());
}

}  // namespace

// Sets the default on first use, unless set_shader_preset_root has run before.
const std::string& shader_preset_root() {
  if (!g_root_set) {
    g_root = "assets/shaders";
    g_root_set = true;
  }
  return g_root;
}

// Only marks the cache as stale. The old list stays in place until the next refresh walks the new
// root.
void set_shader_preset_root(const std::string& root) {
  g_root = root;
  g_root_set = true;
  g_cache_valid = false;
}

int64_t shader_preset_walks() { return g_walks; }

// Meant to be called often: with a fresh cache it costs one stat per recorded folder. The size
// test also forces a walk when other code has altered the list.
void refresh_shader_presets() {
  if (!cache_fresh() || g_ids.size() != g_shader_presets.size()) walk_presets();
}

// Compares one entry with a stored path by file and not by spelling, first as the path stands and
// then in its asset form. A missing file gives an error code and counts as no match.
bool shader_path_matches(const std::string& entry_path, const char* stored_path) {
  if (!stored_path || !stored_path[0]) return false;
  std::error_code ec;
  if (fs::equivalent(fs::path(entry_path), fs::path(stored_path), ec) && !ec) return true;
  ec.clear();
  return fs::equivalent(fs::path(entry_path), asset_form(stored_path), ec) && !ec;
}

// Callback for the label walk in cycle_width; `running_max` has to point to a float. It translates
// the text itself, so it must be given the untranslated label.
void settings_measure_label(const char* text, void* running_max) {
  float* widest = static_cast<float*>(running_max);
  if (widest && text) *widest = std::max(*widest, ImGui::CalcTextSize(tr(text)).x);
}

// Reads the free width at the cursor, so it has to run before the label is drawn. In the wide
// layout, content 200, padding 4 and an arrow of 21 give 229; with 400 free, a label of 100 and a
// gap of 12 leave 288, so 229 stands. With 300 free only 188 are left and 188 is used. The result
// never drops below 150 there, even if the row gets too wide.
float settings_fit_w(const char* label, const LauncherTheme& theme, float content_width, bool with_arrow) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // The compact layout ignores label and content: what the label column leaves, up to 230. 300
  // free gives 156, 500 free gives 230 instead of 310.
  if (g_psx_compact_settings) return std::min(avail - std::min(0.48f * avail, 190.0f), 230.0f);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float w = std::max(150.0f, 2 * style.FramePadding.x + content_width + (with_arrow ? ImGui::GetFrameHeight() : 0));
  const float room = avail - ImGui::CalcTextSize(tr(label)).x - theme.spacing_md;
  return w <= room ? w : std::max(room, 150.0f);
}

void row_label_right(const char* label, const LauncherTheme& theme, float control_width) {
  const char* text = tr(label);
  if (g_psx_compact_settings) {
    const float start = ImGui::GetCursorPosX();
    const float column = compact_column();
    ImGui::AlignTextToFramePadding();
    // Remembered so that a label wrapped over two lines does not push its control down; the cursor
    // returns to the label's first line below.
    const float y = ImGui::GetCursorPosY();
    ImGui::PushTextWrapPos(start + column - theme.spacing_sm);
    ImGui::TextColored(col(theme.text_muted), "%s", text);
    ImGui::PopTextWrapPos();
    ImGui::SetCursorPos(ImVec2(start + column, y));
    return;
  }
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(theme.text_muted), "%s", text);
  // Looked up by the untranslated label, since the table is in English; only the tip found is
  // translated.
  if (const char* tip = label_tip(label)) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(tip));
  }
  ImGui::SameLine();
  const float avail = ImGui::GetContentRegionAvail().x;
  // Moves the control so that it ends at the right edge: 300 left and a control of 200 shift it by
  // 100. When it does not fit, the theme's gap is still kept and the control runs over the edge.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(theme.spacing_md, avail - control_width));
}

// A positive `x` puts the control at that distance from the row's start, whatever the label's
// length; 0 puts it right behind the label.
void row_label(const char* label, const LauncherTheme& theme, float x) {
  const float start = ImGui::GetCursorPosX();
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(theme.text_muted), "%s", tr(label));
  if (x > 0) {
    ImGui::SameLine(start + x);
  } else {
    ImGui::SameLine(0, theme.spacing_md);
  }
}

// Stores nothing itself: it answers the picked value, or `current` when nothing was picked, and
// the caller writes it back. A `current` that matches no choice gives an empty preview and is
// handed back unchanged.
int32_t settings_combo_row(const char* label, const LauncherTheme& theme, const char* combo_id,
                           const SettingsChoice* choices, int32_t count, int32_t current) {
  float widest = 0;
  const char* preview = "";
  for (int32_t i = 0; i < count; ++i) {
    widest = std::max(widest, ImGui::CalcTextSize(tr(choices[i].label)).x);
    if (choices[i].value == current) preview = tr(choices[i].label);
  }
  const float w = settings_fit_w(label, theme, widest, true);
  row_label_right(label, theme, w);
  ImGui::SetNextItemWidth(w);
  int32_t chosen = current;
  if (ImGui::BeginCombo(combo_id, preview)) {
    for (int32_t i = 0; i < count; ++i) {
      ImGui::PushID(i);
      if (ImGui::Selectable(tr(choices[i].label), choices[i].value == current)) chosen = choices[i].value;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return chosen;
}

void row_fullscreen(LauncherModel* m, const LauncherTheme& th) {
  float widest = 0;
  for (const SettingsChoice& c : kFullscreenChoices) widest = std::max(widest, ImGui::CalcTextSize(tr(c.label)).x);
  const float w = settings_fit_w("Fullscreen", th, widest, true);
  row_label_right("Fullscreen", th, w);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##fullscreen", tr(launcher_model_fullscreen_label(m)))) {
    for (const SettingsChoice& c : kFullscreenChoices)
      if (ImGui::Selectable(tr(c.label), c.value == m->settings.fullscreen)) launcher_model_set_fullscreen(m, c.value);
    ImGui::EndCombo();
  }
}

void row_window_scale(LauncherModel* m, const LauncherTheme& th) {
  // Read once, so that BeginDisabled and EndDisabled stay paired. While locked the scale is not
  // written either, which keeps it for the return to windowed mode.
  const bool locked = m->settings.fullscreen != 0;
  if (locked) ImGui::BeginDisabled();
  const int32_t v = settings_combo_row("Window scale", th, "##window_scale", kScaleChoices, 6,
                                       std::max(m->settings.window_scale, 1));
  if (locked) ImGui::EndDisabled();
  tooltip_after_delay(tr("Window scale applies to windowed mode only."));
  // Runs on each frame outside fullscreen, not only after a pick, so a stored scale below 1 is
  // replaced by 1 as soon as the row is drawn.
  if (!locked) launcher_model_set_scale(m, v);
}

void draw_render_pipeline_controls(LauncherModel* m, const LauncherTheme& th) {
  if (!launcher_model_render_pipeline_offered(m)) return;
  OstrelLauncherCSettings& s = m->settings;
  // These rows write straight into the settings record, unlike most others, which go through a
  // launcher_model function.
  auto flag_row = [&](const char* label, const char* id, int32_t* value, const char* tip) {
    row_label_right(label, th, ImGui::GetFrameHeight());
    bool v = *value != 0;
    if (ImGui::Checkbox(id, &v)) *value = v ? 1 : 0;
    tooltip_after_delay(tr(tip));
  };
  flag_row("Render thread", "##render_thread", &s.render_thread,
           "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see "
           "stutter or glitches. Applies at next launch.");
  // Asked after the render thread row, so ticking that box can free the dependent rows in the same
  // frame. While greyed out they keep their stored values.
  const bool children = launcher_model_render_pipeline_children_enabled(m);
  if (!children) ImGui::BeginDisabled();
  flag_row("Present thread", "##present_thread", &s.present_thread,
           "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds "
           "Render thread. Applies at next launch.");
  if (!m->host.smooth_motion_offered)
    flag_row("Smooth motion", "##frame_generation", &s.smooth_motion,
             "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one "
             "frame of delay. Needs Render thread. Applies at next launch.");
  if (!children) ImGui::EndDisabled();
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme& th) {
  const char* label = m->host.aspect_title && m->host.aspect_title[0] ? m->host.aspect_title : "Aspect ratio";
  float w = settings_fit_w(label, th, cycle_width(m, launcher_model_cycle_aspect, launcher_model_aspect_label), false);
  const bool experimental = m->host.aspect_experimental != 0;
  // The mark's width plus the same 8 that SameLine uses below. Reserving it keeps button and mark
  // together within the right edge.
  const float mark = experimental ? ImGui::CalcTextSize(tr("EXPERIMENTAL")).x + 8 : 0;
  row_label_right(label, th, w + mark);
  ImGui::PushID("aspect_ratio");
  if (ImGui::Button(tr(launcher_model_aspect_label(m)), ImVec2(w, 30))) launcher_model_cycle_aspect(m);
  // Placed before the mark is drawn, so that the button is still the last item the tip can refer
  // to.
  if (m->host.aspect_help && m->host.aspect_help[0]) tooltip_after_delay(tr(m->host.aspect_help));
  if (experimental) {
    ImGui::SameLine(0, 8);
    ImGui::TextColored(col(th.warn), "%s", tr("EXPERIMENTAL"));
  }
  ImGui::PopID();
}

// Answers false and draws nothing when no mod forces VSync off; the caller then draws its normal
// row. The stored mode is only covered up, not changed, so it counts again once the mod is off.
bool draw_vsync_overridden_row(LauncherModel* m, const LauncherTheme& th) {
  const char* feature = launcher_model_vsync_forced_off_by(m);
  if (!feature) return false;
  const float w = settings_fit_w("VSync", th, ImGui::CalcTextSize(tr("Off")).x, true);
  row_label_right("VSync", th, w);
  ImGui::SetNextItemWidth(w);
  ImGui::BeginDisabled();
  // The disabled combo cannot be opened by a click, but ImGui still requires EndCombo whenever
  // BeginCombo answers true.
  if (ImGui::BeginCombo("##vsync_overridden", tr("Off"))) ImGui::EndCombo();
  ImGui::EndDisabled();
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(col(th.text_muted), "%s %s", tr("Off while this mod is on:"), feature);
  ImGui::PopTextWrapPos();
  return true;
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& th) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_muted), "%s", tr("Shader"));
  ImGui::SameLine(0, th.spacing_md);
  // Has to come before the match, whose result is an index into the refreshed list.
  refresh_shader_presets();
  const char* stored = m->settings.shader_path;
  const int32_t match = matching_preset(stored);
  // Three cases: a listed preset shows its name, a stored path outside the list shows "Custom",
  // and no path shows "None".
  const char* preview = match >= 0 ? g_shader_presets[size_t(match)].name.c_str() : tr(stored[0] ? "Custom" : "None");
  // Takes what the three buttons (78, 72 and 64) and the gaps before them leave, but at least 120.
  // With 600 free and gaps of 8 that is 600 - 214 - 24 = 362.
  const float w = std::max(120.0f, ImGui::GetContentRegionAvail().x - 78 - 72 - 64 - 3 * th.spacing_sm);
  ImGui::SetNextItemWidth(w);
  if (ImGui::BeginCombo("##shader_preset", preview)) {
    // The list may be rebuilt here, so the index is worked out anew and neither `match` nor
    // `preview` may be used from this point on.
    refresh_shader_presets();
    const int32_t current = matching_preset(stored);
    if (ImGui::Selectable(tr("None"), !stored[0])) launcher_model_clear_shader_path(m);
    for (size_t i = 0; i < g_shader_presets.size(); ++i) {
      const ShaderPresetEntry& e = g_shader_presets[i];
      // The position serves as id, because two files may share a display name.
      if (text_selectable(e.name.c_str(), ("preset" + std::to_string(i)).c_str(), int32_t(i) == current)) {
        // A copy, so that storing does not depend on the list staying unchanged during the call.
        const ShaderPresetEntry chosen = e;
        store_preset(m, chosen);
      }
      tooltip_after_delay(e.path.c_str());
    }
    // A stored path outside the list gets a greyed, selected entry, so the open list still shows
    // what is in force.
    if (stored[0] && current < 0) {
      ImGui::BeginDisabled();
      ImGui::Selectable(tr("Custom"), true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  } else if (stored[0]) {
    tooltip_after_delay(stored);
  }
  ImGui::SameLine(0, th.spacing_sm);
  if (ImGui::Button(tr("Browse"), ImVec2(78, 30))) {
    PickRequest req;
    req.kind = kPickOpen;
    req.title = "Select GLSL shader";
    req.patterns = {"*.glsl", "*.glslp"};
    req.filter_description = "GLSL shader (.glsl .glslp)";
    // A browsed path is stored as the picker gives it, without the shortening store_preset does.
    // Null leaves the setting alone.
    req.on_pick = [m](const char* path) {
      if (path) launcher_model_set_shader_path(m, path);
    };
    ui_pick(m, std::move(req));
  }
  ImGui::SameLine(0, th.spacing_sm);
  if (ImGui::Button(tr("Folder"), ImVec2(72, 30))) open_preset_folder();
  tooltip_after_delay(tr("Open assets/shaders to add presets."));
  ImGui::SameLine(0, th.spacing_sm);
  // Read before the button, since a click on Clear changes the path and a second test could leave
  // BeginDisabled without its end.
  const bool empty = !stored[0];
  if (empty) ImGui::BeginDisabled();
  if (ImGui::Button(tr("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
  if (empty) ImGui::EndDisabled();
}

// True when the host offers at least one optional row: the flags of simple_form plus those both
// forms share. The lists are kept by hand, so a new optional row belongs here, and in simple_form
// too if only the full form draws it. A null model answers false.
bool video_card_grows(const LauncherModel* m) {
  if (!m) return false;
  const OstrelLauncherCHost& h = m->host;
  return h.window_size_offered || launcher_model_renderer_offered(m) || h.internal_resolution_offered ||
         h.automatic_quality_offered || h.antialiasing_offered || h.texture_filter_offered || h.screen_kind_offered ||
         h.scanlines_offered || h.fmv_filter_offered || h.frame_interp_offered || h.skip_fmv_offered ||
         h.rewind_offered || offers_aspect(m) || h.shader_offered || h.sharp_filter_offered ||
         h.affine_filter_offered || h.frame_blend_offered || h.vsync_offered || h.run_ahead_offered ||
         h.display_layout_count > 0 || h.integer_scale_offered || h.hd_pack_offered;
}

void draw_display_controls(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  eyebrow_tracked(tr("DISPLAY"));
  if (g_psx_compact_settings) psx_display_runtime_rows(m);
  // This console gets the fullscreen row only, after the heading and any compact runtime rows;
  // none of the host's offers are looked at.
  if (m->profile && m->profile->id && strcmp(m->profile->id, "ps2") == 0) {
    row_fullscreen(m, th);
    return;
  }
  const OstrelLauncherCHost& h = m->host;
  // In both forms the order of the calls is the order on screen. The short form has the VSync
  // checkbox and the HD pack row with Browse; the full form uses the VSync combo and the row
  // without it.
  if (simple_form(m)) {
    row_window_scale(m, th);
    draw_render_pipeline_controls(m, th);
    row_fullscreen(m, th);
    row_screen_layout(m, th);
    if (offers_aspect(m)) draw_aspect_row(m, th);
    row_integer_scaling(m, th);
    if (h.sharp_filter_offered)
      row_scaling_filter(m, th);
    else
      row_linear_filter(m, th);
    row_affine(m, th);
    row_frame_blend(m, th);
    row_run_ahead(m, th);
    row_vsync_checkbox(m, th);
    if (h.shader_offered) draw_shader_row(m, th);
    hd_pack_row(m, th, false);
    return;
  }
  // A host with its own window sizes gets those in place of the scale factor. This can only happen
  // here, as that offer alone rules out the short form.
  if (h.window_size_offered)
    row_window_size(m, th);
  else
    row_window_scale(m, th);
  row_integer_scaling(m, th);
  row_renderer(m, th);
  draw_render_pipeline_controls(m, th);
  row_automatic_quality(m, th);
  row_quality(m, th);
  row_fullscreen(m, th);
  row_screen_layout(m, th);
  if (offers_aspect(m)) draw_aspect_row(m, th);
  row_filters_full(m, th);
  row_frame_blend(m, th);
  row_antialiasing(m, th);
  row_fmv_filter(m, th);
  row_affine(m, th);
  if (h.shader_offered) draw_shader_row(m, th);
  row_screen_model(m, th);
  row_scanlines(m, th);
  row_frame_interp(m, th);
  row_vsync_combo(m, th);
  row_skip_fmv(m, th);
  rewind_group(m, th);
  row_run_ahead(m, th);
  hd_pack_row(m, th, true);
}
