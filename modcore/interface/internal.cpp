/*
 * Works on the calling thread's active context: edits its selections, records plugin callbacks and
 * runs them. A selection edit is looked up, stored, and followed by a fresh validation of the
 * whole context. Activation walks a copy of the committed plan and points runtime.activating at
 * one plugin at a time; the option, resource and asset queries answer from that pointer, so they
 * return 0 outside an activation. Activation does nothing unless the context is initialised and
 * has a bound plan.
 */
#include "modcore/interface/internal.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "modcore/store/catalog.h"
#include "modcore/store/state.h"
#include "modcore/text/manifest.h"
#include "base/zip.h"

namespace {

namespace fs = std::filesystem;
using namespace OstrelMod;

// A callback already in the list counts as success, so registering it twice returns 1 both times
// and keeps its first position.
int32_t add_callback(std::vector<Callback>& list, Callback callback) {
  if (std::find(list.begin(), list.end(), callback) == list.end()) list.push_back(callback);
  return 1;
}

// Ends an activation on every way out.
class ActivatingScope {
 public:
  explicit ActivatingScope(Runtime& runtime) : runtime_(runtime) {}
  ~ActivatingScope() { runtime_.activating = nullptr; }
  ActivatingScope(const ActivatingScope&) = delete;
  ActivatingScope& operator=(const ActivatingScope&) = delete;

 private:
  Runtime& runtime_;
};

// The size must be below the capacity because the NUL needs a byte too: a text of 4 characters
// fits a capacity of 5 but not 4. On 0 the buffer is left untouched.
int32_t copy_out(const std::string& text, char* out, uint32_t capacity) {
  if (text.size() >= capacity) return 0;
  memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

// Returns 1 even when the new validation holds diagnostics: the edit was stored, and what the
// check found is read from runtime.validation.
int32_t revalidate(Runtime& runtime) {
  runtime.validation = validate(runtime);
  runtime.error.clear();
  return 1;
}

// The plugin being activated, when the query's arguments are usable.
const ResolvedPlugin* query_target(const void* text, char* out, uint32_t capacity) {
  const Runtime& runtime = active_context();
  if (capacity == 0 || !out || !text) return nullptr;
  return runtime.activating;
}

}  // namespace

namespace OstrelMod {

void mod_runtime_activate_plugins() {
  Runtime& runtime = active_context();
  if (!runtime.initialized || !runtime.plan_bound) return;
  ActivatingScope scope(runtime);
  // Dropped before any callback runs, so that those registered during this activation are kept and
  // those of the last one don't run on.
  runtime.frame_callbacks.clear();
  const std::vector<Callback> resets = runtime.reset_callbacks;
  for (Callback callback : resets)
    if (callback) callback();
  // A copy: a callback that commits or initialises replaces `committed`.
  const std::vector<ResolvedPlugin> plugins = runtime.committed.plugins;
  for (const ResolvedPlugin& plugin : plugins) {
    if (!plugin.activate) continue;
    // Points into the local copy, which dies with this function; ActivatingScope therefore has to
    // null it on the way out.
    runtime.activating = &plugin;
    plugin.activate();
  }
}

}  // namespace OstrelMod

extern "C" {

int32_t internal_mod_register_activation_plugin(const char* id, Callback activate) {
  if (!id || !activate || !valid_id(id)) return 0;
  Runtime& runtime = active_context();
  RegisteredPlugin& plugin = runtime.registered_plugins[id];
  if (plugin.activate && plugin.activate != activate) return 0;
  plugin.activate = activate;
  return 1;
}

int32_t internal_mod_register_exclusive_plugin(const char* id, const char* exclusive, Callback activate) {
  if (!exclusive || !valid_id(exclusive)) return 0;
  // Comes after the check of the exclusive name, so a bad name leaves no entry behind. A plugin
  // first registered without an exclusive name can still gain one here.
  if (!internal_mod_register_activation_plugin(id, activate)) return 0;
  RegisteredPlugin& plugin = active_context().registered_plugins[id];
  if (!plugin.exclusive.empty() && plugin.exclusive != exclusive) return 0;
  plugin.exclusive = exclusive;
  return 1;
}

int32_t internal_mod_register_reset_callback(Callback callback) {
  if (!callback) return 0;
  return add_callback(active_context().reset_callbacks, callback);
}

int32_t internal_mod_register_frame_callback(Callback callback) {
  if (!callback) return 0;
  return add_callback(active_context().frame_callbacks, callback);
}

void internal_mod_runtime_frame_tick_c() {
  // A copy, because a callback may register another or start an activation, which clears the list.
  const std::vector<Callback> callbacks = active_context().frame_callbacks;
  for (Callback callback : callbacks)
    if (callback) callback();
}

int32_t internal_mod_runtime_initialize_c(const char* root, const char* game_id, const char* rom_sha256) {
  std::string scratch;
  return mod_runtime_initialize(root ? fs::path(root) : fs::path("mods"), game_id ? game_id : "",
                                rom_sha256 ? rom_sha256 : "", &scratch)
             ? 1
             : 0;
}

int32_t internal_mod_runtime_commit_c(const char* rom_path) {
  return mod_runtime_commit(rom_path ? fs::path(rom_path) : fs::path(), nullptr) ? 1 : 0;
}

void internal_mod_runtime_identity_c(uint8_t* out) {
  if (!out) return;
  const Runtime& runtime = active_context();
  memcpy(out, runtime.identity.data(), runtime.identity.size());
}

void internal_mod_runtime_activate_plugins_c() { mod_runtime_activate_plugins(); }

const char* internal_mod_runtime_last_error_c() { return active_context().error.c_str(); }

int32_t internal_mod_enable(const char* package_id, const char* feature_id, int32_t enabled) {
  if (!package_id || !feature_id) return 0;
  Runtime& runtime = active_context();
  const Package* package = selected_package(runtime, package_id);
  if (!package || !find_feature(*package, feature_id)) {
    runtime.error = "Unknown package feature.";
    return 0;
  }
  FeatureSelection& selection = reach_selection(runtime, *package, feature_id);
  selection.enabled = enabled != 0;
  // Marks the flag as chosen; without it omod_feature_at would set the feature back to its
  // manifest default.
  selection.explicit_ = true;
  return revalidate(runtime);
}

int32_t internal_mod_set_option(const char* package_id, const char* feature_id, const char* option_id,
                                const char* value) {
  if (!package_id || !feature_id || !option_id || !value) return 0;
  Runtime& runtime = active_context();
  const Package* package = selected_package(runtime, package_id);
  const Option* option = nullptr;
  // Stops at the first match. A null package skips the loop, so an unknown package and an unknown
  // option end in the same message.
  for (size_t i = 0; package && !option && i < package->options.size(); ++i)
    if (package->options[i].feature == feature_id && package->options[i].id == option_id)
      option = &package->options[i];
  if (!option) {
    runtime.error = "Unknown feature option.";
    return 0;
  }
  if (!validate_option_value(*option, value, &runtime.error)) return 0;
  reach_selection(runtime, *package, feature_id).values[option_id] = value;
  return revalidate(runtime);
}

int32_t internal_mod_option(const char* option_id, char* out, uint32_t capacity) {
  const ResolvedPlugin* plugin = query_target(option_id, out, capacity);
  if (!plugin) return 0;
  const auto found = plugin->options.find(option_id);
  return found == plugin->options.end() ? 0 : copy_out(found->second, out, capacity);
}

int32_t internal_mod_resource(const char* resource_id, char* out, uint32_t capacity) {
  const ResolvedPlugin* plugin = query_target(resource_id, out, capacity);
  if (!plugin) return 0;
  const auto found = plugin->resources.find(resource_id);
  // An empty path counts as none selected, whereas internal_mod_option hands out an empty value as
  // a lone NUL.
  if (found == plugin->resources.end() || found->second.empty()) return 0;
  return copy_out(found->second, out, capacity);
}

int32_t internal_mod_asset(const char* name, char* out, uint32_t capacity) {
  const ResolvedPlugin* plugin = query_target(name, out, capacity);
  if (!plugin || !ostrel::mods::safe_archive_name(name)) return 0;
  std::error_code ec;
  // Both sides are made canonical, with links resolved, so that the comparison below sees real
  // locations. A missing folder or file sets ec.
  const fs::path base = fs::canonical(plugin->directory, ec);
  if (ec) return 0;
  const fs::path candidate = fs::canonical(base / name, ec);
  if (ec || !fs::is_regular_file(candidate, ec)) return 0;
  // With a base of /mods/a, a link that leads to /mods/b/x.bin gives ../b/x.bin, whose first part
  // is "..", and is refused; a file at /mods/a/x.bin gives x.bin.
  const fs::path relative = candidate.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return 0;
  return copy_out(candidate.string(), out, capacity);
}

}  // extern "C"
