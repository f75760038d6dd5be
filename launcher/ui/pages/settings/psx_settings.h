// The PlayStation Settings tabs: a responsive table of setting cards per page
// whose rows are the options of the host's runtime-settings mod features,
// sorted onto the cards by option id, with the enhancement packages as
// switchable groups and the two picture presets "Faithful" and "Best". The
// settings cards of the other pages are reused inside in the compact row
// layout. Every change goes to the mod provider at once.
#pragma once
#include <cstdint>

#include "mods/mod_provider.h"

struct LauncherModel;
struct LauncherTheme;

constexpr const char* kPsxRuntimePackage = "psx.runtime.settings";

struct PsxPresetValue {
  const char* package_id;
  const char* feature_id;  // null: any feature of the package
  const char* option_id;
  const char* faithful;
  const char* best;
};
extern const PsxPresetValue kPsxPreset[16];
extern const PsxPresetValue kPsxPresetRuntimeResolution;

// Page 0 "general", 1 "display", 2 "pgxp".
void draw_psx_settings_page(LauncherModel* model, const LauncherTheme& theme, int32_t page);
void psx_settings_card(LauncherModel* model, const LauncherTheme& theme, const char* name);
// Draws (when asked) and counts the options of the runtime feature `feature_id`
// that fall in `section`, or, with an own group, whose own group is it.
int32_t psx_runtime_rows(LauncherModel* model, const char* feature_id, const char* section, const char* own_group,
                         bool draw);
void psx_package_group(LauncherModel* model, const char* package_id);

// The PlayStation rows at the top of the compact DISPLAY card: the runtime
// resolution group (unless the host offers the choice), the "Picture" rows
// and the PGXP add-on (unless the runtime lists its own pgxp feature).
void psx_display_runtime_rows(LauncherModel* model);

bool psx_preset_available(const LauncherModel* model);
void psx_apply_preset(LauncherModel* model, bool best);
bool psx_preset_entry(const LauncherModel* model, const PsxPresetValue& row, OstrelLauncherCModFeature* feature,
                      OstrelLauncherCModOption* option);
// "Faithful", "Best" or "Custom".
const char* psx_current_preset(const LauncherModel* model);

// The card an option of a runtime feature goes on (first rule that matches).
const char* psx_option_section(const LauncherModel* model, const char* feature_id, const char* option_id);
// Whether the provider lists feature "pgxp" of the runtime package.
bool psx_pgxp_offered(const LauncherModel* model);
