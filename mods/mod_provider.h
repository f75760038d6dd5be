// The launcher's one view of mods: a flat table of operations over
// fixed-size rows that the caller allocates and a provider fills (zeroed
// first, texts cut to their arrays). Several providers are joined into one
// chain by composition. Ints are 1 for success and 0 for failure unless said
// otherwise; a null slot means "not supported".
#pragma once
#include <cstddef>
#include <cstdint>

struct OstrelLauncherCModAuthorLink {
  char name[64];
  char url[256];
};

struct OstrelLauncherCModPackage {
  char id[96];
  char version[32];
  char name[128];
  char author[96];
  OstrelLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char license[64];
  char source_name[128];
  char source_url[256];
  char status[256];
  int32_t any_feature_enabled;
  int32_t option_count;
  int32_t removable;
  int32_t needs_attention;
};

struct OstrelLauncherCModVersion {
  char version[32];
  int32_t selected;
  int32_t removable;
};

struct OstrelLauncherCModFeature {
  char feature_id[96];
  char package_id[96];
  char version[32];
  char package_name[128];
  char feature_name[128];
  char author[96];
  OstrelLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char source_name[128];
  char source_url[256];
  char group[96];
  char status[256];
  int32_t enabled;
  int32_t option_count;
  int32_t needs_attention;
  // The launcher's mods pages read the next four as the camera flag, hidden,
  // tier (0 none, 1 experimental, 2 developer) and the quick-access mark; the
  // last field is the model's own, apart from the mark, so that marking a
  // feature for Quick Mods never turns vsync off.
  int32_t reserved;  // 0
  int32_t coverage_not_exposed;
  int32_t experimental;
  int32_t quick_access;
  int32_t forces_vsync_off;  // the launcher shows vsync off while the feature is on
};

struct OstrelLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  char value[128];
  char default_value[128];
  int32_t type;  // 0 boolean, 1 choice, 2 integer, 3 text, 4 binding
  int64_t minimum, maximum, step;
  int32_t choice_count;
  int32_t read_only;
  int32_t slider;
  int32_t wheel_allowed;  // a binding may take the mouse wheel
  int64_t scale;          // integer shown as value / scale; 0 or 1 plain
};

struct OstrelLauncherCModChoice {
  char value[128];
  char label[128];
};

struct OstrelLauncherCModDiagnostic {
  int32_t severity;
  char key[192];
  char message[512];
  char package_id[96];
  char feature_id[96];
};

struct OstrelLauncherCModResource {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];
  char status[256];
  char file_patterns[128];
  char file_description[128];
  int32_t required;
  int32_t ready;  // the check accepted the path, or nothing is chosen for an optional one
  char format[64];
  int32_t import;  // the prepare job imports a chosen file (slot 35)
};

// 41 pointer-sized slots in this order.
struct OstrelLauncherCModProvider {
  void* user_data;
  int (*package_count)(void* user);
  int (*package_get)(void* user, int index, OstrelLauncherCModPackage* row);
  int (*option_get)(void* user, const char* package_id, int index, OstrelLauncherCModOption* row);
  int (*choice_get)(void* user, const char* package_id, const char* option_id, int index,
                    OstrelLauncherCModChoice* row);
  int (*version_count)(void* user, const char* package_id);
  int (*version_get)(void* user, const char* package_id, int index, OstrelLauncherCModVersion* row);
  int (*install_archive)(void* user, const char* archive_path);
  int (*remove_package)(void* user, const char* package_id, const char* version);
  int (*set_enabled)(void* user, const char* package_id, int enabled);
  int (*select_version)(void* user, const char* package_id, const char* version);
  int (*set_option)(void* user, const char* package_id, const char* option_id, const char* value);
  int (*commit)(void* user, const char* rom_path);
  const char* (*last_error)(void* user);
  int (*feature_count)(void* user);
  int (*feature_get)(void* user, int index, OstrelLauncherCModFeature* row);
  int (*feature_option_get)(void* user, const char* package_id, const char* feature_id, int index,
                            OstrelLauncherCModOption* row);
  int (*feature_choice_get)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                            int index, OstrelLauncherCModChoice* row);
  int (*feature_enable)(void* user, const char* package_id, const char* feature_id, int enabled);
  int (*feature_set_option)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                            const char* value);
  int (*diagnostic_count)(void* user, const char* package_id, const char* feature_id);
  int (*diagnostic_get)(void* user, const char* package_id, const char* feature_id, int index,
                        OstrelLauncherCModDiagnostic* row);
  const char* archive_extension;  // e.g. ".rirudur"
  const char* archive_type_name;  // the file dialog's label
  int (*commit_netplay)(void* user, const char* rom_path);
  int (*resource_count)(void* user, const char* package_id, const char* feature_id);
  int (*resource_get)(void* user, const char* package_id, const char* feature_id, int index,
                      OstrelLauncherCModResource* row);
  int (*resource_set_path)(void* user, const char* package_id, const char* feature_id, const char* resource_id,
                           const char* path);
  int (*catalog_diagnostic_count)(void* user);
  int (*catalog_diagnostic_get)(void* user, int index, OstrelLauncherCModDiagnostic* row);
  // Slots 30..40: the launcher's preparation slots, empty in this system.
  // The mods pages read slot 30's first 32-bit half as the flag that
  // conceals hidden features, 33 as the quick-access setter (user, package
  // id, feature row, flag), 35 as the resource import and 37..40 as presets.
  void* preparation[11];
};

// One chain of `first` then `second`: counts add up, indexes run through
// `first` then `second`, an id goes to the first that lists it, commits run
// on both. A null side gives the other back. Up to 16 compositions make one
// chain; composing two providers that are no composition starts a new chain
// (earlier composed tables then go stale). A seventeenth aborts.
const OstrelLauncherCModProvider* snes_mod_provider_compose(const OstrelLauncherCModProvider* first,
                                                            const OstrelLauncherCModProvider* second);

// Copies `text` into a row field of `size` bytes, cut before the character
// that would not fit whole; null gives an empty field.
void snes_mod_row_text(char* field, size_t size, const char* text, size_t length);
void snes_mod_row_text(char* field, size_t size, const char* text);

template <size_t N>
void snes_mod_row_text(char (&field)[N], const char* text, size_t length) {
  snes_mod_row_text(field, N, text, length);
}
