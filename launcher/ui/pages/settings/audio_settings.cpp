/*
 * Draws the audio card of the Settings view. panel_audio_draw picks a fixed or a fitted container,
 * and draw_audio_controls lays out the rows in order, with the optional ones appearing only when
 * the host, the profile or a mod provides for them. Values are read afresh each frame from the
 * model or the provider, and a change goes out at once through a model setter, the host's music
 * table or the mod provider. The audio buffer slider is separate and public: it works on a plain
 * int, and its caller stores the result.
 */
#include "launcher/ui/pages/settings/audio_settings.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/model/content/custom_content.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/media_options.h"
#include "launcher/model/options/display_options.h"
#include "launcher/ui/frame/dashboard_views.h"
#include "launcher/ui/pages/content/custom_content.h"
#include "launcher/ui/pages/mods/mod_features.h"
#include "launcher/ui/pages/mods/mod_options.h"
#include "launcher/ui/pages/settings/display_settings.h"
#include "launcher/ui/pickers/file_browser.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }
ImVec4 col(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
bool has_text(const char* s) { return s && s[0]; }

// Takes the caller's theme, then the global one, then a default built on first use.
const LauncherTheme& theme_or_default(const LauncherTheme* theme) {
  static LauncherTheme fallback = [] {
    LauncherTheme t;
    launcher_theme_for_game(&t, nullptr);
    return t;
  }();
  return theme ? *theme : g_th ? *g_th : fallback;
}

void cycle_row(LauncherModel* m, const LauncherTheme& th, const char* label, LauncherCycleFn cycle,
               LauncherLabelFn current, const char* tip) {
  // The button shows the current value, so its width is taken from the widest label the cycle can
  // show. Otherwise it would change size under the pointer as the player clicks through.
  float widest = 0;
  launcher_model_each_cycle_label(m, cycle, current, settings_measure_label, &widest);
  const float w = settings_fit_w(label, th, widest, false);
  row_label_right(label, th, w);
  ImGui::PushID(label);
  if (ImGui::Button(tr(current(m)), ImVec2(w, 30))) cycle(m);
  ImGui::PopID();
  if (tip) tooltip_after_delay(tr(tip));
}

void volume_row(LauncherModel* m, const LauncherTheme& th) {
  row_label_right("Volume", th, 150);
  ImGui::PushID("vol");
  if (ImGui::Button("-", ImVec2(32, 30))) launcher_model_volume_delta(m, -5);
  ImGui::SameLine(0, 6);
  char value[16];
  std::snprintf(value, sizeof(value), "%d%%", m->settings.volume);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Reserves a fixed 74 by 30 cell and draws the number centred in it without moving the cursor,
  // so "+" stays put as the text grows from 5% to 100%. A text 30 wide starts (74 - 30) / 2 = 22
  // from the left.
  ImGui::Dummy(ImVec2(74, 30));
  const ImVec2 size = ImGui::CalcTextSize(value);
  ImGui::RenderText(ImVec2(at.x + (74 - size.x) / 2, at.y + (30 - size.y) / 2), value, nullptr, false);
  ImGui::SameLine(0, 6);
  if (ImGui::Button("+", ImVec2(32, 30))) launcher_model_volume_delta(m, 5);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Adjust the game's output volume."));
  ImGui::PopID();
}

void device_row(LauncherModel* m, const LauncherTheme& th) {
  const OstrelLauncherCHost& h = m->host;
  if (!h.audio_device_labels || h.audio_device_count < 1) return;
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_muted), "%s", tr("Output device"));
  ImGui::SameLine(0, th.spacing_md);
  ImGui::SetNextItemWidth(-1);
  if (ImGui::BeginCombo("##audiodev", launcher_model_audio_device_label(m))) {
    // An empty stored name stands for the system default. Devices are stored and matched by name,
    // not by index, so a changed order does not change the choice.
    if (ImGui::Selectable(tr("(system default)"), !m->settings.audio_device[0])) launcher_model_set_audio_device(m, "");
    for (int32_t i = 0; i < h.audio_device_count; ++i) {
      const char* name = h.audio_device_labels[i];
      if (!has_text(name)) continue;
      // Two devices may have the same name; the index keeps their rows apart for ImGui, although
      // both would be marked as selected.
      ImGui::PushID(i);
      if (text_selectable(name, "device", !strcmp(name, m->settings.audio_device))) launcher_model_set_audio_device(m, name);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

// The managed soundtrack rows call these four slots without testing them again, so this check must
// pass first.
bool music_complete(const OstrelLauncherCMusicTable* t) { return t && t->count && t->get && t->current && t->select; }

void managed_soundtrack(LauncherModel* m) {
  const OstrelLauncherCMusicTable* t = m->host.music;
  const char* current = t->current(t->user);
  if (!current) current = "";
  const int32_t count = std::max(t->count(t->user), 0);
  const char* preview = tr("Installed pack music");
  // Declared outside the loop because the preview may point into its label until the combo is
  // drawn.
  OstrelLauncherCMusicChoice found;
  if (current[0]) {
    // Assumes the stored soundtrack is gone until an entry with its id turns up. A removed pack is
    // thus named as missing, not silently shown as the default.
    preview = tr("Previously selected soundtrack (not installed)");
    for (int32_t i = 0; i < count; ++i)
      if (launcher_model_music_choice_get(m, i, &found) && !strcmp(found.id, current)) {
        preview = found.label;
        break;
      }
  }
  ImGui::TextUnformatted(tr("Soundtrack"));
  // The choice is locked while custom content is being worked on. The flag is read once, so the
  // disabled pair stays balanced.
  const bool busy = launcher_model_custom_content_busy(m);
  if (busy) ImGui::BeginDisabled();
  ImGui::SetNextItemWidth(-1);
  if (ImGui::BeginCombo("##managed_soundtrack", preview)) {
    if (ImGui::Selectable(tr("Installed pack music"), !current[0])) t->select(t->user, "");
    for (int32_t i = 0; i < count; ++i) {
      OstrelLauncherCMusicChoice c;
      if (!launcher_model_music_choice_get(m, i, &c)) continue;
      ImGui::PushID(i);
      if (text_selectable(c.label, "music", !strcmp(c.id, current))) t->select(t->user, c.id);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  if (busy) ImGui::EndDisabled();
  if (has_text(t->note)) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(t->note);
    ImGui::PopTextWrapPos();
  }
  const OstrelLauncherCCustomContent* content = m->host.custom_content;
  if (!content || !content->type_count) return;
  const int32_t types = content->type_count(content->user);
  // Import is also locked while the file picker is open, so a second pick cannot be started over
  // the first.
  const bool locked = g_picker.open || busy;
  for (int32_t i = 0; i < types; ++i) {
    OstrelLauncherCCustomContentType type;
    if (!launcher_model_custom_content_type_get(m, i, &type)) continue;
    // The music table names one content type for folders and one for packs. Types with another id
    // are skipped, so unrelated content gets no import button here.
    const char* wanted = type.folder ? t->folder_type : t->pack_type;
    if (!has_text(wanted) || strcmp(type.id, wanted)) continue;
    ImGui::PushID(i);
    if (locked) ImGui::BeginDisabled();
    if (ImGui::Button(tr(type.folder ? "Import music folder..." : "Import music pack..."))) content_pick(m, type);
    if (locked) ImGui::EndDisabled();
    ImGui::PopID();
  }
}

void pick_msu1(LauncherModel* m, bool file) {
  PickRequest request;
  if (file) {
    request.kind = kPickOpen;
    request.title = tr("Select MSU-1 music file");
    request.patterns = {"*.msu"};
    request.filter_description = tr("MSU-1 music");
  } else {
    request.kind = kPickFolder;
    request.title = tr("Select MSU-1 music folder");
  }
  // The callback may run after this frame and holds a bare pointer, so the model must outlive the
  // picker. An empty or null path changes nothing. A picked file and a picked folder go to the
  // same setter.
  request.on_pick = [m](const char* path) {
    if (path && path[0]) launcher_model_set_msu1_dir(m, path);
  };
  mod_pages_pick(m, std::move(request));
}

void msu1_rows(LauncherModel* m, const LauncherTheme& th) {
  const OstrelLauncherCHost& h = m->host;
  bool on = m->settings.msu1_enabled != 0;
  if (ImGui::Checkbox(tr("Enable MSU-1 music"), &on)) launcher_model_toggle_msu1(m);
  // A complete table brings its own soundtrack list. The help mark belongs to hosts with no table
  // at all, so an incomplete table shows neither.
  if (music_complete(h.music)) {
    managed_soundtrack(m);
  } else if (!h.music && has_text(h.msu1_help)) {
    ImGui::SameLine(0, 6);
    ImGui::TextColored(col(th.accent), "(?)");
    if (ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(360);
      ImGui::TextUnformatted(h.msu1_help);
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }
  if (h.msu1_pack_list_hidden) return;
  const bool packs = h.msu1_packs && h.msu1_pack_count > 0;
  if (packs) {
    // "Custom..." stays as the preview when no pack matches, which covers both an empty setting
    // and a stored pack that is no longer offered.
    const char* preview = tr("Custom...");
    for (int32_t i = 0; i < h.msu1_pack_count; ++i)
      if (has_text(h.msu1_packs[i].name) && !strcmp(h.msu1_packs[i].name, m->settings.msu1_pack))
        preview = h.msu1_packs[i].label ? h.msu1_packs[i].label : h.msu1_packs[i].name;
    ImGui::SetNextItemWidth(-1);
    if (ImGui::BeginCombo("##msu_soundtrack", preview)) {
      for (int32_t i = 0; i < h.msu1_pack_count; ++i) {
        const OstrelLauncherCMsu1Pack& pack = h.msu1_packs[i];
        // An empty pack name is how the setting says "Custom", so a pack without a name cannot be
        // stored. It is listed but disabled.
        const bool choosable = has_text(pack.name);
        ImGui::PushID(i);
        if (!choosable) ImGui::BeginDisabled();
        if (text_selectable(pack.label ? pack.label : "", "pack",
                            choosable && !strcmp(pack.name, m->settings.msu1_pack)) &&
            choosable)
          launcher_model_set_msu1_pack(m, pack.name);
        if (!choosable) ImGui::EndDisabled();
        ImGui::PopID();
      }
      // Clears the named pack first, then asks for a file. If the player backs out of the picker,
      // the setting stays on Custom with the earlier path.
      if (ImGui::Selectable(tr("Custom..."), !m->settings.msu1_pack[0])) {
        launcher_model_set_msu1_pack(m, "");
        pick_msu1(m, true);
      }
      ImGui::EndCombo();
    }
    // A named pack needs no path, so the folder row is left out.
    if (m->settings.msu1_pack[0]) return;
  } else {
    ImGui::SameLine(0, 14);
  }
  // The folder row: the folder shortened from the left, Browse at the right edge.
  const float avail = ImGui::GetContentRegionAvail().x;
  // Where Browse starts, 78 being its width. With the cursor at 10 and 400 available it starts at
  // 332, and the path gets 322 less the spacing, though never under 50.
  const float right = ImGui::GetCursorPosX() + avail - 78;
  char shown[512];
  elide_left(m->settings.msu1_dir[0] ? m->settings.msu1_dir : tr("(not set)"),
             std::max(50.0f, avail - 78 - th.spacing_sm), shown, sizeof(shown));
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(col(th.text_muted), "%s", shown);
  if (m->settings.msu1_dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->settings.msu1_dir);
  ImGui::SameLine(right);
  ImGui::PushID("msu1_folder");
  // With a pack list, Custom means an .msu file; without one, a folder.
  if (ImGui::Button(tr("Browse"), ImVec2(78, 30))) pick_msu1(m, packs);
  ImGui::PopID();
}

// Accepts a whole decimal number only: "70" gives 70, while "70ms", an empty text or an
// overflowing number gives the fallback.
int parse_ms(const char* text, int fallback) {
  if (!text || !*text) return fallback;
  errno = 0;
  char* end = nullptr;
  const long v = strtol(text, &end, 10);
  if (errno || end == text || *end) return fallback;
  // The clamp makes the narrowing from long to int harmless: 99999999 becomes 1000000.
  return int(std::clamp(v, -1000000L, 1000000L));
}

// Looks through the mod provider's features for one known audio feature and draws its options
// here. The search ends at the first listed match, so the fixed pushed ID is used once.
void audio_buffer_rows(LauncherModel* m, const LauncherTheme& th) {
  const OstrelLauncherCModProvider* p = m->host.mod_provider;
  if (!p || !p->feature_count || !p->feature_get) return;
  const int n = p->feature_count(p->user_data);
  OstrelLauncherCModFeature f;
  for (int i = 0; i < n; ++i) {
    // Cleared before each call, so nothing from the previous feature remains where the provider
    // leaves a field unset.
    memset(&f, 0, sizeof(f));
    if (!p->feature_get(p->user_data, i, &f)) continue;
    mod_row_terminate(f);
    if (strcmp(f.package_id, "psx.audio.low-latency") || strcmp(f.feature_id, "low-latency-audio") ||
        !launcher_mod_feature_listed(p, &f))
      continue;
    ImGui::PushID("audio_buffer_settings");
    const bool off = !f.enabled || !launcher_model_can_open_mods(m);
    if (off) ImGui::BeginDisabled();
    for (int j = 0; p->feature_option_get && j < f.option_count; ++j) {
      OstrelLauncherCModOption o;
      memset(&o, 0, sizeof(o));
      if (!p->feature_option_get(p->user_data, f.package_id, f.feature_id, j, &o)) continue;
      mod_row_terminate(o);
      // The slider has its range built in, so the option is drawn only if it declares exactly 20
      // to 180 in steps of 5. With any other range the slider could offer values the option does
      // not describe.
      if (!strcmp(o.id, "target_ms") && o.minimum == 20 && o.maximum == 180 && o.step == 5) {
        const bool locked = o.read_only != 0;
        // Falls back twice: an unreadable value gives the option's default, and an unreadable
        // default gives 70.
        int value = parse_ms(o.value, parse_ms(o.default_value, 70));
        row_label_right("Audio Buffer", th, 150);
        ImGui::SetNextItemWidth(150);
        if (locked) ImGui::BeginDisabled();
        const bool changed = draw_audio_buffer_slider("##buffer", &value);
        if (locked) ImGui::EndDisabled();
        // The option is stored as text. A missing setter or a refusal is noted as an error, and
        // the slider follows the provider's value again next frame because `value` is only a
        // local.
        if (changed && !locked) {
          char text[16];
          std::snprintf(text, sizeof(text), "%d", value);
          if (!p->feature_set_option ||
              !p->feature_set_option(p->user_data, f.package_id, f.feature_id, o.id, text))
            mod_note_error(m);
        }
      } else if (!strcmp(o.id, "diagnostics")) {
        draw_mod_feature_option(m, f, o);
      }
    }
    ImGui::TextDisabled("%s", tr("Applies at next game start."));
    if (off) ImGui::EndDisabled();
    ImGui::PopID();
    return;
  }
}

}  // namespace

// Maps milliseconds to a slider stop: 20 is 0, 70 is 10 and 180 is 32. Values between stops round
// down, so 73 is also 10, and values out of range go to the nearer end.
int audio_buffer_position(int value) {
  if (value < 20) return 0;
  if (value > 180) return 32;
  return (value - 20) / 5;
}

// Only exactly 20 is tagged unstable; an off-grid 17 falls under "Experimental". 70 gives "70 ms -
// Recommended". A negative size is treated as 0, which writes nothing.
void audio_buffer_caption(int value, char* out, int size) {
  const char* tag = value == 20   ? "Experimental / Unstable"
                    : value < 70  ? "Experimental"
                    : value == 70 ? "Recommended"
                                  : "More reserve";
  std::snprintf(out, size_t(std::max(size, 0)), "%d ms - %s", value, tr(tag));
}

// The slider moves over 33 stops rather than milliseconds, which keeps it on the 5 ms grid.
// Returns true when the caller should store `*value`; a null value draws nothing.
bool draw_audio_buffer_slider(const char* id, int* value) {
  if (!value) return false;
  int position = audio_buffer_position(*value);
  char caption[96];
  audio_buffer_caption(*value, caption, sizeof(caption));
  // A caption is shown as given: a "%" in it would be read as a format.
  for (char* c = caption; *c; ++c)
    if (*c == '%') *c = ' ';
  bool changed = false;
  ImGui::PushID(id ? id : "audio_buffer");
  const bool moved =
      ImGui::SliderInt("##position", &position, 0, 32, caption, ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoInput);
  // The inverse of audio_buffer_position for values on the grid: stop 10 gives 10 * 5 + 20 = 70.
  const int snapped = position * 5 + 20;
  // Touching the slider puts a value off the grid (17, 200) onto it.
  if ((moved || ImGui::IsItemActive()) && *value != snapped) {
    *value = snapped;
    changed = true;
  }
  tooltip_while_hovered(
      tr("20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. Below 70 ms: "
         "Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. This is not measured speaker latency."));
  // Reports a change even if the value was already 70, so the caller writes it out explicitly.
  if (ImGui::SmallButton(tr("Reset to Defaults"))) {
    *value = 70;
    changed = true;
  }
  tooltip_while_hovered(
      tr("Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are unchanged."));
  ImGui::PopID();
  return changed;
}

// Tells panel_audio_draw whether host-dependent rows may make the card taller than its fixed cell.
// A new optional row in draw_audio_controls should be weighed here too.
bool audio_card_has_optional_rows(const LauncherModel* m) {
  if (!m) return false;
  const OstrelLauncherCHost& h = m->host;
  return h.msu1_offered || (h.msu1_packs && h.msu1_pack_count > 0 && !h.msu1_pack_list_hidden) || h.spu_hq_offered ||
         (h.language_labels && h.language_count > 0) || (h.audio_device_labels && h.audio_device_count > 0);
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme& th) {
  if (!m) return;
  eyebrow_tracked(tr("AUDIO"));
  const OstrelLauncherCHost& h = m->host;
  const OstrelLauncherCHostControls* controls = launcher_host_controls();
  if (controls && controls->enable_sound) {
    row_label_right("Enable sound", th, ImGui::GetFrameHeight());
    bool on = m->settings.audio_enabled != 0;
    if (ImGui::Checkbox("##host_sound_enabled", &on)) m->settings.audio_enabled = on ? 1 : 0;
  }
  // Hidden when no rate is set or when the game's profile rules the choice out.
  if (m->settings.audio_freq > 0 && !(m->profile && m->profile->no_sample_rate))
    cycle_row(m, th, "Sample rate", launcher_model_cycle_freq, launcher_model_freq_label,
              "Choose the host audio output sample rate. Game and music speed stay unchanged.");
  volume_row(m, th);
  device_row(m, th);
  if (h.spu_hq_offered) {
    row_label_right("High-quality SPU", th, ImGui::GetFrameHeight());
    bool on = m->settings.spu_hq != 0;
    if (ImGui::Checkbox("##spuhq", &on)) launcher_model_toggle_spu_hq(m);
    tooltip_after_delay(
        tr("Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full original "
           "mix; other unsupported mixes fall back after verification. No extra delay is added."));
  }
  if (h.msu1_offered) msu1_rows(m, th);
  if (h.language_labels && h.language_count >= 1) {
    ImGui::Dummy(ImVec2(0, 6));
    eyebrow_tracked(tr("LOCALIZATION"));
    cycle_row(m, th, "Language", launcher_model_cycle_language, launcher_model_language_label, nullptr);
  }
  audio_buffer_rows(m, th);
}

void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme) {
  const LauncherTheme& th = theme_or_default(theme);
  if (!audio_card_has_optional_rows(model) && g_settings_two_col) {
    // The fixed cell the Settings view gave it, filled without scrolling.
    if (ImGui::BeginChild("audio", ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
      draw_audio_controls(model, th);
    // EndChild is due whatever BeginChild returned; only the contents depend on the result. The
    // fitted child below follows the same pattern.
    ImGui::EndChild();
    return;
  }
  if (begin_fitted_child("audio", 0)) draw_audio_controls(model, th);
  end_fitted_child();
}
