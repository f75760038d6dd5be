// The built-in package "snes-hd-mode7" (feature "gpu-mode7"): a provider that
// wraps the launcher's composed one and appends the high-resolution Mode 7
// switch and its two integer options. Its state is the host's three
// [Graphics] settings, which the host hands over as a record; every change
// marks the configuration for writing.
#pragma once
#include <cstdint>

#include "mods/mod_provider.h"

// Where the host keeps Mode7Enabled, Mode7Scale (1-64), Mode7Supersample
// (1-4) and its configuration's dirty flag.
struct SnesHdMode7Settings {
  uint8_t* enabled;
  uint32_t* scale;
  uint32_t* supersample;
  bool* config_dirty;
};

// The host's record; until one is bound (or after null), the wrapper keeps
// settings of its own at their defaults (on, 8, 1).
void SnesHdMode7BindSettings(const SnesHdMode7Settings* settings);

// Whether `provider` lists the feature "gpu-mode7" of "snes-hd-mode7".
bool SnesHdMode7Listed(const OstrelLauncherCModProvider* provider);

// The one wrapper over a copy of `parent` (null: an empty one), rebuilt at
// each call; earlier results then show the new parent.
const OstrelLauncherCModProvider* SnesHdMode7Wrap(const OstrelLauncherCModProvider* parent);
