/*
 * Keeps each thread's pointer to its active context and looks things up in a context's catalog and
 * selections. The find functions return pointers into the package's own lists, so a result is good
 * only while those lists stay unchanged. resource_path and option_value go through reach_selection
 * and may therefore add selections, although they look like plain reads.
 */
#include "modcore/text/model.h"

#include <stdexcept>

namespace OstrelMod {

thread_local Runtime* active_runtime = nullptr;

Runtime& active_context() {
  if (!active_runtime) throw std::logic_error("no active mod context");
  return *active_runtime;
}

const Package* selected_package(const Runtime& runtime, const std::string& package_id) {
  const auto versions = runtime.catalog.find(package_id);
  if (versions == runtime.catalog.end() || versions->second.empty()) return nullptr;
  const auto selection = runtime.selections.find(package_id);
  // A selected version that is not installed falls through without altering the selection: with
  // "1.10" and "1.9" installed and "2.0" selected, the result is "1.9".
  if (selection != runtime.selections.end() && !selection->second.version.empty()) {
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

const Resource* find_resource(const Package& package, const std::string& feature_id, const std::string& resource_id) {
  for (const Resource& resource : package.resources)
    if (resource.feature == feature_id && resource.id == resource_id) return &resource;
  return nullptr;
}

FeatureSelection& reach_selection(Runtime& runtime, const Package& package, const std::string& feature_id) {
  PackageSelection& selection = runtime.selections[package.id];
  // A version already chosen is kept, even when it differs from this package's.
  if (selection.version.empty()) selection.version = package.version;
  return selection.features[feature_id];
}

std::string resource_path(Runtime& runtime, const Package& package, const Feature& feature, const Resource& resource) {
  const FeatureSelection& selection = reach_selection(runtime, package, feature.id);
  const auto found = selection.resources.find(resource.id);
  return found == selection.resources.end() ? std::string() : found->second;
}

std::string option_value(Runtime& runtime, const Package& package, const Feature& feature, const Option& option) {
  const FeatureSelection& selection = reach_selection(runtime, package, feature.id);
  const auto found = selection.values.find(option.id);
  // Only a missing entry yields the default; a stored empty text is returned as it is.
  return found == selection.values.end() ? option.default_value : found->second;
}

}  // namespace OstrelMod
