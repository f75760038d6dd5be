/*
 * Keeps a fixed table of game variants, checks which can run, activates one and drives the in-game
 * selector. Builtin entries run the launched ROM as it is; declared ones come from packages and
 * get their image from check_declared, out of a source ROM and an optional patch.
 * snes_variant_prepare makes an entry active together with its save folder, module and game info.
 * The selector only filters the pad and records a requested switch, which the caller collects with
 * snes_variant_selector_take_switch. The state is in file-level statics that nothing here locks.
 */
#include "mods/variant_registry.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/atomic_file.h"
#include "base/hashes.h"
#include "rom/rom_patch.h"
#include "base/text_helpers.h"
#include "modcore/text/ids.h"
#include "mods/mod_runtime.h"
#include "platform/fs.h"
#include "runtime/dispatch/program_sources.h"
#include "runtime/rtl.h"
#include "runtime/state/saves.h"

namespace {

constexpr uint32_t kBindingMax = 16;
// 16 MiB, passed to the patcher as its limit.
constexpr size_t kPatchLimit = 16777216;
// Room for a save root with its terminator; snes_variant_prepare refuses folders that would not
// fit.
constexpr size_t kRootSize = 256;

// The highest bit is 11, which is why the selector masks the pad with 0x0FFF.
enum : uint16_t {
  kPadB = 1 << 0, kPadY = 1 << 1, kPadSelect = 1 << 2, kPadStart = 1 << 3, kPadUp = 1 << 4, kPadDown = 1 << 5,
  kPadLeft = 1 << 6, kPadRight = 1 << 7, kPadA = 1 << 8, kPadX = 1 << 9, kPadL = 1 << 10, kPadR = 1 << 11,
};
// What the game does not get while the highlight is away from the active entry.
constexpr uint16_t kSelectorOwned = kPadB | kPadY | kPadStart | kPadUp | kPadDown | kPadLeft | kPadRight | kPadA | kPadX;

struct Binding {
  char module[64];
  const SnesGameInfo* info;
};

// s_active, s_group and s_switch_variant point into this array, so code that moves entries must
// also adjust or drop those pointers.
SnesVariant s_variants[kVariantMax];
uint32_t s_count = 0;
SnesVariant* s_active = nullptr;
int s_active_profile = 1;
Binding s_bound[kBindingMax];
uint32_t s_bound_count = 0;
// The root before any variant folder was added. It is set once and kept until the reset, because
// RtlSaveRoot() changes with each activation and variant folders would otherwise nest.
char s_base_root[kRootSize] = "";

SnesVariant* s_group[kVariantMax];
uint32_t s_group_count = 0;
uint32_t s_highlight = 0;
int s_profile = 1;
bool s_visible = false;
uint32_t s_frame = 0;
// The pad of the previous call, used to tell a new press from a held button.
uint16_t s_prev = 0;
// Buttons the selector has acted on. They are kept from the game until released, even if the
// selector closes meanwhile.
uint16_t s_guard = 0;
bool s_switch_pending = false;
SnesVariant* s_switch_variant = nullptr;
int s_switch_profile = 1;

// Cuts text that is too long and turns null into an empty string; the result is always terminated.
template <size_t N>
void copy_text(char (&dest)[N], const char* text) {
  snprintf(dest, N, "%s", text ? text : "");
}

template <size_t N>
void terminate(char (&text)[N]) {
  text[N - 1] = 0;
}

// Profiles run from 1 to 3: 0 and negative numbers become 1, and 7 becomes 3.
int clamp_profile(int profile) { return profile < 2 ? 1 : profile > 3 ? 3 : profile; }

const char* base_or_default(const char* base) { return base && *base ? base : "saves"; }

// Returns s_count when the id is unknown, so callers must compare before they index.
uint32_t index_of(const char* id) {
  uint32_t i = 0;
  while (i < s_count && strcmp(s_variants[i].id, id) != 0) ++i;
  return i;
}

// Reuses the slot of a known id, else takes the next one. A new slot counts as used at once and
// may hold an old entry's data, so the caller must fill it.
bool take_slot(const char* id, uint32_t* index) {
  *index = index_of(id);
  if (*index < s_count) return true;
  if (s_count == kVariantMax) {
    fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", kVariantMax, id);
    return false;
  }
  *index = s_count++;
  return true;
}

// Every failure of the check says why in the entry's status.
template <class... Args>
int fail(SnesVariant* entry, const char* format, Args... args) {
  snprintf(entry->status, sizeof(entry->status), format, args...);
  return 0;
}

// Goes through "%s" so that a percent sign in the text is not read as a format.
int fail(SnesVariant* entry, const char* text) { return fail(entry, "%s", text); }

bool digest_matches(const uint8_t* data, size_t size, const uint8_t want[32]) {
  uint8_t digest[32];
  sha256_compute(data, size, digest);
  return memcmp(digest, want, 32) == 0;
}

// Checks a declared entry; on success hands the image over when asked for,
// else releases it. Every failure releases what it read.
int check_declared(SnesVariant* entry, const uint8_t* launched, size_t launched_size, uint8_t** out_image,
                   size_t* out_size) {
  // Looked up before the first exit, so that module_ptr is current even when the entry fails the
  // check.
  entry->module_ptr = snes_program_module_find(entry->module);
  if (!snes_mod_runtime_feature_enabled_c(entry->package_id, entry->feature_id)) return fail(entry, "enable it in Mods");
  if (!entry->module_ptr) return fail(entry, "module '%s' is not part of this build", entry->module);
  char* file = nullptr;
  const uint8_t* source = launched;
  size_t source_size = launched ? launched_size : 0;
  // A declared ROM resource replaces the launched image; without one the launched image is the
  // source.
  if (entry->source_rom_resource[0]) {
    char path[1024];
    if (!snes_mod_runtime_resource_path_c(entry->package_id, entry->feature_id, entry->source_rom_resource, path,
                                          sizeof(path)) ||
        !path[0])
      return fail(entry, "select the required ROM in Mods");
    file = ReadWholeFile(path, &source_size);
    if (!file) return fail(entry, "ROM file not found");
    source = reinterpret_cast<const uint8_t*>(file);
    // Skips a 512-byte copier header: a file of 1049088 bytes leaves 512 over 1024 and becomes
    // 1048576 bytes of ROM. `file` keeps the start of the allocation, since `source` can no longer
    // be freed after the shift.
    if (source_size % 1024 == 512) {
      source += 512;
      source_size -= 512;
    }
  }
  if (!source || source_size == 0) {
    free(file);
    return fail(entry, "no source ROM");
  }
  // The digest covers the ROM without its header and before patching.
  if (entry->has_source_digest && !digest_matches(source, source_size, entry->source_sha256)) {
    free(file);
    return fail(entry, "ROM does not match the required image");
  }
  uint8_t* image = nullptr;
  size_t image_size = 0;
  if (entry->patch_path[0]) {
    size_t patch_size = 0;
    char* patch = ReadWholeFile(entry->patch_path, &patch_size);
    if (!patch) {
      free(file);
      return fail(entry, "patch file missing");
    }
    const int status = snes_rom_patch_apply(source, source_size, reinterpret_cast<const uint8_t*>(patch), patch_size,
                                            kPatchLimit, &image, &image_size);
    free(patch);
    // `source` may point into this buffer and must not be used after this.
    free(file);
    if (status != kSnesPatchOk) return fail(entry, snes_rom_patch_status_text(status));
    // Despite its name, patch_sha256 is compared with the patched image, not with the patch file.
    if (entry->has_patch_digest && !digest_matches(image, image_size, entry->patch_sha256)) {
      free(image);
      return fail(entry, "patched ROM does not match its declared digest");
    }
  } else {
    // Copied even when the source is the launched image, so the result can be freed the same way
    // in every case.
    image = static_cast<uint8_t*>(malloc(source_size));
    if (!image) {
      free(file);
      return fail(entry, "out of memory");
    }
    memcpy(image, source, source_size);
    image_size = source_size;
    free(file);
  }
  // Tests the final image, after any patch, because that is what the module will run.
  if (!snes_program_module_rom_matches(entry->module_ptr, image, image_size)) {
    free(image);
    return fail(entry, "image does not match module '%s'", entry->module);
  }
  // An empty status means the entry passed.
  entry->status[0] = 0;
  // Without out_image this is only a check, as snes_variant_refresh uses it, and the image is
  // dropped.
  if (out_image) {
    *out_image = image;
    *out_size = image_size;
  } else {
    free(image);
  }
  return 1;
}

void set_error(char* error, size_t size, const char* text) {
  if (error && size) snprintf(error, size, "%s", text);
}

// Creates `path` and every missing parent ('/' and '\' both separate).
void create_folders(const std::string& path) {
  // Starts at 1 so that a leading separator does not ask for an empty path. "saves/variants"
  // creates "saves" first and then the whole path.
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/' || path[i] == '\\') platform_dir_create(path.substr(0, i).c_str());
  platform_dir_create(path.c_str());
}

void build_group() {
  s_group_count = 0;
  // The group is defined by the active entry, so without one it is empty.
  if (!s_active) return;
  for (uint32_t i = 0; i < s_count && s_group_count < kVariantMax; ++i)
    if (strcmp(s_variants[i].selector_group, s_active->selector_group) == 0) s_group[s_group_count++] = &s_variants[i];
  // Insertion sort: stable, and the group is at most 32 entries.
  for (uint32_t i = 1; i < s_group_count; ++i) {
    SnesVariant* entry = s_group[i];
    uint32_t j = i;
    // The strict comparison keeps entries of equal order as registered: orders 2, 1, 1 become 1,
    // 1, 2 with the two ones in their old sequence.
    for (; j > 0 && s_group[j - 1]->selector_order > entry->selector_order; --j) s_group[j] = s_group[j - 1];
    s_group[j] = entry;
  }
}

uint32_t active_index_in_group() {
  for (uint32_t i = 0; i < s_group_count; ++i)
    if (s_group[i] == s_active) return i;
  return 0;
}

// The range test comes first because the group may have shrunk since the highlight was set.
bool highlight_on_active() { return s_highlight < s_group_count && s_group[s_highlight] == s_active; }

}  // namespace

SnesVariant* snes_variant_register_builtin(const char* id, const char* display_name, const char* module,
                                           const char* selector_group, int32_t selector_order,
                                           uint32_t has_predicate, uint32_t predicate_address,
                                           uint8_t predicate_value) {
  if (!id || !*id) return nullptr;
  // The id is cut to 63 characters before the duplicate check, so the check compares the text that
  // will be stored.
  char key[64];
  copy_text(key, id);
  if (index_of(key) < s_count) {
    fprintf(stderr, "[variant] duplicate builtin id '%s'\n", key);
    return nullptr;
  }
  uint32_t index;
  if (!take_slot(key, &index)) return nullptr;
  SnesVariant& entry = s_variants[index];
  // The slot may still hold an entry that was cleared earlier.
  memset(&entry, 0, sizeof(entry));
  copy_text(entry.id, key);
  copy_text(entry.display_name, display_name && *display_name ? display_name : key);
  copy_text(entry.module, module && *module ? module : "main");
  copy_text(entry.save_namespace, key);
  copy_text(entry.selector_group, selector_group && *selector_group ? selector_group : "default");
  entry.selector_order = selector_order;
  entry.has_wram_predicate = has_predicate;
  entry.wram_address = predicate_address;
  entry.wram_value = predicate_value;
  entry.builtin = 1;
  entry.ready = 1;
  // The first builtin becomes the default, so an entry is active before any call to
  // snes_variant_prepare.
  if (!s_active) s_active = &entry;
  return &entry;
}

SnesVariant* snes_variant_register_declared(const SnesVariant* declared) {
  if (!declared) return nullptr;
  // A declarer's texts may run to the end of their fields.
  SnesVariant entry = *declared;
  terminate(entry.id);
  terminate(entry.display_name);
  terminate(entry.module);
  terminate(entry.save_namespace);
  terminate(entry.selector_group);
  terminate(entry.package_id);
  terminate(entry.feature_id);
  terminate(entry.source_rom_resource);
  terminate(entry.patch_path);
  if (!entry.id[0]) return nullptr;
  const uint32_t existing = index_of(entry.id);
  // A builtin id cannot be taken over. An id already used by a declared entry is accepted, and its
  // slot is overwritten in place.
  if (existing < s_count && s_variants[existing].builtin) {
    fprintf(stderr, "[variant] package variant '%s' collides with the title's builtin variant; ignored\n", entry.id);
    return nullptr;
  }
  if (!entry.display_name[0]) copy_text(entry.display_name, entry.id);
  if (!entry.save_namespace[0]) copy_text(entry.save_namespace, entry.id);
  if (!entry.selector_group[0]) copy_text(entry.selector_group, "default");
  // The namespace becomes a folder name under the save root.
  if (!OstrelMod::valid_id(entry.save_namespace)) {
    fprintf(stderr, "[variant] package variant '%s' has an unusable save namespace; ignored\n", entry.id);
    return nullptr;
  }
  // Keeps the count within the limit of the boot pokes, whatever the declarer wrote.
  if (entry.boot.poke_count > kGenericBootPokeMax) entry.boot.poke_count = kGenericBootPokeMax;
  entry.builtin = 0;
  // Not selectable until snes_variant_refresh or snes_variant_prepare has checked it.
  entry.ready = 0;
  copy_text(entry.status, "not yet checked");
  entry.module_ptr = nullptr;
  uint32_t index;
  if (!take_slot(entry.id, &index)) return nullptr;
  s_variants[index] = entry;
  return &s_variants[index];
}

// Closes the gaps that declared entries leave. With builtin, declared, builtin, the third entry
// moves to index 1 and the count becomes 2. Pointers to moved entries that callers kept no longer
// name the same variant.
void snes_variant_clear_declared() {
  uint32_t kept = 0;
  SnesVariant* active = nullptr;
  SnesVariant* pending = nullptr;
  for (uint32_t i = 0; i < s_count; ++i) {
    if (!s_variants[i].builtin) continue;
    // The active and pending pointers follow their entries to the new index; if their entry is
    // declared, they stay null.
    if (&s_variants[i] == s_active) active = &s_variants[kept];
    if (&s_variants[i] == s_switch_variant) pending = &s_variants[kept];
    // `kept` is never above `i`, so the copy overwrites only slots that have been dealt with.
    if (kept != i) s_variants[kept] = s_variants[i];
    ++kept;
  }
  s_count = kept;
  // When the active entry was a declared one, the first builtin takes its place, if there is one.
  s_active = active ? active : (s_count ? &s_variants[0] : nullptr);
  s_switch_variant = pending;
  if (!pending) s_switch_pending = false;
  // The group's pointers may be out of date; build_group fills them again.
  s_group_count = 0;
}

void snes_variant_registry_reset() {
  // The table's contents stay, since no slot counts as used any more and registration overwrites
  // them.
  s_count = s_bound_count = s_group_count = s_highlight = s_frame = 0;
  s_active = s_switch_variant = nullptr;
  s_active_profile = s_profile = s_switch_profile = 1;
  s_base_root[0] = 0;
  s_visible = s_switch_pending = false;
  s_prev = s_guard = 0;
}

uint32_t snes_variant_count() { return s_count; }

SnesVariant* snes_variant_at(uint32_t index) { return index < s_count ? &s_variants[index] : nullptr; }

SnesVariant* snes_variant_find(const char* id) {
  if (!id) return nullptr;
  const uint32_t index = index_of(id);
  return index < s_count ? &s_variants[index] : nullptr;
}

SnesVariant* snes_variant_active() { return s_active; }

int snes_variant_active_profile() { return s_active_profile; }

void snes_variant_bind_game_info(const char* module, const SnesGameInfo* info) {
  char name[64];
  copy_text(name, module);
  // Binding a module again replaces its record. A null record keeps the slot, but the lookup skips
  // it and uses the generic driver.
  for (uint32_t i = 0; i < s_bound_count; ++i)
    if (strcmp(s_bound[i].module, name) == 0) {
      s_bound[i].info = info;
      return;
    }
  if (s_bound_count == kBindingMax) return;
  copy_text(s_bound[s_bound_count].module, name);
  s_bound[s_bound_count++].info = info;
}

const SnesGameInfo* snes_variant_game_info_for(const SnesVariant* entry) {
  if (entry)
    for (uint32_t i = 0; i < s_bound_count; ++i)
      if (s_bound[i].info && strcmp(s_bound[i].module, entry->module) == 0) return s_bound[i].info;
  return snes_generic_frame_driver_game_info(entry ? entry->id : nullptr);
}

// Run this after declarations, mod settings or the launched image change. Each declared entry is
// checked in full, with its files read and patched again, so it is not meant for every frame.
void snes_variant_refresh(const uint8_t* image, size_t size) {
  for (uint32_t i = 0; i < s_count; ++i) {
    SnesVariant& entry = s_variants[i];
    if (entry.builtin) {
      entry.module_ptr = snes_program_module_find(entry.module);
      entry.ready = 1;
      entry.status[0] = 0;
    } else {
      entry.ready = check_declared(&entry, image, size, nullptr, nullptr);
    }
  }
}

int snes_variant_save_root(const SnesVariant* entry, int profile, const char* base_root, char* buffer, size_t size) {
  const char* base = base_or_default(base_root);
  profile = clamp_profile(profile);
  // Only a builtin with profile 1 uses the base folder itself. A namespace "foo" with profile 2
  // gives "saves/variants/foo/p2" when no base is passed. The result is snprintf's length, which
  // reaches `size` or more when the path was cut.
  if (!entry || (entry->builtin && profile == 1)) return snprintf(buffer, size, "%s", base);
  return snprintf(buffer, size, "%s/variants/%s/p%d", base, entry->save_namespace, profile);
}

int snes_variant_load_last_selection(const char* base_root, char* id, size_t size, int* profile) {
  const std::string path = std::string(base_or_default(base_root)) + "/variants/last-selection.txt";
  size_t length = 0;
  char* text = ReadWholeFile(path.c_str(), &length);
  if (!text) return 0;
  const char* end = text + length;
  const char* line_end = static_cast<const char*>(memchr(text, '\n', length));
  if (!line_end) line_end = end;
  std::string first(text, size_t(line_end - text));
  // Bounds an id read from a damaged or foreign file.
  if (first.size() > 127) first.resize(127);
  while (!first.empty() && (first.back() == '\r' || first.back() == '\n')) first.pop_back();
  int number = 1;
  if (line_end < end) {
    const char* second = line_end + 1;
    size_t n = 0;
    while (second + n < end && second[n] != '\n' && second[n] != '\r') ++n;
    // The second line must be exactly one digit from 1 to 3; anything else leaves profile 1. A
    // '\r' ends the line too, so "2\r\n" is read as 2.
    if (n == 1 && second[0] >= '1' && second[0] <= '3') number = second[0] - '0';
  }
  free(text);
  if (first.empty()) return 0;
  if (id && size) snprintf(id, size, "%s", first.c_str());
  if (profile) *profile = number;
  // `id` and `profile` are already filled here, so a caller that gets 0 can still name a stored
  // variant that is not registered.
  return snes_variant_find(first.c_str()) != nullptr;
}

int snes_variant_store_last_selection(const char* base_root, const SnesVariant* entry, int profile) {
  const std::string folder = std::string(base_or_default(base_root)) + "/variants";
  if (!s_base_root[0]) copy_text(s_base_root, base_or_default(base_root));
  create_folders(folder);
  char text[96];
  // No entry gives an empty first line, which loading takes as no selection.
  const int n = snprintf(text, sizeof(text), "%s\n%d\n", entry ? entry->id : "", profile);
  return ostrel_atomic_file_store((folder + "/last-selection.txt").c_str(), text, size_t(n));
}

// On success a builtin hands back the launched pointer with out_owned 0, so the caller's image
// must stay alive; a declared entry hands over a malloc'd image with out_owned 1, to be released
// with free. On failure the three outputs are not written.
int snes_variant_prepare(const char* id, int profile, const uint8_t* launched, size_t launched_size,
                         const uint8_t** out_image, size_t* out_size, int* out_owned, char* error,
                         size_t error_size) {
  if (error && error_size) error[0] = 0;
  if (!out_image || !out_size || !out_owned || !id) {
    set_error(error, error_size, "invalid variant request");
    return 0;
  }
  SnesVariant* entry = snes_variant_find(id);
  if (!entry) {
    set_error(error, error_size, "unknown variant");
    return 0;
  }
  profile = clamp_profile(profile);
  const uint8_t* image = nullptr;
  size_t image_size = 0;
  bool owned = false;
  if (entry->builtin) {
    entry->module_ptr = snes_program_module_find(entry->module);
    if (!launched || launched_size == 0) {
      set_error(error, error_size, "no launched ROM");
      return 0;
    }
    image = launched;
    image_size = launched_size;
  } else {
    uint8_t* checked = nullptr;
    if (!check_declared(entry, launched, launched_size, &checked, &image_size)) {
      entry->ready = 0;
      set_error(error, error_size, entry->status);
      return 0;
    }
    image = checked;
    owned = true;
  }
  entry->ready = 1;
  // Taken before the first RtlSetSaveRoot below, while the root is still the one from outside.
  if (!s_base_root[0]) copy_text(s_base_root, RtlSaveRoot());
  char folder[512];
  const int length = snes_variant_save_root(entry, profile, s_base_root, folder, sizeof(folder));
  const auto release = [&] {
    if (owned) free(const_cast<uint8_t*>(image));
  };
  // The buffer is larger than the limit, so 255 characters are accepted and 256 refused: copies
  // such as `previous` hold 255 and the terminator.
  if (length < 0 || length >= int(kRootSize)) {
    set_error(error, error_size, "variant save folder is too long");
    fprintf(stderr, "[variant] save folder for '%s' is too long; not activated\n", entry->id);
    release();
    return 0;
  }
  // The save folder first: a refused one (it would resolve to the title's
  // own folder) must leave the running variant and its saves untouched.
  char previous[kRootSize];
  copy_text(previous, RtlSaveRoot());
  if (!RtlSetSaveRoot(folder)) {
    // The failed call may have changed the root, so the earlier one is set again.
    RtlSetSaveRoot(previous);
    fprintf(stderr, "[variant] save folder for '%s' is not usable; not activated\n", entry->id);
    set_error(error, error_size, "variant save folder is not usable");
    release();
    return 0;
  }
  // There is no failure exit from here on, so the module, driver, game and active entry change
  // together.
  snes_program_module_select(entry->module_ptr);
  // Null for a builtin, so the boot policy of a declared variant that ran before does not carry
  // over.
  snes_generic_frame_driver_set_boot_policy(entry->builtin ? nullptr : &entry->boot);
  snes_generic_frame_driver_reset();
  const SnesGameInfo* info = snes_variant_game_info_for(entry);
  RtlRegisterGame(info);
  if (info && info->reset) info->reset();
  RtlEnsureSaveDir();
  s_active = entry;
  s_active_profile = profile;
  // The result is ignored: a selection that cannot be remembered does not undo the activation. The
  // base root is used because the current one is now the variant's own folder.
  snes_variant_store_last_selection(s_base_root, entry, profile);
  fprintf(stderr, "[variant] active '%s' (module %s) profile %d saves=%s\n", entry->id,
          entry->module_ptr ? entry->module_ptr->id : "default", profile, RtlSaveRoot());
  *out_image = image;
  *out_size = image_size;
  *out_owned = owned;
  return 1;
}

// Matches the selector to the active entry and drops a pending switch. s_prev is left alone, so a
// button still held from the last call does not count as a new press.
int snes_variant_selector_sync() {
  build_group();
  s_highlight = active_index_in_group();
  s_profile = s_active_profile;
  s_switch_pending = false;
  s_switch_variant = nullptr;
  s_guard = 0;
  return s_active_profile;
}

int snes_variant_selector_visible() { return s_visible; }

int snes_variant_selector_highlight_index() { return int(s_highlight); }

int snes_variant_selector_highlight_profile() { return s_profile; }

uint16_t snes_variant_selector_filter_input(uint16_t pad, const uint8_t* wram) {
  pad &= 0x0FFF;
  ++s_frame;
  build_group();
  // A guarded button leaves the guard in the first call where it is no longer held.
  s_guard &= pad;
  // Only buttons that went down since the last call: 0x0100 before and 0x0180 now gives 0x0080,
  // Right.
  const uint16_t pressed = pad & ~s_prev;
  s_prev = pad;
  const SnesVariant* active = s_active;
  // Shown only when there is something to choose from and the active entry's byte in work RAM has
  // the declared value. 0x20000 is the 128 KiB of SNES work RAM.
  s_visible = s_group_count > 1 && active && active->has_wram_predicate && active->wram_address < 0x20000 && wram &&
              wram[active->wram_address] == active->wram_value;
  if (!s_visible) {
    s_highlight = active_index_in_group();
    // Guarded buttons stay hidden from the game here too, so a press handled just before the
    // selector closed does not leak through.
    return pad & ~s_guard;
  }
  if (s_highlight >= s_group_count) s_highlight = 0;
  // The active entry comes back with the profile in use; another entry starts at 1.
  const auto profile_for = [](uint32_t index) { return s_group[index] == s_active ? s_active_profile : 1; };
  uint16_t handled = 0;
  // Taken before the highlight moves, so a button acts on what was highlighted when it was
  // pressed. The chain below handles one action per call, with Left first.
  const bool away = !highlight_on_active();
  if (pressed & kPadLeft) {
    // Adding the group size first keeps the unsigned sum from going below zero: with 3 entries,
    // index 0 goes to (0 + 3 - 1) % 3 = 2.
    s_highlight = (s_highlight + s_group_count - 1) % s_group_count;
    s_profile = profile_for(s_highlight);
    handled = kPadLeft;
  } else if (pressed & kPadRight) {
    s_highlight = (s_highlight + 1) % s_group_count;
    s_profile = profile_for(s_highlight);
    handled = kPadRight;
  } else if (away && (pressed & kPadUp)) {
    // Up runs 1, 3, 2, 1 and Down the other way round.
    s_profile = s_profile <= 1 ? 3 : s_profile - 1;
    handled = kPadUp;
  } else if (away && (pressed & kPadDown)) {
    s_profile = s_profile >= 3 ? 1 : s_profile + 1;
    handled = kPadDown;
  } else if (away && (pressed & (kPadA | kPadStart))) {
    // An entry that is not ready cannot be chosen, but the press is still kept from the game.
    if (s_group[s_highlight]->ready) {
      s_switch_pending = true;
      s_switch_variant = s_group[s_highlight];
      s_switch_profile = s_profile;
    }
    handled = pressed & (kPadA | kPadStart);
  } else if (away && (pressed & (kPadB | kPadY | kPadX))) {
    // Cancel goes back to the running entry and its profile. The button joins the guard, so the
    // game does not see it until it is pressed again.
    s_highlight = active_index_in_group();
    s_profile = s_active_profile;
    handled = pressed & (kPadB | kPadY | kPadX);
  }
  s_guard |= handled;
  // Checked again after the move: once the highlight is away the owned buttons are withheld, and
  // just Select, L and R can still pass.
  if (!highlight_on_active()) return pad & ~(s_guard | kSelectorOwned);
  return pad & ~s_guard;
}

// Hands out each request once. Nothing here performs the switch; that is up to the caller.
int snes_variant_selector_take_switch(SnesVariant** entry, int* profile) {
  if (!s_switch_pending) return 0;
  s_switch_pending = false;
  if (entry) *entry = s_switch_variant;
  if (profile) *profile = s_switch_profile;
  s_switch_variant = nullptr;
  return 1;
}

uint32_t snes_variant_selector_group_size() { return s_group_count; }

const SnesVariant* snes_variant_selector_group_entry(uint32_t index) {
  return index < s_group_count ? s_group[index] : nullptr;
}

const SnesVariant* snes_variant_selector_shown() {
  if (s_group_count == 0) return nullptr;
  // The group may have been rebuilt smaller since the highlight was set.
  if (s_highlight >= s_group_count) s_highlight = 0;
  return s_group[s_highlight];
}

// Counts calls of the input filter, whether the selector is visible or not.
uint32_t snes_variant_selector_frame() { return s_frame; }
