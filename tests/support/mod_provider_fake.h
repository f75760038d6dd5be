// A mod provider over plain lists that a test fills: packages, features with
// groups, tiers and hidden marks, options of every type with choices,
// required and optional resources, diagnostics, presets, and refusals on
// demand (a feature switch, an option, a resource path, the commit, a
// package removal, a preset); also packages with versions and options and
// catalog load failures. The
// table's slots 30.. carry the conceal flag, the quick-access mark, the
// resource import and the presets, as the launcher reads them.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "mods/mod_provider.h"

namespace mod_fake {

struct Option {
  OstrelLauncherCModOption row{};
  std::vector<OstrelLauncherCModChoice> choices;
};
struct Feature {
  OstrelLauncherCModFeature row{};
  std::deque<Option> options;
  std::deque<OstrelLauncherCModResource> resources;
  std::vector<OstrelLauncherCModDiagnostic> diagnostics;
  bool refuse_enable = false;
};
struct Preset {
  std::string id, label, description;
};
// An installed package with its versions and package-level options.
struct Package {
  OstrelLauncherCModPackage row{};
  std::vector<std::string> versions;  // the row's version is the selected one
  std::deque<Option> options;
  bool refuse_remove = false;
};
struct Call {
  std::string what, package_id, feature_id, key, value;
};

class Provider {
 public:
  Provider();
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  const OstrelLauncherCModProvider* table() const { return &table_; }
  OstrelLauncherCModProvider* mutable_table() { return &table_; }

  // A feature row with the given ids, names and group.
  Feature& add_feature(const char* package_id, const char* feature_id, const char* name, const char* group = "",
                       const char* package_name = "");
  Option& add_option(Feature& f, const char* id, const char* label, int32_t type, const char* value);
  OstrelLauncherCModResource& add_resource(Feature& f, const char* id, const char* label, bool required,
                                           const char* patterns = "*.bin", const char* format = "");
  Feature* find(const char* package_id, const char* feature_id);

  void set_conceal_hidden(bool on);
  void offer_quick(bool on);
  void offer_import(bool on);

  // A package row (removable, with `versions` installed, the first selected).
  Package& add_package(const char* id, const char* name, std::vector<std::string> versions = {"1.0.0"});
  Option& add_package_option(Package& p, const char* id, const char* label, int32_t type, const char* value,
                             const char* group = "");

  std::deque<Package> packages;
  std::vector<OstrelLauncherCModDiagnostic> catalog_failures;  // packages that failed to load
  std::string current_preset = "\x01";  // the matching preset's id; "\x01": the first preset's
  bool refuse_preset = false;
  std::deque<Feature> features;  // references stay valid as rows are added
  std::vector<Preset> presets;
  std::vector<Call> calls;
  std::string last_error;
  std::string refuse_option;     // an option id whose set is refused
  std::string refuse_resource;   // a resource id whose path is refused
  std::string commit_refusal;    // non-empty: the commit refuses with it
  std::string install_refusal;   // non-empty: installs refuse with it
  int commits = 0;

 private:
  OstrelLauncherCModProvider table_{};
};

}  // namespace mod_fake
