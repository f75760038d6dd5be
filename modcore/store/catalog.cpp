/*
 * Reads the installed mod packages from disk into the context's catalog and checks the user's
 * selections against them. The scan walks the package and version folders, parses each manifest
 * and stores the result under its id and version. The validation then takes the version in force
 * of each package, settles which features are enabled, and turns unmet targets, requirements,
 * resources and plugin claims into diagnostics. It works from the catalog in memory, so a scan has
 * to come first whenever packages change on disk. Both work on the Runtime passed in, but the
 * plugin registry is taken from the active context.
 */
#include "modcore/store/catalog.h"

#include <map>
#include <system_error>
#include <utility>

#include "modcore/store/state.h"
#include "modcore/text/manifest.h"

namespace OstrelMod {

namespace fs = std::filesystem;

// Uses symlink_status because status would follow the link and report its target. A dangling link
// is therefore still a link, while an absent path or a failed lookup gives false.
bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::symlink;
}

// weakly_canonical resolves the part of the candidate that exists and normalises the rest, so a
// destination can be checked before it is created. With base /mods, /mods/packages/a gives
// packages/a and passes; /mods itself gives "." and /other gives "../other", and both are refused.
// The whole first component is compared, so a folder named "..a" passes.
bool inside(const fs::path& base, const fs::path& candidate) {
  std::error_code ec;
  const fs::path b = fs::canonical(base, ec);
  if (ec) return false;
  const fs::path c = fs::weakly_canonical(candidate, ec);
  if (ec) return false;
  const fs::path relative = c.lexically_relative(b);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

namespace {

bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Opens a folder's listing; false with the scan's message when it cannot.
bool open_listing(const fs::path& dir, fs::directory_iterator& it, std::string* error) {
  std::error_code ec;
  it = fs::directory_iterator(dir, ec);
  return !ec || fail(error, "cannot scan mods directory: " + ec.message());
}

// Asks for the entry's own type, so a link to a folder does not count as a folder.
bool is_dir_entry(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory;
}

bool scan_package(Runtime& runtime, const fs::path& package_dir, std::string* error) {
  fs::directory_iterator versions;
  if (!open_listing(package_dir, versions, error)) return false;
  for (const fs::directory_entry& version : versions) {
    if (is_link(version.path())) return fail(error, "package versions cannot be links");
    if (!is_dir_entry(version)) continue;
    const fs::path manifest = version.path() / "manifest.toml";
    // Tested before the regular-file check below, which would otherwise skip a linked manifest
    // silently instead of refusing it.
    if (is_link(manifest)) return fail(error, "manifest cannot be a link");
    std::error_code ec;
    // A version folder without a manifest file is passed over, not treated as an error.
    if (fs::symlink_status(manifest, ec).type() != fs::file_type::regular) continue;
    Package package;
    if (!read_manifest(manifest, package, error)) return false;
    // The catalog is keyed by what the manifest says, so the folder names must agree with it;
    // otherwise two folders could claim one id and version and the later would overwrite the
    // earlier.
    if (package_dir.filename().string() != package.id || version.path().filename().string() != package.version)
      return fail(error, "package directory does not match manifest: " + manifest.string());
    package.directory = version.path();
    // std::move is only a cast here: both keys are read before the assignment takes the package's
    // contents.
    runtime.catalog[package.id][package.version] = std::move(package);
  }
  return true;
}

// Records a finding that concerns one feature alone, leaving the other package and feature ids
// empty, and marks the whole validation as failed.
void add(Validation& result, const Package& package, const Feature& feature, std::string code, std::string message) {
  result.ok = false;
  result.diagnostics.push_back(Diagnostic{package.id, feature.id, "", "", std::move(code), std::move(message)});
}

// The feature's selection, created when absent, its `enabled` following the
// default until the user or the state file set it.
FeatureSelection& defaulted_selection(Runtime& runtime, const Package& package, const Feature& feature) {
  FeatureSelection& chosen = reach_selection(runtime, package, feature.id);
  if (!chosen.explicit_) chosen.enabled = feature.default_enabled;
  return chosen;
}

// A requirement reads "package/feature": "core/audio" looks for feature audio in the version in
// force of core. Going through defaulted_selection applies the default even when validate has not
// reached that package yet, so the catalog's order does not change the answer.
bool requirement_holds(Runtime& runtime, const std::string& requirement) {
  const size_t slash = requirement.find('/');
  const Package* package = selected_package(runtime, requirement.substr(0, slash));
  if (!package) return false;
  const Feature* feature = find_feature(*package, requirement.substr(slash + 1));
  return feature && defaulted_selection(runtime, *package, *feature).enabled;
}

// The message about one selected or missing resource, or "" when it is fine.
std::string check_resource(const std::string& path, const Resource& resource) {
  const bool folder = resource_is_directory(resource);
  if (path.empty()) {
    if (!resource.required) return "";
    return folder ? "Required: select a folder" : "Required: select a file";
  }
  std::error_code ec;
  const fs::file_type type = fs::status(path, ec).type();
  if (folder) return type == fs::file_type::directory ? "" : "Folder not found";
  if (type != fs::file_type::regular) return "File not found";
  // The size is compared before the digest, so a file of the wrong length is refused without being
  // read. A size of 0 or less, or an empty digest, means that check is not made.
  if (resource.size > 0) {
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size != static_cast<uintmax_t>(resource.size)) return "File size does not match";
  }
  if (!resource.sha256.empty()) {
    std::string digest;
    if (!sha256_file(path, digest, nullptr) || digest != resource.sha256) return "Resource SHA-256 does not match";
  }
  return "";
}

// Resolves each plugin the feature names into a ready entry with its option values, package folder
// and resource paths, and enters it in the claims shared by the whole validation.
void claim_plugins(Runtime& runtime, const Runtime& active, const Package& package, const Feature& feature,
                   std::map<std::string, ResolvedPlugin>& claims, Validation& result) {
  for (const std::string& id : feature.plugins) {
    const auto registered = active.registered_plugins.find(id);
    if (registered == active.registered_plugins.end() || !registered->second.activate) {
      add(result, package, feature, "plugin:" + id, "The executable does not provide this trusted plugin.");
      continue;
    }
    ResolvedPlugin plugin;
    plugin.id = id;
    plugin.package_id = package.id;
    plugin.feature_id = feature.id;
    plugin.activate = registered->second.activate;
    for (const Option& option : package.options)
      if (option.feature == feature.id) plugin.options[option.id] = option_value(runtime, package, feature, option);
    plugin.directory = package.directory;
    for (const Resource& resource : package.resources)
      if (resource.feature == feature.id)
        plugin.resources[resource.id] = resource_path(runtime, package, feature, resource);
    const std::string& exclusive = registered->second.exclusive;
    // Plugins with the same exclusive name compete for one key even when their ids differ; a
    // plugin without one competes only with its own id.
    const std::string key = exclusive.empty() ? "plugin:" + id : "exclusive:" + exclusive;
    const auto [earlier, fresh] = claims.emplace(key, std::move(plugin));
    if (fresh) continue;
    const char* message = "Two enabled features claim the same plugin or exclusive resource.";
    const ResolvedPlugin& first = earlier->second;
    // The conflict is reported twice, once from each side, so both features show it. A third
    // claimant is paired with the first one too, since that claim stays in the map.
    result.ok = false;
    result.diagnostics.push_back(Diagnostic{package.id, feature.id, first.package_id, first.feature_id, key, message});
    result.diagnostics.push_back(Diagnostic{first.package_id, first.feature_id, package.id, feature.id, key, message});
  }
}

}  // namespace

bool scan(Runtime& runtime, std::string* error) {
  runtime.catalog.clear();
  std::error_code ec;
  // The root has to exist before inside is called, because resolving a missing base fails.
  fs::create_directories(runtime.root, ec);
  if (ec) return fail(error, "cannot create mods root: " + ec.message());
  const fs::path packages = runtime.root / "packages";
  // Checked before the folder is created, so that nothing is created or listed through a link
  // leading elsewhere.
  if (is_link(packages) || !inside(runtime.root, packages))
    return fail(error, "package catalog must be inside the mods directory");
  fs::create_directories(packages, ec);
  if (ec) return fail(error, "cannot create mods directory: " + ec.message());
  fs::directory_iterator listing;
  if (!open_listing(packages, listing, error)) return false;
  for (const fs::directory_entry& package : listing) {
    if (is_link(package.path())) return fail(error, "package directories cannot be links");
    if (!is_dir_entry(package)) continue;
    if (!scan_package(runtime, package.path(), error)) return false;
  }
  return true;
}

Validation validate(Runtime& runtime) {
  const Runtime& active = active_context();
  Validation result;
  std::map<std::string, ResolvedPlugin> claims;  // by claim key; the first claim stays
  for (const auto& entry : runtime.catalog) {
    const Package* package = selected_package(runtime, entry.first);
    if (!package) continue;
    for (const Feature& feature : package->features) {
      // Called for disabled features as well, which is how their selections get completed.
      if (!defaulted_selection(runtime, *package, feature).enabled) continue;
      bool targeted = false;
      for (const Target& target : package->targets)
        targeted = targeted || (target.game_id == runtime.game_id && target.rom_sha256 == runtime.rom_sha256);
      // A feature that does not fit the target gets this one finding; its requirements, resources
      // and plugins are not looked at.
      if (!targeted) {
        add(result, *package, feature, "target:" + runtime.game_id,
            "This feature does not support the selected stock ROM.");
        continue;
      }
      for (const std::string& requirement : feature.requires_)
        if (!requirement_holds(runtime, requirement))
          add(result, *package, feature, "requires:" + requirement, "Required feature is not enabled.");
      for (const Resource& resource : package->resources) {
        if (resource.feature != feature.id) continue;
        std::string message = check_resource(resource_path(runtime, *package, feature, resource), resource);
        if (!message.empty()) add(result, *package, feature, "resource:" + resource.id, std::move(message));
      }
      claim_plugins(runtime, active, *package, feature, claims, result);
    }
  }
  // The map hands out the plugins sorted by claim key, whatever order the features were visited
  // in. The list is filled even when the validation failed, so callers must look at ok.
  for (auto& claim : claims) result.plugins.push_back(std::move(claim.second));
  return result;
}

}  // namespace OstrelMod
