#include "mods/runtime/resources.h"

#include "mods/runtime/mod_paths.h"
#include "mods/runtime/runtime_state.h"

namespace Varlune {

namespace {

// The path the feature's own selection holds for the resource.
std::string own_path(const Package& package, const Feature& feature, const Resource& resource) {
  PackageSelection& selection = state().selection[package.id];
  if (selection.version.empty()) selection.version = package.version;
  const FeatureSelection& chosen = selection.features[feature.id];
  const auto found = chosen.resources.find(resource.id);
  return found == chosen.resources.end() ? std::string() : found->second;
}

// The same without making entries, for the other holders of a shared key.
std::string peek_path(const std::string& package_id, const Resource& resource) {
  const Runtime& rt = state();
  const auto selection = rt.selection.find(package_id);
  if (selection == rt.selection.end()) return std::string();
  const auto chosen = selection->second.features.find(resource.feature);
  if (chosen == selection->second.features.end()) return std::string();
  const auto found = chosen->second.resources.find(resource.id);
  return found == chosen->second.resources.end() ? std::string() : found->second;
}

void set_status(std::string* status, const char* text) {
  if (status) *status = text;
}

}  // namespace

const Resource* find_resource(const Package& package, const std::string& feature_id, const std::string& resource_id) {
  for (const Resource& resource : package.resources)
    if (resource.feature == feature_id && resource.id == resource_id) return &resource;
  return nullptr;
}

std::string resource_path(const Package& package, const Feature& feature, const Resource& resource) {
  if (resource.shared_key.empty()) return own_path(package, feature, resource);
  Runtime& rt = state();
  const auto shared = rt.shared_resources.find(resource.shared_key);
  if (shared != rt.shared_resources.end()) return shared->second;
  for (const auto& entry : rt.packages) {
    const Package* other = selected_package(entry.first);
    if (!other) continue;
    for (const Resource& candidate : other->resources) {
      if (candidate.shared_key != resource.shared_key) continue;
      std::string path = peek_path(other->id, candidate);
      if (!path.empty()) {
        rt.shared_resources[resource.shared_key] = path;
        return path;
      }
    }
  }
  return std::string();
}

bool validate_resource_file(const Resource& resource, const std::string& path, std::string* status) {
  const bool folder = resource_is_directory(resource);
  if (path.empty()) {
    if (!resource.required) {
      set_status(status, "Not selected");
      return true;
    }
    set_status(status, folder ? "Required: select a folder" : "Required: select a file");
    return false;
  }
  std::error_code error;
  if (ModPaths::kind(path, error) == ModPaths::none) {
    set_status(status, folder ? "Folder not found" : "File not found");
    return false;
  }
  set_status(status, "Selected");
  return true;
}

}  // namespace Varlune
