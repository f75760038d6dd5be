/*
 * Builds the catalog of installed packages, restores the saved state, checks the enabled features
 * and hands variants to the registry. mod_runtime_initialize runs these stages in a fixed order,
 * because each reads what earlier ones left in the shared Runtime. Validation gathers its findings
 * as diagnostics instead of stopping at the first, and returns the claimed plugins with them. The
 * lookup indexes hold pointers into the package map, so the packages must not change while a pass
 * is running.
 */
#include "mods/runtime/catalog.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mods/exchange/package_archive.h"
#include "mods/variant_registry.h"
#include "mods/runtime/manifest.h"
#include "mods/runtime/mod_paths.h"
#include "mods/runtime/resources.h"
#include "mods/runtime/state_file.h"

namespace Varlune {

namespace {

// Takes the message by value: the initializer passes rt.last_error while the error pointer may
// lead to that same string.
bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Made in code rather than read from a manifest. Its one target is the running game's own id and
// digest, so the target check in validate accepts it for whichever game was started.
Package coverage_package() {
  const Runtime& rt = state();
  Package p;
  p.engine_owned = true;
  p.format_version = 1;
  p.id = kCoveragePackageId;
  p.version = "1.0.0";
  p.name = "Developer diagnostics";
  p.author = "varlune";
  p.description = "Local diagnostics shared by every SNES game.";
  p.targets.push_back({rt.game_id, rt.target_sha256});
  Feature capture;
  capture.id = "capture";
  capture.name = "Coverage Capture";
  capture.group = "Developer";
  capture.description =
      "Record interpreted code and AOT candidates to local files. Checkpoints are saved automatically during play "
      "and on exit.";
  p.features.push_back(std::move(capture));
  return p;
}

// Scans one package folder's versions; false stops the whole scan.
bool scan_package(const std::filesystem::path& folder, std::string* error) {
  Runtime& rt = state();
  std::error_code code;
  const std::vector<std::filesystem::path> versions = ModPaths::entries(folder, code);
  if (code) return fail(error, "cannot scan mods directory: " + code.message());
  for (const std::filesystem::path& version : versions) {
    // Entries that are no folder, or hold no manifest file, are passed over without an error. A
    // manifest that is there but cannot be read fails the scan.
    if (ModPaths::kind(version, code) != ModPaths::directory) continue;
    const std::filesystem::path manifest = version / "manifest.toml";
    if (ModPaths::kind(manifest, code) != ModPaths::file) continue;
    Package package;
    if (!read_manifest(manifest, package, error)) return false;
    // The manifest must repeat the folder names: packages/foo/1.2.0 has to declare id foo and
    // version 1.2.0. The map is keyed by the manifest's texts, so without this test two folders
    // could claim one entry and the later would replace the earlier.
    if (package.id != folder.filename().string() || package.version != version.filename().string())
      return fail(error, "package directory does not match manifest: " + manifest.string());
    // The built-in package is stored under this id after the folders are scanned, so a package
    // from disk would end up beside it or be overwritten by it.
    if (package.id == kCoveragePackageId)
      return fail(error, "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
    package.root = version;
    std::string id = package.id, version_text = package.version;
    rt.packages[id][version_text] = std::move(package);
  }
  return true;
}

// Lookups by id into one package version, built once for a whole pass over
// the catalog so that it takes time in proportion to its size. Each answers
// as the linear search in manifest order would: the first match, or for
// patches the last.
class PackageIndex {
 public:
  // emplace ignores a key that is already there, which gives the first match, while the assignment
  // for patches overwrites and gives the last. The index points at the package's own rows, so the
  // package must stay in place and unchanged for as long as the index is used.
  explicit PackageIndex(const Package& package) {
    for (const Feature& feature : package.features) features_.emplace(feature.id, &feature);
    for (const Option& option : package.options) options_.emplace(pair_key(option.feature, option.id), &option);
    for (const Resource& resource : package.resources) {
      resources_.emplace(pair_key(resource.feature, resource.id), &resource);
      by_feature_[resource.feature].push_back(&resource);
    }
    for (const PatchRow& patch : package.patches) patches_[pair_key(patch.feature, patch.id)] = &patch;
  }

  const Feature* feature(const std::string& id) const { return find(features_, id); }
  const Option* option(const std::string& feature, const std::string& id) const {
    return find(options_, pair_key(feature, id));
  }
  const Resource* resource(const std::string& feature, const std::string& id) const {
    return find(resources_, pair_key(feature, id));
  }
  const PatchRow* patch(const std::string& feature, const std::string& id) const {
    return find(patches_, pair_key(feature, id));
  }
  const std::vector<const Resource*>& resources_of(const std::string& feature) const {
    // A feature without resources gets this shared empty list, since the method returns a
    // reference and needs something that outlives the call.
    static const std::vector<const Resource*> none;
    const auto found = by_feature_.find(feature);
    return found == by_feature_.end() ? none : found->second;
  }

 private:
  // Ids of a loaded package hold no "/" (patch files may, but are no key).
  static std::string pair_key(const std::string& feature, const std::string& id) { return feature + '/' + id; }
  // The maps it serves hold pointers, so the mapped type can also carry the nullptr that stands
  // for a miss.
  template <class Map>
  static auto find(const Map& map, const std::string& key) -> decltype(map.begin()->second) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : found->second;
  }

  std::unordered_map<std::string, const Feature*> features_;
  std::unordered_map<std::string, const Option*> options_;
  std::unordered_map<std::string, const Resource*> resources_;
  std::unordered_map<std::string, const PatchRow*> patches_;
  // Unlike resources_, this keeps rows with a repeated id, in manifest order, so validate checks
  // each of them.
  std::unordered_map<std::string, std::vector<const Resource*>> by_feature_;
};

// One index per package version, made when first asked for.
class CatalogIndex {
 public:
  // Keyed by the package's address, so the object is good for one pass over an unchanged catalog.
  // References to elements of an unordered_map survive growth, which lets validate hold one
  // package's index while requirement adds those of others.
  const PackageIndex& of(const Package& package) {
    auto found = indexes_.find(&package);
    if (found == indexes_.end()) found = indexes_.emplace(&package, PackageIndex(package)).first;
    return found->second;
  }
  // find_requirement through the indexes.
  std::pair<const Package*, const Feature*> requirement(const std::string& text) {
    // The first slash divides package from feature: "a/b" means feature b of package a. Without a
    // slash the text serves as both, so "a" means feature a of package a. The search covers the
    // selected version of the package.
    const size_t slash = text.find('/');
    const Package* package = selected_package(slash == std::string::npos ? text : text.substr(0, slash));
    const Feature* feature =
        package ? of(*package).feature(slash == std::string::npos ? text : text.substr(slash + 1)) : nullptr;
    if (!feature) return {nullptr, nullptr};
    return {package, feature};
  }

 private:
  std::unordered_map<const Package*, PackageIndex> indexes_;
};

// The two empty texts are the other package and feature, which the caller fills in when the
// finding involves a second feature.
Diagnostic finding(const Package& package, const Feature& feature, std::string key, std::string message) {
  return {package.id, feature.id, std::string(), std::string(), std::move(key), std::move(message)};
}

// Copies `text` into a registry field when it fits whole.
template <size_t N>
bool copy_whole(char (&field)[N], const std::string& text) {
  // A text of exactly N bytes is refused as well, since the zero needs the last place. The field
  // is untouched on failure.
  if (text.size() >= N) return false;
  memcpy(field, text.data(), text.size());
  field[text.size()] = 0;
  return true;
}

// Cuts `text` to the field.
template <size_t N>
void copy_cut(char (&field)[N], const std::string& text) {
  const size_t n = std::min(text.size(), N - 1);
  memcpy(field, text.data(), n);
  field[n] = 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 64 hex digits into 32 bytes; false when any pair does not decode.
bool decode_digest(const std::string& text, uint8_t out[32]) {
  if (text.size() != 64) return false;
  for (int i = 0; i < 32; ++i) {
    // The first character of a pair gives the upper four bits: "3f" becomes 3 * 16 + 15 = 63. A
    // bad pair ends the loop with earlier bytes already written, so the output counts only when
    // the result is true.
    const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = uint8_t(high << 4 | low);
  }
  return true;
}

}  // namespace

bool scan(std::string* error) {
  Runtime& rt = state();
  // Pointers to packages from an earlier scan end here. When the scan fails later on, the map
  // keeps what was found up to then, without the coverage package.
  rt.packages.clear();
  const std::filesystem::path folder = rt.root / "packages";
  std::error_code code;
  if (!ModPaths::create_directories(folder, code))
    return fail(error, "cannot create mods directory: " + code.message());
  const std::vector<std::filesystem::path> packages = ModPaths::entries(folder, code);
  if (code) return fail(error, "cannot scan mods directory: " + code.message());
  for (const std::filesystem::path& package : packages) {
    if (ModPaths::kind(package, code) != ModPaths::directory) continue;
    if (!scan_package(package, error)) return false;
  }
  // Added after the folders, so the package is present even when none is installed.
  Package coverage = coverage_package();
  std::string id = coverage.id, version = coverage.version;
  rt.packages[id][version] = std::move(coverage);
  return true;
}

bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id,
                            const std::string& target_sha256, std::string* error) {
  Runtime& rt = state();
  // Drops what an earlier start left behind, so starting again begins from a fresh state.
  rt = Runtime();
  rt.root = root;
  rt.game_id = game_id;
  rt.target_sha256 = target_sha256;
  if (game_id.empty() || !valid_sha256(target_sha256)) return fail(error, "invalid SNES mod target identity");
  clear_leftovers(rt.root);
  // The reason goes to the runtime first and is then copied out, so it is kept there even when the
  // caller passed no error pointer.
  if (!scan(&rt.last_error)) return fail(error, rt.last_error);
  rt.selection.clear();
  rt.shared_resources.clear();
  if (!read_state(rt.root / "state.toml")) {
    rt.last_error = "cannot read mod state";
    return fail(error, rt.last_error);
  }
  // Has to follow read_state, because the selected versions and enabled features decide what is
  // checked. Findings do not fail the start; they are stored with the result, and the runtime
  // still comes up.
  rt.validation = validate();
  publish_variants();
  // Set after the last step that can fail, so the entry points that test it do not work on a
  // half-built catalog.
  rt.initialized = true;
  rt.last_error.clear();
  return true;
}

// Goes once through the enabled features of the selected package versions and checks target,
// requirements, distinct options, required files and plugins, in that order. The result is
// returned and not stored; mod_runtime_initialize and refresh_validation put it into the runtime.
Validation validate() {
  Runtime& rt = state();
  Validation result;
  std::map<std::string, ResolvedPlugin> claims;
  CatalogIndex index;
  // Shared keys without a path so far: finding that out walks every
  // resource of the catalog, which is done once per key in a pass, not once
  // per resource (nothing in the pass selects a path).
  std::unordered_set<std::string> unset_shared_keys;
  const auto add = [&](Diagnostic diagnostic) {
    result.ok = false;
    result.diagnostics.push_back(std::move(diagnostic));
  };
  for (const auto& entry : rt.packages) {
    const Package* package = selected_package(entry.first);
    if (!package) continue;
    const PackageIndex& lookup = index.of(*package);
    for (const Feature& feature : package->features) {
      if (!feature_enabled(*package, feature)) continue;
      // Game id and digest must match within the same target row; one from each of two rows is not
      // enough.
      const bool targeted = std::any_of(package->targets.begin(), package->targets.end(), [&](const Target& t) {
        return t.game_id == rt.game_id && t.rom_sha256 == rt.target_sha256;
      });
      if (!targeted) {
        add(finding(*package, feature, "target:" + rt.game_id,
                    "This feature does not support the selected stock ROM."));
        // The remaining checks would say little about a feature for another ROM, so it yields this
        // one finding and claims no plugin.
        continue;
      }
      for (const std::string& requirement : feature.requires_) {
        const auto [other_package, other_feature] = index.requirement(requirement);
        // A requirement is met only when the other feature is there and turned on; the two ways of
        // failing differ in their message, and only the first can name the other feature.
        if (other_feature && feature_enabled(*other_package, *other_feature)) continue;
        Diagnostic d = finding(*package, feature, "requires:" + requirement, std::string());
        if (other_feature) {
          d.other_package_id = other_package->id;
          d.other_feature_id = other_feature->id;
          d.message = "Requires " + requirement_label(*other_package, *other_feature) + ", which is turned off.";
        } else {
          d.message = "Requires " + requirement + ", which is not installed.";
        }
        add(std::move(d));
      }
      std::map<std::string, const Option*> seen;  // value -> first option with it
      for (const std::string& id : feature.distinct_options) {
        const Option* option = lookup.option(feature.id, id);
        if (!option) continue;
        // The map keeps the first option that has a value. If three options share one, the second
        // and the third are each reported against the first, which makes two findings.
        const auto [earlier, fresh] = seen.emplace(option_value(*package, feature, *option), option);
        if (!fresh)
          add(finding(*package, feature, "distinct-options:" + id,
                      earlier->second->label + " and " + option->label +
                          " use the same choice. Select a different position or assignment."));
      }
      for (const Resource* resource : lookup.resources_of(feature.id)) {
        if (!resource->required) continue;
        const std::string& key = resource->shared_key;
        // A remembered key saves the path search, not the check: the resource is still validated
        // with an empty path and gets a status of its own.
        const bool unset = !key.empty() && unset_shared_keys.count(key);
        const std::string path = unset ? std::string() : resource_path(*package, feature, *resource);
        if (path.empty() && !key.empty()) unset_shared_keys.insert(key);
        std::string status;
        if (!validate_resource_file(*resource, path, &status))
          add(finding(*package, feature, "resource:" + resource->id, status));
      }
      for (const std::string& id : feature.plugins) {
        const auto registered = registered_plugins().find(id);
        // A plugin registered without a function is treated like an unknown one. Skipping it here
        // keeps null functions out of the plugins that validation returns.
        if (registered == registered_plugins().end() || !registered->second.activate) {
          add(finding(*package, feature, "plugin:" + id, "The executable does not provide this trusted plugin."));
          continue;
        }
        // The first feature to claim a plugin keeps it, and a later claimant adds one finding for
        // each side, so the clash shows at both features. Three features with the same plugin give
        // four findings, two for each later claimant.
        const auto [claim, fresh] =
            claims.emplace(id, ResolvedPlugin{id, package->id, feature.id, registered->second.activate});
        if (fresh) continue;
        const char* message = "Two enabled features claim the same trusted plugin.";
        Diagnostic here = finding(*package, feature, "plugin:" + id, message);
        here.other_package_id = claim->second.package_id;
        here.other_feature_id = claim->second.feature_id;
        Diagnostic there{
            claim->second.package_id, claim->second.feature_id, package->id, feature.id, "plugin:" + id, message};
        add(std::move(here));
        add(std::move(there));
      }
    }
  }
  // The map is ordered by plugin id, so the plugins come out in that order and not in the order of
  // packages. They are listed even when there are findings; a caller has to look at ok as well.
  for (auto& claim : claims) result.plugins.push_back(std::move(claim.second));
  return result;
}

void refresh_validation() { state().validation = validate(); }

// Starts from an empty declared list, so running it again adds no duplicates and drops variants of
// versions no longer selected. Whether a variant's feature is enabled is not asked here.
void publish_variants() {
  snes_variant_clear_declared();
  Runtime& rt = state();
  for (const auto& entry : rt.packages) {
    const Package* package = selected_package(entry.first);
    if (!package || package->variants.empty()) continue;
    const PackageIndex lookup(*package);
    for (const VariantRow& row : package->variants) {
      SnesVariant v;
      // Fields that are not filled below, such as unused pokes or the digest of an unknown source,
      // read as 0.
      memset(&v, 0, sizeof(v));
      // A cut id or save namespace could meet another variant's: two
      // variants would then share one save folder.
      if (!copy_whole(v.id, row.id) || !copy_whole(v.save_namespace, row.save_namespace) ||
          !copy_whole(v.package_id, package->id) || !copy_whole(v.feature_id, row.feature)) {
        fprintf(stderr, "[variant] %s: id too long to publish\n", row.id.c_str());
        continue;
      }
      // Unlike the ids above, these texts are shortened when too long, and the variant is still
      // published.
      copy_cut(v.display_name, row.display_name);
      copy_cut(v.module, row.module);
      copy_cut(v.selector_group, row.selector_group);
      copy_cut(v.source_rom_resource, row.source_rom);
      // Clamped before it is narrowed: an order of 3000000000 becomes 2147483647 and still sorts
      // late, where a plain cast would turn it negative.
      v.selector_order = int32_t(std::clamp<int64_t>(row.selector_order, INT32_MIN, INT32_MAX));
      v.has_wram_predicate = row.has_selector_wram;
      v.wram_address = row.selector_wram_address;
      v.wram_value = row.selector_wram_value;
      if (!row.source_rom.empty()) {
        const Resource* source = lookup.resource(row.feature, row.source_rom);
        // The flag tells whether the digest bytes count. It stays 0 when the resource is unknown
        // or its text does not decode, even if some bytes were already written.
        v.has_source_digest = source && decode_digest(source->sha256, v.source_sha256);
      }
      if (!row.patch.empty()) {
        if (const PatchRow* patch = lookup.patch(row.feature, row.patch)) {
          // The path is set as soon as the patch row is found, independently of whether its digest
          // decodes.
          copy_cut(v.patch_path, (package->root / patch->file).string());
          v.has_patch_digest = decode_digest(patch->target_sha256, v.patch_sha256);
        }
      }
      // Rows beyond the array's limit are dropped and the first ones kept; poke_count gets the
      // same reduced number, so it matches what was copied.
      const size_t pokes = std::min<size_t>(row.boot_pokes.size(), kGenericBootPokeMax);
      for (size_t i = 0; i < pokes; ++i) v.boot.pokes[i] = {row.boot_pokes[i].address, row.boot_pokes[i].value};
      v.boot.poke_count = uint32_t(pokes);
      v.boot.entry = row.boot_entry;
      snes_variant_register_declared(&v);
    }
  }
}

}  // namespace Varlune
