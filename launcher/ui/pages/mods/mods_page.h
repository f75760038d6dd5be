// The Mods view: the optional ROM patch, the provider's settings preset, the
// packages that failed to load, and the installed mods as the feature list
// or as packages with their details, versions and package-level options.
// Nothing is committed here: every change goes to the provider at once and
// the provider's plan is committed when PLAY is pressed.
#pragma once

#include "mods/mod_provider.h"

struct LauncherModel;
struct LauncherTheme;

extern "C" {
// Whether the packages list may show the package: not when the provider
// conceals hidden features and every feature of the package is hidden.
int launcher_mod_package_listed(const OstrelLauncherCModProvider* provider, const char* package_id);
}

// Name, id, author and description against the search, case-blind, as one
// substring; an empty search matches everything.
bool mod_text_matches(const char* search, const OstrelLauncherCModPackage& package);

// Removes an installed version: the selection moves up one row (unless it
// is the first); a refusal fills the mod message.
bool mod_package_remove(LauncherModel* model, const char* package_id, const char* version);

// The view body (view 4).
void draw_mods_view(LauncherModel* model, const LauncherTheme* theme);
void draw_rom_patch(LauncherModel* model, const LauncherTheme* theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme* theme);
