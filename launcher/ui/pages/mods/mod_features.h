// The Mods page's feature mode: features in a fixed order and their groups,
// a search, "Disable all" with rollback, and the detail pane (tier, source,
// camera note, the input-display switch, options, files, validation); also
// the compact Quick Mods list and the listing filters every mods page uses.
#pragma once
#include <cstdint>
#include <vector>

#include "mods/mod_provider.h"

struct LauncherModel;
struct LauncherTheme;

extern "C" {
int launcher_mod_feature_concealed(const OstrelLauncherCModProvider* provider, const OstrelLauncherCModFeature* f);
int launcher_mod_feature_listed(const OstrelLauncherCModProvider* provider, const OstrelLauncherCModFeature* f);
int launcher_mod_listed_feature_count(const OstrelLauncherCModProvider* provider);
}
// One of the seven package ids whose settings other pages draw.
bool launcher_mod_package_excluded(const char* package_id);

struct ModFeatureListItem {
  int32_t row;
  OstrelLauncherCModFeature feature;
};

bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
bool mod_feature_row_less(const OstrelLauncherCModFeature& a, const OstrelLauncherCModFeature& b);

// This frame's list: the listed, kept (search) items sorted; the selection
// is clamped and moved to the first item when its row is no longer listed.
// Gives the number of listed rows.
int mod_feature_list_build(LauncherModel* model, std::vector<ModFeatureListItem>* items);
// Every enabled listed feature off, or none of them (the first refusal
// switches the others back on). True when all went off.
bool mod_features_disable_all(LauncherModel* model);

// Only http:// and https:// URLs with no control byte or blank open.
bool mod_url_is_link(const char* url);
// A link that opens `url` (through SDL, never a shell) when it may; plain
// text otherwise. Its tooltip is the whole URL.
void draw_mod_link(const char* label, const char* url, const LauncherTheme* theme);
void draw_linkified_mod_author(const char* author, const OstrelLauncherCModAuthorLink* links, int count,
                               const LauncherTheme* theme);

// "Install .rirudur" (the provider's extension) with its archive picker;
// false, drawing nothing, without an install operation or on "ps2".
bool draw_mod_install_button(LauncherModel* model);
void draw_mod_features(LauncherModel* model, const LauncherTheme* theme);
void draw_quick_mods(LauncherModel* model, const LauncherTheme* theme);
void draw_input_display(LauncherModel* model, const OstrelLauncherCModFeature& feature);
void draw_mod_feature_diagnostics(LauncherModel* model, const LauncherTheme* theme,
                                  const OstrelLauncherCModFeature& feature);

// Opens URLs for the links (SDL_OpenURL unless a test replaces it).
using ModUrlOpener = int (*)(const char* url);
void mod_pages_set_url_opener(ModUrlOpener opener);
