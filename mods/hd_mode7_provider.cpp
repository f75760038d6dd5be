/*
 * Adds one built-in package with a single feature to a launcher mod provider and passes everything
 * else to the provider it wraps. SnesHdMode7Wrap copies the parent's table and puts its own
 * functions over it; each of them either answers for the built-in ids or row, or forwards to the
 * copy. Values live behind the pointers in s_settings, which SnesHdMode7BindSettings aims at the
 * caller's settings or at defaults held here, and an accepted change raises their dirty flag. The
 * tables are globals, so there is one wrapper at a time.
 */
#include "mods/hd_mode7_provider.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kPackage[] = "snes-hd-mode7";
constexpr char kFeature[] = "gpu-mode7";
constexpr char kName[] = "High-resolution Mode 7";
constexpr char kAuthor[] = "varlune contributors";
constexpr char kDescription[] =
    "Render rotating and perspective backgrounds with finer detail and optional edge smoothing. Window size and "
    "display filtering are separate. Sprites and text keep their original detail. Unsupported scenes or devices "
    "keep native rendering.";

using Provider = OstrelLauncherCModProvider;

// A copy of the wrapped table, and the table handed out. Wrapping another parent replaces both, so
// a pointer returned earlier then serves the new parent.
Provider g_hd_parent;
Provider g_hd_provider;

// Used until settings are bound. 8 and 1 match the default texts that HdOption reports.
uint8_t s_own_enabled = 1;
uint32_t s_own_scale = 8, s_own_supersample = 1;
bool s_own_dirty = false;
const SnesHdMode7Settings kOwn = {&s_own_enabled, &s_own_scale, &s_own_supersample, &s_own_dirty};
// All four pointers are non-null at all times, which is why the functions below use them
// unchecked. Bound variables must outlive their use here.
SnesHdMode7Settings s_settings = kOwn;

// Null equals nothing, not even another null, so a missing id is never taken for the built-in one.
bool same(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// The built-in package, addressed with or without its feature.
bool built_in(const char* package_id, const char* feature_id) {
  return same(package_id, kPackage) && (!feature_id || same(feature_id, kFeature));
}

// Takes the array by reference so that the capacity comes from the field itself; a plain pointer
// would not compile.
template <size_t N>
void put(char (&field)[N], const char* text) {
  snes_mod_row_text(field, N, text);
}

// A parent without the slot counts as having no rows, which puts the built-in row at index 0.
int parent_count(int (*Provider::*slot)(void*)) {
  return g_hd_parent.*slot ? (g_hd_parent.*slot)(g_hd_parent.user_data) : 0;
}

int HdPackageCount(void*) { return parent_count(&Provider::package_count) + 1; }
int HdFeatureCount(void*) { return parent_count(&Provider::feature_count) + 1; }

int HdPackageGet(void* user, int index, OstrelLauncherCModPackage* row) {
  // The built-in row follows the parent's: with three parent packages, 0 to 2 are theirs and 3 is
  // this one. An index beyond it also goes to the parent, which has to turn it down. The count is
  // asked for afresh, so the row moves along when the parent's list changes.
  if (index != parent_count(&Provider::package_count))
    return g_hd_parent.package_get ? g_hd_parent.package_get(user, index, row) : 0;
  if (!row) return 0;
  memset(row, 0, sizeof *row);
  put(row->id, kPackage);
  put(row->version, "1");
  put(row->name, kName);
  put(row->author, kAuthor);
  put(row->description, kDescription);
  row->any_feature_enabled = *s_settings.enabled ? 1 : 0;
  row->option_count = 2;
  return 1;
}

int HdFeatureGet(void* user, int index, OstrelLauncherCModFeature* row) {
  if (index != parent_count(&Provider::feature_count))
    return g_hd_parent.feature_get ? g_hd_parent.feature_get(user, index, row) : 0;
  if (!row) return 0;
  memset(row, 0, sizeof *row);
  put(row->feature_id, kFeature);
  put(row->package_id, kPackage);
  put(row->version, "1");
  put(row->package_name, kName);
  put(row->feature_name, kName);
  put(row->author, kAuthor);
  put(row->description, kDescription);
  put(row->group, "Presentation");
  row->enabled = *s_settings.enabled ? 1 : 0;
  // Reads the flag set just above, so the status text and the switch cannot disagree.
  put(row->status, row->enabled ? "Enabled" : "Native resolution");
  row->option_count = 2;
  return 1;
}

// Options travel as text, so the number is printed into the row; the limits shown here must agree
// with what HdSetOption accepts.
void fill_integer(OstrelLauncherCModOption* row, const char* id, const char* label, const char* description,
                  uint32_t value, const char* default_value, int64_t maximum) {
  memset(row, 0, sizeof *row);
  put(row->id, id);
  put(row->label, label);
  put(row->description, description);
  snprintf(row->value, sizeof row->value, "%u", value);
  put(row->default_value, default_value);
  row->type = 2;
  row->minimum = 1;
  row->maximum = maximum;
  row->step = 1;
}

int HdOption(void* user, const char* package_id, const char* feature_id, int index, OstrelLauncherCModOption* row) {
  if (!built_in(package_id, feature_id))
    return g_hd_parent.feature_option_get ? g_hd_parent.feature_option_get(user, package_id, feature_id, index, row)
                                          : 0;
  if (!row) return 0;
  // Indexes 0 and 1 must stay in step with the option_count of 2 in both rows.
  if (index == 0) {
    fill_integer(row, "scale", "HD detail",
                 "Samples the Mode 7 background at finer positions. This adds track detail; window size and display "
                 "filtering are separate. Sprites and text keep their original detail. Device limits can reduce the "
                 "effective setting.",
                 *s_settings.scale, "8", 64);
    return 1;
  }
  if (index == 1) {
    fill_integer(row, "supersample", "Edge smoothing",
                 "1 is off. 2, 3 or 4 samples per axis average 4, 9 or 16 track samples per HD pixel. Higher values "
                 "reduce jagged edges at greater rendering cost.",
                 *s_settings.supersample, "1", 4);
    return 1;
  }
  return 0;
}

int HdEnable(void* user, const char* package_id, const char* feature_id, int on) {
  if (!built_in(package_id, feature_id))
    return g_hd_parent.feature_enable ? g_hd_parent.feature_enable(user, package_id, feature_id, on) : 0;
  *s_settings.enabled = on != 0;
  *s_settings.config_dirty = true;
  return 1;
}

// 1 to 64 in plain decimal digits; 0 for anything else, and as soon as the
// number passes 64, so any length of digits ends at once.
uint32_t parse_level(const char* text) {
  uint32_t value = 0;
  if (!*text) return 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return 0;
    // "12" goes 1, then 12. At most 64 is carried into a step, so the value peaks at 649 and
    // cannot overflow. Leading zeros pass ("08" is 8), while "0" gives the 0 that means refused.
    value = value * 10 + uint32_t(*c - '0');
    if (value > 64) return 0;
  }
  return value;
}

int HdSetOption(void* user, const char* package_id, const char* feature_id, const char* option_id,
                const char* value) {
  if (!built_in(package_id, feature_id))
    return g_hd_parent.feature_set_option
               ? g_hd_parent.feature_set_option(user, package_id, feature_id, option_id, value)
               : 0;
  if (!option_id || !value) return 0;
  // Zero can mean refusal because both options start at 1. A supersample of "5" parses but exceeds
  // 4, so it ends in the last branch with neither value nor dirty flag changed.
  const uint32_t level = parse_level(value);
  if (level == 0) return 0;
  if (strcmp(option_id, "scale") == 0) {
    *s_settings.scale = level;
  } else if (strcmp(option_id, "supersample") == 0 && level <= 4) {
    *s_settings.supersample = level;
  } else {
    return 0;
  }
  *s_settings.config_dirty = true;
  return 1;
}

// The built-in values are already in the bound settings by now, so only the parent has work to do;
// without one, the commit succeeds.
int HdCommit(void* user, const char* rom_path) {
  return g_hd_parent.commit ? g_hd_parent.commit(user, rom_path) : 1;
}

// For pages that address packages only.
int HdLegacyOption(void* user, const char* package_id, int index, OstrelLauncherCModOption* row) {
  // The null feature id is accepted by built_in as the whole package, so both ways of addressing
  // it reach the same code.
  if (same(package_id, kPackage)) return HdOption(user, package_id, nullptr, index, row);
  return g_hd_parent.option_get ? g_hd_parent.option_get(user, package_id, index, row) : 0;
}

int HdLegacyEnable(void* user, const char* package_id, int on) {
  if (same(package_id, kPackage)) return HdEnable(user, package_id, nullptr, on);
  return g_hd_parent.set_enabled ? g_hd_parent.set_enabled(user, package_id, on) : 0;
}

int HdLegacySetOption(void* user, const char* package_id, const char* option_id, const char* value) {
  if (same(package_id, kPackage)) return HdSetOption(user, package_id, kFeature, option_id, value);
  return g_hd_parent.set_option ? g_hd_parent.set_option(user, package_id, option_id, value) : 0;
}

}  // namespace

// Takes a complete set or none: one missing pointer selects the local values, and null does so on
// purpose. Only pointers are copied, so values changed earlier do not carry over to the new
// settings.
void SnesHdMode7BindSettings(const SnesHdMode7Settings* settings) {
  const bool whole = settings && settings->enabled && settings->scale && settings->supersample &&
                     settings->config_dirty;
  s_settings = whole ? *settings : kOwn;
}

bool SnesHdMode7Listed(const OstrelLauncherCModProvider* provider) {
  if (!provider || !provider->feature_count || !provider->feature_get) return false;
  const int features = provider->feature_count(provider->user_data);
  for (int i = 0; i < features; ++i) {
    OstrelLauncherCModFeature row;
    // Cleared on each pass, so a row that a provider fills only in part cannot match on text left
    // from the one before.
    memset(&row, 0, sizeof row);
    if (provider->feature_get(provider->user_data, i, &row) && same(row.package_id, kPackage) &&
        same(row.feature_id, kFeature))
      return true;
  }
  return false;
}

const OstrelLauncherCModProvider* SnesHdMode7Wrap(const OstrelLauncherCModProvider* parent) {
  // Wrapping the wrapper would make it its own parent, and the first count would call itself
  // without end.
  if (parent == &g_hd_provider) return parent;
  if (parent) {
    g_hd_parent = *parent;
  } else {
    // With every slot null, the forwarding functions fall back to their own answers and the list
    // holds just the built-in package.
    memset(&g_hd_parent, 0, sizeof g_hd_parent);
  }
  // Copied first so that user_data and any slot not replaced below still belong to the parent.
  // That is also why the functions can hand their `user` straight on.
  g_hd_provider = g_hd_parent;
  g_hd_provider.package_count = HdPackageCount;
  g_hd_provider.package_get = HdPackageGet;
  g_hd_provider.option_get = HdLegacyOption;
  g_hd_provider.set_enabled = HdLegacyEnable;
  g_hd_provider.set_option = HdLegacySetOption;
  g_hd_provider.commit = HdCommit;
  g_hd_provider.feature_count = HdFeatureCount;
  g_hd_provider.feature_get = HdFeatureGet;
  g_hd_provider.feature_option_get = HdOption;
  g_hd_provider.feature_enable = HdEnable;
  g_hd_provider.feature_set_option = HdSetOption;
  return &g_hd_provider;
}
