/*
 * Fills the launcher's table of C callbacks: some list packages, versions, features, options,
 * diagnostics and resources, others change the player's selection. They share the record behind
 * state(), with the catalog in packages, the choices in selection and the findings in validation.
 * Rows are fetched by index, so a change between the count and the fetch can shift them. Switching
 * features follows a fixed order: write the selection, switch off dependents whose requirement is
 * off, refresh the validation, clear the last error.
 */
#include "mods/runtime/provider.h"

#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "mods/exchange/package_archive.h"
#include "mods/mod_provider.h"

#include "mods/runtime/catalog.h"
#include "mods/runtime/commit.h"
#include "mods/runtime/resources.h"
#include "runtime/dispatch/tier2.h"

namespace Varlune {

namespace {

// Creates the entries it does not find, so it belongs in code that changes a choice; the listing
// code uses selected_package and feature_enabled instead. A new entry is pinned to the version of
// the package passed in, so the choice has a version to go with.
FeatureSelection& selection_of(const Package& package, const Feature& feature) {
  PackageSelection& selection = state().selection[package.id];
  if (selection.version.empty()) selection.version = package.version;
  return selection.features[feature.id];
}

// The callbacks that do real work run their body through here. The 0 handed on is the same value
// they return when they refuse a request.
template <class Body>
int guarded(const char* entry, Body body) {
  return guarded_entry(entry, 0, body);
}

// The selected version's feature, or null; makes no selection entry.
const Feature* lookup(const char* package_id, const char* feature_id, const Package** package) {
  // `*package` is written only after these checks, so callers start it as null.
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

// Compares every pair of names; a feature without plugins shares with none.
bool shares_plugin(const Feature& a, const Feature& b) {
  for (const std::string& plugin : a.plugins)
    for (const std::string& other : b.plugins)
      if (plugin == other) return true;
  return false;
}

}  // namespace

namespace {

// A trusted plugin serves one feature at a time: the others claiming one of
// this feature's plugins go off.
void claim_plugins(const Package& package, const Feature& feature) {
  if (feature.plugins.empty()) return;
  // switch_feature may add entries to the selection while this runs, but the loop walks the
  // catalog, a different map, so its iterators stay valid.
  for (const auto& [id, versions] : state().packages) {
    const Package* other_package = selected_package(id);
    if (!other_package) continue;
    for (const Feature& other : other_package->features) {
      // The feature is recognized by address, so `package` and `feature` must be the catalog's own
      // objects, not copies; with a copy the feature would find itself as a rival and be switched
      // off.
      if (other_package == &package && &other == &feature) continue;
      if (!shares_plugin(feature, other) || !feature_enabled(*other_package, other)) continue;
      switch_feature(*other_package, other, false);
    }
  }
}

}  // namespace

void enable_with_requirements(const Package& package, const Feature& feature) {
  // Depth first in requirement order, on a stack of our own so that a chain
  // of any length fits; each feature is entered once, so cycles end.
  struct Frame {
    // The feature being worked through and the index of the requirement to look at next, which
    // together let the walk resume after a deeper one is finished.
    const Feature* feature;
    size_t next;
  };
  std::vector<Frame> stack;
  std::set<const Feature*> visited;
  // Marks, switches on, claims plugins and queues the requirements in one step. If A requires B
  // and C, and B requires D, the order is A, B, D, C.
  const auto enter = [&](const Package& p, const Feature& f) {
    visited.insert(&f);
    switch_feature(p, f, true);
    claim_plugins(p, f);
    stack.push_back({&f, 0});
  };
  enter(package, feature);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.feature->requires_.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before enter is called, because its push_back may reallocate the stack
    // and leave `top` dangling. `requirement` lives in the feature, not on the stack, and stays
    // valid.
    const std::string& requirement = top.feature->requires_[top.next++];
    const auto [required_package, required_feature] = find_requirement(requirement);
    // A requirement that is not found is passed over. One that is already on is not entered, so
    // its own requirements are not walked either.
    if (required_package && !visited.count(required_feature) &&
        !feature_enabled(*required_package, *required_feature))
      enter(*required_package, *required_feature);
  }
}

void drop_orphaned_dependents() {
  // What repeated passes would reach: every enabled feature whose
  // requirement is off goes off, then what requires it, and so on.
  struct Node {
    // One feature of a selected version. `dependents` holds the enabled features that require it,
    // and `on` follows the state as the drops proceed, without asking feature_enabled again.
    const Package* package;
    const Feature* feature;
    std::vector<const Feature*> dependents;
    bool on = false;
  };
  // References to map elements survive insertions, which the code below relies on when it looks up
  // one node while holding another.
  std::map<const Feature*, Node> nodes;
  std::vector<const Feature*> dropping;
  for (const auto& entry : state().packages) {
    const Package* package = selected_package(entry.first);
    if (!package) continue;
    for (const Feature& feature : package->features) {
      Node& node = nodes[&feature];
      node.package = package;
      node.feature = &feature;
      // All states are recorded before any requirement is judged, because a requirement may belong
      // to a package that comes later in the catalog.
      node.on = feature_enabled(*package, feature);
    }
  }
  for (auto& [feature, node] : nodes) {
    if (!node.on) continue;
    bool orphaned = false;
    for (const std::string& requirement : feature->requires_) {
      const auto [required_package, required_feature] = find_requirement(requirement);
      // A requirement that is not found neither orphans the feature nor adds an edge; only one
      // that is found and off does.
      if (!required_package) continue;
      Node& required = nodes[required_feature];
      required.dependents.push_back(feature);
      orphaned = orphaned || !required.on;
    }
    // These are only the first to go. If C requires B, B requires A, and A is off, B starts the
    // list here and C follows through B's dependents.
    if (orphaned) dropping.push_back(feature);
  }
  while (!dropping.empty()) {
    Node& node = nodes[dropping.back()];
    dropping.pop_back();
    // A feature with two dropped requirements can be queued twice; the second time it is already
    // off. As each node goes off at most once, cycles end too.
    if (!node.on) continue;
    node.on = false;
    switch_feature(*node.package, *node.feature, false);
    for (const Feature* dependent : node.dependents)
      if (nodes[dependent].on) dropping.push_back(dependent);
  }
}

int provider_feature_enable(void*, const char* package_id, const char* feature_id, int enabled) {
  return guarded("provider_feature_enable", [&] {
    const Package* package = nullptr;
    const Feature* feature = lookup(package_id, feature_id, &package);
    if (!feature) return 0;
    if (enabled) {
      enable_with_requirements(*package, *feature);
    } else {
      switch_feature(*package, *feature, false);
    }
    // Needed after enabling as well: claim_plugins may have switched off a feature that others
    // require.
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
    // A refused value leaves its message in last_error and the stored value unchanged; the
    // refusals above leave last_error as it was.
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

// The rest of the table: lists and rows for the launcher, package-level
// switches, the commit.
namespace Varlune {

namespace {

// Taking the array by reference keeps its length in the type, so a caller cannot pass a wrong
// size.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
  snes_mod_row_text(field, text.data(), text.size());
}

// Gives a row whose unset numbers are 0 and whose texts are empty. Callers use it after their
// checks, so a refused request leaves the caller's row as it was. It needs plain C rows, since
// memset runs no constructors.
template <class Row>
Row& cleared(Row* row) {
  memset(row, 0, sizeof *row);
  return *row;
}

// The selected version of every catalog entry in id order, as
// selected_package gives it; catalog and selection are both sorted by id, so
// one pass joins them (the rows of a frame walk this list many times).
template <class Visit>
void each_selected(Visit visit) {
  const Runtime& rt = state();
  auto chosen = rt.selection.begin();
  for (const auto& [id, versions] : rt.packages) {
    if (versions.empty()) continue;
    // The last key in the map's order is the default; a selected version replaces it only if the
    // catalog still has it.
    const Package* package = &versions.rbegin()->second;
    if (versions.size() > 1) {
      while (chosen != rt.selection.end() && chosen->first < id) ++chosen;
      // `chosen` moves only forward. With a selection for b and c and the catalog at c, the loop
      // above skips b and stops at c. Packages with a single version need no lookup and leave it
      // where it is, and the next loop catches up.
      if (chosen != rt.selection.end() && chosen->first == id) {
        const auto found = versions.find(chosen->second.version);
        if (found != versions.end()) package = &found->second;
      }
    }
    if (!visit(*package)) return;
  }
}

// The engine's own package is listed while capture is exposed, and also while it is merely
// enabled, so that a running capture stays visible.
bool coverage_shown() { return tier2_capture_exposed() || tier2_capture_enabled(); }

// The index-th entry of the package list, or null; with a null index
// `count` gets the list's length.
const Package* visible_package(int index, int* count) {
  const bool coverage = coverage_shown();
  const Package* found = nullptr;
  // Counts listed packages only, so hidden ones take no index. An index of -1 never matches and
  // the walk runs to the end for the full count; with a match it stops early and `seen` is not the
  // length.
  int seen = 0;
  each_selected([&](const Package& package) {
    if (package.engine_owned && !coverage) return true;
    if (seen++ == index) found = &package;
    return !found;
  });
  if (count) *count = seen;
  return found;
}

// The index-th (package, feature) pair of the feature list, or nulls; with a
// negative index `count` gets the list's length.
std::pair<const Package*, const Feature*> selected_feature(int index, int* count) {
  std::pair<const Package*, const Feature*> found{nullptr, nullptr};
  int seen = 0;
  each_selected([&](const Package& package) {
    const int n = int(package.features.size());
    // With packages of 2 and 3 features, index 3 misses the first range 0 to 1, then falls in 2 to
    // 4 and picks element 3 - 2 = 1 of the second. Unlike the package list, this one does not
    // leave out the engine's package.
    if (index >= seen && index < seen + n) found = {&package, &package.features[size_t(index - seen)]};
    seen += n;
    return !found.first;
  });
  if (count) *count = seen;
  return found;
}

// A null `feature_id` matches a diagnostic on any feature of the package.
bool diagnosed(const std::string& package_id, const std::string* feature_id) {
  for (const Diagnostic& d : state().validation.diagnostics)
    if (d.package_id == package_id && (!feature_id || d.feature_id == *feature_id)) return true;
  return false;
}

int options_of(const Package& package, const std::string& feature_id) {
  int count = 0;
  for (const Option& option : package.options) count += option.feature == feature_id;
  return count;
}

// The selected version and its feature; null for null or unknown ids.
std::pair<const Package*, const Feature*> reach(const char* package_id, const char* feature_id) {
  // Unlike lookup it does not ask whether the runtime is initialized. Both halves of the pair are
  // null together, so callers need to test only one.
  if (!package_id || !feature_id) return {nullptr, nullptr};
  const Package* package = selected_package(package_id);
  const Feature* feature = package ? find_feature(*package, feature_id) : nullptr;
  return feature ? std::make_pair(package, feature) : std::make_pair(nullptr, nullptr);
}

const Resource* nth_resource(const Package& package, const std::string& feature_id, int index) {
  // `seen` advances only on this feature's resources, as && stops at the first mismatch; the index
  // is therefore the position within the feature.
  int seen = 0;
  for (const Resource& resource : package.resources)
    if (resource.feature == feature_id && seen++ == index) return &resource;
  return nullptr;
}

int package_count(void*) {
  return guarded("provider_package_count", [] {
    int count = 0;
    visible_package(-1, &count);
    return count;
  });
}

int package_get(void*, int index, OstrelLauncherCModPackage* row) {
  return guarded("provider_package_get", [&] {
    // A negative index is refused here, because visible_package would take it as a request to
    // count.
    const Package* found = row && index >= 0 ? visible_package(index, nullptr) : nullptr;
    if (!found) return 0;
    const Package& package = *found;
    OstrelLauncherCModPackage& r = cleared(row);
    put(r.id, package.id);
    put(r.version, package.version);
    put(r.name, package.name);
    put(r.author, package.author);
    put(r.description, package.description);
    put(r.license, package.license);
    put(r.source_name, package.source_name);
    put(r.source_url, package.source_url);
    for (const Feature& feature : package.features) {
      if (feature_enabled(package, feature)) r.any_feature_enabled = 1;
      // Summed over the features, so an option naming a feature the package does not have is not
      // counted.
      r.option_count += options_of(package, feature.id);
    }
    r.removable = package.engine_owned ? 0 : 1;
    r.needs_attention = diagnosed(package.id, nullptr) ? 1 : 0;
    // A diagnostic outranks the enabled state in the text, while any_feature_enabled still tells
    // the caller about it.
    put(r.status, r.needs_attention ? "Needs attention" : r.any_feature_enabled ? "Enabled" : "Installed");
    return 1;
  });
}

// Options and choices are served per feature, through feature_option_get and feature_choice_get;
// at package level there is never a row to give.
int option_get(void*, const char*, int, OstrelLauncherCModOption*) { return 0; }
int choice_get(void*, const char*, const char*, int, OstrelLauncherCModChoice*) { return 0; }

int version_count(void*, const char* package_id) {
  return guarded("provider_version_count", [&] {
    if (!package_id) return 0;
    const auto found = state().packages.find(package_id);
    return found == state().packages.end() ? 0 : int(found->second.size());
  });
}

int version_get(void*, const char* package_id, int index, OstrelLauncherCModVersion* row) {
  return guarded("provider_version_get", [&] {
    if (!package_id || !row || index < 0) return 0;
    const auto found = state().packages.find(package_id);
    if (found == state().packages.end() || size_t(index) >= found->second.size()) return 0;
    // Versions come in the map's key order, and the check above keeps the advance within it.
    auto version = found->second.begin();
    std::advance(version, index);
    const Package& package = version->second;
    OstrelLauncherCModVersion& r = cleared(row);
    put(r.version, package.version);
    r.removable = 1;
    // Compared by address with the catalog entry. Only the selected version can lose its removable
    // mark, and only while one of its features is on.
    if (selected_package(package_id) == &package) {
      r.selected = 1;
      for (const Feature& feature : package.features)
        if (feature_enabled(package, feature)) r.removable = 0;
    }
    return 1;
  });
}

int set_enabled(void*, const char* package_id, int enabled) {
  return guarded("provider_enable", [&] {
    const Package* package = package_id ? selected_package(package_id) : nullptr;
    if (!package) return 0;
    for (const Feature& feature : package->features) {
      if (enabled) {
        // Features are taken in list order, so when two of them share a plugin, enabling the
        // second switches the first off again through claim_plugins.
        enable_with_requirements(*package, feature);
      } else {
        // The coverage switch learns it at the next query of the feature.
        FeatureSelection& selection = selection_of(*package, feature);
        selection.enabled = false;
        selection.enabled_set = true;
      }
    }
    drop_orphaned_dependents();
    refresh_validation();
    state().last_error.clear();
    return 1;
  });
}

int select_version(void*, const char* package_id, const char* version) {
  return guarded("provider_select", [&] {
    if (!package_id || !version) return 0;
    const auto found = state().packages.find(package_id);
    // Checked against the catalog before writing, so an unknown version never enters the
    // selection.
    if (found == state().packages.end() || !found->second.count(version)) {
      state().last_error = "Unknown package version.";
      return 0;
    }
    // Only the version changes; feature choices, option values and resource paths stored under the
    // package id are kept for the new version.
    state().selection[package_id].version = version;
    refresh_validation();
    state().last_error.clear();
    return 1;
  });
}

int set_option(void*, const char* package_id, const char* option_id, const char* value) {
  return guarded("provider_set_option", [&] {
    if (!package_id || !option_id || !value) return 0;
    // The call always returns 0; with all three arguments present it also tells the player where
    // options are edited.
    state().last_error = "Package-level options are not used; edit the feature.";
    return 0;
  });
}

int commit(void*, const char* rom_path) {
  return guarded("provider_commit", [&] {
    // A null ROM path is passed on as an empty text. On failure last_error is not touched here, so
    // a message set during the commit survives.
    if (!mod_runtime_commit(rom_path ? rom_path : "", nullptr)) return 0;
    state().last_error.clear();
    return 1;
  });
}

// Points into the shared state's string, so the caller has to use or copy the text before another
// call changes last_error.
const char* last_error(void*) { return state().last_error.c_str(); }

int feature_count(void*) {
  return guarded("provider_feature_count", [] {
    int count = 0;
    selected_feature(-1, &count);
    return count;
  });
}

int feature_get(void*, int index, OstrelLauncherCModFeature* row) {
  return guarded("provider_feature_get", [&] {
    // The empty pair holds two nulls, so a bad argument and an index past the end take the same
    // exit.
    const auto [found_package, found_feature] =
        row && index >= 0 ? selected_feature(index, nullptr) : std::pair<const Package*, const Feature*>{};
    if (!found_feature) return 0;
    const Package& package = *found_package;
    const Feature& feature = *found_feature;
    OstrelLauncherCModFeature& r = cleared(row);
    put(r.package_id, package.id);
    put(r.feature_id, feature.id);
    put(r.version, package.version);
    put(r.package_name, package.name);
    put(r.feature_name, feature.name);
    // Author and source fall back to the package's, field by field, so a feature may give its own
    // author and still show the package's source.
    put(r.author, feature.author.empty() ? package.author : feature.author);
    std::string description = feature.description;
    // Each requirement adds a sentence: "Adds maps." with one labelled Core becomes "Adds maps.
    // Requires Core." The leading space is left out only while the text is still empty.
    for (const std::string& requirement : feature.requires_)
      description += (description.empty() ? "Requires " : " Requires ") + requirement_label(requirement) + ".";
    put(r.description, description);
    put(r.source_name, feature.source_name.empty() ? package.source_name : feature.source_name);
    put(r.source_url, feature.source_url.empty() ? package.source_url : feature.source_url);
    put(r.group, feature.group);
    r.enabled = feature_enabled(package, feature) ? 1 : 0;
    r.option_count = options_of(package, feature.id);
    r.needs_attention = diagnosed(package.id, &feature.id) ? 1 : 0;
    r.experimental = feature.experimental ? 1 : 0;
    if (package.engine_owned) {
      // The engine's feature shows whether it captures and where that setting comes from; a
      // diagnostic on it shows in needs_attention, not in this text.
      put(r.status, std::string(r.enabled ? "Capturing" : "Disabled") + " (" + tier2_capture_setting_source() + ")");
      r.coverage_not_exposed = tier2_capture_exposed() ? 0 : 1;
    } else {
      put(r.status, r.needs_attention ? "Needs attention" : r.enabled ? "Enabled" : "Disabled");
    }
    return 1;
  });
}

int feature_option_get(void*, const char* package_id, const char* feature_id, int index,
                       OstrelLauncherCModOption* row) {
  return guarded("provider_feature_option_get", [&] {
    const auto [package, feature] = reach(package_id, feature_id);
    if (!feature || !row || index < 0) return 0;
    int seen = 0;
    for (const Option& option : package->options) {
      // `seen` is counted up only for options of this feature, since || stops at a foreign one, so
      // `index` is the position within the feature.
      if (option.feature != feature->id || seen++ != index) continue;
      OstrelLauncherCModOption& r = cleared(row);
      put(r.id, option.id);
      put(r.label, option.label);
      put(r.description, option.description);
      put(r.group, option.group);
      // The value in effect and the default are sent side by side, so the launcher can show both.
      put(r.value, option_value(*package, *feature, option));
      put(r.default_value, option.default_value);
      r.type = int32_t(option.type);
      r.minimum = option.min;
      r.maximum = option.max;
      r.step = option.step;
      r.choice_count = int32_t(option.choices.size());
      return 1;
    }
    return 0;
  });
}

int feature_choice_get(void*, const char* package_id, const char* feature_id, const char* option_id, int index,
                       OstrelLauncherCModChoice* row) {
  return guarded("provider_feature_choice_get", [&] {
    const Package* package = package_id ? selected_package(package_id) : nullptr;
    if (!package || !feature_id || !option_id || !row || index < 0) return 0;
    const Option* option = find_option(*package, feature_id, option_id);
    // The index goes straight into the option's own choice list, so it is checked against that
    // list's size.
    if (!option || size_t(index) >= option->choices.size()) return 0;
    OstrelLauncherCModChoice& r = cleared(row);
    put(r.value, option->choices[size_t(index)].value);
    put(r.label, option->choices[size_t(index)].label);
    return 1;
  });
}

// The current diagnostics of one feature, in validation order.
std::vector<const Diagnostic*> diagnostics_of(const char* package_id, const char* feature_id) {
  // The pointers refer to the current validation result and must not be kept across a
  // refresh_validation.
  std::vector<const Diagnostic*> list;
  if (!package_id || !feature_id) return list;
  for (const Diagnostic& d : state().validation.diagnostics)
    if (d.package_id == package_id && d.feature_id == feature_id) list.push_back(&d);
  return list;
}

int diagnostic_count(void*, const char* package_id, const char* feature_id) {
  return guarded("provider_diagnostic_count", [&] {
    // Comparing a std::string with a null pointer is undefined, so null ids are turned away before
    // the loop.
    if (!package_id || !feature_id) return 0;
    int count = 0;
    for (const Diagnostic& d : state().validation.diagnostics)
      count += d.package_id == package_id && d.feature_id == feature_id;
    return count;
  });
}

int diagnostic_get(void*, const char* package_id, const char* feature_id, int index,
                   OstrelLauncherCModDiagnostic* row) {
  return guarded("provider_diagnostic_get", [&] {
    const auto list = diagnostics_of(package_id, feature_id);
    if (!row || index < 0 || size_t(index) >= list.size()) return 0;
    const Diagnostic& d = *list[size_t(index)];
    OstrelLauncherCModDiagnostic& r = cleared(row);
    // Every diagnostic gets the same severity; the record is not asked for one.
    r.severity = 2;
    put(r.key, d.key);
    put(r.message, d.message);
    // These name the other party of the problem, not the feature asked about, which the caller
    // already knows.
    put(r.package_id, d.other_package_id);
    put(r.feature_id, d.other_feature_id);
    return 1;
  });
}

int resource_count(void*, const char* package_id, const char* feature_id) {
  return guarded("provider_feature_resource_count", [&] {
    const auto [package, feature] = reach(package_id, feature_id);
    if (!feature) return 0;
    int count = 0;
    for (const Resource& resource : package->resources) count += resource.feature == feature->id;
    return count;
  });
}

int resource_get(void*, const char* package_id, const char* feature_id, int index, OstrelLauncherCModResource* row) {
  return guarded("provider_feature_resource_get", [&] {
    const auto [package, feature] = reach(package_id, feature_id);
    if (!feature || !row || index < 0) return 0;
    const Resource* resource = nth_resource(*package, feature->id, index);
    if (!resource) return 0;
    const std::string path = resource_path(*package, *feature, *resource);
    std::string status;
    // The file is checked anew for every row fetched, so `ready` and the status text reflect the
    // file at this call and not the last validation.
    const bool ready = validate_resource_file(*resource, path, &status);
    OstrelLauncherCModResource& r = cleared(row);
    put(r.id, resource->id);
    put(r.label, resource->label);
    put(r.description, resource->description);
    put(r.path, path);
    put(r.status, status);
    put(r.file_patterns, resource->file_patterns);
    put(r.file_description, resource->file_description);
    r.required = resource->required ? 1 : 0;
    r.ready = ready ? 1 : 0;
    put(r.format, resource->format);
    return 1;
  });
}

int resource_set_path(void*, const char* package_id, const char* feature_id, const char* resource_id,
                      const char* path) {
  return guarded("provider_feature_resource_set_path", [&] {
    const auto [package, feature] = reach(package_id, feature_id);
    if (!feature || !resource_id || !path) return 0;
    const Resource* resource = find_resource(*package, feature->id, resource_id);
    if (!resource) return 0;
    // With a shared key the path is stored once for all resources using that key, across features
    // and packages; otherwise it belongs to this feature alone. The path is stored unchecked, and
    // problems show up through the validation and resource_get.
    if (!resource->shared_key.empty())
      state().shared_resources[resource->shared_key] = path;
    else
      selection_of(*package, *feature).resources[resource->id] = path;
    refresh_validation();
    state().last_error.clear();
    return 1;
  });
}

}  // namespace

// Built once by a lambda called on the spot. The braces start every entry at null, so a callback
// that is not assigned here stays null. Each assignment must match the table's function type,
// which the compiler checks, but two callbacks of the same type could be swapped unnoticed.
const OstrelLauncherCModProvider provider = [] {
  OstrelLauncherCModProvider table{};
  table.package_count = package_count;
  table.package_get = package_get;
  table.option_get = option_get;
  table.choice_get = choice_get;
  table.version_count = version_count;
  table.version_get = version_get;
  table.set_enabled = set_enabled;
  table.select_version = select_version;
  table.set_option = set_option;
  table.install_archive = provider_install;
  table.remove_package = provider_remove;
  table.commit = commit;
  table.last_error = last_error;
  table.feature_count = feature_count;
  table.feature_get = feature_get;
  table.feature_option_get = feature_option_get;
  table.feature_choice_get = feature_choice_get;
  table.feature_enable = provider_feature_enable;
  table.feature_set_option = provider_feature_set_option;
  table.diagnostic_count = diagnostic_count;
  table.diagnostic_get = diagnostic_get;
  table.archive_extension = ".rirudur";
  table.archive_type_name = "Varlune mod package (.rirudur)";
  table.resource_count = resource_count;
  table.resource_get = resource_get;
  table.resource_set_path = resource_set_path;
  return table;
}();

}  // namespace Varlune
