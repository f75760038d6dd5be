// The SNES mod runtime's one process-wide record (catalog, selection,
// validation, last error) and the selection queries every part of the
// runtime reads it through. Nothing here locks: callers serialise their calls.
#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mods/runtime/package.h"

struct SnesRomRevision;

namespace Varlune {

using Callback = void (*)();

struct FeatureSelection {
  bool enabled = false;
  bool enabled_set = false;                   // decided by the player or state.toml; else `enabled` follows the default
  std::map<std::string, std::string> values;  // option id -> value
  std::map<std::string, std::string> resources;  // resource id -> path
};

struct PackageSelection {
  std::string version;  // empty until chosen or first queried
  std::map<std::string, FeatureSelection> features;
};

// Every diagnostic blocks a commit.
struct Diagnostic {
  std::string package_id;
  std::string feature_id;
  std::string other_package_id;
  std::string other_feature_id;
  std::string key;  // a tag such as "requires:" and what it names
  std::string message;
};

struct ResolvedPlugin {
  std::string id;
  std::string package_id;
  std::string feature_id;
  Callback activate = nullptr;
};

struct Validation {
  bool ok = true;
  std::vector<Diagnostic> diagnostics;
  std::vector<ResolvedPlugin> plugins;  // in plugin-id order
};

struct RegisteredPlugin {
  Callback activate = nullptr;
  bool presentation = false;
};

struct Runtime {
  std::filesystem::path root;
  std::string game_id;
  std::string target_sha256;
  std::map<std::string, std::map<std::string, Package>> packages;  // id -> version -> package
  std::map<std::string, PackageSelection> selection;
  std::map<std::string, PackageSelection> saved_selection;
  bool temporary_active = false;
  std::set<std::string> network_local;
  std::map<std::string, std::string> shared_resources;  // shared key -> path
  Validation validation;
  Validation committed;
  std::string last_error;
  bool initialized = false;
  std::string cosmetic_allow;
  std::map<std::pair<std::string, std::string>, std::string> digest_memo;
  std::map<std::pair<std::string, std::string>, bool> claim_memo;
};

// The record, made on first use.
Runtime& state();

// Trusted plugins the executable registered, by id.
std::map<std::string, RegisteredPlugin>& registered_plugins();

// The host's ROM catalog as last handed over; the generation counts hand-overs.
extern const SnesRomRevision* g_rom_catalog;
extern int g_rom_catalog_count;
extern uint64_t g_rom_catalog_generation;

// The installed version in force: the selected one when installed, else the
// last in byte order of the version texts ("1.9" after "1.10"); null when
// none is installed.
const Package* selected_package(const std::string& package_id);
const Feature* find_feature(const Package& package, const std::string& feature_id);
const Option* find_option(const Package& package, const std::string& feature_id, const std::string& option_id);
// Both make the selection entries they pass through (a new package entry
// takes the package's version). Until the player decides, a feature follows
// its manifest default; the engine-owned package follows coverage capture.
bool feature_enabled(const Package& package, const Feature& feature);
// The stored value, or the option's default.
std::string option_value(const Package& package, const Feature& feature, const Option& option);

// "package/feature" against the selected versions (a text without "/" names
// both); both null when either is missing.
std::pair<const Package*, const Feature*> find_requirement(const std::string& requirement);
// How a found requirement reads to the player: "Package (Feature)" when the
// package has several features, the package name when it has one, the
// feature name when the package has none.
std::string requirement_label(const std::string& requirement);
// The same for a requirement already found.
std::string requirement_label(const Package& package, const Feature& feature);

// What every flat entry point does with an exception: one line on standard
// error and "Mods are unavailable: <text>" as the last error.
void mod_boundary_exception(const char* entry, const char* text);

// Runs a flat entry's `body` inside that boundary; `failure` is what the
// entry returns when it throws.
template <class Result, class Body>
Result guarded_entry(const char* entry, Result failure, Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    mod_boundary_exception(entry, e.what());
  } catch (...) {
    mod_boundary_exception(entry, "unknown exception");
  }
  return failure;
}

}  // namespace Varlune
