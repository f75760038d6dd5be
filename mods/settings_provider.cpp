/*
 * Presents a static declaration of settings to the launcher as a mod provider.
 * SnesSettingsModProvider fills the provider with the callbacks above it, which get the
 * declaration back through user_data, find the feature by its two ids or its index, and forward to
 * the declaration's own callbacks. SnesWidescreenModProvider builds one such declaration over the
 * game's record, so its calls pass two layers: the outer one receives the declaration as `user`,
 * the ws_ functions receive the record. The ws_ functions keep no copy of the state and ask the
 * record for it on each call.
 */
#include "mods/settings_provider.h"

#include <cstring>

#ifndef GORVASH_SOURCE_URL
// Without a definition from the build the source address is simply empty.
#define GORVASH_SOURCE_URL ""
#endif

namespace {

using Declaration = SnesSettingsModDeclaration;

// Valid only because SnesSettingsModProvider stores the declaration itself in user_data.
Declaration& of(void* user) { return *static_cast<Declaration*>(user); }

// Null matches nothing, not even another null, so unset ids never select an entry.
bool same(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// The size comes from the field's type, so a call cannot pass a wrong one.
template <size_t N>
void put(char (&field)[N], const char* text) {
  snes_mod_row_text(field, N, text);
}

// The first declared feature with both ids, or -1.
int feature_index(const Declaration& d, const char* package_id, const char* feature_id) {
  if (!package_id || !feature_id) return -1;
  for (int i = 0; i < d.count; ++i)
    if (same(d.features[i].package_id, package_id) && same(d.features[i].feature_id, feature_id)) return i;
  return -1;
}

const SnesSettingsModOption* find_option(const SnesSettingsModFeature& feature, const char* option_id) {
  if (!option_id) return nullptr;
  for (int i = 0; i < feature.option_count; ++i)
    if (same(feature.options[i].id, option_id)) return &feature.options[i];
  return nullptr;
}

// Serves as both package and feature count, since each declared feature is shown as a package of
// its own.
int count(void* user) { return of(user).count; }

int package_get(void* user, int index, OstrelLauncherCModPackage* row) {
  Declaration& d = of(user);
  if (!row || index < 0 || index >= d.count) return 0;
  const SnesSettingsModFeature& f = d.features[index];
  // Fields not set below then read as zero or empty instead of what the caller's row held before.
  memset(row, 0, sizeof *row);
  put(row->id, f.package_id);
  put(row->version, f.version);
  put(row->name, f.name);
  put(row->author, d.author);
  put(row->description, f.description);
  put(row->source_name, d.source_name);
  put(row->source_url, d.source_url);
  // The package has this one feature, so the feature's state answers for the whole package.
  row->any_feature_enabled = d.enabled(d.user, index) ? 1 : 0;
  return 1;
}

int feature_get(void* user, int index, OstrelLauncherCModFeature* row) {
  Declaration& d = of(user);
  if (!row || index < 0 || index >= d.count) return 0;
  const SnesSettingsModFeature& f = d.features[index];
  memset(row, 0, sizeof *row);
  put(row->feature_id, f.feature_id);
  put(row->package_id, f.package_id);
  put(row->version, f.version);
  put(row->package_name, f.name);
  put(row->feature_name, f.name);
  put(row->author, d.author);
  put(row->description, f.description);
  put(row->source_name, d.source_name);
  put(row->source_url, d.source_url);
  // Null and empty both fall back to the default group.
  put(row->group, f.group && *f.group ? f.group : "Presentation");
  row->enabled = d.enabled(d.user, index) ? 1 : 0;
  row->option_count = f.option_count;
  put(row->status, row->enabled ? "Enabled" : "Disabled");
  return 1;
}

int option_get(void* user, const char* package_id, const char* feature_id, int index, OstrelLauncherCModOption* row) {
  Declaration& d = of(user);
  const int fi = feature_index(d, package_id, feature_id);
  // fi is tested first because the same condition then indexes features with it. Without a
  // read_option callback no option is shown at all, as its value could not be filled in.
  if (fi < 0 || !row || index < 0 || index >= d.features[fi].option_count || !d.read_option) return 0;
  const SnesSettingsModOption& o = d.features[fi].options[index];
  memset(row, 0, sizeof *row);
  put(row->id, o.id);
  put(row->label, o.label);
  put(row->description, o.description);
  put(row->default_value, o.default_value);
  row->type = 1;
  row->step = 1;
  row->choice_count = o.choice_count;
  // The row is already filled when the read fails, so the caller must go by the result and not by
  // the contents.
  return d.read_option(d.user, fi, o.id, row->value, sizeof row->value) ? 1 : 0;
}

int choice_get(void* user, const char* package_id, const char* feature_id, const char* option_id, int index,
               OstrelLauncherCModChoice* row) {
  Declaration& d = of(user);
  const int fi = feature_index(d, package_id, feature_id);
  // The lookup is skipped for an unknown feature, so -1 never becomes an index.
  const SnesSettingsModOption* o = fi < 0 ? nullptr : find_option(d.features[fi], option_id);
  if (!o || !row || index < 0 || index >= o->choice_count) return 0;
  memset(row, 0, sizeof *row);
  put(row->value, o->choices[index].value);
  put(row->label, o->choices[index].label);
  return 1;
}

int enable(void* user, const char* package_id, const char* feature_id, int on) {
  Declaration& d = of(user);
  const int fi = feature_index(d, package_id, feature_id);
  // Any nonzero `on` reaches the callback as 1, and any nonzero answer comes back as 1.
  return fi < 0 ? 0 : d.enable(d.user, fi, on != 0) ? 1 : 0;
}

int write_option(void* user, const char* package_id, const char* feature_id, const char* option_id,
                 const char* value) {
  Declaration& d = of(user);
  const int fi = feature_index(d, package_id, feature_id);
  const SnesSettingsModOption* o = fi < 0 ? nullptr : find_option(d.features[fi], option_id);
  if (!o || !value || !d.write_option) return 0;
  // Only a declared choice reaches the callback. For the aspect option "16:9" is passed on, while
  // "4:3" matches no choice and returns 0.
  for (int i = 0; i < o->choice_count; ++i)
    if (same(o->choices[i].value, value)) return d.write_option(d.user, fi, o->id, value) ? 1 : 0;
  return 0;
}

// The package id is not used: one save covers the whole declaration. Without a save callback there
// is nothing to write and the commit succeeds.
int commit(void* user, const char*) {
  Declaration& d = of(user);
  return !d.save || d.save(d.user) ? 1 : 0;
}

// The result is never null, so a missing callback or a null answer still gives the launcher a
// message.
const char* error(void* user) {
  Declaration& d = of(user);
  const char* text = d.error ? d.error(d.user) : nullptr;
  return text ? text : "Unable to save the setting";
}

int resource_count(void* user, const char* package_id, const char* feature_id) {
  Declaration& d = of(user);
  const int fi = feature_index(d, package_id, feature_id);
  // The resource callbacks are optional; a declaration without them, such as the widescreen one,
  // reports no resources.
  return fi < 0 || !d.resource_count ? 0 : d.resource_count(d.user, fi);
}

int resource_get(void* user, const char* package_id, const char* feature_id, int index,
                 OstrelLauncherCModResource* row) {
  Declaration& d = of(user);
  const int fi = feature_index(d, package_id, feature_id);
  // `index` is passed on as given; only the feature and the row are checked here.
  return fi < 0 || !row || !d.resource_get ? 0 : d.resource_get(d.user, fi, index, row);
}

int resource_set(void* user, const char* package_id, const char* feature_id, const char* resource_id,
                 const char* path) {
  Declaration& d = of(user);
  const int fi = feature_index(d, package_id, feature_id);
  return fi < 0 || !d.resource_set ? 0 : d.resource_set(d.user, fi, resource_id, path);
}

// The widescreen declaration's callbacks; `user` is the game's record.

const SnesSettingsModChoice kSnesAspectChoices[] = {
    {"Fit", "Fit to screen"}, {"16:9", "16:9"}, {"21:9", "21:9"}, {"32:9", "32:9"}};
// ws_read_option returns these same values and ws_write_option compares with "Edges", so the
// strings must be changed together.
const SnesSettingsModChoice kSnesHudChoices[] = {{"Edges", "Edges"}, {"Center", "Center"}};

const SnesWidescreenMod& record(void* user) { return *static_cast<const SnesWidescreenMod*>(user); }

SnesWidescreenState read_state(const SnesWidescreenMod& r) {
  // Preset to enabled, Fit and edges, which holds for whatever field the record's get does not
  // write.
  SnesWidescreenState state = {1, 0, 1};
  r.get(r.user, &state);
  // The aspect indexes the four-entry choice table, so a larger number becomes 0, "Fit".
  if (state.aspect > 3) state.aspect = 0;
  return state;
}

int ws_enabled(void* user, int) { return read_state(record(user)).enabled ? 1 : 0; }

int ws_enable(void* user, int, int on) {
  const SnesWidescreenMod& r = record(user);
  // apply takes the whole state, so the current one is read first to keep the aspect and HUD
  // placement as they are.
  SnesWidescreenState state = read_state(r);
  state.enabled = on != 0;
  return r.apply(r.user, &state);
}

int ws_read_option(void* user, int, const char* option_id, char* buffer, size_t size) {
  const SnesWidescreenState state = read_state(record(user));
  // An id other than "aspect" is answered as the HUD option; option_get passes only declared ids.
  const char* text = same(option_id, "aspect") ? kSnesAspectChoices[state.aspect].value
                     : state.hud_anchored     ? "Edges"
                                              : "Center";
  const size_t length = strlen(text);
  // There must be room for the terminator as well: "Center" has 6 characters and needs a size of
  // at least 7.
  if (!buffer || length >= size) return 0;
  memcpy(buffer, text, length + 1);
  return 1;
}

int ws_write_option(void* user, int, const char* option_id, const char* value) {
  const SnesWidescreenMod& r = record(user);
  SnesWidescreenState state = read_state(r);
  if (same(option_id, "aspect")) {
    // A value that matches no choice leaves the aspect unchanged; write_option has already refused
    // such values.
    for (uint32_t i = 0; i < 4; ++i)
      if (same(kSnesAspectChoices[i].value, value)) state.aspect = i;
  } else {
    state.hud_anchored = same(value, "Edges") ? 1 : 0;
  }
  return r.apply(r.user, &state);
}

int ws_save(void* user) {
  const SnesWidescreenMod& r = record(user);
  return !r.save || r.save(r.user) ? 1 : 0;
}

const char* ws_error(void* user) {
  const SnesWidescreenMod& r = record(user);
  const char* text = r.error ? r.error(r.user) : nullptr;
  return text ? text : "Unable to apply the widescreen setting";
}

}  // namespace

const OstrelLauncherCModProvider* SnesSettingsModProvider(SnesSettingsModDeclaration* d) {
  // enabled and enable are called above without a null check, so they are required here. The other
  // callbacks are tested where they are used.
  if (!d || !d->features || !d->enabled || !d->enable || d->count <= 0) return nullptr;
  OstrelLauncherCModProvider& p = d->provider;
  // Provider functions that are not assigned below stay null.
  memset(&p, 0, sizeof p);
  p.user_data = d;
  p.package_count = count;
  p.feature_count = count;
  p.package_get = package_get;
  p.feature_get = feature_get;
  p.feature_option_get = option_get;
  p.feature_choice_get = choice_get;
  p.feature_enable = enable;
  p.feature_set_option = write_option;
  p.commit = commit;
  p.last_error = error;
  p.resource_count = resource_count;
  p.resource_get = resource_get;
  p.resource_set_path = resource_set;
  p.archive_extension = ".rirudur";
  p.archive_type_name = "Varlune mod package (.rirudur)";
  return &p;
}

const OstrelLauncherCModProvider* SnesWidescreenModProvider(const SnesWidescreenMod* r) {
  if (!r || !r->get || !r->apply || !r->package_id || !r->feature_id) return nullptr;
  // Static because the provider handed out points into them. A later call overwrites them, so a
  // provider obtained earlier then describes the new record.
  static SnesSettingsModOption options[2];
  static SnesSettingsModFeature feature;
  static SnesSettingsModDeclaration declaration;
  options[0] = {"aspect", "Aspect ratio", "Fit to screen follows the window between 4:3 and 32:9.", "Fit",
                kSnesAspectChoices, 4};
  options[1] = {"hud", "HUD anchoring", "Place the HUD at the screen edges or in the center.", "Edges",
                kSnesHudChoices, 2};
  // Both options are always filled in; without hud_option the count of 1 hides the second.
  feature = {r->package_id, r->feature_id, "Widescreen", "2", "Show a wider view. Off restores the native picture.",
             options, r->hud_option ? 2 : 1, 0, "Presentation"};
  // Starts from zero again, which also leaves the three resource callbacks null.
  declaration = SnesSettingsModDeclaration{};
  declaration.features = &feature;
  declaration.count = 1;
  declaration.author = "Varlune contributors";
  declaration.source_name = "Built-in presentation";
  declaration.source_url = GORVASH_SOURCE_URL;
  // The cast only fits the void pointer; record() turns it back into a const reference.
  declaration.user = const_cast<SnesWidescreenMod*>(r);
  declaration.enabled = ws_enabled;
  declaration.enable = ws_enable;
  declaration.read_option = ws_read_option;
  declaration.write_option = ws_write_option;
  declaration.save = ws_save;
  declaration.error = ws_error;
  return SnesSettingsModProvider(&declaration);
}
