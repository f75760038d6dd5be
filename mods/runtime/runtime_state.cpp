/*
 * Holds the runtime's single record and the registered plugins, and answers which package version,
 * feature state and option value are in force. Requirements and their labels resolve through the
 * same version choice, so a feature found only in an installed but unselected version does not
 * count. Feature and option queries share a helper that creates missing selection entries, so even
 * a read can grow the selection.
 */
#include "mods/runtime/runtime_state.h"

#include <cstdio>

#include "runtime/dispatch/tier2.h"

namespace Varlune {

const SnesRomRevision* g_rom_catalog = nullptr;
int g_rom_catalog_count = 0;
// Text derived from the catalog is stored with this number and made anew once it differs.
uint64_t g_rom_catalog_generation = 0;

namespace {

FeatureSelection& reach_selection(const Package& package, const Feature& feature) {
  PackageSelection& selection = state().selection[package.id];
  if (selection.version.empty()) selection.version = package.version;
  return selection.features[feature.id];
}

}  // namespace

Runtime& state() {
  static Runtime runtime;
  return runtime;
}

std::map<std::string, RegisteredPlugin>& registered_plugins() {
  // A local static exists by its first use, so registration does not depend on the order in which
  // files are initialised.
  static std::map<std::string, RegisteredPlugin> plugins;
  return plugins;
}

const Package* selected_package(const std::string& package_id) {
  const Runtime& rt = state();
  const auto versions = rt.packages.find(package_id);
  if (versions == rt.packages.end() || versions->second.empty()) return nullptr;
  // One installed version is the selected one whatever is remembered.
  if (versions->second.size() == 1) return &versions->second.begin()->second;
  // A remembered version that is no longer installed is passed over: with "1.0" and "1.10"
  // installed and "1.2" remembered, the result is "1.10".
  const auto selection = rt.selection.find(package_id);
  if (selection != rt.selection.end()) {
    const auto chosen = versions->second.find(selection->second.version);
    if (chosen != versions->second.end()) return &chosen->second;
  }
  return &versions->second.rbegin()->second;
}

const Feature* find_feature(const Package& package, const std::string& feature_id) {
  for (const Feature& feature : package.features)
    if (feature.id == feature_id) return &feature;
  return nullptr;
}

const Option* find_option(const Package& package, const std::string& feature_id, const std::string& option_id) {
  for (const Option& option : package.options)
    if (option.feature == feature_id && option.id == option_id) return &option;
  return nullptr;
}

bool feature_enabled(const Package& package, const Feature& feature) {
  FeatureSelection& selection = reach_selection(package, feature);
  // Reapplied on each query while the choice is open, and enabled_set stays false, so a changed
  // default still takes effect.
  if (!selection.enabled_set) selection.enabled = feature.default_enabled;
  if (!package.engine_owned) return selection.enabled;
  // Hands the choice to the capture first and then reports the capture's own state, which may
  // differ from the choice.
  tier2_capture_set_selection(selection.enabled);
  return tier2_capture_enabled();
}

std::string option_value(const Package& package, const Feature& feature, const Option& option) {
  const FeatureSelection& selection = reach_selection(package, feature);
  const auto found = selection.values.find(option.id);
  // The default is not written into the selection, and a stored empty text still counts as a
  // value.
  return found == selection.values.end() ? option.default_value : found->second;
}

std::pair<const Package*, const Feature*> find_requirement(const std::string& requirement) {
  // Without a slash the whole text names both.
  const size_t slash = requirement.find('/');
  // Splits at the first slash: "a/b/c" gives package "a" and feature "b/c".
  const std::string package_id = slash == std::string::npos ? requirement : requirement.substr(0, slash);
  const std::string feature_id = slash == std::string::npos ? requirement : requirement.substr(slash + 1);
  const Package* package = selected_package(package_id);
  const Feature* feature = package ? find_feature(*package, feature_id) : nullptr;
  if (!feature) return {nullptr, nullptr};
  return {package, feature};
}

std::string requirement_label(const std::string& requirement) {
  const auto [package, feature] = find_requirement(requirement);
  // A requirement that resolves to nothing is shown as its raw text.
  return package ? requirement_label(*package, *feature) : requirement;
}

std::string requirement_label(const Package& package, const Feature& feature) {
  if (package.name.empty()) return feature.name;
  if (package.features.size() > 1) return package.name + " (" + feature.name + ")";
  return package.name;
}

void mod_boundary_exception(const char* entry, const char* text) {
  fprintf(stderr, "mods: %s failed: %s\n", entry, text);
  state().last_error = std::string("Mods are unavailable: ") + text;
}

}  // namespace Varlune
