/*
 * Keeps a process-wide list of path records that mark text options as browsable, keyed by model
 * pointer and package, feature and option id. Registering validates everything before it copies,
 * lookups return a copy, and one call drops a model's records. The model pointer is only compared,
 * so its records should be removed before that address is reused. The list has no lock, so calls
 * must not overlap. Storing a chosen value is separate and goes straight to the provider.
 */
#include "launcher/ui/pages/mods/mod_text_paths.h"

#include <cstdlib>
#include <cstring>

#include "mods/mod_provider.h"

namespace {

// Includes the terminator, so the longest accepted id has 95 characters.
constexpr size_t kIdSize = 96;
constexpr int kMaxEntries = 128;

struct Entry {
  Entry* next;
  const void* model;
  char package_id[kIdSize];
  char feature_id[kIdSize];
  char option_id[kIdSize];
  OstrelLauncherCModTextPath record;
};

Entry* s_entries = nullptr;
int s_count = 0;

// Passing this check is what lets the strcpy calls below fit their arrays. A null id counts as
// empty and is accepted only where empty is allowed.
bool id_fits(const char* id, bool may_be_empty) {
  if (!id) return may_be_empty;
  const size_t n = strnlen(id, kIdSize);
  return n < kIdSize && (may_be_empty || n > 0);
}

bool keys_valid(const void* model, const char* package_id, const char* feature_id, const char* option_id) {
  return model && id_fits(package_id, false) && id_fits(feature_id, true) && id_fits(option_id, false);
}

// Every pattern in use must be non-empty and terminated within its array, as must the description,
// because both are copied with strcpy.
bool record_valid(const OstrelLauncherCModTextPath& r) {
  if (r.pattern_count < 0 || r.pattern_count > 8) return false;
  if (strnlen(r.description, sizeof(r.description)) == sizeof(r.description)) return false;
  for (int i = 0; i < r.pattern_count; ++i) {
    const size_t n = strnlen(r.patterns[i], sizeof(r.patterns[i]));
    if (n == 0 || n == sizeof(r.patterns[i])) return false;
  }
  return true;
}

// Returns the link that points at the entry, not the entry, so a caller can unlink it without
// tracking the previous one. A null feature id matches an empty one.
Entry** find(const void* model, const char* package_id, const char* feature_id, const char* option_id) {
  const char* feature = feature_id ? feature_id : "";
  for (Entry** at = &s_entries; *at; at = &(*at)->next) {
    const Entry& e = **at;
    if (e.model == model && !strcmp(e.package_id, package_id) && !strcmp(e.feature_id, feature) &&
        !strcmp(e.option_id, option_id))
      return at;
  }
  return nullptr;
}

}  // namespace

extern "C" int ostrel_launcher_register_mod_text_path_v1(const void* model, const char* package_id,
                                                         const char* feature_id, const char* option_id,
                                                         const OstrelLauncherCModTextPath* record) {
  if (!keys_valid(model, package_id, feature_id, option_id)) return 0;
  if (record && !record_valid(*record)) return 0;
  Entry** at = find(model, package_id, feature_id, option_id);
  // A null record removes the entry, and succeeds even when there was none.
  if (!record) {
    if (at) {
      Entry* gone = *at;
      *at = gone->next;
      free(gone);
      --s_count;
    }
    return 1;
  }
  Entry* e = at ? *at : nullptr;
  if (!e) {
    // The limit applies to new keys only; an existing entry can still be replaced when the list is
    // full.
    if (s_count >= kMaxEntries) return 0;
    e = static_cast<Entry*>(calloc(1, sizeof(Entry)));
    if (!e) return 0;
    e->model = model;
    strcpy(e->package_id, package_id);
    strcpy(e->feature_id, feature_id ? feature_id : "");
    strcpy(e->option_id, option_id);
    Entry** tail = &s_entries;
    while (*tail) tail = &(*tail)->next;
    *tail = e;
    ++s_count;
  }
  // Clearing first removes patterns left from a longer earlier record.
  memset(&e->record, 0, sizeof(e->record));
  strcpy(e->record.description, record->description);
  e->record.pattern_count = record->pattern_count;
  for (int i = 0; i < record->pattern_count; ++i) strcpy(e->record.patterns[i], record->patterns[i]);
  return 1;
}

extern "C" int ostrel_launcher_get_mod_text_path_v1(const void* model, const char* package_id,
                                                    const char* feature_id, const char* option_id,
                                                    OstrelLauncherCModTextPath* out) {
  // Cleared before any check, so a failed lookup leaves an empty record. A null out just asks
  // whether one exists.
  if (out) memset(out, 0, sizeof(*out));
  if (!keys_valid(model, package_id, feature_id, option_id)) return 0;
  Entry** at = find(model, package_id, feature_id, option_id);
  if (!at) return 0;
  if (out) *out = (*at)->record;
  return 1;
}

extern "C" void ostrel_launcher_unregister_mod_text_paths(const void* model) {
  // Moves on only when the entry stays; after a removal the same link already points at the next
  // one.
  for (Entry** at = &s_entries; *at;) {
    if ((*at)->model == model) {
      Entry* gone = *at;
      *at = gone->next;
      free(gone);
      --s_count;
    } else {
      at = &(*at)->next;
    }
  }
}

bool launcher_mod_text_path_set(const OstrelLauncherCModProvider* provider, const char* package_id,
                                const char* feature_id, const char* option_id, const char* value) {
  // Accepts at most 127 characters, which fits the 128-byte value buffers of the option rows.
  if (!provider || !package_id || !option_id || !value || strnlen(value, 128) >= 128) return false;
  // An empty or null feature id means that the option belongs to the package itself, which has its
  // own setter.
  if (feature_id && feature_id[0]) {
    if (!provider->feature_set_option) return false;
    return provider->feature_set_option(provider->user_data, package_id, feature_id, option_id, value) != 0;
  }
  if (!provider->set_option) return false;
  return provider->set_option(provider->user_data, package_id, option_id, value) != 0;
}
