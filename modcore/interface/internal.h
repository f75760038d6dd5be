// The mod core's second layer: unmangled functions that act on the calling
// thread's active context (set by the flat interface for one call). Besides
// what the flat interface forwards here, it serves plugin code running inside
// an activation callback: option values, resource paths, asset files and the
// registration of callbacks.
//
// Results are 1 for success and 0 for failure. Whatever needs the active
// context raises std::logic_error "no active mod context" without one; the
// argument checks named below come first.
#pragma once
#include <cstdint>

#include "modcore/interface/omod.h"
#include "modcore/store/install.h"
#include "modcore/text/model.h"

namespace OstrelMod {

// Runs the reset callbacks and then each committed plugin's activate callback
// with that plugin as the one activating, once the context is initialised and
// holds a plan; frame callbacks are dropped first. The lists are walked as
// they were when it began, so a callback may register, commit or initialise
// without disturbing it. Nothing is activating afterwards, also when a
// callback throws.
void mod_runtime_activate_plugins();

// A flat-interface context is exactly one runtime.
inline Runtime* runtime_of(OmodContext* context) { return reinterpret_cast<Runtime*>(context); }

// What one apply may ask for; omod_apply uses these defaults.
struct ApplyLimits {
  uint64_t patches = 4096;
  uint64_t hooks = 4096;
  uint64_t bytes = uint64_t(256) << 20;  // all patches together
};

// omod_apply on `runtime`: checks the whole request before the engine sees
// it, then reads and compares, writes, claims hooks and ends the engine's
// transaction, restoring every written range in reverse order when a step
// fails. 1, 0 or -1 (a restoring write failed), the reason in `error`.
int32_t apply_transaction(Runtime& runtime, const OmodPatch* patches, uint64_t patch_count, const char* const* hooks,
                          uint64_t hook_count, const OmodEngine* engine, uint8_t identity[32],
                          const ApplyLimits& limits);

}  // namespace OstrelMod

extern "C" {

// A plugin the executable provides, under a valid id (checked before the
// context). An id taken by another callback is refused and keeps its own.
int32_t internal_mod_register_activation_plugin(const char* id, OstrelMod::Callback activate);
// The same with a valid exclusive name; a plugin registered under another
// exclusive name keeps that one.
int32_t internal_mod_register_exclusive_plugin(const char* id, const char* exclusive, OstrelMod::Callback activate);
// 1 once the callback is in the list (never twice); 0 for a null callback.
int32_t internal_mod_register_reset_callback(OstrelMod::Callback callback);
int32_t internal_mod_register_frame_callback(OstrelMod::Callback callback);

// Runs the frame callbacks in registration order (a callback registered
// during the tick runs from the next one).
void internal_mod_runtime_frame_tick_c();

// Start and commit with C arguments: a null root is "mods", a null game id,
// digest or ROM path empty text. The reason of a failure is in the error.
int32_t internal_mod_runtime_initialize_c(const char* root, const char* game_id, const char* rom_sha256);
int32_t internal_mod_runtime_commit_c(const char* rom_path);
// Copies the 32 bytes of the identity; a null output does nothing.
void internal_mod_runtime_identity_c(uint8_t* out);
void internal_mod_runtime_activate_plugins_c();
// The context's error text, owned by it.
const char* internal_mod_runtime_last_error_c();

// Edits of the selections, checked again afterwards. Enable sets the
// feature on (any non-zero flag) or off as the user's choice; an unknown
// feature is "Unknown package feature.". An option value must pass the
// option's rule (its message) and name a declared option ("Unknown feature
// option."). Null ids return 0 before the context is looked at.
int32_t internal_mod_enable(const char* package_id, const char* feature_id, int32_t enabled);
int32_t internal_mod_set_option(const char* package_id, const char* feature_id, const char* option_id,
                                const char* value);

// Only while a plugin is activating: the value of one of its options, the
// path selected for one of its resources (none selected: 0), or the full path
// of a regular file in its package folder (a name that is not a safe relative
// archive name, or that leaves the folder through a link: 0). Each is copied
// with its NUL when it is shorter than `capacity`; otherwise 0, no text.
int32_t internal_mod_option(const char* option_id, char* out, uint32_t capacity);
int32_t internal_mod_resource(const char* resource_id, char* out, uint32_t capacity);
int32_t internal_mod_asset(const char* name, char* out, uint32_t capacity);

}  // extern "C"
