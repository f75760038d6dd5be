// Which text options of a mod hold a file path, as the host describes them
// per model, package, feature and option (version 1): the Mods page offers
// Browse for those with the host's file patterns. Main thread only.
#pragma once
#include <cstdint>

struct OstrelLauncherCModProvider;

struct OstrelLauncherCModTextPath {
  char description[128];
  int32_t pattern_count;  // 0..8
  char patterns[8][64];
};
static_assert(sizeof(OstrelLauncherCModTextPath) == 644);

extern "C" {
// A record registers or replaces the entry of the four keys; null removes it.
// A null feature id counts as empty (an option of the package). 1 or 0.
int ostrel_launcher_register_mod_text_path_v1(const void* model, const char* package_id, const char* feature_id,
                                              const char* option_id, const OstrelLauncherCModTextPath* record);
// 1 when the entry exists; `out`, when given, is zeroed first in every case.
int ostrel_launcher_get_mod_text_path_v1(const void* model, const char* package_id, const char* feature_id,
                                         const char* option_id, OstrelLauncherCModTextPath* out);
void ostrel_launcher_unregister_mod_text_paths(const void* model);
}

// Stores a chosen text for an option through the provider: the feature's
// option with a non-empty feature id, else the package's.
bool launcher_mod_text_path_set(const OstrelLauncherCModProvider* provider, const char* package_id,
                                const char* feature_id, const char* option_id, const char* value);
