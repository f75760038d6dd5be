/*
 * Draws the mod feature page and the quick list, and holds the rules for which features they show.
 * Rows come from the host's mod provider through read_feature; mod_feature_list_build filters,
 * searches and sorts them, and draw_mod_features draws the result on the left and the selected
 * row's details on the right. The selection, search text and status line live in the model, while
 * row buffers and the link opener are file statics. Changes go back through the provider or
 * change_mod_feature, and outcomes appear in mod_status. The static buffers assume calls from one
 * thread.
 */
#include "launcher/ui/pages/mods/mod_features.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/fixed_text.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/media/folder_url.h"
#include "launcher/ui/pages/mods/mod_options.h"
#include "launcher/ui/pickers/native_pickers.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"
#include "launcher/ui/widgets/text_link.h"

namespace {

constexpr const char* kFailed = "The mod operation failed.";
// Package ids that the feature list, the quick list and disable-all pass over. The match is exact
// and case-sensitive.
constexpr const char* kExcluded[] = {
    "psx.enhancement.crt-filter", "psx.enhancement.image-filtering", "psx.enhancement.internal-resolution",
    "psx.enhancement.pgxp",       "psx.enhancement.enhanced-audio",  "psx.feature.rewind",
    "psx.runtime.settings"};

const char* tr(const char* text) { return launcher_i18n_text(text); }
ImVec4 col(const KvqColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
// Picks a theme colour by member pointer, so callers name the role once. Without a theme it falls
// back to ImGui's current text colour.
ImVec4 role(const LauncherTheme* t, KvqColor LauncherTheme::*c) {
  return t ? col(t->*c) : ImGui::GetStyleColorVec4(ImGuiCol_Text);
}

const OstrelLauncherCModProvider* provider_of(const LauncherModel* m) { return m ? m->host.mod_provider : nullptr; }
// mod_status is the shared result line: the features page prints it under the toolbar, and the
// quick list uses it as a tooltip.
void note(LauncherModel* m, const char* text) { fixed_text_copy_utf8(m->mod_status, sizeof(m->mod_status), text); }
bool ps2(const LauncherModel* m) { return m && m->profile && m->profile->id && !strcmp(m->profile->id, "ps2"); }

// Null means SDL_OpenURL. A replacement has to keep SDL's convention of returning 0 on success,
// because the "Open folder" button tests for it.
ModUrlOpener s_open_url = nullptr;

// The row is zeroed first, so a field the provider leaves alone reads as 0 or empty.
// mod_row_terminate runs before the strcmp and %s uses that follow. On false the row must not be
// used.
bool read_feature(const OstrelLauncherCModProvider* p, int i, OstrelLauncherCModFeature* row) {
  memset(row, 0, sizeof(*row));
  if (!p->feature_get(p->user_data, i, row)) return false;
  mod_row_terminate(*row);
  return true;
}

// Enabling is required as well as reading: a provider that can list features but not switch them
// gets no page.
bool features_offered(const OstrelLauncherCModProvider* p) {
  return p && p->feature_count && p->feature_get && p->feature_enable;
}

void wrapped(const ImVec4& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// Tiers 1 and 2 have a tag, a name and a blurb; other values give null in all three functions,
// which callers take as "draw nothing".
const char* tier_tag(int32_t tier) { return tier == 1 ? "EXP" : tier == 2 ? "DEV" : nullptr; }
const char* tier_name(int32_t tier) { return tier == 1 ? "EXPERIMENTAL" : tier == 2 ? "DEVELOPER" : nullptr; }
const char* tier_blurb(int32_t tier) {
  if (tier == 1)
    return "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks "
           "wrong.";
  if (tier == 2)
    return "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
           "seeing it because this is a local build.";
  return nullptr;
}
// Anything but 2 gets the warning colour, so callers first check that the tier has a tag or blurb.
ImVec4 tier_colour(const LauncherTheme* t, int32_t tier) {
  return tier == 2 ? role(t, &LauncherTheme::accent2) : role(t, &LauncherTheme::warn);
}
// The list passes detail = false for the short tag and the detail pane passes true for the long
// name. The tooltip can use tier_name and tier_blurb unchecked, since they are non-null for the
// same tiers as the tag.
void draw_tier_tag(const LauncherTheme* t, int32_t tier, bool detail) {
  const char* tag = detail ? tier_name(tier) : tier_tag(tier);
  if (!tag) return;
  ImGui::TextColored(tier_colour(t, tier), "%s", tr(tag));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s\n%s", tr(tier_name(tier)), tr(tier_blurb(tier)));
}

void lower(std::string* s) {
  // tolower is undefined for negative values other than EOF, which is what UTF-8 bytes become
  // where char is signed; hence the cast.
  for (char& c : *s) c = char(tolower(static_cast<unsigned char>(c)));
}

// Rows read once per frame, kept between frames so that no frame allocates.
std::vector<OstrelLauncherCModFeature> s_rows;
// One flag per entry of s_rows, by the same index. A row whose flag is 0 failed to read and must
// be ignored.
std::vector<uint8_t> s_readable;
std::string s_haystack;
// Indexes into s_rows that passed the filters, so it goes stale whenever s_rows is refilled.
std::vector<int> s_kept;

}  // namespace

bool launcher_mod_package_excluded(const char* id) {
  if (!id) return false;
  for (const char* e : kExcluded)
    if (!strcmp(id, e)) return true;
  return false;
}

extern "C" int launcher_mod_feature_concealed(const OstrelLauncherCModProvider* p, const OstrelLauncherCModFeature* f) {
  // Concealment needs both a hidden feature and a provider that conceals hidden ones; a null
  // argument gives 0. Disable-all uses this to leave such features as they are.
  return p && f && launcher_mod_conceals_hidden(p) && mod_feature_hidden(*f) ? 1 : 0;
}

extern "C" int launcher_mod_feature_listed(const OstrelLauncherCModProvider* p, const OstrelLauncherCModFeature* f) {
  // The compare is bounded by the field's size, so a package id that fills its array without a
  // terminator is not read past its end.
  if (!f || !strncmp(f->package_id, "psx.runtime.settings", sizeof(f->package_id))) return 0;
  if (!mod_feature_hidden(*f)) return 1;
  if (p && launcher_mod_conceals_hidden(p)) return 0;
  // A hidden feature stays listed while it is on, so the user can still find it and switch it off.
  // Once disabled it drops out of the list.
  return f->enabled ? 1 : 0;
}

extern "C" int launcher_mod_listed_feature_count(const OstrelLauncherCModProvider* p) {
  // Unlike the page, the count does not need feature_enable. A negative feature_count leaves the
  // loop unentered and gives 0.
  if (!p || !p->feature_count || !p->feature_get) return 0;
  const int n = p->feature_count(p->user_data);
  int listed = 0;
  OstrelLauncherCModFeature row;
  for (int i = 0; i < n; ++i)
    if (read_feature(p, i, &row) && launcher_mod_feature_listed(p, &row)) ++listed;
  return listed;
}

bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
  return mod_feature_row_less(a.feature, b.feature);
}

bool mod_feature_row_less(const OstrelLauncherCModFeature& a, const OstrelLauncherCModFeature& b) {
  const bool a_adv = !strcmp(a.group, "Advanced"), b_adv = !strcmp(b.group, "Advanced");
  // When just one side is "Advanced", that side sorts last. Groups Advanced, Audio and Video
  // therefore come out as Audio, Video, Advanced.
  if (a_adv != b_adv) return b_adv;
  if (int c = strcmp(a.group, b.group)) return c < 0;
  // Within a group, "debug-server" goes below the rest whatever its name. After that the order is
  // name, package id and feature id, so rows tie only when all of these match.
  const bool a_dbg = !strcmp(a.feature_id, "debug-server"), b_dbg = !strcmp(b.feature_id, "debug-server");
  if (a_dbg != b_dbg) return b_dbg;
  if (int c = strcmp(a.feature_name, b.feature_name)) return c < 0;
  if (int c = strcmp(a.package_id, b.package_id)) return c < 0;
  return strcmp(a.feature_id, b.feature_id) < 0;
}

int mod_feature_list_build(LauncherModel* model, std::vector<ModFeatureListItem>* items) {
  // Cleared before the provider check, so a provider that goes away leaves no stale rows behind.
  items->clear();
  const OstrelLauncherCModProvider* p = provider_of(model);
  if (!features_offered(p)) return 0;
  // A negative count is raised to 0 here; converted to size_t for the resize below it would become
  // a huge size.
  const int n = std::max(p->feature_count(p->user_data), 0);
  // A reference, so the clamping below writes to the model's selection. With 5 rows, a stored
  // index of 7 becomes 4; with none it becomes 0.
  int32_t& index = model->mod_feature_index;
  if (n < 1)
    index = 0;
  else if (index >= n)
    index = n - 1;
  if (index < 0) index = 0;
  s_rows.resize(size_t(n));
  s_readable.assign(size_t(n), 0);
  // Rows are all read before filtering, because the "osd" test below looks for a partner that may
  // come earlier or later.
  for (int i = 0; i < n; ++i) s_readable[size_t(i)] = read_feature(p, i, &s_rows[size_t(i)]);
  std::string search = model->mod_search;
  search.resize(strnlen(model->mod_search, sizeof(model->mod_search) - 1));
  lower(&search);
  s_kept.clear();
  int listed = 0, first_listed = -1;
  bool selection_listed = false;
  for (int i = 0; i < n; ++i) {
    const OstrelLauncherCModFeature& f = s_rows[size_t(i)];
    if (!s_readable[size_t(i)] || !launcher_mod_feature_listed(p, &f)) continue;
    // An "osd" feature gets no row of its own when its package also has a readable "inputs"
    // feature: draw_input_display offers it as a combo in that feature's details.
    if (!strcmp(f.feature_id, "osd")) {
      bool has_inputs = false;
      for (int j = 0; j < n && !has_inputs; ++j)
        has_inputs = s_readable[size_t(j)] && !strcmp(s_rows[size_t(j)].feature_id, "inputs") &&
                     !strcmp(s_rows[size_t(j)].package_id, f.package_id);
      if (has_inputs) continue;
    }
    if (launcher_mod_package_excluded(f.package_id)) continue;
    // Counted before the search test, so the return value ignores the search. The page uses the
    // difference to tell "No matching features" from "No mod features installed".
    ++listed;
    if (first_listed < 0) first_listed = i;
    if (i == index) selection_listed = true;
    if (!search.empty()) {
      s_haystack.clear();
      for (const char* part : {f.feature_name, f.feature_id, f.group, f.author, f.description, f.package_name,
                               f.package_id, f.status}) {
        // The space keeps the end of one field and the start of the next from forming a false
        // match. The search is one substring, not separate words: "crt fil" matches "CRT filter",
        // while "filter crt" does not.
        if (!s_haystack.empty()) s_haystack += ' ';
        s_haystack += part;
      }
      // The long tier name is searchable too, so typing "exper" finds tier 1 features.
      if (const char* t = tier_name(mod_feature_tier(f))) {
        s_haystack += ' ';
        s_haystack += t;
      }
      lower(&s_haystack);
      if (s_haystack.find(search) == std::string::npos) continue;
    }
    s_kept.push_back(i);
  }
  // Sorting the row numbers moves far less than sorting the rows.
  std::stable_sort(s_kept.begin(), s_kept.end(), [](int a, int b) {
    // The kept numbers are compared through the rows they index. Equal rows keep the provider's
    // order because the sort is stable.
    return mod_feature_row_less(s_rows[size_t(a)], s_rows[size_t(b)]);
  });
  items->reserve(s_kept.size());
  // Items hold copies of the rows, so a provider call made while the list is being drawn does not
  // change them.
  for (int i : s_kept) items->push_back({i, s_rows[size_t(i)]});
  // The selection moves only when its row is no longer listed, not when the search merely filters
  // it out, so the details stay put while typing. It goes to the first row shown or, if the search
  // left none, to the first listed one in provider order.
  if (listed > 0 && !selection_listed) index = items->empty() ? first_listed : items->front().row;
  return listed;
}

bool mod_features_disable_all(LauncherModel* model) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  if (!features_offered(p)) return false;
  const int n = std::max(p->feature_count(p->user_data), 0);
  // Read in full before anything is switched, so a failed read returns with no feature changed.
  // The vector must not grow later, as done keeps pointers into it.
  std::vector<OstrelLauncherCModFeature> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    if (!read_feature(p, i, &rows[size_t(i)])) {
      mod_note_error(model);
      return false;
    }
  std::vector<const OstrelLauncherCModFeature*> done;
  for (const OstrelLauncherCModFeature& f : rows) {
    // Tests concealment rather than listing, and so covers hidden features that the provider does
    // not conceal. Features already off are skipped, which keeps them out of the rollback.
    if (launcher_mod_package_excluded(f.package_id) || launcher_mod_feature_concealed(p, &f) || !f.enabled) continue;
    if (p->feature_enable(p->user_data, f.package_id, f.feature_id, 0)) {
      done.push_back(&f);
      continue;
    }
    // The reason is copied out before the rollback, whose own provider calls could replace or free
    // the provider's error text.
    char kept[256] = {};
    const char* reason = p->last_error ? p->last_error(p->user_data) : nullptr;
    if (reason) fixed_text_copy_utf8(kept, sizeof(kept), reason, strnlen(reason, sizeof(kept)));
    // Undoes the finished ones, newest first, so the last feature switched off is the first to
    // come back on.
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      p->feature_enable(p->user_data, (*it)->package_id, (*it)->feature_id, 1);
    if (kept[0])
      note(model, kept);
    else
      mod_note_error(model);
    return false;
  }
  mod_bios_rule(model);
  note(model, tr("All mod features disabled. Changes apply on PLAY."));
  return true;
}

// ---- Links ----

bool mod_url_is_link(const char* url) {
  if (!url) return false;
  if (strncmp(url, "https://", 8) && strncmp(url, "http://", 7)) return false;
  for (const char* c = url; *c; ++c) {
    const unsigned char b = static_cast<unsigned char>(*c);
    // Rejects spaces, control characters and DEL anywhere in the URL. The unsigned copy matters:
    // with a signed char, UTF-8 bytes would be negative and fail the <= 0x20 test.
    if (b <= 0x20 || b == 0x7F) return false;
  }
  return true;
}

// Passing null brings SDL_OpenURL back. The opener serves both mod links and the "Open folder"
// button.
void mod_pages_set_url_opener(ModUrlOpener opener) { s_open_url = opener; }

void draw_mod_link(const char* label, const char* url, const LauncherTheme* theme) {
  // A URL that fails the check is still shown, as muted text with the raw string in a tooltip, but
  // it cannot be clicked.
  if (mod_url_is_link(url)) {
    if (text_link_item(label, url, theme)) (s_open_url ? s_open_url : SDL_OpenURL)(url);
    return;
  }
  ImGui::TextColored(role(theme, &LauncherTheme::text_muted), "%s", label);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", url ? url : "");
}

void draw_linkified_mod_author(const char* author, const OstrelLauncherCModAuthorLink* links, int count,
                               const LauncherTheme* theme) {
  if (!author || !author[0]) return;
  const ImVec4 muted = role(theme, &LauncherTheme::text_muted);
  ImGui::TextColored(muted, "%s", tr("by: "));
  ImGui::SameLine(0, 0);
  // At most 8 links are read whatever the count says, and none when the array is null.
  count = links ? std::clamp(count, 0, 8) : 0;
  const char* at = author;
  while (*at) {
    const char* best = nullptr;
    int which = -1;
    for (int i = 0; i < count; ++i) {
      // An empty name would match at once with length 0, so the position would not advance and the
      // loop would not end.
      if (!links[i].name[0] || !links[i].url[0]) continue;
      const char* hit = strstr(at, links[i].name);
      // The earliest hit wins, and on a tie the lower index. For "Ann and Bob" with links Bob (0)
      // and Ann (1), the first pass takes Ann at offset 0; the second prints " and " as plain text
      // and then links Bob.
      if (hit && (!best || hit < best)) {
        best = hit;
        which = i;
      }
    }
    if (!best) {
      ImGui::TextColored(muted, "%s", at);
      return;
    }
    if (best > at) {
      ImGui::PushStyleColor(ImGuiCol_Text, muted);
      ImGui::TextUnformatted(at, best);
      ImGui::PopStyleColor();
      ImGui::SameLine(0, 0);
    }
    ImGui::PushID(which);
    draw_mod_link(links[which].name, links[which].url, theme);
    ImGui::PopID();
    at = best + strlen(links[which].name);
    // Stays on the line only while text remains, so whatever is drawn after the author starts on a
    // new line.
    if (*at) ImGui::SameLine(0, 0);
  }
}

// ---- Detail pieces ----

void draw_input_display(LauncherModel* model, const OstrelLauncherCModFeature& feature) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  // Applies to the "inputs" feature alone. The loop below finds the "osd" feature of the same
  // package and shows its on/off state as a combo, stopping at the first match; without one
  // nothing is drawn.
  if (!features_offered(p) || strcmp(feature.feature_id, "inputs")) return;
  const int n = p->feature_count(p->user_data);
  OstrelLauncherCModFeature osd;
  for (int i = 0; i < n; ++i) {
    if (!read_feature(p, i, &osd) || strcmp(osd.feature_id, "osd") || strcmp(osd.package_id, feature.package_id))
      continue;
    ImGui::Spacing();
    ImGui::TextUnformatted(tr("Input Display"));
    ImGui::SetNextItemWidth(220);
    if (ImGui::BeginCombo("##input_display", tr(osd.enabled ? "On" : "Off"))) {
      if (ImGui::Selectable(tr("Off"), !osd.enabled)) change_mod_feature(model, osd, false);
      if (ImGui::Selectable(tr("On"), osd.enabled != 0)) change_mod_feature(model, osd, true);
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered() && osd.description[0]) ImGui::SetTooltip("%s", osd.description);
    return;
  }
}

void draw_mod_feature_diagnostics(LauncherModel* model, const LauncherTheme* theme,
                                  const OstrelLauncherCModFeature& f) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  const ImVec4 muted = role(theme, &LauncherTheme::text_muted), warn = role(theme, &LauncherTheme::warn);
  if (f.status[0]) {
    ImGui::Spacing();
    wrapped(f.needs_attention ? warn : muted, f.status);
  }
  // The feature's own status above needs no callbacks; the validation list needs both of these.
  if (!p || !p->diagnostic_count || !p->diagnostic_get) return;
  const int n = p->diagnostic_count(p->user_data, f.package_id, f.feature_id);
  if (n < 1) return;
  ImGui::Spacing();
  ImGui::TextColored(role(theme, &LauncherTheme::accent), "%s", tr("Validation"));
  ImGui::Separator();
  for (int i = 0; i < n; ++i) {
    OstrelLauncherCModDiagnostic d;
    memset(&d, 0, sizeof(d));
    if (!p->diagnostic_get(p->user_data, f.package_id, f.feature_id, i, &d)) continue;
    mod_row_terminate(d);
    wrapped(d.severity == 2 ? warn : muted, d.message);
    // The translated text is the format string, so a translation has to keep the %s placeholders
    // of the English text, here and in the line below.
    if (d.key[0]) ImGui::TextColored(muted, tr("Resource: %s"), d.key);
    // With package "a" and feature "b" this reads "a / b"; without a package it is just "b".
    if (d.feature_id[0])
      ImGui::TextColored(muted, tr("Also involved: %s%s%s"), d.package_id, d.package_id[0] ? " / " : "",
                         d.feature_id);
  }
}

namespace {

void draw_files(LauncherModel* model, const LauncherTheme* theme, const OstrelLauncherCModFeature& f) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  const bool import = launcher_mod_can_import(p);
  // A resource needs some way to be set, either by path or by import. p is not tested for null
  // because draw_mod_features checks the provider before it reaches the detail pane.
  if (!p->resource_count || !p->resource_get || (!p->resource_set_path && !import)) return;
  const int n = p->resource_count(p->user_data, f.package_id, f.feature_id);
  if (n < 1) return;
  const ImVec4 muted = role(theme, &LauncherTheme::text_muted);
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();
  ImGui::TextColored(role(theme, &LauncherTheme::accent), "%s", tr("Files"));
  for (int i = 0; i < n; ++i) {
    OstrelLauncherCModResource r;
    memset(&r, 0, sizeof(r));
    if (!p->resource_get(p->user_data, f.package_id, f.feature_id, i, &r)) continue;
    mod_row_terminate(r);
    // "managed" resources get no controls. Others are shown if the provider takes paths, or if
    // this resource can be imported and the provider supports importing.
    if (!strcmp(r.format, "managed") || !(p->resource_set_path || (r.import && import))) continue;
    // The button labels repeat from one resource to the next; the resource id keeps their ImGui
    // ids apart.
    ImGui::PushID(r.id);
    if (r.required)
      ImGui::TextUnformatted(r.label);
    else
      ImGui::Text("%s %s", r.label, tr("(optional)"));
    if (r.description[0]) wrapped(ImGui::GetStyleColorVec4(ImGuiCol_Text), r.description);
    const bool folder = mod_resource_is_directory(r);
    if (!folder) {
      // Every piece, empty ones too, as the list reads.
      std::vector<std::string> pieces;
      const char* at = r.file_patterns;
      // Splits on commas: "*.bin,*.cue" gives two pieces, and an empty pattern string gives a
      // single empty piece.
      while (true) {
        const char* comma = strchr(at, ',');
        pieces.emplace_back(at, comma ? size_t(comma - at) : strlen(at));
        if (!comma) break;
        at = comma + 1;
      }
      // The pointers are taken once pieces is complete, since growing the vector could move the
      // strings and leave earlier pointers dangling.
      std::vector<const char*> ptrs;
      for (const std::string& s : pieces) ptrs.push_back(s.c_str());
      char types[512];
      launcher_file_types_text(ptrs.data(), int(ptrs.size()), types, sizeof(types));
      char line[600];
      std::snprintf(line, sizeof(line), tr("File types: %s"), types);
      wrapped(ImGui::GetStyleColorVec4(ImGuiCol_Text), line);
    }
    // The description text doubles as a switch here: this exact string selects the green "ready"
    // colour and the texture pack button label.
    const bool hd = !strcmp(r.file_description, "HD texture pack");
    ImVec4 status_colour = muted;
    if (r.ready)
      status_colour = hd ? ImVec4(0.25f, 0.8f, 0.35f, 1.0f) : role(theme, &LauncherTheme::accent2);
    else if (strcmp(r.status, "Not installed") && strcmp(r.status, "No texture pack installed") &&
             (r.required || r.path[0]))
      status_colour = role(theme, &LauncherTheme::warn);
    wrapped(status_colour, r.status[0] ? r.status : tr("Not selected"));
    if (r.path[0]) {
      const char* last = r.path;
      for (const char* c = r.path; *c; ++c)
        if (*c == '/' || *c == '\\') last = c + 1;
      ImGui::TextColored(muted, "%s", last);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
    }
    const char* button = hd           ? "Select Texture Pack Folder"
                         : r.path[0]  ? (folder ? "Change folder" : "Change file")
                                      : (folder ? "Select folder" : "Select file");
    if (ImGui::Button(tr(button))) pick_mod_feature_resource(model, f.package_id, f.feature_id, r, nullptr);
    if (!strcmp(r.format, "file-or-directory")) {
      ImGui::SameLine();
      if (ImGui::Button(tr("Select folder"))) {
        // A copy with its format set to "directory" makes this button ask for a folder, while r
        // keeps "file-or-directory" for the rest of the loop body.
        OstrelLauncherCModResource dir = r;
        fixed_text_copy(dir.format, "directory");
        pick_mod_feature_resource(model, f.package_id, f.feature_id, dir, nullptr);
      }
    }
    if (!r.required && r.path[0] && p->resource_set_path) {
      if (ImGui::Button(tr("Clear selection"))) {
        // An empty path is how a selection is cleared. Required resources do not get this button,
        // and neither do providers that can only import.
        if (p->resource_set_path(p->user_data, f.package_id, f.feature_id, r.id, "")) {
          char text[256];
          std::snprintf(text, sizeof(text), tr("%s selection cleared. Changes apply on PLAY."), r.label);
          note(model, text);
        } else {
          mod_note_error(model);
        }
      }
    }
    if (r.path[0] && folder) {
      if (ImGui::Button(tr("Open folder"))) {
        std::string url, error;
        char text[256];
        if (!launcher_directory_url(r.path, &url, &error)) {
          std::snprintf(text, sizeof(text), tr("Could not open folder: %s"), error.c_str());
        } else if ((s_open_url ? s_open_url : SDL_OpenURL)(url.c_str()) != 0) {
          const char* why = SDL_GetError();
          std::snprintf(text, sizeof(text), tr("Could not open folder: %s"),
                        why && why[0] ? why : tr("The system folder opener failed."));
        } else {
          std::snprintf(text, sizeof(text), tr("%s opened."), r.label);
        }
        // The three outcomes, a path that makes no URL, an opener that fails and success, each
        // fill text and share this one call.
        note(model, text);
      }
    }
    ImGui::Spacing();
    ImGui::PopID();
  }
}

void draw_detail(LauncherModel* model, const LauncherTheme* theme, int listed) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  const ImVec4 muted = role(theme, &LauncherTheme::text_muted), accent = role(theme, &LauncherTheme::accent);
  OstrelLauncherCModFeature f;
  const int row = model->mod_feature_index;
  // Reads the row afresh instead of using the list's copy, so a change made in the list earlier in
  // the same frame already shows here.
  if (listed < 1 || !read_feature(p, row, &f) || !launcher_mod_feature_listed(p, &f)) {
    ImGui::TextColored(muted, "%s", tr("Install or select a feature to configure it."));
    return;
  }
  ImGui::TextColored(role(theme, &LauncherTheme::accent2), "%s", f.feature_name);
  const ModFeatureSetQuickFn set_quick = launcher_mod_feature_set_quick(p);
  if (model->quick_mods_offered && set_quick) {
    bool quick = mod_feature_quick(f) != 0;
    // set_quick runs only in the frame the box is clicked, as Checkbox returns false otherwise. It
    // takes the row number beside the package id, so row must still be the index that was just
    // read.
    if (ImGui::Checkbox(tr("Show in Quick Mods"), &quick) && !set_quick(p->user_data, f.package_id, row, quick ? 1 : 0))
      mod_note_error(model);
  }
  const int32_t tier = mod_feature_tier(f);
  if (tier_tag(tier)) {
    ImGui::SameLine();
    draw_tier_tag(theme, tier, true);
  }
  if (f.group[0]) {
    ImGui::SameLine();
    ImGui::TextColored(muted, "%s", f.group);
  }
  ImGui::TextColored(muted, "%s %s%s%s", tr("From"), f.package_name[0] ? f.package_name : f.package_id,
                     f.version[0] ? " " : "", f.version);
  draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, theme);
  if (f.source_url[0]) {
    ImGui::TextColored(muted, "%s", tr("Source: "));
    ImGui::SameLine(0, 0);
    draw_mod_link(f.source_name[0] ? f.source_name : tr("Project page"), f.source_url, theme);
  }
  if (const char* blurb = tier_blurb(tier)) wrapped(tier_colour(theme, tier), tr(blurb));
  ImGui::Spacing();
  if (f.description[0]) wrapped(ImGui::GetStyleColorVec4(ImGuiCol_Text), f.description);
  ImGui::Spacing();
  if (mod_feature_camera(f)) {
    ImGui::Separator();
    ImGui::Spacing();
    ImGui::TextColored(accent, "%s", tr("3D camera controls"));
    wrapped(ImGui::GetStyleColorVec4(ImGuiCol_Text),
            tr(f.enabled ? "This mod adds live camera input. Review the current right-stick and keyboard bindings "
                           "before playing."
                         : "Enable this feature to expose its camera bindings on the Controller page."));
    if (f.enabled && ImGui::Button(tr("Review Camera Bindings"))) launcher_model_open_config(model, 0);
    ImGui::Spacing();
  }
  draw_input_display(model, f);
  if (p->feature_option_get && p->feature_set_option && f.option_count > 0) {
    ImGui::Spacing();
    ImGui::Separator();
    // Holds the group of the previous option; a heading is drawn when it changes. Groups "",
    // "Video", "Video", "" give no heading, then "Video", then "Configuration", so options of one
    // group need to be adjacent.
    char group[96] = {};
    for (int i = 0; i < f.option_count; ++i) {
      OstrelLauncherCModOption o;
      memset(&o, 0, sizeof(o));
      // A failed read ends the options, whereas the files and diagnostics loops skip the bad entry
      // and go on.
      if (!p->feature_option_get(p->user_data, f.package_id, f.feature_id, i, &o)) break;
      mod_row_terminate(o);
      if (strcmp(o.group, group)) {
        fixed_text_copy(group, o.group);
        ImGui::Spacing();
        ImGui::TextColored(accent, "%s", o.group[0] ? o.group : tr("Configuration"));
        ImGui::Separator();
      }
      draw_mod_feature_option(model, f, o);
    }
  }
  draw_files(model, theme, f);
  draw_mod_feature_diagnostics(model, theme, f);
}

// Refilled by draw_mod_features on each draw and kept between frames to reuse its capacity.
std::vector<ModFeatureListItem> s_items;

}  // namespace

bool draw_mod_install_button(LauncherModel* model) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  // The result says whether the button was drawn. draw_mod_features puts "Disable all" beside it
  // only on true, so a false here removes both.
  if (!p || !p->install_archive || ps2(model)) return false;
  const char* ext = p->archive_extension && p->archive_extension[0] ? p->archive_extension : ".rireri";
  char label[96];
  std::snprintf(label, sizeof(label), "%s %s", tr("Install"), ext);
  if (text_button(label, "##install")) {
    PickRequest request;
    request.kind = kPickOpen;
    request.title = tr("Install Mod Package");
    request.patterns = {std::string("*") + ext};
    request.filter_description =
        p->archive_type_name && p->archive_type_name[0] ? p->archive_type_name : "Brellix mod package (.rireri)";
    // Captures the model pointer, so the model has to outlive the pick. The provider is looked up
    // again when the callback runs, and an empty path does nothing.
    request.on_pick = [model](const char* path) {
      const OstrelLauncherCModProvider* q = provider_of(model);
      if (!path || !path[0] || !q || !q->install_archive) return;
      if (q->install_archive(q->user_data, path))
        note(model, tr("Package installed. Changes apply when you press PLAY."));
      else
        mod_note_error(model);
    };
    mod_pages_pick(model, std::move(request));
  }
  return true;
}

void draw_mod_features(LauncherModel* model, const LauncherTheme* theme) {
  const OstrelLauncherCModProvider* p = provider_of(model);
  // The page stays empty while a job runs, which also keeps features from being switched from here
  // meanwhile.
  if (!model || model->job_running || !features_offered(p)) return;
  const ImVec4 muted = role(theme, &LauncherTheme::text_muted);
  // Toolbar.
  if (draw_mod_install_button(model)) {
    ImGui::SameLine();
    if (ImGui::Button(tr("Disable all"))) mod_features_disable_all(model);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", tr(ps2(model) ? "Disable every mod feature" : "Disable every installed mod feature"));
    ImGui::SameLine();
  }
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", tr(ps2(model) ? "Search mods..." : "Search features, groups, packages..."),
                           model->mod_search, sizeof(model->mod_search));
  if (model->mod_status[0]) {
    wrapped(role(theme, &LauncherTheme::warn), model->mod_status);
    ImGui::Spacing();
  }
  // Built after the toolbar, so a search edit or "Disable all" takes effect in the same frame.
  const int listed = mod_feature_list_build(model, &s_items);
  const bool searching = model->mod_search[0] != 0;
  // List.
  ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
  for (size_t i = 0; i < s_items.size();) {
    const char* group = s_items[i].feature.group;
    // Relies on the sort having put equal groups side by side; end stops one past the last row of
    // this group.
    size_t end = i;
    while (end < s_items.size() && !strcmp(s_items[end].feature.group, group)) ++end;
    char header[256];
    // ImGui takes the id from the part after "###", so the open state does not depend on the
    // translated "General" label.
    std::snprintf(header, sizeof(header), "%s###%s", group[0] ? group : tr("General"),
                  group[0] ? group : "##general");
    // Forces groups open during a search, so that matches are not left inside a collapsed one.
    if (searching) ImGui::SetNextItemOpen(true);
    const bool open = ImGui::CollapsingHeader(header, ImGuiTreeNodeFlags_DefaultOpen);
    for (; open && i < end; ++i) {
      const ModFeatureListItem& item = s_items[i];
      const OstrelLauncherCModFeature& f = item.feature;
      // Rows scrolled out of sight only take their place.
      if (!ImGui::IsRectVisible(ImVec2(1, 44))) {
        // The height has to match the 44 of the Selectable below, or the scroll range would shift
        // as rows come into view.
        ImGui::Dummy(ImVec2(1, 44));
        continue;
      }
      // Both ids are pushed because two packages may use the same feature id.
      ImGui::PushID(f.package_id);
      ImGui::PushID(f.feature_id);
      bool on = f.enabled != 0;
      if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(model, f, on);
      if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s %s\n%s%s%s", tr(f.enabled ? "Disable" : "Enable"), f.feature_name, f.description,
                          f.status[0] ? "\n" : "", f.status);
      ImGui::SameLine();
      if (f.needs_attention) {
        ImGui::TextColored(role(theme, &LauncherTheme::warn), "!");
        if (ImGui::IsItemHovered() && f.status[0]) ImGui::SetTooltip("%s", f.status);
        ImGui::SameLine();
      }
      if (tier_tag(mod_feature_tier(f))) {
        draw_tier_tag(theme, mod_feature_tier(f), false);
        ImGui::SameLine();
      }
      char label[320];
      // The package name becomes a second line unless it is empty or repeats the feature name.
      const bool two = f.package_name[0] && strcmp(f.package_name, f.feature_name);
      std::snprintf(label, sizeof(label), "%s%s%s", f.feature_name, two ? "\n" : "", two ? f.package_name : "");
      // A fixed id: the manifest's name is shown whole, "##" and all.
      const ImVec2 at = ImGui::GetCursorScreenPos();
      if (ImGui::Selectable("###row", item.row == model->mod_feature_index, 0, ImVec2(0, 44)))
        model->mod_feature_index = item.row;
      const float text_h = ImGui::CalcTextSize(label).y;
      // Centres the label in the 44-unit row: a text height of 26 starts 9 below the top, and one
      // taller than 44 starts at the top. The final false stops ImGui from hiding text after "##".
      ImGui::RenderText(ImVec2(at.x, at.y + std::max(0.0f, (44 - text_h) / 2)), label, nullptr, false);
      ImGui::PopID();
      ImGui::PopID();
    }
    // Moves past the group even when its header is closed and the row loop did not run; without it
    // the outer loop would not advance.
    i = end;
  }
  if (s_items.empty())
    ImGui::TextColored(muted, "%s", tr(listed > 0 ? "No matching features." : "No mod features installed."));
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
  // Drawn after the list, so a row clicked in this frame shows its details at once.
  draw_detail(model, theme, listed);
  ImGui::EndChild();
}

void draw_quick_mods(LauncherModel* model, const LauncherTheme* theme) {
  eyebrow_tracked(tr("Quick Mods"));
  const OstrelLauncherCModProvider* p = provider_of(model);
  if (!model || !features_offered(p)) return;
  std::vector<ModFeatureListItem> items;
  const int n = p->feature_count(p->user_data);
  for (int i = 0; i < n; ++i) {
    ModFeatureListItem item{i, {}};
    // Keeps rows marked quick that also pass the exclusion and listing rules. The "osd" rule of
    // the main list is not applied here.
    if (!read_feature(p, i, &item.feature) || !mod_feature_quick(item.feature) ||
        launcher_mod_package_excluded(item.feature.package_id) || !launcher_mod_feature_listed(p, &item.feature))
      continue;
    items.push_back(item);
  }
  std::stable_sort(items.begin(), items.end(), mod_feature_less);
  // Rows stay visible but greyed out when the model does not allow mods to be opened.
  // BeginDisabled and EndDisabled must be called under the same condition.
  const bool disabled = !launcher_model_can_open_mods(model);
  if (disabled) ImGui::BeginDisabled();
  ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0), false);
  for (const ModFeatureListItem& item : items) {
    const OstrelLauncherCModFeature& f = item.feature;
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.feature_id);
    // A feature needing attention explains itself with its own status; for the others the tooltip
    // carries the last operation's message.
    const char* hint = f.needs_attention ? f.status : model->mod_status;
    bool on = f.enabled != 0;
    bool change = ImGui::Checkbox("##enabled", &on);
    if (ImGui::IsItemHovered() && hint[0]) ImGui::SetTooltip("%s", hint);
    ImGui::SameLine();
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(f.feature_name);
    ImGui::PopTextWrapPos();
    if (ImGui::IsItemHovered() && hint[0]) ImGui::SetTooltip("%s", hint);
    // Clicking the name toggles like the box does. Both paths set change, so change_mod_feature
    // runs at most once per row and frame.
    if (ImGui::IsItemClicked()) {
      on = !f.enabled;
      change = true;
    }
    if (change) change_mod_feature(model, f, on);
    ImGui::PopID();
    ImGui::PopID();
  }
  ImGui::EndChild();
  if (disabled) ImGui::EndDisabled();
  (void)theme;
}
