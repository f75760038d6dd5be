// Presentation settings shown on the Mods page as if they were mods: a static
// declaration of features with choice options and callbacks becomes a
// provider, one package per declared feature. The game's widescreen record
// is one such declaration.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mods/mod_provider.h"

struct SnesSettingsModChoice {
  const char* value;
  const char* label;
};

struct SnesSettingsModOption {
  const char* id;
  const char* label;
  const char* description;
  const char* default_value;
  const SnesSettingsModChoice* choices;
  int32_t choice_count;
};

struct SnesSettingsModFeature {
  const char* package_id;
  const char* feature_id;
  const char* name;  // the package's name too
  const char* version;
  const char* description;
  const SnesSettingsModOption* options;
  int32_t option_count;
  int32_t reserved;   // 0
  const char* group;  // empty: "Presentation"
};

// Callbacks take `user` and the feature's index; ints are 1 on success.
struct SnesSettingsModDeclaration {
  const SnesSettingsModFeature* features;
  int32_t count;
  const char* author;
  const char* source_name;
  const char* source_url;
  void* user;
  int (*enabled)(void* user, int feature);
  int (*enable)(void* user, int feature, int on);
  int (*read_option)(void* user, int feature, const char* option_id, char* buffer, size_t size);
  int (*write_option)(void* user, int feature, const char* option_id, const char* value);
  int (*save)(void* user);
  const char* (*error)(void* user);
  int (*resource_count)(void* user, int feature);
  int (*resource_get)(void* user, int feature, int index, OstrelLauncherCModResource* row);
  int (*resource_set)(void* user, int feature, const char* resource_id, const char* path);
  OstrelLauncherCModProvider provider;  // handed out
};

// Fills the declaration's provider and hands it out; null without features,
// the enabled or enable callback, or a positive count. No versions, install,
// remove, package-level options or diagnostics.
const OstrelLauncherCModProvider* SnesSettingsModProvider(SnesSettingsModDeclaration* declaration);

// The widescreen state the game keeps.
struct SnesWidescreenState {
  uint32_t enabled;       // 0 or 1
  uint32_t aspect;        // 0 Fit (the window's own), 1 16:9, 2 21:9, 3 32:9
  uint32_t hud_anchored;  // 0 centred, 1 at the edges
};

// The game's widescreen record, handed out through the descriptor.
struct SnesWidescreenModRecord {
  const char* package_id;
  const char* feature_id;
  void* user;  // first argument of the functions below
  uint32_t hud_option;  // nonzero: the HUD placement is offered too
  void (*get)(void* user, SnesWidescreenState* state);
  int (*apply)(void* user, const SnesWidescreenState* state);  // 1 on success
  int (*save)(void* user);                                     // 1 on success; may be null
  const char* (*error)(void* user);                            // may be null
};
using SnesWidescreenMod = SnesWidescreenModRecord;

// The one widescreen provider, rebuilt over `record` at each call: the
// feature "Widescreen" with its aspect (and HUD) option. Null without a
// record, its get or apply function, or its ids.
const OstrelLauncherCModProvider* SnesWidescreenModProvider(const SnesWidescreenMod* record);
