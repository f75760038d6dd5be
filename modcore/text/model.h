// The generic mod core's state: plain value classes that own their members,
// so copying one copies everything in it. Texts are bytes compared as bytes;
// maps iterate in ascending byte order of their keys; lists keep file order.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "modcore/text/option.h"

namespace OstrelMod {

using Callback = void (*)();

struct Target {
  std::string game_id;
  std::string rom_sha256;
};

using toml_text::Choice;
using toml_text::Option;
using toml_text::OptionType;

struct Feature {
  std::string id;
  std::string name;
  std::string description;
  std::string group = "General";
  bool default_enabled = false;
  std::string channel = "stable";
  std::vector<std::string> plugins;
  std::vector<std::string> requires_;  // "package/feature" (the name is a keyword)
};

struct Resource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string format;  // "", "file", "directory" or "folder"
  std::string sha256;  // empty, or the digest a selected file must have
  std::string file_patterns;
  std::string file_description;
  int64_t size = 0;  // 0: any size
  bool required = true;
};

struct Package {
  int32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::string description;
  std::string license;
  std::filesystem::path directory;  // the version folder; set by the catalog scan
  std::vector<Target> targets;
  std::vector<Feature> features;
  std::vector<Option> options;
  std::vector<Resource> resources;
};

struct FeatureSelection {
  bool enabled = false;
  // From the user or the state file; while false `enabled` follows the
  // feature's default. (The name is a keyword.)
  bool explicit_ = false;
  std::map<std::string, std::string> values;     // option id -> value
  std::map<std::string, std::string> resources;  // resource id -> path (UTF-8)
};

struct PackageSelection {
  std::string version;  // empty: none chosen
  std::map<std::string, FeatureSelection> features;
};

struct RegisteredPlugin {
  Callback activate = nullptr;
  std::string exclusive;  // empty for an ordinary plugin
};

struct ResolvedPlugin {
  std::string id;
  std::string package_id;
  std::string feature_id;
  Callback activate = nullptr;
  std::map<std::string, std::string> options;
  std::filesystem::path directory;
  std::map<std::string, std::string> resources;
};

struct Diagnostic {
  std::string package_id;
  std::string feature_id;
  std::string other_package_id;
  std::string other_feature_id;
  std::string code;
  std::string message;
};

struct Validation {
  bool ok = true;
  std::vector<Diagnostic> diagnostics;
  std::vector<ResolvedPlugin> plugins;  // by claim key
};

struct Runtime {
  std::map<std::string, RegisteredPlugin> registered_plugins;
  std::vector<Callback> reset_callbacks;
  std::vector<Callback> frame_callbacks;
  std::filesystem::path root;
  std::string game_id;
  std::string rom_sha256;
  std::map<std::string, std::map<std::string, Package>> catalog;  // id -> version -> package
  std::map<std::string, PackageSelection> selections;
  Validation validation;
  Validation committed;
  std::string error;
  bool initialized = false;
  bool plan_bound = false;
  std::array<uint8_t, 32> identity{};
  // Points into `committed` only while that plugin's activate callback runs.
  const ResolvedPlugin* activating = nullptr;
};

// The thread's active context: the operations of the mod core act on it, and
// validation looks plugins up in its registry. Null when the thread has none.
extern thread_local Runtime* active_runtime;

// The active context, or std::logic_error "no active mod context".
Runtime& active_context();

// Makes a context the thread's active one for a scope and puts the previous
// one back on every way out.
class ActiveRuntimeScope {
 public:
  explicit ActiveRuntimeScope(Runtime* runtime) : previous_(active_runtime) { active_runtime = runtime; }
  ~ActiveRuntimeScope() { active_runtime = previous_; }
  ActiveRuntimeScope(const ActiveRuntimeScope&) = delete;
  ActiveRuntimeScope& operator=(const ActiveRuntimeScope&) = delete;

 private:
  Runtime* previous_;
};

// The package in force for `package_id`: the selected version when it is
// installed, else the greatest version text (so "1.9" beats "1.10"); null when
// none is installed.
const Package* selected_package(const Runtime& runtime, const std::string& package_id);

const Feature* find_feature(const Package& package, const std::string& feature_id);
const Resource* find_resource(const Package& package, const std::string& feature_id, const std::string& resource_id);

// The selection of a feature of the package, created when absent (a new
// package selection takes the package's version).
FeatureSelection& reach_selection(Runtime& runtime, const Package& package, const std::string& feature_id);

// Both create the package and feature selections they pass through (a new
// package selection takes the package's version), never an inner map entry.
// The selected path, or "".
std::string resource_path(Runtime& runtime, const Package& package, const Feature& feature, const Resource& resource);
// The value the user set, or the option's default.
std::string option_value(Runtime& runtime, const Package& package, const Feature& feature, const Option& option);

}  // namespace OstrelMod
