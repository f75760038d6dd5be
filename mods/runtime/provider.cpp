#include "mods/runtime/provider.h"

#include <exception>

#include "mods/runtime/catalog.h"
#include "runtime/dispatch/tier2.h"

namespace Varlune {

namespace {

FeatureSelection& selection_of(const Package& package, const Feature& feature) {
  PackageSelection& selection = state().selection[package.id];
  if (selection.version.empty()) selection.version = package.version;
  return selection.features[feature.id];
}

template <class Body>
int guarded(const char* entry, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    mod_boundary_exception(entry, e.what());
  } catch (...) {
    mod_boundary_exception(entry, "unknown exception");
  }
  return 0;
}

// The selected version's feature, or null; makes no selection entry.
const Feature* lookup(const char* package_id, const char* feature_id, const Package** package) {
  if (!package_id || !feature_id || !state().initialized) return nullptr;
  *package = selected_package(package_id);
  return *package ? find_feature(**package, feature_id) : nullptr;
}

// Stores the player's choice; the coverage switch follows its feature.
void switch_feature(const Package& package, const Feature& feature, bool on) {
  FeatureSelection& selection = selection_of(package, feature);
  selection.enabled = on;
  selection.enabled_set = true;
  if (package.engine_owned) tier2_capture_set_selection(on);
}

bool shares_plugin(const Feature& a, const Feature& b) {
  for (const std::string& plugin : a.plugins)
    for (const std::string& other : b.plugins)
      if (plugin == other) return true;
  return false;
}

}  // namespace

void enable_with_requirements(const Package& package, const Feature& feature, int depth) {
  switch_feature(package, feature, true);
  // A trusted plugin serves one feature at a time: the others claiming one
  // of this feature's plugins go off.
  if (!feature.plugins.empty()) {
    for (const auto& [id, versions] : state().packages) {
      const Package* other_package = selected_package(id);
      if (!other_package) continue;
      for (const Feature& other : other_package->features) {
        if (other_package == &package && &other == &feature) continue;
        if (!shares_plugin(feature, other) || !feature_enabled(*other_package, other)) continue;
        switch_feature(*other_package, other, false);
      }
    }
  }
  if (depth > kRequirementDepth) return;
  for (const std::string& requirement : feature.requires_) {
    const auto [required_package, required_feature] = find_requirement(requirement);
    if (required_package && !feature_enabled(*required_package, *required_feature))
      enable_with_requirements(*required_package, *required_feature, depth + 1);
  }
}

void drop_orphaned_dependents() {
  Runtime& rt = state();
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [id, versions] : rt.packages) {
      const Package* package = selected_package(id);
      if (!package) continue;
      for (const Feature& feature : package->features) {
        if (feature.requires_.empty() || !feature_enabled(*package, feature)) continue;
        for (const std::string& requirement : feature.requires_) {
          const auto [required_package, required_feature] = find_requirement(requirement);
          if (!required_package || feature_enabled(*required_package, *required_feature)) continue;
          switch_feature(*package, feature, false);
          changed = true;
          break;
        }
      }
    }
  }
}

int provider_feature_enable(void*, const char* package_id, const char* feature_id, int enabled) {
  return guarded("provider_feature_enable", [&] {
    const Package* package = nullptr;
    const Feature* feature = lookup(package_id, feature_id, &package);
    if (!feature) return 0;
    if (enabled) {
      enable_with_requirements(*package, *feature, 0);
    } else {
      switch_feature(*package, *feature, false);
    }
    drop_orphaned_dependents();
    refresh_validation();
    state().last_error.clear();
    return 1;
  });
}

int provider_feature_set_option(void*, const char* package_id, const char* feature_id, const char* option_id,
                                const char* value) {
  return guarded("provider_feature_set_option", [&] {
    const Package* package = nullptr;
    const Feature* feature = lookup(package_id, feature_id, &package);
    if (!feature || !option_id || !value) return 0;
    const Option* option = find_option(*package, feature->id, option_id);
    if (!option) return 0;
    std::string error;
    if (!validate_option_value(*option, value, &error)) {
      state().last_error = error;
      return 0;
    }
    selection_of(*package, *feature).values[option->id] = value;
    refresh_validation();
    state().last_error.clear();
    return 1;
  });
}

}  // namespace Varlune
