/*
 * Turns plain C calls on an opaque context into operations on the Runtime behind it. Calls that
 * act on the mod core go through enter, which makes the context active for the thread, runs a
 * lambda and turns an exception into 0. Many lambdas forward to the internal_mod functions, which
 * find the runtime through that active context. The readers of the identity, error text and
 * diagnostics skip enter, so they neither switch the context nor touch the error. A context comes
 * from omod_create and ends with omod_destroy.
 */
#include "modcore/interface/omod.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "modcore/interface/internal.h"
#include "modcore/text/ids.h"
#include "modcore/text/model.h"
#include "base/sha256.h"

namespace {

using OstrelMod::Runtime;

// Makes the context the thread's active one for the call, puts the previous
// one back on every way out, and turns whatever the call throws into 0 with
// a text in the context.
template <class Operation>
int32_t enter(OmodContext* context, Operation operation) {
  if (!context) return 0;
  Runtime& runtime = *OstrelMod::runtime_of(context);
  // Calls may nest: a plugin callback inside omod_activate that asks for an option enters again,
  // and the scope then puts the outer call's context back.
  OstrelMod::ActiveRuntimeScope active(&runtime);
  try {
    return operation(runtime);
  } catch (const std::exception& e) {
    // Copying the text can itself throw when memory is short; the error is then left empty, and
    // the 0 alone tells of the failure.
    try {
      runtime.error = e.what();
    } catch (...) {
      runtime.error.clear();
    }
  } catch (...) {
    runtime.error = "Mod core operation failed";
  }
  return 0;
}

bool lower_hex64(const char* text) { return text && OstrelMod::valid_sha256(text); }

// Holds only for digits that lower_hex64 has passed: '7' gives 7 and 'c' gives 12, while other
// characters give meaningless numbers.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// The feature at `index` across the packages in force, or null.
const OstrelMod::Feature* feature_at(const Runtime& runtime, uint64_t index, const OstrelMod::Package** owner) {
  for (const auto& entry : runtime.catalog) {
    const OstrelMod::Package* package = OstrelMod::selected_package(runtime, entry.first);
    if (!package) continue;
    // The index counts down past each package: with packages of 3 and 2 features, index 4 is not
    // below 3, becomes 1 and picks the second feature of the second package. The walk must match
    // omod_feature_count, so that each index below the count finds a feature.
    if (index < package->features.size()) {
      *owner = package;
      return &package->features[index];
    }
    index -= package->features.size();
  }
  return nullptr;
}

}  // namespace

extern "C" {

OmodContext* omod_create(void) { return reinterpret_cast<OmodContext*>(new (std::nothrow) Runtime()); }

void omod_destroy(OmodContext* context) { delete OstrelMod::runtime_of(context); }

int32_t omod_initialize(OmodContext* context, const char* mods_root, const char* game_id, const char* rom_sha256) {
  return enter(context, [&](Runtime&) { return internal_mod_runtime_initialize_c(mods_root, game_id, rom_sha256); });
}

int32_t omod_bind_plan(OmodContext* context, const char* engine_name, const char* engine_identity,
                       const char* plan_identity) {
  return enter(context, [&](Runtime& runtime) {
    // All three texts are tested before the plan is touched, so a refused one leaves the plan in
    // force as it was.
    if (!engine_name || !engine_name[0] || !lower_hex64(engine_identity) || !lower_hex64(plan_identity)) {
      runtime.error = "Invalid resolved-plan identity";
      return 0;
    }
    // Two digits make a byte, the first one the high half: "a3" gives 10 << 4 | 3, which is 163.
    // The 64 tested digits fill the 32 bytes.
    for (size_t i = 0; i < runtime.identity.size(); ++i)
      runtime.identity[i] = uint8_t(hex_value(plan_identity[2 * i]) << 4 | hex_value(plan_identity[2 * i + 1]));
    runtime.game_id = engine_name;
    runtime.rom_sha256 = engine_identity;
    runtime.plan_bound = true;
    runtime.error.clear();
    return 1;
  });
}

int32_t omod_install(OmodContext* context, const char* archive_path) {
  return enter(context, [&](Runtime&) { return internal_mod_install_archive(archive_path); });
}

int32_t omod_enable(OmodContext* context, const char* package_id, const char* feature_id, int32_t enabled) {
  return enter(context, [&](Runtime&) { return internal_mod_enable(package_id, feature_id, enabled); });
}

int32_t omod_option_set(OmodContext* context, const char* package_id, const char* feature_id, const char* option_id,
                        const char* value) {
  return enter(context, [&](Runtime&) { return internal_mod_set_option(package_id, feature_id, option_id, value); });
}

int32_t omod_resource_set(OmodContext* context, const char* package_id, const char* feature_id,
                          const char* resource_id, const char* path) {
  return enter(context, [&](Runtime& runtime) {
    if (!package_id || !feature_id || !resource_id || !path) return 0;
    const OstrelMod::Package* package = OstrelMod::selected_package(runtime, package_id);
    // Tested before the selection is indexed, since indexing creates missing entries.
    if (!package || !OstrelMod::find_resource(*package, feature_id, resource_id)) {
      runtime.error = "Unknown feature resource";
      return 0;
    }
    OstrelMod::PackageSelection& selection = runtime.selections[package_id];
    // A new selection is tied to the version now in force; one that already names a version keeps
    // it.
    if (selection.version.empty()) selection.version = package->version;
    selection.features[feature_id].resources[resource_id] = path;
    // Nothing is validated again here, unlike with options, so the diagnostics still describe the
    // state before this path.
    runtime.error.clear();
    return 1;
  });
}

int32_t omod_commit(OmodContext* context, const char* rom_path) {
  return enter(context, [&](Runtime&) { return internal_mod_runtime_commit_c(rom_path); });
}

void omod_identity(OmodContext* context, uint8_t out[32]) {
  if (context && out) memcpy(out, OstrelMod::runtime_of(context)->identity.data(), 32);
}

const char* omod_error(OmodContext* context) {
  return context ? OstrelMod::runtime_of(context)->error.c_str() : "Null mod context";
}

int32_t omod_register_plugin(OmodContext* context, const char* plugin_id, const char* exclusive,
                             void (*activate)(void)) {
  return enter(context, [&](Runtime&) {
    return exclusive && exclusive[0] ? internal_mod_register_exclusive_plugin(plugin_id, exclusive, activate)
                                     : internal_mod_register_activation_plugin(plugin_id, activate);
  });
}

int32_t omod_activate(OmodContext* context) {
  return enter(context, [&](Runtime& runtime) {
    if (!runtime.plan_bound) return 0;
    // A callback that throws ends the run: enter returns 0 and the plugins after it are not
    // activated.
    OstrelMod::mod_runtime_activate_plugins();
    return 1;
  });
}

int32_t omod_option_get(OmodContext* context, const char* option_id, char* out, uint32_t capacity) {
  return enter(context, [&](Runtime&) { return internal_mod_option(option_id, out, capacity); });
}

int32_t omod_asset_get(OmodContext* context, const char* name, char* out, uint32_t capacity) {
  return enter(context, [&](Runtime&) { return internal_mod_asset(name, out, capacity); });
}

int32_t omod_resource_get(OmodContext* context, const char* resource_id, char* out, uint32_t capacity) {
  return enter(context, [&](Runtime&) { return internal_mod_resource(resource_id, out, capacity); });
}

uint64_t omod_feature_count(OmodContext* context) {
  uint64_t count = 0;
  // No exception may cross this boundary either: a failure counts 0.
  const int32_t counted = enter(context, [&](Runtime& runtime) {
    for (const auto& entry : runtime.catalog)
      if (const OstrelMod::Package* package = OstrelMod::selected_package(runtime, entry.first))
        count += package->features.size();
    return 1;
  });
  // A throw in mid-walk leaves a partial sum in count, which is dropped here.
  return counted ? count : 0;
}

int32_t omod_feature_at(OmodContext* context, uint64_t index, OmodFeatureInfo* info) {
  return enter(context, [&](Runtime& runtime) {
    if (!info) return 0;
    const OstrelMod::Package* package = nullptr;
    const OstrelMod::Feature* feature = feature_at(runtime, index, &package);
    if (!feature) return 0;
    // Asking for a feature creates its selection when there is none. As long as the user has made
    // no choice, enabled is refreshed from the manifest default; once internal_mod_enable has set
    // explicit_, it is left alone.
    OstrelMod::PackageSelection& selection = runtime.selections[package->id];
    if (selection.version.empty()) selection.version = package->version;
    OstrelMod::FeatureSelection& chosen = selection.features[feature->id];
    if (!chosen.explicit_) chosen.enabled = feature->default_enabled;
    info->package_id = package->id.c_str();
    info->feature_id = feature->id.c_str();
    info->name = feature->name.c_str();
    info->description = feature->description.c_str();
    info->enabled = chosen.enabled ? 1 : 0;
    return 1;
  });
}

uint64_t omod_diagnostic_count(OmodContext* context) {
  return context ? OstrelMod::runtime_of(context)->validation.diagnostics.size() : 0;
}

int32_t omod_diagnostic_at(OmodContext* context, uint64_t index, OmodDiagnosticInfo* info) {
  if (!context || !info) return 0;
  const std::vector<OstrelMod::Diagnostic>& diagnostics = OstrelMod::runtime_of(context)->validation.diagnostics;
  if (index >= diagnostics.size()) return 0;
  // The texts are borrowed from the stored diagnostics, so a new validation, such as the one after
  // omod_enable, ends their life.
  const OstrelMod::Diagnostic& d = diagnostics[index];
  *info = OmodDiagnosticInfo{d.package_id.c_str(), d.feature_id.c_str(), d.other_package_id.c_str(),
                             d.other_feature_id.c_str(), d.code.c_str(), d.message.c_str()};
  return 1;
}

int32_t omod_apply(OmodContext* context, const OmodPatch* patches, uint64_t patch_count, const char* const* hooks,
                   uint64_t hook_count, const OmodEngine* engine, uint8_t identity[32]) {
  return enter(context, [&](Runtime& runtime) {
    // The default limits allow 4096 patches, 4096 hooks and 256 << 20 = 268435456 patch bytes in
    // one call.
    return OstrelMod::apply_transaction(runtime, patches, patch_count, hooks, hook_count, engine, identity,
                                        OstrelMod::ApplyLimits{});
  });
}

int32_t omod_sha256_bytes(const void* data, uint64_t length, uint8_t out[32]) {
  if (!out || (!data && length != 0)) return 0;
  // Gives the hash a non-null address when null data comes with length 0.
  static const uint8_t kNothing = 0;
  omod_sha256_compute(data ? data : &kNothing, length, out);
  return 1;
}

}  // extern "C"
