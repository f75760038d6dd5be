/*
 * Draws and applies mod options, feature switches, bindings and resource picks for a provider
 * reached through LauncherModel. An option row is copied, its texts are terminated, and a control
 * chosen by its type edits a local 128-byte value; a change then goes to the provider, a refusal
 * is written to the model's mod_status, and the BIOS rule runs. Picks finish in callbacks that own
 * copies of their ids and look the provider up again. State that lasts between frames is the
 * integer drafts keyed by ImGui id, the shared binding capture, and the pick hook.
 */
#include "launcher/ui/pages/mods/mod_options.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/fixed_text.h"
#include "launcher/model/game_image.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/pages/mods/mod_features.h"
#include "launcher/ui/pages/mods/mod_text_paths.h"
#include "launcher/ui/pages/settings/audio_settings.h"
#include "launcher/ui/pages/settings/display_settings.h"
#include "launcher/ui/shell/binding_capture.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

constexpr const char* kFailed = "The mod operation failed.";

const char* tr(const char* text) { return launcher_i18n_text(text); }

const OstrelLauncherCModProvider* provider_of(const LauncherModel* model) {
  return model ? model->host.mod_provider : nullptr;
}

void note(LauncherModel* model, const char* text) {
  if (model) fixed_text_copy_utf8(model->mod_status, sizeof(model->mod_status), text);
}

ModPickHook s_pick_hook = nullptr;


// An integer not yet committed. The value is what the control moves; the text is the option text
// that the draft was started from, which shows when the option was changed elsewhere.
struct IntegerEdit {
  int64_t value = 0;
  std::string text;
};
// Drafts must outlive a frame because callers pass the option's stored text again while a drag or
// typing is still going on. Entries are added on first draw and stay.
std::unordered_map<ImGuiID, IntegerEdit> edits;

// Digits only, no sign; false for anything else or out of range.
bool small_number(const char* text, int32_t lo, int32_t hi, int32_t* out) {
  // A null or empty text fails, and out is written only on success, so callers must test the
  // result first.
  if (!text || !*text) return false;
  int64_t v = 0;
  for (const char* c = text; *c; ++c) {
    // Testing v against hi before the multiplication stops long digit runs from overflowing: with
    // hi 5, "123" gives 1, then 12, and fails at the "3".
    if (*c < '0' || *c > '9' || v > hi) return false;
    v = v * 10 + (*c - '0');
  }
  if (v < lo || v > hi) return false;
  *out = int32_t(v);
  return true;
}

// An empty slot and the word "none" both mean unbound; split, join and caption rely on that.
bool slot_none(const char* slot) { return !slot[0] || !strcmp(slot, "none"); }

}  // namespace

int launcher_mod_conceals_hidden(const OstrelLauncherCModProvider* provider) {
  if (!provider) return 0;
  int32_t flag = 0;
  // Only the first four bytes of the slot are read, copied out bytewise so that the slot's own
  // type doesn't matter.
  memcpy(&flag, &provider->preparation[0], sizeof(flag));
  return flag != 0;
}

ModFeatureSetQuickFn launcher_mod_feature_set_quick(const OstrelLauncherCModProvider* provider) {
  ModFeatureSetQuickFn fn = nullptr;
  // The array starts at slot 30, so slot 33 is element 3. The pointer's bytes are copied rather
  // than cast, and a null provider gives a null function, so callers must test the result.
  if (provider) memcpy(&fn, &provider->preparation[33 - 30], sizeof(fn));
  return fn;
}

bool launcher_mod_can_import(const OstrelLauncherCModProvider* provider) {
  return provider && provider->preparation[35 - 30];
}

// Row texts are later read as C strings, so a row must pass through here after the provider fills
// it and before strcmp or ImGui sees it.
void mod_row_terminate(OstrelLauncherCModPackage& r) {
  fixed_text_end(r.id);
  fixed_text_end(r.version);
  fixed_text_end(r.name);
  fixed_text_end(r.author);
  for (OstrelLauncherCModAuthorLink& l : r.author_links) {
    fixed_text_end(l.name);
    fixed_text_end(l.url);
  }
  // Keeps a loop over this count within 0 to 8 whatever the provider wrote: 12 becomes 8 and -1
  // becomes 0.
  r.author_link_count = std::clamp(r.author_link_count, 0, 8);
  fixed_text_end(r.description);
  fixed_text_end(r.license);
  fixed_text_end(r.source_name);
  fixed_text_end(r.source_url);
  fixed_text_end(r.status);
}
void mod_row_terminate(OstrelLauncherCModVersion& r) { fixed_text_end(r.version); }
void mod_row_terminate(OstrelLauncherCModFeature& r) {
  fixed_text_end(r.feature_id);
  fixed_text_end(r.package_id);
  fixed_text_end(r.version);
  fixed_text_end(r.package_name);
  fixed_text_end(r.feature_name);
  fixed_text_end(r.author);
  for (OstrelLauncherCModAuthorLink& l : r.author_links) {
    fixed_text_end(l.name);
    fixed_text_end(l.url);
  }
  r.author_link_count = std::clamp(r.author_link_count, 0, 8);
  fixed_text_end(r.description);
  fixed_text_end(r.source_name);
  fixed_text_end(r.source_url);
  fixed_text_end(r.group);
  fixed_text_end(r.status);
}
void mod_row_terminate(OstrelLauncherCModOption& r) {
  fixed_text_end(r.id);
  fixed_text_end(r.label);
  fixed_text_end(r.description);
  fixed_text_end(r.group);
  fixed_text_end(r.value);
  fixed_text_end(r.default_value);
}
void mod_row_terminate(OstrelLauncherCModChoice& r) {
  fixed_text_end(r.value);
  fixed_text_end(r.label);
}
void mod_row_terminate(OstrelLauncherCModResource& r) {
  fixed_text_end(r.id);
  fixed_text_end(r.label);
  fixed_text_end(r.description);
  fixed_text_end(r.path);
  fixed_text_end(r.status);
  fixed_text_end(r.file_patterns);
  fixed_text_end(r.file_description);
  fixed_text_end(r.format);
}
void mod_row_terminate(OstrelLauncherCModDiagnostic& r) {
  fixed_text_end(r.key);
  fixed_text_end(r.message);
  fixed_text_end(r.package_id);
  fixed_text_end(r.feature_id);
}

void mod_note_error(LauncherModel* model) {
  if (!model) return;
  const OstrelLauncherCModProvider* p = provider_of(model);
  const char* text = p && p->last_error ? p->last_error(p->user_data) : nullptr;
  // A provider's text may run on unterminated: read no further than we keep.
  const size_t n = text ? strnlen(text, sizeof(model->mod_status)) : 0;
  if (!n) {
    note(model, kFailed);
    return;
  }
  fixed_text_copy_utf8(model->mod_status, sizeof(model->mod_status), text, n);
}

// Does nothing unless the host requires a BIOS and supplies at least one of the two check
// callbacks. It runs after refused changes too, so callers needn't separate the cases.
void mod_bios_rule(LauncherModel* model) {
  if (!model || !model->host.bios_required) return;
  if (model->host.check_bios_ex || model->host.check_bios) launcher_model_refresh_bios_status(model);
}

void change_mod_feature(LauncherModel* model, const OstrelLauncherCModFeature& feature, bool on) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  // The order matters: the null checks guard the call at the end, and the provider is asked only
  // when the model allows mods and the feature is listed. A failure at any step ends in the same
  // error note.
  if (!p || !p->feature_enable || !launcher_model_can_open_mods(model) || !launcher_mod_feature_listed(p, &feature) ||
      !p->feature_enable(p->user_data, feature.package_id, feature.feature_id, on ? 1 : 0)) {
    mod_note_error(model);
  } else if (on) {
    // Files are asked for only once the provider has accepted the switch; turning a feature off
    // prompts for nothing.
    prompt_missing_mod_resources(model, feature.package_id, feature.feature_id, 0);
  }
  mod_bios_rule(model);
}

// ---- Integer options ----

int64_t mod_integer_value(const char* text, int64_t minimum, int64_t maximum) {
  int64_t v = minimum;
  if (text && *text) {
    // strtoll reports overflow only through errno, which it doesn't clear itself, so a stale value
    // would reject a good number. Text with a tail, such as "12ms", also leaves the minimum in
    // place.
    errno = 0;
    char* end = nullptr;
    const long long parsed = strtoll(text, &end, 10);
    if (errno == 0 && end != text && *end == 0) v = parsed;
  }
  // The minimum is applied last, so it wins if a provider sends a minimum above its maximum.
  if (v > maximum) v = maximum;
  if (v < minimum) v = minimum;
  return v;
}

// With minimum 20, maximum 180 and step 5, 47 lies 27 above the minimum, 27 % 5 is 2, and the
// result is 45. A maximum off the grid can't be reached: 0 to 10 by 4 turns 10 into 8.
int64_t mod_integer_commit(int64_t value, int64_t minimum, int64_t maximum, int64_t step) {
  if (value > maximum) value = maximum;
  if (value < minimum) value = minimum;
  if (step < 1) step = 1;
  // value >= minimum here; the distance fits unsigned even across the range.
  const uint64_t distance = uint64_t(value) - uint64_t(minimum);
  return int64_t(uint64_t(value) - distance % uint64_t(step));
}

// Places the label and sets the width of the next item only, so the control must be drawn straight
// after this call.
void mod_option_control(const char* label) {
  if (g_psx_compact_settings && g_th) {
    const float w = settings_fit_w(label, *g_th, 0, false);
    row_label_right(label, *g_th, w);
    ImGui::SetNextItemWidth(w);
    return;
  }
  const char* text = tr(label ? label : "");
  const float x0 = ImGui::GetCursorPosX();
  const float avail = ImGui::GetContentRegionAvail().x;
  // 490 is the 260 control offset plus the 230 maximum control width, and a label of at most 240
  // leaves a gap of 20 before the control. Anything tighter puts the wrapped label on its own line
  // above.
  if (avail >= 490 && ImGui::CalcTextSize(text).x <= 240) {
    ImGui::TextUnformatted(text);
    ImGui::SameLine(x0 + 260);
  } else {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
  }
  ImGui::SetNextItemWidth(std::clamp(ImGui::GetContentRegionAvail().x, 1.0f, 230.0f));
}

// Returns true only when value holds a new committed text. During a drag or typing the number
// stays in the draft and value is left alone, so the provider isn't called for each step.
bool draw_mod_integer_option(const OstrelLauncherCModOption& option, char (&value)[128], bool audio_slider) {
  mod_option_control(option.label);
  const int64_t lo = option.minimum, hi = option.maximum;
  const int64_t shown = mod_integer_value(value, lo, hi);
  // The dedicated slider is used only for exactly this range and step; an option with other limits
  // gets the generic control even when the caller asks for the slider.
  if (audio_slider && lo == 20 && hi == 180 && option.step == 5) {
    int ms = int(shown);
    if (!draw_audio_buffer_slider("##audio_buffer", &ms)) return false;
    std::snprintf(value, sizeof(value), "%d", ms);
    return true;
  }
  // The control's own id, not kept alive here: the stepped input's group
  // must see it come alive inside itself.
  const ImGuiID id = ImGui::GetCurrentWindow()->GetIDNoKeepAlive("##integer");
  IntegerEdit& edit = edits[id];
  // The draft restarts whenever the stored text differs from the one it began with, for example
  // after a reset or a refused change. While they match, the unfinished edit is kept.
  if (edit.text != value) {
    edit.value = shown;
    edit.text = value;
  }
  const int64_t step = option.step < 1 ? 1 : option.step;
  const bool changed = ovu_mod_integer_control(&edit.value, lo, hi, step, option.slider != 0, option.scale);
  // The first test catches the end of a drag or of typing. The second catches a change that leaves
  // no item active, which would otherwise never be committed.
  const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
  if (!commit) return false;
  edit.value = mod_integer_commit(edit.value, lo, hi, step);
  std::snprintf(value, sizeof(value), "%lld", static_cast<long long>(edit.value));
  // Recording the committed text makes the next frame's comparison match if the provider stores it
  // unchanged, so the draft isn't restarted.
  edit.text = value;
  return true;
}

// ---- Text options ----

bool draw_mod_text_option(LauncherModel* model, const char* package_id, const char* feature_id,
                          const OstrelLauncherCModOption& option, char (&value)[128]) {
  mod_option_control(option.label);
  const char* feature = feature_id ? feature_id : "";
  OstrelLauncherCModTextPath path;
  // A browse button appears only for an option with a registered path record. The lookup clears
  // path on failure, so it is never read uninitialized.
  const bool browsable = ostrel_launcher_get_mod_text_path_v1(model, package_id, feature, option.id, &path) != 0;
  char before[128];
  memcpy(before, value, sizeof(before));
  const int32_t result = ovu_mod_text_control(before, value, sizeof(value), browsable);
  if (!(result & kModTextBrowse)) return (result & kModTextChanged) != 0;
  const OstrelLauncherCModProvider* p = provider_of(model);
  // Text typed before pressing browse is stored now, since the false return below keeps the caller
  // from doing it and a cancelled pick would lose it.
  if (result & kModTextChanged) {
    if (launcher_mod_text_path_set(p, package_id, feature, option.id, value))
      mod_bios_rule(model);
    else
      mod_note_error(model);
  }
  PickRequest request;
  request.kind = kPickOpen;
  request.title = option.label;
  for (int i = 0; i < path.pattern_count; ++i) request.patterns.emplace_back(path.patterns[i]);
  request.filter_description = path.description;
  // The callback can run after this row is gone, so it owns copies of the ids. The model is held
  // by pointer and must outlive the request.
  std::string pkg = package_id, fid = feature, oid = option.id;
  request.on_pick = [model, pkg, fid, oid](const char* picked) {
    if (!picked || !picked[0]) return;
    if (launcher_mod_text_path_set(provider_of(model), pkg.c_str(), fid.c_str(), oid.c_str(), picked))
      mod_bios_rule(model);
    else
      mod_note_error(model);
  };
  mod_pages_pick(model, std::move(request));
  return false;
}

// ---- Binding options ----

void mod_binding_split(const char* value, char (&slots)[3][128]) {
  for (auto& s : slots) fixed_text_copy(s, "none");
  const char* at = value ? value : "";
  for (int i = 0; i < 3; ++i) {
    const char* comma = strchr(at, ',');
    const size_t n = comma ? size_t(comma - at) : strlen(at);
    // A trailing comma adds no entry, so "key:4," keeps its second slot at "none".
    if (!comma && n == 0 && i > 0) break;
    fixed_text_copy_utf8(slots[i], sizeof(slots[i]), at, n);
    if (!comma) break;
    at = comma + 1;
  }
}

// Positions are kept, so an unbound slot before a bound one is written out: none, key:4, none
// becomes "none,key:4". Three unbound slots give "none".
void mod_binding_join(const char (&slots)[3][128], char (&value)[128]) {
  int last = 0;
  for (int i = 0; i < 3; ++i)
    if (!slot_none(slots[i])) last = i;
  std::string joined;
  for (int i = 0; i <= last; ++i) {
    if (i) joined += ',';
    joined += slot_none(slots[i]) ? "none" : slots[i];
  }
  fixed_text_copy_utf8(value, sizeof(value), joined.c_str());
}

// "mouse:3" becomes "Right mouse". A number out of range, such as "mouse:6", or a key SDL has no
// name for shows the raw text.
void mod_binding_caption(const char* slot, char* out, size_t size) {
  static const char* const kMouse[] = {"Left mouse", "Middle mouse", "Right mouse", "Mouse X1", "Mouse X2"};
  int32_t n = 0;
  const char* text = slot ? slot : "";
  if (slot_none(text)) {
    text = "Add...";
  } else if (!strcmp(text, "wheel:up")) {
    text = "Wheel up";
  } else if (!strcmp(text, "wheel:down")) {
    text = "Wheel down";
  } else if (!strncmp(text, "mouse:", 6) && small_number(text + 6, 1, 5, &n)) {
    text = kMouse[n - 1];
  } else if (!strncmp(text, "key:", 4) && small_number(text + 4, 1, 511, &n)) {
    const char* name = SDL_GetScancodeName(SDL_Scancode(n));
    if (name && name[0]) text = name;
  }
  fixed_text_copy_utf8(out, size, text);
}

// An id of 0 means that no capture is running; otherwise it is the ImGui id of the option that
// owns it.
bool mod_binding_capture_active() { return s_mod_binding_capture.id != 0; }
void mod_binding_capture_cancel() {
  s_mod_binding_capture.id = 0;
  s_mod_binding_capture.slot = 0;
  s_mod_binding_capture.text.clear();
}

// Works over several frames: a click starts the capture, text arrives from outside, and a later
// draw of the same option moves it into the slot and returns true.
bool draw_mod_binding_option(const OstrelLauncherCModOption& option, char (&value)[128]) {
  ModBindingCapture& cap = s_mod_binding_capture;
  const int frame = ImGui::GetFrameCount();
  // Without an SDL window (tests) there is no focus to lose.
  const bool focus_lost = SDL_WasInit(SDL_INIT_VIDEO) && !SDL_GetKeyboardFocus();
  // The owning row renews the frame number at each draw, so a gap above 1 means that it is no
  // longer shown. Cancelling comes before the text is read, so input that arrived with lost focus
  // is discarded.
  if (cap.id && (frame - cap.frame > 1 || focus_lost)) mod_binding_capture_cancel();
  // Taken before PushID so that it names the whole option. It depends on the caller's id stack,
  // which must therefore stay the same from frame to frame.
  const ImGuiID id = ImGui::GetID("##binding");
  char slots[3][128];
  mod_binding_split(value, slots);
  bool changed = false;
  if (cap.id == id) {
    cap.frame = frame;
    if (!cap.text.empty()) {
      // The slot must be used before the cancel, which sets it back to 0.
      fixed_text_copy_utf8(slots[cap.slot], sizeof(slots[cap.slot]), cap.text.c_str());
      mod_binding_capture_cancel();
      changed = true;
    }
  }
  ImGui::TextUnformatted(tr(option.label));
  ImGui::SameLine(ImGui::GetWindowContentRegionMin().x + 260);
  ImGui::PushID("##binding");
  for (int i = 0; i < 3; ++i) {
    if (i) ImGui::SameLine();
    char caption[128];
    const bool capturing = cap.id == id && cap.slot == i;
    if (capturing)
      fixed_text_copy(caption, "Press...");
    else
      mod_binding_caption(slots[i], caption, sizeof(caption));
    ImGui::PushID(i);
    if (text_button(tr(caption), "slot", ImVec2(120, 0))) {
      // Only one capture exists, so a click on another slot or option replaces the running one and
      // drops its text.
      mod_binding_capture_cancel();
      cap.id = id;
      cap.slot = i;
      cap.frame = frame;
      // Copied into the capture because its input is gathered elsewhere, without access to this
      // option.
      cap.wheel_allowed = option.wheel_allowed != 0;
    }
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s\n%s%s", caption, tr("Click to rebind; right-click to clear. Escape cancels."),
                        option.wheel_allowed ? tr(" Wheel input is allowed.") : "");
      if (!capturing && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        fixed_text_copy(slots[i], "none");
        changed = true;
      }
    }
    ImGui::PopID();
  }
  ImGui::SameLine();
  const bool reset = ImGui::SmallButton(tr("Reset"));
  ImGui::PopID();
  // Reset takes the default text whole and wins over any slot change made in the same frame.
  if (reset) {
    mod_binding_capture_cancel();
    fixed_text_copy(value, option.default_value);
    return true;
  }
  if (!changed) return false;
  mod_binding_join(slots, value);
  return true;
}

// ---- The option row ----

void draw_mod_feature_option(LauncherModel* model, const OstrelLauncherCModFeature& feature,
                             const OstrelLauncherCModOption& option_in) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  if (!p) return;
  // The caller's row is const and may hold unterminated texts, so a copy is terminated before use.
  OstrelLauncherCModOption option = option_in;
  mod_row_terminate(option);
  char value[128];
  // Controls edit this local copy; nothing reaches the provider unless the code below sends it.
  memcpy(value, option.value, sizeof(value));
  const bool read_only = option.read_only != 0;
  // Separates rows that share control names such as "##integer". The integer drafts and the
  // binding capture are keyed by ids built on this, so option ids must differ within one parent.
  ImGui::PushID(option.id);
  if (read_only) ImGui::BeginDisabled();
  bool changed = false;
  switch (option.type) {
    case 0: {
      // Only the exact text "true" shows as on; an empty value or "1" shows as off.
      bool on = !strcmp(value, "true");
      bool clicked;
      if (g_psx_compact_settings && g_th) {
        row_label_right(option.label, *g_th, ImGui::GetFrameHeight());
        clicked = ImGui::Checkbox("##boolean", &on);
      } else {
        clicked = text_checkbox(tr(option.label), "##boolean", &on);
      }
      if (clicked) {
        fixed_text_copy(value, on ? "true" : "false");
        changed = true;
      }
      break;
    }
    case 1: {
      mod_option_control(option.label);
      const int count = std::max(option.choice_count, 0);
      // Stays the raw value when no choice matches it, so a stored value the provider no longer
      // offers is still visible.
      std::string preview = value;
      std::vector<OstrelLauncherCModChoice> choices;
      if (p->feature_choice_get) {
        // The cap limits only the up-front allocation; a larger count is still walked in full.
        choices.reserve(size_t(std::min(count, 1024)));
        for (int j = 0; j < count; ++j) {
          OstrelLauncherCModChoice c;
          memset(&c, 0, sizeof(c));
          // A refused index is skipped without ending the list, so positions in choices can differ
          // from the provider's indexes. Only the value text is stored, never a position.
          if (!p->feature_choice_get(p->user_data, feature.package_id, feature.feature_id, option.id, j, &c))
            continue;
          mod_row_terminate(c);
          if (!strcmp(c.value, value)) preview = c.label[0] ? c.label : c.value;
          choices.push_back(c);
        }
      }
      if (ImGui::BeginCombo("##choice", preview.c_str())) {
        for (size_t j = 0; j < choices.size(); ++j) {
          const OstrelLauncherCModChoice& c = choices[j];
          const bool current = !strcmp(c.value, value);
          ImGui::PushID(int(j));
          if (text_selectable(c.label, "choice", current)) {
            fixed_text_copy(value, c.value);
            changed = true;
          }
          if (current) ImGui::SetItemDefaultFocus();
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      break;
    }
    case 3:
      changed = draw_mod_text_option(model, feature.package_id, feature.feature_id, option, value);
      break;
    case 4:
      changed = draw_mod_binding_option(option, value);
      break;
    // Any other type number is drawn as an integer. The audio slider is offered to a single
    // option, matched by package, feature and option id.
    default:
      changed = draw_mod_integer_option(
          option, value,
          !strcmp(feature.package_id, "psx.audio.low-latency") && !strcmp(feature.feature_id, "low-latency-audio") &&
              !strcmp(option.id, "target_ms"));
      break;
  }
  if (ImGui::IsItemHovered() && option.description[0]) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(tr(option.description));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  if (read_only) ImGui::EndDisabled();
  ImGui::PopID();
  // The early return comes after EndDisabled and PopID, because ImGui needs each begin and push
  // balanced on every path.
  if (read_only || !changed) return;
  if (p->feature_set_option &&
      !p->feature_set_option(p->user_data, feature.package_id, feature.feature_id, option.id, value))
    mod_note_error(model);
  mod_bios_rule(model);
}

// ---- Resources ----

bool mod_resource_is_directory(const OstrelLauncherCModResource& r) {
  return !strcmp(r.format, "directory") || !strcmp(r.format, "folder");
}

// "*.bin,,*.cue" gives two patterns; a null or empty list gives none.
std::vector<std::string> mod_resource_patterns(const char* patterns) {
  std::vector<std::string> out;
  const char* at = patterns ? patterns : "";
  while (true) {
    const char* comma = strchr(at, ',');
    const size_t n = comma ? size_t(comma - at) : strlen(at);
    if (n) out.emplace_back(at, n);
    if (!comma) break;
    at = comma + 1;
  }
  return out;
}

void mod_pages_set_pick_hook(ModPickHook hook) { s_pick_hook = hook; }
// The request is moved on, so the caller must not use it afterwards.
void mod_pages_pick(LauncherModel* model, PickRequest request) {
  if (s_pick_hook)
    s_pick_hook(model, std::move(request));
  else
    ui_pick(model, std::move(request));
}

// done, which may be empty, gets a null path for a cancelled pick, the path with false for a
// refused file or a started import, and the path with true once the provider accepted it. If no
// pick is opened, it isn't called.
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const OstrelLauncherCModResource& resource_in, ModPickCompletion done) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  if (!p || !package_id || !feature_id) return;
  OstrelLauncherCModResource r = resource_in;
  mod_row_terminate(r);
  if (!strcmp(r.format, "managed")) return;
  // Importing needs both the row's flag and the provider's support; otherwise the path is handed
  // over directly, which needs resource_set_path.
  const bool import = r.import && launcher_mod_can_import(p);
  if (!import && !p->resource_set_path) return;
  PickRequest request;
  request.title = r.label;
  if (mod_resource_is_directory(r)) {
    request.kind = kPickFolder;
  } else {
    request.kind = kPickOpen;
    request.patterns = mod_resource_patterns(r.file_patterns);
    request.filter_description = r.file_description;
  }
  std::string pkg = package_id, fid = feature_id, rid = r.id, label = r.label;
  request.on_pick = [model, pkg, fid, rid, label, import, done](const char* path) {
    if (!path || !path[0]) {
      if (done) done(nullptr, false);
      return;
    }
    if (import) {
      launcher_model_import_mod_resource(model, pkg.c_str(), fid.c_str(), rid.c_str(), path);
      // An import reports false because acceptance isn't known here, which stops a chain of
      // prompts after it.
      if (done) done(path, false);
      return;
    }
    // Looked up again instead of captured, since the host's provider may have changed while the
    // picker was open.
    const OstrelLauncherCModProvider* q = provider_of(model);
    if (q && q->resource_set_path && q->resource_set_path(q->user_data, pkg.c_str(), fid.c_str(), rid.c_str(), path)) {
      char text[256];
      std::snprintf(text, sizeof(text), tr("%s verified. Changes apply on PLAY."), label.c_str());
      note(model, text);
      if (done) done(path, true);
    } else {
      mod_note_error(model);
      if (done) done(path, false);
    }
  };
  mod_pages_pick(model, std::move(request));
}

// Opens one pick at a time and returns; the completion continues from the next index. With files 1
// and 2 missing, the call with first 0 asks for 1, and its success calls again with first 2.
void prompt_missing_mod_resources(LauncherModel* model, const char* package_id, const char* feature_id, int first) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  if (!p || !package_id || !feature_id || !p->resource_count || !p->resource_get) return;
  if (!p->resource_set_path && !launcher_mod_can_import(p)) return;
  const int count = p->resource_count(p->user_data, package_id, feature_id);
  for (int i = std::max(first, 0); i < count; ++i) {
    OstrelLauncherCModResource r;
    memset(&r, 0, sizeof(r));
    if (!p->resource_get(p->user_data, package_id, feature_id, i, &r)) continue;
    mod_row_terminate(r);
    // Only required files without a path are asked for; managed ones can't be picked by hand.
    if (!r.required || r.path[0] || !strcmp(r.format, "managed")) continue;
    std::string pkg = package_id, fid = feature_id, label = r.label;
    pick_mod_feature_resource(model, package_id, feature_id, r,
                              [model, pkg, fid, label, i](const char* path, bool ok) {
                                if (ok) {
                                  prompt_missing_mod_resources(model, pkg.c_str(), fid.c_str(), i + 1);
                                } else if (!path) {
                                  char text[256];
                                  std::snprintf(text, sizeof(text),
                                                tr("%s not selected. Select it under Files before PLAY."),
                                                label.c_str());
                                  note(model, text);
                                }
                              });
    return;
  }
}
