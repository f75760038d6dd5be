// The SNES mod runtime's own operations behind the launcher's provider table:
// switching features (with what they require) and setting their options.
// They work on the runtime's selection only; nothing is saved until a commit.
#pragma once
#include <string>

#include "mods/runtime/runtime_state.h"

struct OstrelLauncherCModProvider;

namespace Varlune {

// Turns the feature on as the player's choice and every other feature that
// claims one of its plugins off, then turns on what it requires that is off,
// and so on at any depth; each feature is visited once, so requirement
// cycles end. Requirements that name nothing installed are left to the
// validation.
void enable_with_requirements(const Package& package, const Feature& feature);

// Turns off, as the player's choice, every enabled feature that requires an
// installed feature which is off, pass after pass until nothing changes.
void drop_orphaned_dependents();

// The table's feature switch and feature option slots; the user data is
// ignored. 1 on success; 0 for null or unknown ids (nothing changed) and for
// a refused value (its message becomes the last error).
int provider_feature_enable(void* user, const char* package_id, const char* feature_id, int enabled);
int provider_feature_set_option(void* user, const char* package_id, const char* feature_id, const char* option_id,
                                const char* value);

// The runtime's table for the launcher: every slot but netplay commit,
// catalog diagnostics and preparation. It works before the start too (on an
// empty catalog); the host hands it out only after.
extern const OstrelLauncherCModProvider provider;

}  // namespace Varlune
