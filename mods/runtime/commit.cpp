/*
 * Makes the mod selection final and later switches its plugins on. A commit is a chain that stops
 * at the first failure: ROM digest, validation, state file, kept plan, MSU-1 environment variable,
 * published variants. Activation reads only the kept plan, so a commit has to come first for a
 * plugin to run. Commit failures go through one helper that fills both the runtime's last error
 * and the caller's string.
 */
#include "mods/runtime/commit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/hashes.h"
#include "mods/runtime/catalog.h"
#include "mods/runtime/hooks.h"
#include "mods/runtime/mod_paths.h"
#include "mods/runtime/resources.h"
#include "mods/runtime/state_file.h"

namespace Varlune {

namespace {

constexpr char kMsu1Variable[] = "VARLUNE_MSU1";

// What VARLUNE_MSU1 held before a commit first set it to a pack.
std::string g_msu1_env_before_pack;
// An unset variable and an empty one are both saved as empty text; this flag tells which of the
// two to restore.
bool g_msu1_env_was_present = false;
bool g_msu1_env_from_pack = false;

// Takes the message by value because callers pass rt.last_error itself, which is also the
// destination.
bool commit_failed(std::string message, std::string* error) {
  Runtime& rt = state();
  rt.last_error = std::move(message);
  if (error) *error = rt.last_error;
  return false;
}

// The first MSU-1 pack an enabled feature selects; false with the status
// text when one that is named cannot be used.
bool msu1_pack(std::string& path, std::string& status) {
  Runtime& rt = state();
  for (const auto& entry : rt.packages) {
    const Package* package = selected_package(entry.first);
    if (!package) continue;
    for (const Feature& feature : package->features) {
      if (!feature_enabled(*package, feature)) continue;
      for (const Resource& resource : package->resources) {
        if (resource.feature != feature.id || resource.identity != "snes.msu1.pack") continue;
        const std::string selected = resource_path(*package, feature, resource);
        // Packs are checked even after the first is taken, so an unusable second one also stops
        // the commit.
        if (!validate_resource_file(resource, selected, &status)) return false;
        if (path.empty()) path = selected;
      }
    }
  }
  return true;
}

bool set_msu1_environment(const std::string& pack, std::string* error) {
  if (!pack.empty()) {
    // Saved only once: with the variable unset, then pack A, then pack B, the second call must not
    // record A as the earlier value. A later call without a pack then unsets the variable again.
    if (!g_msu1_env_from_pack) {
      const char* before = getenv(kMsu1Variable);
      g_msu1_env_was_present = before != nullptr;
      g_msu1_env_before_pack = before ? before : "";
    }
    if (setenv(kMsu1Variable, pack.c_str(), 1) != 0)
      return commit_failed("cannot set MSU-1 resource environment", error);
    g_msu1_env_from_pack = true;
    return true;
  }
  if (!g_msu1_env_from_pack) return true;
  const int result = g_msu1_env_was_present ? setenv(kMsu1Variable, g_msu1_env_before_pack.c_str(), 1)
                                            : unsetenv(kMsu1Variable);
  // The flag stays set on failure, so the next commit without a pack tries the restore again.
  if (result != 0) return commit_failed("cannot restore MSU-1 resource environment", error);
  g_msu1_env_from_pack = false;
  g_msu1_env_before_pack.clear();
  return true;
}

}  // namespace

std::string sha256_hex(const void* data, size_t size) {
  uint8_t sum[32];
  sha256_compute(data, size, sum);
  char digest[65];
  digest_hex(sum, sizeof sum, digest);
  return digest;
}

std::string normalized_sha256(const std::string& bytes) {
  // A file of 1,049,088 bytes leaves 512 after 32 blocks of 32,768, so 1,048,576 bytes from offset
  // 512 are hashed.
  const size_t skip = bytes.size() % 32768 == 512 ? 512 : 0;
  return sha256_hex(bytes.data() + skip, bytes.size() - skip);
}

bool sha256_file(const std::filesystem::path& path, std::string& digest, std::string* error) {
  std::string bytes;
  if (!read_file(path, bytes, error)) return false;
  digest = normalized_sha256(bytes);
  return true;
}

bool mod_runtime_commit(const std::string& rom_path, std::string* error) {
  Runtime& rt = state();
  if (!rt.initialized) return true;
  if (!rom_path.empty()) {
    std::string digest;
    if (!sha256_file(rom_path, digest, &rt.last_error)) return commit_failed(rt.last_error, error);
    if (digest != rt.target_sha256)
      return commit_failed("The selected ROM does not match this mod catalog target.", error);
  }
  rt.validation = validate();
  if (!rt.validation.ok) return commit_failed("Resolve the highlighted mod conflicts before Play.", error);
  if (!save_state()) return commit_failed(rt.last_error, error);
  // A separate copy: a later refresh of rt.validation does not change what activation runs.
  rt.committed = rt.validation;
  std::string pack, status;
  if (!msu1_pack(pack, status)) return commit_failed(status, error);
  if (!set_msu1_environment(pack, error)) return false;
  publish_variants();
  rt.last_error.clear();
  return true;
}

bool register_activation_plugin(const char* id, Callback activate) {
  if (!id || !activate || !valid_id(id)) return false;
  RegisteredPlugin& plugin = registered_plugins()[id];
  // The lookup above creates the entry for a new id; registering the same function again succeeds.
  if (plugin.activate && plugin.activate != activate) return false;
  plugin.activate = activate;
  return true;
}

void mod_runtime_activate_plugins() {
  const Runtime& rt = state();
  if (!rt.initialized) return;
  // Emptied before the resets and plugins run, so that whatever those register stays.
  frame_callbacks().clear();
  apu_write_callbacks().clear();
  input_transforms().clear();
  synthetic_sram_size() = 0;
  // Copies: a callback may register more while the list is walked.
  const std::vector<ResetCallback> resets = reset_callbacks();
  for (ResetCallback reset : resets) reset();
  const std::vector<ResolvedPlugin> plugins = rt.committed.plugins;
  for (const ResolvedPlugin& plugin : plugins)
    if (plugin.activate) plugin.activate();
}

}  // namespace Varlune
