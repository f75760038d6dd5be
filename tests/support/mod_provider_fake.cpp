/*
 * Answers the launcher's mod provider callbacks from plain lists in memory that a test fills and
 * inspects. The constructor puts the callbacks into a C table with the Provider as user data, and
 * they turn that pointer back into the object whose rows they read. Getters copy one row by index
 * and return 0 when the index or id is unknown. Most requests that change something are first
 * noted in `calls`, then carried out or refused, so a test sees what was asked even when the
 * answer was no. Refusals are set up by the test beforehand, and their text is read through
 * last_error.
 */
#include "support/mod_provider_fake.h"

#include <cstring>

namespace mod_fake {
namespace {

Provider* self(void* user) { return static_cast<Provider*>(user); }

// Taking the array by reference passes on the field's own size; a plain pointer does not compile
// here.
template <size_t N>
void put(char (&field)[N], const char* text) {
  snes_mod_row_text(field, N, text);
}

// Stores a callback in the table's untyped slots, which are numbered from 30: slot 37 is
// preparation[7]. The bytes are copied because a cast from function to object pointer is not
// portable, and the assertion ensures that the sizes agree. The type is lost on the way, so the
// compiler cannot notice a signature that differs from what the reader of the slot calls.
template <typename Fn>
void set_slot(OstrelLauncherCModProvider* t, int slot, Fn fn) {
  void* p = nullptr;
  static_assert(sizeof(fn) == sizeof(p));
  memcpy(&p, &fn, sizeof(p));
  t->preparation[slot - 30] = p;
}

// Accepts null so that the result of find() can be passed straight in; an unknown feature and an
// unknown option then look alike to the caller.
Option* option_of(Feature* f, const char* option_id) {
  if (!f) return nullptr;
  for (Option& o : f->options)
    if (!strcmp(o.row.id, option_id)) return &o;
  return nullptr;
}

int feature_count(void* u) { return int(self(u)->features.size()); }
int feature_get(void* u, int i, OstrelLauncherCModFeature* row) {
  Provider* p = self(u);
  if (i < 0 || size_t(i) >= p->features.size()) return 0;
  *row = p->features[size_t(i)].row;
  // Set after the row is copied, which would overwrite it. The count comes from the list, so a
  // test need not keep it up to date in the row.
  row->option_count = int32_t(p->features[size_t(i)].options.size());
  return 1;
}
int package_count(void* u) { return int(self(u)->packages.size()); }
int package_get(void* u, int i, OstrelLauncherCModPackage* row) {
  Provider* p = self(u);
  if (i < 0 || size_t(i) >= p->packages.size()) return 0;
  *row = p->packages[size_t(i)].row;
  row->option_count = int32_t(p->packages[size_t(i)].options.size());
  return 1;
}
Package* package_of(Provider* p, const char* id) {
  for (Package& k : p->packages)
    if (!strcmp(k.row.id, id)) return &k;
  return nullptr;
}
int option_get(void* u, const char* pkg, int i, OstrelLauncherCModOption* row) {
  Package* k = package_of(self(u), pkg);
  if (!k || i < 0 || size_t(i) >= k->options.size()) return 0;
  *row = k->options[size_t(i)].row;
  // A count the test put in the row wins over the real one. With three choices stored, 0 becomes
  // 3, while 5 stays 5 and choice_get returns 0 for indexes 3 and 4.
  row->choice_count = row->choice_count ? row->choice_count : int32_t(k->options[size_t(i)].choices.size());
  return 1;
}
int choice_get(void* u, const char* pkg, const char* oid, int i, OstrelLauncherCModChoice* row) {
  Package* k = package_of(self(u), pkg);
  if (!k) return 0;
  for (Option& o : k->options)
    if (!strcmp(o.row.id, oid)) {
      if (i < 0 || size_t(i) >= o.choices.size()) return 0;
      *row = o.choices[size_t(i)];
      return 1;
    }
  return 0;
}
int version_count(void* u, const char* pkg) {
  Package* k = package_of(self(u), pkg);
  return k ? int(k->versions.size()) : 0;
}
int version_get(void* u, const char* pkg, int i, OstrelLauncherCModVersion* row) {
  Package* k = package_of(self(u), pkg);
  if (!k || i < 0 || size_t(i) >= k->versions.size()) return 0;
  put(row->version, k->versions[size_t(i)].c_str());
  // Compared with the package row at each call, so the mark moves as soon as select_version
  // rewrites that row.
  row->selected = k->versions[size_t(i)] == k->row.version;
  row->removable = 1;
  return 1;
}
int select_version(void* u, const char* pkg, const char* version) {
  Provider* p = self(u);
  // Noted before the lookup, so requests for an unknown package or version are in the list too.
  p->calls.push_back({"version", pkg, "", "", version});
  Package* k = package_of(p, pkg);
  if (!k) return 0;
  for (const std::string& v : k->versions)
    if (v == version) {
      put(k->row.version, version);
      return 1;
    }
  p->last_error = "Unknown package version.";
  return 0;
}
// The version is only noted, not compared: the package leaves the list with all its versions. Rows
// in `features` are not touched.
int remove_package(void* u, const char* pkg, const char* version) {
  Provider* p = self(u);
  p->calls.push_back({"remove", pkg, "", "", version});
  for (auto it = p->packages.begin(); it != p->packages.end(); ++it)
    if (!strcmp(it->row.id, pkg)) {
      if (it->refuse_remove) {
        p->last_error = "Disable this package's features before removing it.";
        return 0;
      }
      // Erasing invalidates the iterator, so the loop must end here.
      p->packages.erase(it);
      return 1;
    }
  p->last_error = "Cannot remove package version.";
  return 0;
}
// Changes the summary flag in the package row only; the features' own `enabled` flags stay as they
// were.
int set_enabled(void* u, const char* pkg, int on) {
  Provider* p = self(u);
  p->calls.push_back({on ? "package_enable" : "package_disable", pkg, "", "", ""});
  Package* k = package_of(p, pkg);
  if (!k) return 0;
  k->row.any_feature_enabled = on ? 1 : 0;
  return 1;
}
int catalog_count(void* u) { return int(self(u)->catalog_failures.size()); }
int catalog_get(void* u, int i, OstrelLauncherCModDiagnostic* row) {
  Provider* p = self(u);
  if (i < 0 || size_t(i) >= p->catalog_failures.size()) return 0;
  *row = p->catalog_failures[size_t(i)];
  return 1;
}
int feature_option_get(void* u, const char* pkg, const char* fid, int i, OstrelLauncherCModOption* row) {
  Feature* f = self(u)->find(pkg, fid);
  if (!f || i < 0 || size_t(i) >= f->options.size()) return 0;
  *row = f->options[size_t(i)].row;
  row->choice_count = row->choice_count ? row->choice_count : int32_t(f->options[size_t(i)].choices.size());
  return 1;
}
// A missing feature, a missing option and an index out of range all end in the same 0.
int feature_choice_get(void* u, const char* pkg, const char* fid, const char* oid, int i,
                       OstrelLauncherCModChoice* row) {
  Option* o = option_of(self(u)->find(pkg, fid), oid);
  if (!o || i < 0 || size_t(i) >= o->choices.size()) return 0;
  *row = o->choices[size_t(i)];
  return 1;
}
int feature_enable(void* u, const char* pkg, const char* fid, int on) {
  Provider* p = self(u);
  p->calls.push_back({on ? "enable" : "disable", pkg, fid, "", ""});
  Feature* f = p->find(pkg, fid);
  if (!f) {
    p->last_error = "Unknown feature.";
    return 0;
  }
  // Checked before `on` is looked at, so a locked feature refuses to be disabled as well, and its
  // row keeps its state.
  if (f->refuse_enable) {
    p->last_error = std::string("Feature ") + fid + " is locked.";
    return 0;
  }
  f->row.enabled = on ? 1 : 0;
  return 1;
}
int feature_set_option(void* u, const char* pkg, const char* fid, const char* oid, const char* value) {
  Provider* p = self(u);
  p->calls.push_back({"option", pkg, fid, oid, value});
  Option* o = option_of(p->find(pkg, fid), oid);
  // The refusal goes by option id alone and so covers options of that id in every feature.
  if (!o || p->refuse_option == oid) {
    p->last_error = "The option was refused.";
    return 0;
  }
  put(o->row.value, value);
  return 1;
}
// Only notes the request and agrees: the package's option row keeps its old value, so a test
// checks `calls` here.
int set_option(void* u, const char* pkg, const char* oid, const char* value) {
  Provider* p = self(u);
  p->calls.push_back({"package_option", pkg, "", oid, value});
  return 1;
}
int diagnostic_count(void* u, const char* pkg, const char* fid) {
  Feature* f = self(u)->find(pkg, fid);
  return f ? int(f->diagnostics.size()) : 0;
}
int diagnostic_get(void* u, const char* pkg, const char* fid, int i, OstrelLauncherCModDiagnostic* row) {
  Feature* f = self(u)->find(pkg, fid);
  if (!f || i < 0 || size_t(i) >= f->diagnostics.size()) return 0;
  *row = f->diagnostics[size_t(i)];
  return 1;
}
int resource_count(void* u, const char* pkg, const char* fid) {
  Feature* f = self(u)->find(pkg, fid);
  return f ? int(f->resources.size()) : 0;
}
int resource_get(void* u, const char* pkg, const char* fid, int i, OstrelLauncherCModResource* row) {
  Feature* f = self(u)->find(pkg, fid);
  if (!f || i < 0 || size_t(i) >= f->resources.size()) return 0;
  *row = f->resources[size_t(i)];
  return 1;
}
int resource_set_path(void* u, const char* pkg, const char* fid, const char* rid, const char* path) {
  Provider* p = self(u);
  p->calls.push_back({"path", pkg, fid, rid, path});
  Feature* f = p->find(pkg, fid);
  if (!f || p->refuse_resource == rid) {
    p->last_error = "The file was refused.";
    return 0;
  }
  for (OstrelLauncherCModResource& r : f->resources)
    if (!strcmp(r.id, rid)) {
      put(r.path, path);
      // Readiness follows the path: an empty one clears the resource again. No file is looked at.
      r.ready = path[0] ? 1 : 0;
      return 1;
    }
  return 0;
}
// Installs nothing: the package list is the same afterwards, and a test that wants a new package
// adds it itself.
int install_archive(void* u, const char* path) {
  Provider* p = self(u);
  p->calls.push_back({"install", "", "", "", path});
  if (!p->install_refusal.empty()) {
    p->last_error = p->install_refusal;
    return 0;
  }
  return 1;
}
int commit(void* u, const char* image) {
  Provider* p = self(u);
  // Counts attempts, refused ones included. A null image is noted as an empty string.
  ++p->commits;
  p->calls.push_back({"commit", "", "", "", image ? image : ""});
  if (!p->commit_refusal.empty()) {
    p->last_error = p->commit_refusal;
    return 0;
  }
  return 1;
}
// The pointer leads into the Provider's own string and holds only until last_error next changes.
// Successful calls do not clear it, so it has meaning only right after a refusal.
const char* fake_last_error(void* u) { return self(u)->last_error.c_str(); }
// `row` is an index into the whole feature list, not within the package, whose id is only noted.
// Turning on row 2 is noted with "2" as the id and "1" as the value, before the range check.
int feature_set_quick(void* u, const char* pkg, int row, int on) {
  Provider* p = self(u);
  p->calls.push_back({"quick", pkg, "", std::to_string(row), on ? "1" : "0"});
  if (row < 0 || size_t(row) >= p->features.size()) return 0;
  p->features[size_t(row)].row.quick_access = on ? 1 : 0;
  return 1;
}
// Agrees without noting anything; its presence in the table is what offer_import() switches.
int resource_import(void*, const char*, const char*, const char*, const char*) { return 1; }
int preset_count(void* u) { return int(self(u)->presets.size()); }
// Passed through an untyped slot, so field order and sizes must match the struct the caller hands
// in: 64 + 96 + 512 = 672 bytes with no padding.
struct PresetRow {
  char id[64];
  char label[96];
  char description[512];
};
int preset_get(void* u, int i, PresetRow* row) {
  Provider* p = self(u);
  if (i < 0 || size_t(i) >= p->presets.size()) return 0;
  memset(row, 0, sizeof(*row));
  put(row->id, p->presets[size_t(i)].id.c_str());
  put(row->label, p->presets[size_t(i)].label.c_str());
  put(row->description, p->presets[size_t(i)].description.c_str());
  return 1;
}
const char* preset_current(void* u, const void*) {
  Provider* p = self(u);
  // Any value but this marker is returned as it stands, even an empty one. With the marker the
  // first preset counts as current, or null when there is none.
  if (p->current_preset != "\x01") return p->current_preset.c_str();
  return p->presets.empty() ? nullptr : p->presets.front().id.c_str();
}
int preset_apply(void* u, const char* id, void*) {
  Provider* p = self(u);
  p->calls.push_back({"preset", "", "", id, ""});
  if (p->refuse_preset) {
    // A refusal without a message, which lets a test see what the launcher shows when it gets no
    // reason.
    p->last_error = "";
    return 0;
  }
  return 1;
}

}  // namespace

Provider::Provider() {
  // The table keeps this address, so the Provider must stay in place and outlive whoever uses the
  // table.
  table_.user_data = this;
  table_.package_count = package_count;
  table_.package_get = package_get;
  table_.option_get = option_get;
  table_.choice_get = choice_get;
  table_.version_count = version_count;
  table_.version_get = version_get;
  table_.remove_package = remove_package;
  table_.set_enabled = set_enabled;
  table_.select_version = select_version;
  table_.catalog_diagnostic_count = catalog_count;
  table_.catalog_diagnostic_get = catalog_get;
  table_.install_archive = install_archive;
  table_.set_option = set_option;
  table_.commit = commit;
  table_.last_error = fake_last_error;
  table_.feature_count = feature_count;
  table_.feature_get = feature_get;
  table_.feature_option_get = feature_option_get;
  table_.feature_choice_get = feature_choice_get;
  table_.feature_enable = feature_enable;
  table_.feature_set_option = feature_set_option;
  table_.diagnostic_count = diagnostic_count;
  table_.diagnostic_get = diagnostic_get;
  table_.archive_extension = ".rirudur";
  table_.archive_type_name = "Varlune mod package (.rirudur)";
  table_.resource_count = resource_count;
  table_.resource_get = resource_get;
  table_.resource_set_path = resource_set_path;
  // The presets have no named members here and go in by slot number. Slots 33 and 35 are left to
  // offer_quick() and offer_import().
  set_slot(&table_, 37, preset_count);
  set_slot(&table_, 38, preset_get);
  set_slot(&table_, 39, preset_current);
  set_slot(&table_, 40, preset_apply);
}

Feature& Provider::add_feature(const char* package_id, const char* feature_id, const char* name, const char* group,
                               const char* package_name) {
  features.emplace_back();
  Feature& f = features.back();
  put(f.row.package_id, package_id);
  put(f.row.feature_id, feature_id);
  put(f.row.feature_name, name);
  put(f.row.group, group);
  put(f.row.package_name, package_name);
  return f;
}

Package& Provider::add_package(const char* id, const char* name, std::vector<std::string> versions) {
  packages.emplace_back();
  Package& k = packages.back();
  put(k.row.id, id);
  put(k.row.name, name);
  // The first version listed is the selected one; an empty list gives an empty version. This has
  // to come before the list is moved away below.
  put(k.row.version, versions.empty() ? "" : versions.front().c_str());
  k.row.removable = 1;
  k.versions = std::move(versions);
  return k;
}

Option& Provider::add_package_option(Package& k, const char* id, const char* label, int32_t type, const char* value,
                                     const char* group) {
  k.options.emplace_back();
  Option& o = k.options.back();
  put(o.row.id, id);
  put(o.row.label, label);
  put(o.row.value, value);
  // The starting value is also the default; later changes through the table touch only `value`.
  put(o.row.default_value, value);
  put(o.row.group, group);
  o.row.type = type;
  return o;
}

Option& Provider::add_option(Feature& f, const char* id, const char* label, int32_t type, const char* value) {
  f.options.emplace_back();
  Option& o = f.options.back();
  put(o.row.id, id);
  put(o.row.label, label);
  put(o.row.value, value);
  put(o.row.default_value, value);
  o.row.type = type;
  return o;
}

OstrelLauncherCModResource& Provider::add_resource(Feature& f, const char* id, const char* label, bool required,
                                                   const char* patterns, const char* format) {
  f.resources.emplace_back();
  OstrelLauncherCModResource& r = f.resources.back();
  // Clears the row before its fields are set, so the path is empty and `ready` is 0 until the test
  // or resource_set_path changes them.
  memset(&r, 0, sizeof(r));
  put(r.id, id);
  put(r.label, label);
  put(r.file_patterns, patterns);
  put(r.format, format);
  r.required = required ? 1 : 0;
  return r;
}

// Both ids must match, since two packages may use the same feature id. Only the feature list is
// searched, so a feature works without a package row of its own.
Feature* Provider::find(const char* package_id, const char* feature_id) {
  for (Feature& f : features)
    if (!strcmp(f.row.package_id, package_id) && !strcmp(f.row.feature_id, feature_id)) return &f;
  return nullptr;
}

// Slot 30 carries a flag instead of a callback: the first 32 bits say on or off and the next 32
// are zero. They are copied as bytes because the slot is declared as a pointer.
void Provider::set_conceal_hidden(bool on) {
  uint32_t halves[2] = {on ? 1u : 0u, 0};
  memcpy(&table_.preparation[0], halves, sizeof(halves));
}
// Sets or empties slot 33, that is preparation[3], so that a test can have a provider with or
// without this callback.
void Provider::offer_quick(bool on) {
  if (on)
    set_slot(&table_, 33, feature_set_quick);
  else
    table_.preparation[3] = nullptr;
}
void Provider::offer_import(bool on) {
  if (on)
    set_slot(&table_, 35, resource_import);
  else
    table_.preparation[5] = nullptr;
}

}  // namespace mod_fake
