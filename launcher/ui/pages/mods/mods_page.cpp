/*
 * Draws the Mods view in immediate mode: packages, options, presets and load errors are read again
 * each frame, and edits are handed back at once. draw_mods_view is the entry; below the ROM patch
 * box, the preset row and the load failures it shows either the feature list or the package list
 * with its detail pane. The selected package is a row index kept in the model, so
 * draw_mod_packages repairs it before draw_package_detail reads it. Host slots may be null and are
 * tested before they are called. The one state kept here between frames is the pending removal,
 * filled by the detail pane and used by the dialog.
 */
#include "launcher/ui/pages/mods/mods_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/fixed_text.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/media_options.h"
#include "launcher/ui/pages/mods/mod_features.h"
#include "launcher/ui/pages/mods/mod_options.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }
// The colour is chosen by member pointer. Without a theme every role falls back to ImGui's current
// text colour, so callers may pass a null theme on.
ImVec4 role(const LauncherTheme* t, KvqColor LauncherTheme::*c) {
  if (!t) return ImGui::GetStyleColorVec4(ImGuiCol_Text);
  const KvqColor& k = t->*c;
  return ImVec4(k.r, k.g, k.b, k.a);
}
const OstrelLauncherCModProvider* provider_of(const LauncherModel* m) { return m ? m->host.mod_provider : nullptr; }
bool ps2(const LauncherModel* m) { return m && m->profile && m->profile->id && !strcmp(m->profile->id, "ps2"); }
// All three slots are needed. A provider that can list features but not switch them gets the
// package view with its Enabled box instead.
bool features_offered(const OstrelLauncherCModProvider* p) {
  return p && p->feature_count && p->feature_get && p->feature_enable;
}

// A wrap position of 0 wraps at the edge of the window's content region. Both pushes must be
// popped here, or the colour and wrapping leak into later items.
void wrapped(const ImVec4& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The row is zeroed first, so fields the provider leaves alone read as empty, and it passes
// through mod_row_terminate before anyone uses its texts. Neither p nor package_get is tested
// here: the caller must have done so, as draw_mod_packages does.
bool read_package(const OstrelLauncherCModProvider* p, int i, OstrelLauncherCModPackage* row) {
  memset(row, 0, sizeof(*row));
  if (!p->package_get(p->user_data, i, row)) return false;
  mod_row_terminate(*row);
  return true;
}

// A row the packages list shows: listed, and not one the PlayStation pages draw.
bool package_shown(const OstrelLauncherCModProvider* p, const OstrelLauncherCModPackage& row) {
  return launcher_mod_package_listed(p, row.id) && !launcher_mod_package_excluded(row.id);
}

// The cast matters because tolower is undefined for negative values, which plain char can give for
// UTF-8 bytes. Folding goes byte by byte, so letters outside ASCII are not reliably folded.
void lower(std::string* s) {
  for (char& c : *s) c = char(tolower(static_cast<unsigned char>(c)));
}

// ---- Preset and load failures ----

void draw_preset_row(LauncherModel* model, const LauncherTheme* theme) {
  const int32_t n = launcher_model_preset_count(model);
  if (!n) return;
  const char* current = launcher_model_preset_current(model);
  std::vector<OstrelLauncherCModPreset> presets(static_cast<size_t>(n));
  // This stays the preview when there is no current preset or no row carries its id.
  std::string shown = tr("Custom");
  int32_t current_row = -1;
  for (int32_t i = 0; i < n; ++i) {
    OstrelLauncherCModPreset& row = presets[size_t(i)];
    // A row that cannot be read keeps its place with an empty id, so that vector positions still
    // equal the provider's indices; the drop-down skips it below.
    if (!launcher_model_preset_get(model, i, &row)) {
      row.id[0] = 0;
      continue;
    }
    // The id field may fill its array without a terminator, so the comparison is bounded by the
    // field. The length test then refuses a current id that is longer than the field and agrees
    // only in its first bytes. The first matching row wins.
    if (current && current_row < 0 && !strncmp(row.id, current, sizeof(row.id)) &&
        strnlen(current, sizeof(row.id)) < sizeof(row.id)) {
      current_row = i;
      shown = row.label;
    }
  }
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Preset"));
  ImGui::SameLine();
  // Labels are outside text: the preview is drawn whole over the closed box.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetNextItemWidth(280);
  if (ImGui::BeginCombo("##mod_preset", "")) {
    for (int32_t i = 0; i < n; ++i) {
      const OstrelLauncherCModPreset& row = presets[size_t(i)];
      if (!row.id[0]) continue;
      // Each row uses the same fixed id "preset", so the pushed index is what keeps rows apart,
      // even when two labels are equal.
      ImGui::PushID(i);
      if (text_selectable(row.label, "preset", i == current_row)) launcher_model_apply_preset(model, row.id);
      if (row.description[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.description);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  const ImGuiStyle& style = ImGui::GetStyle();
  // The clip leaves out the arrow at the right, a square as wide as the frame is high: with a
  // frame height of 20 the text ends at 260 of the 280 pixels.
  ImGui::PushClipRect(at, ImVec2(at.x + 280 - ImGui::GetFrameHeight(), at.y + ImGui::GetFrameHeight()), true);
  ImGui::RenderText(ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y), shown.c_str(), nullptr, false);
  ImGui::PopClipRect();
  ImGui::TextColored(role(theme, &LauncherTheme::text_muted), "%s", tr("Individual options remain editable."));
  ImGui::Spacing();
}

// The provider is used without a null test, so this may run only after draw_mods_view has made
// sure there is one.
void draw_load_failures(LauncherModel* model, const LauncherTheme* theme) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  if (!p->catalog_diagnostic_count || !p->catalog_diagnostic_get) return;
  const int g = p->catalog_diagnostic_count(p->user_data);
  if (g < 1) return;
  char label[128];
  // The translated text is itself the format, so each translation must keep exactly one %d.
  std::snprintf(label, sizeof(label), tr(g == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"), g);
  // ImGui builds the id only from the part from "###" on, so the header keeps its open or closed
  // state when the count in its label changes.
  std::string header = std::string(label) + "###load_failures";
  if (ImGui::CollapsingHeader(header.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) {
    wrapped(role(theme, &LauncherTheme::text_muted),
            tr("These are not installed. Fix the manifest and restart, or run: rireri validate <path>"));
    for (int i = 0; i < g; ++i) {
      OstrelLauncherCModDiagnostic d;
      memset(&d, 0, sizeof(d));
      if (!p->catalog_diagnostic_get(p->user_data, i, &d)) continue;
      mod_row_terminate(d);
      wrapped(role(theme, &LauncherTheme::warn), d.message);
      if (d.key[0]) wrapped(ImGui::GetStyleColorVec4(ImGuiCol_Text), d.key);
    }
  }
  ImGui::Separator();
  ImGui::Spacing();
}

// ---- Package-level options ----

void draw_package_option(LauncherModel* model, const OstrelLauncherCModPackage& pkg,
                         const OstrelLauncherCModOption& option) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  // The widgets edit this copy, and the provider hears of it only if one reports a change. The
  // copy takes 128 bytes, so option.value must be at least that large.
  char value[128];
  memcpy(value, option.value, sizeof(value));
  bool changed = false;
  ImGui::PushID(option.id);
  // Types 0, 1, 3 and 4 have their own control; any other number is drawn as an integer.
  switch (option.type) {
    case 0: {
      // Only the exact text "true" counts as on; an empty or unknown value shows as off.
      bool on = !strcmp(value, "true");
      if (text_checkbox(tr(option.label), "##boolean", &on)) {
        fixed_text_copy(value, on ? "true" : "false");
        changed = true;
      }
      break;
    }
    case 1: {
      mod_option_control(option.label);
      std::vector<OstrelLauncherCModChoice> choices;
      // Starting from the raw value keeps a stored value visible even when no choice offers it.
      std::string preview = value;
      if (p->choice_get) {
        const int count = std::max(option.choice_count, 0);
        // The cap of 1024 limits only the memory reserved up front; the loop still asks for all
        // the choices counted.
        choices.reserve(size_t(std::min(count, 1024)));
        bool matched = false;
        for (int j = 0; j < count; ++j) {
          OstrelLauncherCModChoice c;
          memset(&c, 0, sizeof(c));
          // Unreadable choices are dropped, so positions in the vector can differ from the
          // provider's indices. The code below uses only the copied rows.
          if (!p->choice_get(p->user_data, pkg.id, option.id, j, &c)) continue;
          mod_row_terminate(c);
          if (!matched && !strcmp(c.value, value)) {
            preview = c.label[0] ? c.label : c.value;
            matched = true;
          }
          choices.push_back(c);
        }
      }
      if (ImGui::BeginCombo("##choice", preview.c_str())) {
        for (size_t j = 0; j < choices.size(); ++j) {
          const OstrelLauncherCModChoice& c = choices[j];
          const bool current = !strcmp(c.value, value);
          ImGui::PushID(int(j));
          if (text_selectable(c.label[0] ? c.label : c.value, "choice", current)) {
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
      // The null feature id marks this as an option of the package itself.
      changed = draw_mod_text_option(model, pkg.id, nullptr, option, value);
      break;
    case 4:
      changed = draw_mod_binding_option(option, value);
      break;
    default:
      changed = draw_mod_integer_option(option, value, false);
      break;
  }
  // This asks about the last item the control above submitted, so nothing may be drawn between the
  // switch and this test.
  if (ImGui::IsItemHovered() && option.description[0]) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(tr(option.description));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImGui::PopID();
  if (!changed) return;
  // A missing slot is reported like a refusal. The edited copy is dropped either way, and the next
  // frame shows what the provider then holds.
  if (!p->set_option || !p->set_option(p->user_data, pkg.id, option.id, value)) mod_note_error(model);
  mod_bios_rule(model);
}

void draw_package_options(LauncherModel* model, const LauncherTheme* theme, const OstrelLauncherCModPackage& pkg) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  if (!p->option_get) return;
  // Headings appear when the group changes from the last drawn option. Since this starts empty,
  // ungrouped options at the top get none: the groups "", "Video", "" give no heading, then
  // "Video", then "General".
  char group[96] = {};
  for (int i = 0; i < pkg.option_count; ++i) {
    OstrelLauncherCModOption o;
    memset(&o, 0, sizeof(o));
    if (!p->option_get(p->user_data, pkg.id, i, &o)) continue;
    mod_row_terminate(o);
    if (model->mod_search[0]) {
      // The option's label, the package's id and author, the option's
      // description and group.
      OstrelLauncherCModPackage probe = pkg;
      // The probe's name and description are overwritten with the option's texts so that
      // mod_text_matches can be reused. Words found only in the package's own name or description
      // therefore keep the package in the list but do not bring up its options.
      fixed_text_copy(probe.name, o.label);
      const std::string described = std::string(o.description) + " " + o.group;
      fixed_text_copy_utf8(probe.description, sizeof(probe.description), described.c_str());
      if (!mod_text_matches(model->mod_search, probe)) continue;
    }
    // This comes after the search filter, so a group whose options are all filtered out leaves no
    // empty heading.
    if (strcmp(o.group, group)) {
      fixed_text_copy(group, o.group);
      ImGui::Spacing();
      ImGui::TextColored(role(theme, &LauncherTheme::accent), "%s", o.group[0] ? o.group : tr("General"));
      ImGui::Separator();
    }
    draw_package_option(model, pkg, o);
  }
}

// ---- Detail pane ----

// The package the remove dialog asks about, kept while it is open.
struct PendingRemove {
  char id[96];
  char version[32];
  char name[128];
  bool asked;  // open the dialog this frame
};
// It holds copies rather than a row index, because the provider's rows are read afresh each frame
// and an index could come to mean another package while the dialog is up.
PendingRemove s_remove{};

// Drawn beside the lists, so that it stays up whatever the panes show.
void draw_remove_modal(LauncherModel* model) {
  // A popup must be opened and begun at the same level of ImGui's id stack. The Remove button sits
  // inside the detail child, so it only sets this flag and the opening happens here.
  if (s_remove.asked) {
    s_remove.asked = false;
    ImGui::OpenPopup("Remove mod package?");
  }
  if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  char question[256];
  // Translations must keep two %s, with the name before the version. A question over 255 bytes is
  // cut.
  std::snprintf(question, sizeof(question), tr("Remove %s %s from this installation?"), s_remove.name,
                s_remove.version);
  ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28);
  ImGui::TextUnformatted(question);
  ImGui::PopTextWrapPos();
  if (ImGui::Button(tr("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
  ImGui::SameLine();
  if (ImGui::Button(tr("Remove"), ImVec2(110, 0))) {
    // The dialog closes whether or not the provider agrees; a refusal is reported by
    // mod_package_remove.
    mod_package_remove(model, s_remove.id, s_remove.version);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// With `features` set, switching and options belong to the feature list, so the Enabled box and
// the package options are left out, while details, versions and removal remain.
void draw_package_detail(LauncherModel* model, const LauncherTheme* theme, bool features) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  const ImVec4 muted = role(theme, &LauncherTheme::text_muted);
  OstrelLauncherCModPackage pkg;
  // The index can still point nowhere, or at a concealed row, when the list had nothing to select;
  // the hint stands in for the details then.
  if (!read_package(p, model->mod_package_index, &pkg) || !package_shown(p, pkg)) {
    ImGui::TextColored(muted, "%s", tr("Install or select a package to configure it."));
    return;
  }
  ImGui::TextColored(role(theme, &LauncherTheme::accent2), "%s", pkg.name);
  ImGui::SameLine();
  ImGui::TextColored(muted, "%s", pkg.version);
  draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, theme);
  if (pkg.description[0]) wrapped(ImGui::GetStyleColorVec4(ImGuiCol_Text), pkg.description);
  if (pkg.source_url[0]) {
    ImGui::TextColored(muted, "%s", tr("Source: "));
    ImGui::SameLine(0, 0);
    draw_mod_link(pkg.source_name[0] ? pkg.source_name : tr("Project page"), pkg.source_url, theme);
  }
  if (pkg.license[0]) ImGui::TextColored(muted, tr("License: %s"), pkg.license);
  ImGui::Spacing();
  // Tracks whether a control already stands on this line, so that SameLine is not called before
  // the first one and the button does not land beside the licence text.
  bool row_started = false;
  if (!features) {
    // The box is ticked when any feature of the package is on, while a click switches the package
    // as a whole.
    bool on = pkg.any_feature_enabled != 0;
    if (ImGui::Checkbox(tr("Enabled"), &on)) {
      if (!p->set_enabled || !p->set_enabled(p->user_data, pkg.id, on ? 1 : 0)) mod_note_error(model);
      mod_bios_rule(model);
    }
    row_started = true;
  }
  // The picker needs at least two installed versions, as one leaves nothing to choose.
  if (p->version_count && p->version_get && p->select_version && p->version_count(p->user_data, pkg.id) >= 2) {
    const int versions = p->version_count(p->user_data, pkg.id);
    if (row_started) ImGui::SameLine();
    ImGui::SetNextItemWidth(170);
    if (ImGui::BeginCombo("##mod_version", pkg.version)) {
      for (int j = 0; j < versions; ++j) {
        OstrelLauncherCModVersion v;
        memset(&v, 0, sizeof(v));
        if (!p->version_get(p->user_data, pkg.id, j, &v)) continue;
        mod_row_terminate(v);
        ImGui::PushID(j);
        if (text_selectable(v.version, "version", v.selected != 0) &&
            !p->select_version(p->user_data, pkg.id, v.version))
          mod_note_error(model);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select an installed version (rollback)"));
    row_started = true;
  }
  if (pkg.removable) {
    if (row_started) ImGui::SameLine();
    if (ImGui::Button(tr("Remove"))) {
      // The modal is drawn later in the same frame, after both panes, so it opens without a
      // frame's delay.
      fixed_text_copy(s_remove.id, pkg.id);
      fixed_text_copy(s_remove.version, pkg.version);
      fixed_text_copy(s_remove.name, pkg.name);
      s_remove.asked = true;
    }
  }
  ImGui::Separator();
  if (!features && pkg.option_count >= 1) draw_package_options(model, theme, pkg);
}

}  // namespace

// The answer is 1 unless the package has at least one feature and each of them is concealed, so a
// package without features stays listed. While concealing is on, each call may scan all features,
// and draw_mod_packages calls it per row: 50 packages and 200 features can mean 10000 feature
// reads a frame.
extern "C" int launcher_mod_package_listed(const OstrelLauncherCModProvider* p, const char* package_id) {
  if (!package_id || !p || !p->feature_count || !p->feature_get || !launcher_mod_conceals_hidden(p)) return 1;
  const int n = p->feature_count(p->user_data);
  if (n <= 0) return 1;
  bool has_features = false;
  OstrelLauncherCModFeature f;
  for (int i = 0; i < n; ++i) {
    memset(&f, 0, sizeof(f));
    if (!p->feature_get(p->user_data, i, &f)) continue;
    mod_row_terminate(f);
    if (strcmp(f.package_id, package_id)) continue;
    if (!launcher_mod_feature_concealed(p, &f)) return 1;
    has_features = true;
  }
  return has_features ? 0 : 1;
}

// provider_of accepts a null model, which is why the model may be tested after it.
bool mod_package_remove(LauncherModel* model, const char* package_id, const char* version) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  if (!model) return false;
  if (!p || !p->remove_package || !p->remove_package(p->user_data, package_id, version)) {
    mod_note_error(model);
    return false;
  }
  // Removing at row 3 leaves row 2 selected, and row 0 stays 0. If the new row is not a shown one,
  // the next draw_mod_packages selects the first that is.
  if (model->mod_package_index >= 1) --model->mod_package_index;
  return true;
}

// The fields are joined with blanks into one text, so a search can run from the end of one into
// the start of the next, for instance from the name into the id.
bool mod_text_matches(const char* search, const OstrelLauncherCModPackage& package) {
  if (!search || !search[0]) return true;
  std::string needle = search, hay;
  for (const char* part : {package.name, package.id, package.author, package.description}) {
    if (!hay.empty()) hay += ' ';
    // The length is bounded at 512 bytes in case a field has no terminator.
    hay.append(part, strnlen(part, 512));
  }
  lower(&needle);
  lower(&hay);
  return hay.find(needle) != std::string::npos;
}

void draw_rom_patch(LauncherModel* model, const LauncherTheme* theme) {
  if (!model || !model->host.rom_patch_offered) return;
  const ImVec4 muted = role(theme, &LauncherTheme::text_muted);
  if (ImGui::BeginChild("##rom_patch", ImVec2(0, 170), true)) {
    eyebrow_tracked(tr("ROM PATCH"));
    // Room for both buttons at the right edge, 95 + 70 and a gap of 8: from cursor x 8 with 500
    // available, Browse starts at 335.
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 95 - 70 - 8;
    bool on = model->settings.rom_patch_enabled != 0;
    if (ImGui::Checkbox(tr("Enable ROM patch"), &on)) launcher_model_toggle_rom_patch(model);
    ImGui::SameLine(right);
    if (ImGui::Button(tr("Browse..."), ImVec2(95, 28))) {
      PickRequest request;
      request.kind = kPickOpen;
      request.title = tr("Select ROM patch");
      request.patterns = {"*.ips", "*.ips32", "*.bps"};
      request.filter_description = tr("ROM patches");
      // The callback keeps the raw model pointer, so the model must outlive the file dialog. A
      // null or empty path leaves the present patch alone.
      request.on_pick = [model](const char* path) {
        if (path && path[0]) launcher_model_set_rom_patch(model, path);
      };
      mod_pages_pick(model, std::move(request));
    }
    ImGui::SameLine(0, 8);
    // Taken once, because Clear may empty the path between the two tests below; asking again would
    // then call EndDisabled without its BeginDisabled.
    const bool none = !model->settings.rom_patch_path[0];
    if (none) ImGui::BeginDisabled();
    if (ImGui::Button(tr("Clear"), ImVec2(70, 28))) launcher_model_clear_rom_patch(model);
    if (none) ImGui::EndDisabled();
    char shown[512];
    elide_left(none ? tr("No patch selected") : model->settings.rom_patch_path, ImGui::GetContentRegionAvail().x,
               shown, sizeof(shown));
    ImGui::TextColored(muted, "%s", shown);
    if (!none && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", model->settings.rom_patch_path);
    if (model->host.rom_patch_note && model->host.rom_patch_note[0])
      wrapped(ImGui::GetStyleColorVec4(ImGuiCol_Text), model->host.rom_patch_note);
    if (model->rom_patch_message[0]) wrapped(role(theme, &LauncherTheme::accent), model->rom_patch_message);
  }
  ImGui::EndChild();
}

void draw_mod_packages(LauncherModel* model, const LauncherTheme* theme) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  if (!model || model->job_running || !p || !p->package_count || !p->package_get) return;
  const bool features = features_offered(p);
  const ImVec4 muted = role(theme, &LauncherTheme::text_muted);
  if (draw_mod_install_button(model)) ImGui::SameLine();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", tr("Search mods and options..."), model->mod_search,
                           sizeof(model->mod_search));
  if (model->mod_status[0]) {
    ImGui::SameLine();
    ImGui::TextColored(role(theme, &LauncherTheme::warn), "%s", model->mod_status);
  }
  // List.
  ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
  const int n = p->package_count(p->user_data);
  // `first` is the first row that may be shown at all, whatever the search says; `drawn` counts
  // only the rows that match it.
  int first = -1, drawn = 0;
  bool selection_listed = false;
  OstrelLauncherCModPackage row;
  for (int i = 0; i < n; ++i) {
    if (!read_package(p, i, &row) || !package_shown(p, row)) continue;
    if (first < 0) first = i;
    // The selection is checked before the search filter, so typing a search does not move it: the
    // details stay on a package the list currently hides.
    if (i == model->mod_package_index) selection_listed = true;
    if (!mod_text_matches(model->mod_search, row)) continue;
    ++drawn;
    // Rows scrolled out of view are replaced by a blank of the same 52 pixels, which keeps the
    // scroll range without formatting their text.
    if (!ImGui::IsRectVisible(ImVec2(1, 52))) {
      ImGui::Dummy(ImVec2(1, 52));
      continue;
    }
    char label[196];
    if (features)
      std::snprintf(label, sizeof(label), "%s\n%s", row.name, row.version);
    else
      std::snprintf(label, sizeof(label), "%s\n%s  %s", row.name, row.version,
                    tr(row.any_feature_enabled ? "[enabled]" : "[disabled]"));
    ImGui::PushID(i);
    // A fixed id per row; the manifest's name is shown whole, "##" and all.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (ImGui::Selectable("###package", i == model->mod_package_index, 0, ImVec2(0, 52)))
      model->mod_package_index = i;
    const float text_h = ImGui::CalcTextSize(label).y;
    ImGui::RenderText(ImVec2(at.x, at.y + std::max(0.0f, (52 - text_h) / 2)), label, nullptr, false);
    if (row.needs_attention) ImGui::TextColored(role(theme, &LauncherTheme::warn), "%s", row.status);
    ImGui::PopID();
  }
  if (!drawn) ImGui::TextColored(muted, "%s", tr("No matching packages."));
  // This must come before the detail pane is drawn. With no row to show, the index is left as it
  // is.
  if (!selection_listed && first >= 0) model->mod_package_index = first;
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
  draw_package_detail(model, theme, features);
  ImGui::EndChild();
  draw_remove_modal(model);
}

void draw_mods_view(LauncherModel* model, const LauncherTheme* theme) {
  if (!model) return;
  const OstrelLauncherCModProvider* p = provider_of(model);
  if (!p && !model->host.rom_patch_offered) return;
  if (model->host.rom_patch_offered) {
    draw_rom_patch(model, theme);
    // The parts below use the provider untested, so a host with only a ROM patch must stop here.
    if (!p) return;
    ImGui::Dummy(ImVec2(0, 8));
  }
  draw_preset_row(model, theme);
  draw_load_failures(model, theme);
  bool packages = true;
  if (features_offered(p)) {
    // This profile gets the feature list alone, without the switch to the packages.
    if (ps2(model)) {
      packages = false;
    } else {
      if (ImGui::RadioButton(tr("Features"), !model->mod_show_packages)) model->mod_show_packages = 0;
      ImGui::SameLine();
      if (ImGui::RadioButton(tr("Installed packages"), model->mod_show_packages != 0)) model->mod_show_packages = 1;
      packages = model->mod_show_packages != 0;
    }
  }
  if (packages)
    draw_mod_packages(model, theme);
  else
    draw_mod_features(model, theme);
}
