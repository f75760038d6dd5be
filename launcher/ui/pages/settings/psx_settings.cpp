/*
 * Builds the PlayStation settings pages as tables of cards and handles the Faithful and Best
 * picture presets. Options come from the host's mod provider: they are read afresh on each draw,
 * sorted onto cards by their id or by their own group, and drawn by the shared mod option widget.
 * A page call picks its cards, a card asks for the runtime rows of its section and for the groups
 * of separate packages, and both walk the provider's features. The presets use the same provider
 * through one lookup that decides which table rows can be set, so detecting, offering and applying
 * a preset agree on what counts. Apart from the presets' direct writes to the model's settings,
 * little state is kept here.
 */
#include "launcher/ui/pages/settings/psx_settings.h"

#include <imgui.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/game_image.h"
#include "launcher/model/launch_gates.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/options/display_options.h"
#include "launcher/ui/pages/mods/mod_options.h"
#include "launcher/ui/pages/settings/audio_settings.h"
#include "launcher/ui/pages/settings/display_settings.h"
#include "launcher/ui/pages/settings/system_settings.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"
#include "launcher/ui/widgets/common_widgets.h"

// Each row gives the package, the feature (null accepts any feature of the package), the option
// id, then the Faithful and the Best value. Rows with two equal values, such as video.bloom, hold
// that option at one setting in both presets. Values are compared as text, so they have to match
// the provider's spelling exactly.
const PsxPresetValue kPsxPreset[16] = {
    {kPsxRuntimePackage, nullptr, "video.antialiasing", "false", "true"},
    {kPsxRuntimePackage, nullptr, "video.texture_filtering", "nearest", "bilinear"},
    {kPsxRuntimePackage, nullptr, "video.fmv_filter", "nearest", "bicubic"},
    {kPsxRuntimePackage, nullptr, "video.geometry_correction", "false", "true"},
    {kPsxRuntimePackage, nullptr, "video.perspective_texturing", "false", "true"},
    {kPsxRuntimePackage, nullptr, "video.antialiasing_mode", "off", "fxaa_hq"},
    {kPsxRuntimePackage, nullptr, "video.dithering", "on", "fine"},
    {kPsxRuntimePackage, nullptr, "video.texture_lod", "off", "mipmap"},
    {kPsxRuntimePackage, nullptr, "video.anisotropic_filtering", "1", "16"},
    {kPsxRuntimePackage, nullptr, "video.fmv_chroma_smoothing", "false", "true"},
    {kPsxRuntimePackage, nullptr, "video.accurate_blending", "true", "true"},
    {kPsxRuntimePackage, nullptr, "video.bloom", "0", "0"},
    {kPsxRuntimePackage, nullptr, "video.post_shader", "", ""},
    {kPsxRuntimePackage, nullptr, "video.crt_filter", "raw", "raw"},
    {kPsxRuntimePackage, nullptr, "video.scanlines", "false", "false"},
    {kPsxRuntimePackage, nullptr, "video.supersample", "1", "1"},
};
// Kept out of the table because it counts only when the host offers no internal resolution setting
// of its own.
const PsxPresetValue kPsxPresetRuntimeResolution = {kPsxRuntimePackage, nullptr, "video.internal_resolution", "1x",
                                                    "4x"};

namespace {

const char* tr(const char* text) { return launcher_i18n_text(text); }

const char* const kPages[3] = {"general", "display", "pgxp"};
// One line per entry of kPages. psx_settings_card matches these names literally, and System, Audio
// and Input also serve as section names, so renaming one here alone would leave its card empty.
// Null means the page has no third card.
const char* const kCards[3][3] = {{"System", "Audio", "Input"}, {"Display", "Image", "Effects"}, {"PGXP", "PGXP CPU", nullptr}};

const OstrelLauncherCModProvider* provider(const LauncherModel* m) { return m ? m->host.mod_provider : nullptr; }
// The provider's callbacks may be absent, so each is tested before use; the walks below rely on
// these checks.
bool can_list(const OstrelLauncherCModProvider* p) { return p && p->feature_count && p->feature_get; }
bool can_read_options(const OstrelLauncherCModProvider* p) { return can_list(p) && p->feature_option_get; }

int feature_total(const OstrelLauncherCModProvider* p) {
  if (!can_list(p)) return 0;
  // A negative count is treated as no features.
  const int n = p->feature_count(p->user_data);
  return n > 0 ? n : 0;
}
bool feature_at(const OstrelLauncherCModProvider* p, int i, OstrelLauncherCModFeature* f) {
  *f = OstrelLauncherCModFeature{};
  // Calls the provider without testing it, so can_list must already hold. Loops bounded by
  // feature_total satisfy that, since it returns 0 otherwise. The row is zeroed first and passed
  // through mod_row_terminate before its texts are compared.
  if (!p->feature_get(p->user_data, i, f)) return false;
  mod_row_terminate(*f);
  return true;
}
bool option_at(const OstrelLauncherCModProvider* p, const OstrelLauncherCModFeature& f, int i,
               OstrelLauncherCModOption* o) {
  *o = OstrelLauncherCModOption{};
  // Needs feature_option_get to be present, which callers establish through can_read_options or a
  // test of their own.
  if (!p->feature_option_get(p->user_data, f.package_id, f.feature_id, i, o)) return false;
  mod_row_terminate(*o);
  return true;
}
bool find_feature(const OstrelLauncherCModProvider* p, const char* package_id, const char* feature_id,
                  OstrelLauncherCModFeature* out) {
  const int n = feature_total(p);
  for (int i = 0; i < n; ++i) {
    // `out` doubles as the scratch row, so after a false return it holds whatever was read last
    // and must not be used.
    if (!feature_at(p, i, out)) continue;
    if (std::strcmp(out->package_id, package_id) == 0 && (!feature_id || std::strcmp(out->feature_id, feature_id) == 0))
      return true;
  }
  return false;
}

bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }
bool is_any(const char* s, std::initializer_list<const char*> ids) {
  for (const char* id : ids)
    if (std::strcmp(s, id) == 0) return true;
  return false;
}

// The option's own group: a group text other than the feature's group and name.
const char* own_group_of(const OstrelLauncherCModFeature& f, const OstrelLauncherCModOption& o) {
  // The returned text lies inside `o` and lives no longer than it. An option whose group merely
  // repeats the feature's group or name counts as having none and goes to a section card.
  if (!o.group[0] || std::strcmp(o.group, f.group) == 0 || std::strcmp(o.group, f.feature_name) == 0) return nullptr;
  return o.group;
}

void heading(const char* text) { eyebrow_tracked(tr(text)); }

// Callers end the card with end_fitted_child whether or not this returned true.
bool begin_card(const char* name) { return begin_fitted_child(name, 0); }

// Cards of `feature`'s section rows under a collapsing header, when it has any.
void tuning_header(LauncherModel* m, const char* feature_id, const char* section) {
  // A first pass counts without drawing, so a section with no rows does not leave an empty header
  // behind.
  if (psx_runtime_rows(m, feature_id, section, nullptr, false) <= 0) return;
  if (ImGui::CollapsingHeader(tr("PGXP tuning"), ImGuiTreeNodeFlags_DefaultOpen))
    psx_runtime_rows(m, feature_id, section, nullptr, true);
}

bool values_match(const LauncherModel* m, bool best) {
  for (const PsxPresetValue& row : kPsxPreset) {
    OstrelLauncherCModFeature f;
    OstrelLauncherCModOption o;
    // Rows the provider does not offer in a settable form are passed over. With none offered the
    // result is true, which is why psx_current_preset checks availability first.
    if (psx_preset_entry(m, row, &f, &o) && std::strcmp(o.value, best ? row.best : row.faithful) != 0) return false;
  }
  return true;
}

// The index of `height` in the host's internal-resolution list, or -1.
int32_t resolution_index(const LauncherModel* m, int32_t height) {
  // The model stores the resolution as an index into the host's list, not as a height. With the
  // list {1, 720, 1080}, Faithful is index 0 and Best is index 2.
  const OstrelLauncherCHost& h = m->host;
  if (!h.internal_resolution_offered || !h.internal_resolution_values) return -1;
  for (int32_t i = 0; i < h.internal_resolution_count; ++i)
    if (h.internal_resolution_values[i] == height) return i;
  return -1;
}
// The presets can use the host's list only if it holds both of their values, 1 for Faithful and
// 1080 for Best.
bool host_resolution_list(const LauncherModel* m) { return resolution_index(m, 1) >= 0 && resolution_index(m, 1080) >= 0; }
bool host_offers_resolution(const LauncherModel* m) {
  return m->host.internal_resolution_offered && m->host.internal_resolution_values && m->host.internal_resolution_count > 0;
}

bool preset_holds(const LauncherModel* m, bool best) {
  if (!values_match(m, best)) return false;
  // The host's own resolution setting takes precedence over the runtime option. If its list lacks
  // one of the two preset values, resolution is left out of the comparison, just as
  // psx_apply_preset leaves it untouched.
  if (host_offers_resolution(m)) {
    if (host_resolution_list(m)) return m->settings.internal_resolution == resolution_index(m, best ? 1080 : 1);
    return true;
  }
  OstrelLauncherCModFeature f;
  OstrelLauncherCModOption o;
  if (psx_preset_entry(m, kPsxPresetRuntimeResolution, &f, &o))
    return std::strcmp(o.value, best ? kPsxPresetRuntimeResolution.best : kPsxPresetRuntimeResolution.faithful) == 0;
  return true;
}

void preset_line(LauncherModel* m) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Picture preset"));
  ImGui::SameLine();
  ImGui::TextDisabled("%s", tr(psx_current_preset(m)));
  // Read once before the buttons so that both share one answer, even if a click on the first
  // changes the settings.
  const bool available = psx_preset_available(m);
  ImGui::SameLine();
  ImGui::BeginDisabled(!available);
  if (ImGui::Button(tr("Faithful")) && available) psx_apply_preset(m, false);
  ImGui::SameLine();
  if (ImGui::Button(tr("Best")) && available) psx_apply_preset(m, true);
  ImGui::EndDisabled();
  // Refers to the last item, the Best button. The flag lets the explanation appear while the
  // presets are disabled as well.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360);
    ImGui::TextUnformatted(
        tr("Faithful: native resolution, 4:3, original geometry, nearest filtering and PS1 dithering.\nBest: high "
           "resolution, corrected geometry/textures and higher-quality filtering. More GPU work; hardware may limit "
           "resolution.\nBoth use 4:3 and keep original game timing and motion. A preset sets only the settings this "
           "game offers. Audio, bindings, cards and game-specific tuning are retained. Applies next launch; explicit "
           "command-line and environment overrides still win."));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImGui::Spacing();
}

std::string capitals(const char* text) {
  std::string s = text;
  // The cast matters because toupper is undefined for negative values, which bytes above 127 are
  // where char is signed.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool psx_pgxp_offered(const LauncherModel* m) {
  OstrelLauncherCModFeature f;
  return find_feature(provider(m), kPsxRuntimePackage, "pgxp", &f);
}

const char* psx_option_section(const LauncherModel* m, const char* feature_id, const char* id) {
  // The tests run from special to general and the first hit wins, so an option belongs to exactly
  // one section. Options of the pgxp feature skip the id rules altogether.
  if (std::strcmp(feature_id, "pgxp") == 0) return "PGXP";
  // Where the pgxp feature exists, these options move to the PGXP card's tuning header; otherwise
  // the test further down puts them under Display.
  if (starts(id, "video.pgxp_") && psx_pgxp_offered(m)) return "PGXP tuning";
  if (starts(id, "audio.")) return "Audio";
  if (starts(id, "controller.")) return "Input";
  if (is_any(id, {"video.geometry_correction", "video.perspective_texturing"})) return "Picture";
  if (starts(id, "video.pgxp_")) return "Display";
  if (is_any(id, {"video.fast_boot", "video.bios_hle", "video.low_latency_input"}) || starts(id, "memcard.") ||
      starts(id, "runtime."))
    return "System";
  if (is_any(id, {"video.fov_scale", "video.texture_lod", "video.anisotropic_filtering", "video.fmv_chroma_smoothing",
                  "video.accurate_blending", "video.dithering"}))
    return "Image";
  // Ids that match no rule land here: "video.bloom", for example, passes through the tests above
  // and becomes an Effects row.
  return "Effects";
}

int32_t psx_runtime_rows(LauncherModel* m, const char* feature_id, const char* section, const char* own_group,
                         bool draw) {
  const OstrelLauncherCModProvider* p = provider(m);
  // Works in two modes: with `own_group` it takes the options of that group, without it the
  // ungrouped options of `section`. The return value counts the matching rows, and with `draw`
  // false nothing is sent to ImGui.
  if (!can_read_options(p)) return 0;
  OstrelLauncherCModFeature f;
  if (!find_feature(p, kPsxRuntimePackage, feature_id, &f)) return 0;
  if (draw) {
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.feature_id);
    ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
  }
  // The section rule asks the provider for the pgxp feature: once per call.
  const bool pgxp = psx_pgxp_offered(m);
  int32_t count = 0;
  for (int i = 0; i < f.option_count; ++i) {
    OstrelLauncherCModOption o;
    if (!option_at(p, f, i, &o)) continue;
    const char* own = own_group_of(f, o);
    if (own_group) {
      if (!own || std::strcmp(own, own_group) != 0) continue;
    } else {
      // Options with a group of their own are left to the group cards, so no option appears twice
      // on a page.
      if (own) continue;
      // Repeats the video.pgxp_ rule of psx_option_section using the answer fetched above, which
      // saves a walk over the features for each such option. The two places have to change
      // together.
      const char* s = starts(o.id, "video.pgxp_") && std::strcmp(f.feature_id, "pgxp") != 0
                          ? (pgxp ? "PGXP tuning" : "Display")
                          : psx_option_section(m, f.feature_id, o.id);
      if (!section || std::strcmp(s, section) != 0) continue;
    }
    if (draw) draw_mod_feature_option(m, f, o);
    ++count;
  }
  if (draw) {
    ImGui::EndDisabled();
    ImGui::PopID();
    ImGui::PopID();
  }
  return count;
}

void psx_package_group(LauncherModel* m, const char* package_id) {
  const OstrelLauncherCModProvider* p = provider(m);
  // Draws a collapsing section for each feature of the package, in the provider's order; a package
  // that is not installed draws nothing.
  if (!can_list(p) || !package_id) return;
  const int n = feature_total(p);
  for (int i = 0; i < n; ++i) {
    OstrelLauncherCModFeature f;
    if (!feature_at(p, i, &f) || std::strcmp(f.package_id, package_id) != 0) continue;
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.feature_id);
    if (ImGui::CollapsingHeader(f.feature_name[0] ? f.feature_name : f.feature_id, ImGuiTreeNodeFlags_DefaultOpen)) {
      ImGui::BeginDisabled(!launcher_model_can_open_mods(m));
      const bool pgxp_addon = std::strcmp(package_id, "psx.enhancement.pgxp") == 0;
      const LauncherTheme* t = g_th;
      const char* label = pgxp_addon ? "CPU/culling add-on" : "Enabled";
      if (t) row_label_right(label, *t, ImGui::GetFrameHeight());
      // The checkbox edits a local copy. The change itself goes through change_mod_feature, and
      // the next draw reads the result back from the provider.
      bool on = f.enabled != 0;
      const bool clicked = t ? ImGui::Checkbox("##enabled", &on) : text_checkbox(tr(label), "##enabled", &on);
      if (pgxp_addon && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr("The visual vertex and texture corrections work independently. This add-on also "
                                   "enables its saved CPU propagation and precise-culling options. Precise culling "
                                   "can change game math."));
      if (clicked) change_mod_feature(m, f, on);
      if (p->feature_option_get) {
        // Uses the state read at the start of this draw, so after a click the options turn grey or
        // active one frame later.
        ImGui::BeginDisabled(!f.enabled);
        for (int k = 0; k < f.option_count; ++k) {
          OstrelLauncherCModOption o;
          if (option_at(p, f, k, &o)) draw_mod_feature_option(m, f, o);
        }
        ImGui::EndDisabled();
      }
      ImGui::EndDisabled();
    }
    if (f.status[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", f.status);
    ImGui::PopID();
    ImGui::PopID();
  }
}

void psx_display_runtime_rows(LauncherModel* m) {
  if (!m) return;
  // The package's resolution choice is shown only if the host has none, so the page does not offer
  // two controls for one thing.
  if (!host_offers_resolution(m)) psx_package_group(m, "psx.enhancement.internal-resolution");
  psx_runtime_rows(m, "display", "Picture", nullptr, true);
  // With a pgxp feature in the runtime, this package is left to the PGXP CPU card instead.
  if (!psx_pgxp_offered(m)) psx_package_group(m, "psx.enhancement.pgxp");
}

void psx_settings_card(LauncherModel* m, const LauncherTheme& t, const char* name) {
  if (!name) return;
  if (begin_card(name)) {
    if (!std::strcmp(name, "Display")) {
      draw_display_controls(m, t);
      tuning_header(m, "display", "Display");
    } else if (!std::strcmp(name, "Image")) {
      heading("IMAGE QUALITY");
      psx_package_group(m, "psx.enhancement.image-filtering");
      psx_runtime_rows(m, "display", "Image", nullptr, true);
    } else if (!std::strcmp(name, "Effects")) {
      heading("EFFECTS AND PRESENTATION");
      psx_runtime_rows(m, "display", "Effects", nullptr, true);
      psx_package_group(m, "psx.enhancement.crt-filter");
    } else if (!std::strcmp(name, "PGXP")) {
      heading("PGXP");
      psx_runtime_rows(m, "pgxp", "PGXP", nullptr, true);
      tuning_header(m, "display", "PGXP tuning");
    } else if (!std::strcmp(name, "PGXP CPU")) {
      heading("PGXP CPU AND CULLING");
      psx_package_group(m, "psx.enhancement.pgxp");
    } else if (!std::strcmp(name, "System") || !std::strcmp(name, "Audio") || !std::strcmp(name, "Input")) {
      // These three cards share one layout: the launcher's own controls, then the general
      // feature's rows for the section of the same name, then the extra package if there is one.
      // Within this branch the first letter is enough to tell them apart.
      if (name[0] == 'S')
        draw_system_controls(m, t);
      else if (name[0] == 'A')
        draw_audio_controls(m, t);
      else
        draw_input_controls(m, t);
      psx_runtime_rows(m, "general", name, nullptr, true);
      if (name[0] == 'A') psx_package_group(m, "psx.enhancement.enhanced-audio");
      if (name[0] == 'S') psx_package_group(m, "psx.feature.rewind");
    }
  }
  // Outside the test on purpose: an ImGui child has to be ended even when its contents were
  // skipped.
  end_fitted_child();
}

void draw_psx_settings_page(LauncherModel* m, const LauncherTheme& t, int32_t page) {
  if (!m || page < 0 || page > 2) return;
  if (page == 1) preset_line(m);
  const char* feature_id = kPages[page];

  // The page feature's own groups, in order of first occurrence.
  std::vector<std::string> groups;
  const OstrelLauncherCModProvider* p = provider(m);
  OstrelLauncherCModFeature f;
  if (can_read_options(p) && find_feature(p, kPsxRuntimePackage, feature_id, &f)) {
    for (int i = 0; i < f.option_count; ++i) {
      OstrelLauncherCModOption o;
      if (!option_at(p, f, i, &o)) continue;
      const char* own = own_group_of(f, o);
      if (!own) continue;
      bool seen = false;
      for (const std::string& g : groups) seen = seen || g == own;
      // Copies the text, because `own` points into the option that goes out of scope with this
      // pass of the loop.
      if (!seen) groups.emplace_back(own);
    }
  }

  // Cleared again at the end of the page. A return added between the two would leave the compact
  // layout switched on for other pages.
  g_psx_compact_settings = 1;
  const float width = ImGui::GetContentRegionAvail().x;
  // From 1500 wide the table has three columns, from 840 two, and below that one; a width of 1000
  // gives two.
  const int columns = width >= 1500 ? 3 : width >= 840 ? 2 : 1;
  if (ImGui::BeginTable("psx_settings_groups", columns, ImGuiTableFlags_SizingStretchSame)) {
    const char* const* cards = kCards[page];
    ImGui::TableNextColumn();
    psx_settings_card(m, t, cards[0]);
    // In a single column the second card simply follows the first in the same cell.
    if (width >= 840) ImGui::TableNextColumn();
    psx_settings_card(m, t, cards[1]);
    if (cards[2]) {
      // With two columns the third card is stacked under the second, filling the right-hand side.
      // With one or three columns it gets a cell of its own.
      if (columns % 2 == 1) ImGui::TableNextColumn();
      psx_settings_card(m, t, cards[2]);
    }
    // Groups are drawn under the page's feature id, so a group of the same name on another page
    // gets different ImGui IDs.
    ImGui::PushID(feature_id);
    for (const std::string& g : groups) {
      ImGui::TableNextColumn();
      if (begin_card(g.c_str())) {
        eyebrow_tracked(capitals(tr(g.c_str())).c_str());
        // The null section selects the own-group mode, so this card takes just the options the
        // section cards skipped.
        psx_runtime_rows(m, feature_id, nullptr, g.c_str(), true);
      }
      end_fitted_child();
    }
    ImGui::PopID();
    ImGui::EndTable();
  }
  g_psx_compact_settings = 0;
}

// Decides whether a preset row can be set here. Both outputs are filled as soon as the option is
// found, even if the answer is then false, so only the return value says whether they may be used.
bool psx_preset_entry(const LauncherModel* m, const PsxPresetValue& row, OstrelLauncherCModFeature* feature,
                      OstrelLauncherCModOption* option) {
  const OstrelLauncherCModProvider* p = provider(m);
  if (!can_read_options(p) || !feature || !option) return false;
  const int n = feature_total(p);
  for (int i = 0; i < n; ++i) {
    OstrelLauncherCModFeature f;
    if (!feature_at(p, i, &f) || std::strcmp(f.package_id, row.package_id) != 0) continue;
    if (row.feature_id && std::strcmp(f.feature_id, row.feature_id) != 0) continue;
    for (int k = 0; k < f.option_count; ++k) {
      OstrelLauncherCModOption o;
      if (!option_at(p, f, k, &o) || std::strcmp(o.id, row.option_id) != 0) continue;
      *feature = f;
      *option = o;
      // The first option that matches settles the answer; later features are not searched for
      // another one.
      if (o.read_only) return false;
      // Only options of type 1 have a list of choices to check; for other types the preset values
      // are accepted as they are.
      if (o.type != 1) return true;
      if (!p->feature_choice_get) return false;
      bool faithful = false, best = false;
      for (int c = 0; c < o.choice_count; ++c) {
        OstrelLauncherCModChoice choice{};
        if (!p->feature_choice_get(p->user_data, f.package_id, f.feature_id, o.id, c, &choice)) continue;
        mod_row_terminate(choice);
        faithful = faithful || std::strcmp(choice.value, row.faithful) == 0;
        best = best || std::strcmp(choice.value, row.best) == 0;
      }
      // Both values must be on offer, so the two presets touch the same set of options. If
      // anisotropic filtering listed 1, 2, 4 and 8 but not 16, neither preset would change it.
      return faithful && best;
    }
  }
  return false;
}

bool psx_preset_available(const LauncherModel* m) {
  const OstrelLauncherCModProvider* p = provider(m);
  if (!p || !p->feature_option_get || !p->feature_set_option || !launcher_model_can_open_mods(m) ||
      !m->host.renderer_offered)
    return false;
  // Beyond the general conditions there must be something to set: a usable host list, one settable
  // table row, or the runtime resolution when the host has no setting.
  if (host_offers_resolution(m) && host_resolution_list(m)) return true;
  OstrelLauncherCModFeature f;
  OstrelLauncherCModOption o;
  for (const PsxPresetValue& row : kPsxPreset)
    if (psx_preset_entry(m, row, &f, &o)) return true;
  return !host_offers_resolution(m) && psx_preset_entry(m, kPsxPresetRuntimeResolution, &f, &o);
}

const char* psx_current_preset(const LauncherModel* m) {
  if (!psx_preset_available(m)) return "Custom";
  const OstrelLauncherCSettings& s = m->settings;
  // These values are the same in both presets and mirror what psx_apply_preset writes; a change to
  // one list needs the same change in the other.
  if (s.renderer != 1 || s.aspect != 0 || s.widescreen || s.frame_interp || s.smooth_motion) return "Custom";
  // Faithful is tested first, so it is the name shown when the options on offer cannot tell the
  // two presets apart.
  if (preset_holds(m, false)) return "Faithful";
  if (preset_holds(m, true)) return "Best";
  return "Custom";
}

void psx_apply_preset(LauncherModel* m, bool best) {
  if (!psx_preset_available(m)) return;
  const OstrelLauncherCModProvider* p = provider(m);
  // True also covers rows that are not offered, so false means only that the provider refused a
  // write.
  auto write = [&](const PsxPresetValue& row) {
    OstrelLauncherCModFeature f;
    OstrelLauncherCModOption o;
    if (!psx_preset_entry(m, row, &f, &o)) return true;  // not offered: skipped
    return p->feature_set_option(p->user_data, f.package_id, f.feature_id, o.id, best ? row.best : row.faithful) != 0;
  };
  for (const PsxPresetValue& row : kPsxPreset) {
    // Stops at the first refusal. Values written before it stay in place, while the resolution,
    // renderer and display settings further down are not reached.
    if (!write(row)) {
      mod_note_error(m);
      return;
    }
  }
  if (!host_offers_resolution(m) && !write(kPsxPresetRuntimeResolution)) {
    mod_note_error(m);
    return;
  }
  if (host_offers_resolution(m) && host_resolution_list(m))
    launcher_model_set_internal_resolution(m, resolution_index(m, best ? 1080 : 1));
  // Renderer 1 and the four zeros below are what psx_current_preset looks for; without them it
  // would report Custom right after applying.
  launcher_model_set_renderer(m, 1);
  m->settings.aspect = 0;
  m->settings.widescreen = 0;
  m->settings.frame_interp = 0;
  m->settings.smooth_motion = 0;
  // Done last, and only if the host requires a BIOS and supplies at least one of the two check
  // callbacks.
  if (m->host.bios_required && (m->host.check_bios_ex || m->host.check_bios)) launcher_model_refresh_bios_status(m);
}
