/*
 * Carries out the player's choices about a game's media: battery save import and clearing, mod
 * presets, MSU-1 packs and patching, solar sensor values, the game password and the ROM patch.
 * Setters change the model's copy of the settings, many of them after checking that the host
 * offers the feature. Imported saves, patched images and the text password go to a temporary
 * beside the target and are renamed over it, while the password record is written in place inside
 * a larger file. Outcomes reach the player as texts in the model or as lines on stderr. A ROM
 * patch has an order: choose it, have the source image verified, then prepare it; changing the
 * choice drops the prepared result.
 */
#include "launcher/model/media_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fixed_text.h"
#include "launcher/model/game_image.h"
#include "launcher/model/image/game_password.h"
#include "launcher/model/input/binds_dispatch.h"
#include "launcher/model/util/launcher_hashes.h"
#include "launcher/model/util/rom_patch.h"
#include "mods/mod_provider.h"
#include "platform/file_access.h"
#include "platform/fs.h"

namespace {

constexpr size_t kCopyBlock = 8192;
// Bounds a path together with its added suffix and the NUL, so a save path of 595 characters still
// takes ".bak" while one of 596 is refused.
constexpr size_t kSidePathSize = 600;

bool has_text(const char* s) { return s && s[0]; }
bool is_sep(char c) { return c == '/' || c == '\\'; }

// `base` + `suffix` into `out`; false when it does not fit below `size`.
bool join_suffix(char* out, size_t size, const char* base, const char* suffix) {
  // snprintf answers the length it wanted, not what it wrote, so a result equal to or above the
  // size means the text was cut. A cut name could point at some other file, hence the callers stop
  // on false.
  const int n = snprintf(out, size, "%s%s", base, suffix);
  return n > 0 && size_t(n) < size;
}

// Writes `data` to `temp` created new (a stale one of ours removed first),
// flushes it and renames it over `target`; the temporary never outlives a
// failure.
bool write_replace(const char* temp, const char* target, const void* data, size_t size) {
  // The exclusive create below refuses an existing file, so a leftover temporary would otherwise
  // block every later write.
  if (platform_path_exists(temp)) platform_file_remove(temp);
  const int fd = platform_file_create_exclusive(temp);
  if (fd < 0) return false;
  // The data is flushed before the rename, so the target's name does not move to contents that are
  // still unwritten.
  bool ok = platform_file_write(fd, data, size) && platform_file_sync(fd);
  // The close stands first in the expression so that it runs after a failed write too, and its own
  // error still counts.
  ok = platform_file_close(fd) && ok;
  ok = ok && platform_file_rename(temp, target, true);
  if (!ok) platform_file_remove(temp);
  return ok;
}

// Length of the part of `path` that is never created: a drive letter with
// its colon and separator, a leading separator, a share "//server/share" or
// a device prefix "//?/" or "//./" (with "UNC/server/share" after it).
size_t root_length(const char* path) {
  // Works by index over either kind of separator. "C:/saves/a.srm" gives 3, "//nas/games/a.srm"
  // gives 12 (just past the share's separator), "/a" gives 1 and a relative path gives 0.
  const size_t n = strlen(path);
  auto skip_component = [&](size_t at) {
    while (at < n && !is_sep(path[at])) ++at;
    return at;
  };
  // Setting bit 0x20 folds ASCII capitals to small letters, so one range test covers both cases.
  // "C:" without a separator gives 2.
  if (n >= 2 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':')
    return n > 2 && is_sep(path[2]) ? 3 : 2;
  if (n >= 2 && is_sep(path[0]) && is_sep(path[1])) {
    if (n >= 4 && (path[2] == '?' || path[2] == '.') && is_sep(path[3])) {
      // After "//?/UNC/" the server name starts at index 8, and server and share are skipped just
      // as in the plain "//server/share" form.
      if (n >= 8 && strncmp(path + 4, "UNC", 3) == 0 && is_sep(path[7])) {
        size_t at = skip_component(8);
        if (at < n) at = skip_component(at + 1);
        return at < n ? at + 1 : at;
      }
      return 4;
    }
    size_t at = skip_component(2);
    if (at < n) at = skip_component(at + 1);
    return at < n ? at + 1 : at;
  }
  return is_sep(path[0]) ? 1 : 0;
}

// Creates the missing parent folders of `path` level by level; true when
// its folder exists afterwards.
bool make_parents(const char* path) {
  char buffer[kSidePathSize];
  const size_t n = strnlen(path, sizeof(buffer));
  // strnlen stops at the buffer's size, so a path of 600 bytes or more is refused here and the
  // copy below has room for the NUL.
  if (n >= sizeof(buffer)) return false;
  memcpy(buffer, path, n + 1);
  size_t last = n;
  while (last > 0 && !is_sep(buffer[last - 1])) --last;
  if (last == 0) return true;  // the working folder
  // Cuts the file name off together with the separator before it: "saves/gba/a.srm" becomes
  // "saves/gba", with last at 10 and the NUL at index 9.
  buffer[last - 1] = 0;
  const size_t root = root_length(path);
  // The folder is the root itself, as in "C:/a.srm", so there is nothing to create.
  if (last - 1 <= root) return true;
  // Stops at each separator and at the final NUL, cutting the text there for a moment. "saves/gba"
  // is tried as "saves" at index 5 and whole at index 9, so a parent exists before its child is
  // created.
  for (size_t i = root; i <= last - 1; ++i) {
    if (buffer[i] != 0 && !is_sep(buffer[i])) continue;
    const char keep = buffer[i];
    buffer[i] = 0;
    // At i equal to root the text is the bare root or empty, which must not be created. A folder
    // that already exists is passed over, and that also covers doubled separators.
    if (i > root && !platform_path_is_dir(buffer) && !platform_dir_create(buffer)) return false;
    buffer[i] = keep;
  }
  return platform_path_is_dir(buffer);
}

// Copies `size` bytes of the open regular file `in` to `out`.
bool copy_bytes(int in, int out, size_t size) {
  static_assert(kCopyBlock == 8192);
  char block[kCopyBlock];
  size_t left = size;
  while (left > 0) {
    // Asking for no more than what is left keeps bytes appended after the measurement out of the
    // copy.
    const ssize_t got = read(in, block, left < sizeof(block) ? left : sizeof(block));
    // A signal can interrupt the read before any byte arrives; nothing is lost, so the same read
    // is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // shrank under us
    if (!platform_file_write(out, block, size_t(got))) return false;
    left -= size_t(got);
  }
  return true;
}

// The regular file at `path` opened with its size measured once: a file
// that grows meanwhile is copied as it was measured.
int open_measured(const char* path, long* size) {
  // On success the caller owns the descriptor and must close it. On failure the size is left
  // untouched, so callers that preset it to -1 still see -1.
  const int fd = platform_file_open_regular(path);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  *size = long(st.st_size);
  return fd;
}

// Only the sign of created_fd matters: -1 says that no temporary was made, so nothing is removed,
// and 0 or more says that temp exists and must go. The descriptor is neither used nor closed here.
void save_log_failed(LauncherModel* m, const char* source, const char* target, int created_fd, const char* temp) {
  if (created_fd >= 0) platform_file_remove(temp);
  fixed_text_copy(m->native_save_message, "Could not import the save; the existing save was kept.");
  fprintf(stderr, "[launcher:save-import] failed source=\"%s\" target=\"%s\"\n", source, target);
}

// The pair describes the last successful launcher_model_prepare_rom_patch, so it must be emptied
// whenever the patch choice or its switch changes.
void clear_prepared(LauncherModel* m) {
  m->rom_patch_prepared_path[0] = 0;
  m->rom_patch_prepared_sha1[0] = 0;
}

// `text` without spaces and tabs at both ends, cut to the buffer.
template <size_t N>
void set_trimmed(char (&out)[N], const char* text) {
  if (!text) {
    out[0] = 0;
    return;
  }
  while (*text == ' ' || *text == '\t') ++text;
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  // Cutting comes after trimming, so outer blanks use up no room. In an 8-byte field " Germany "
  // is stored whole as 7 characters and the NUL.
  if (n > N - 1) n = N - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

// Native save.

const char* launcher_model_native_save_path(const LauncherModel* model) {
  if (!model) return nullptr;
  const OstrelLauncherCHost& h = model->host;
  // The callback wins over the fixed path and is asked again on each call, since its answer may
  // depend on the image chosen now. Callers must expect null or an empty text.
  if (h.native_save_path_for) return h.native_save_path_for(h.native_save_user, model->image_path);
  return h.native_save_path;
}

// Answers -1 when the path is empty or cannot be opened as a regular file, which keeps that case
// apart from an existing file of 0 bytes.
long launcher_native_save_size(const char* path) {
  if (!has_text(path)) return -1;
  long size = -1;
  const int fd = open_measured(path, &size);
  if (fd < 0) return -1;
  close(fd);
  return size;
}

// True means that all measured bytes were written and the target closed without error. The import
// and clear operations rely on this before they replace or delete the live save.
bool lm_copy_file(const char* source, const char* target) {
  if (!has_text(source) || !has_text(target)) return false;
  long size = 0;
  const int in = open_measured(source, &size);
  if (in < 0) return false;
  const int out = platform_file_create_replace(target);
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = copy_bytes(in, out, size_t(size));
  // A write error may not show until the close, so its result decides too. The descriptor is
  // closed even when the copy failed.
  ok = platform_file_close(out) && ok;
  close(in);
  return ok;
}

void lm_remove_utf8(const char* path) {
  if (has_text(path)) platform_file_remove(path);
}

// Checks the source, copies it to a temporary, backs up the present save and then renames the
// temporary into place. The live save is untouched until that last step, so a failure before it
// costs nothing. Without a save path or a source the call does nothing and leaves no message.
void launcher_model_import_sram(LauncherModel* model, const char* source) {
  if (!model) return;
  const char* target = launcher_model_native_save_path(model);
  if (!has_text(target) || !has_text(source)) return;
  if (strcmp(source, target) == 0) {
    fixed_text_copy(model->native_save_message, "That file is already the current save.");
    return;
  }
  // The host's fixed size comes first, then the size declared for the chosen image; if both are 0,
  // any size above 0 passes. With 8192 declared, a file of 8193 bytes is rejected.
  size_t expected = size_t(model->host.native_save_size);
  if (expected == 0 && model->host.native_save_size_of && has_text(model->image_path))
    expected = size_t(model->host.native_save_size_of(model->image_path));
  long size = -1;
  const int in = open_measured(source, &size);
  // The size is still -1 if the file could not be opened, and that is the number the message and
  // the log then show.
  if (in < 0 || size <= 0 || (expected != 0 && size_t(size) != expected)) {
    if (in >= 0) close(in);
    if (expected != 0)
      snprintf(model->native_save_message, sizeof(model->native_save_message),
               "Save import rejected: %ld bytes; expected %zu native save bytes.", size, expected);
    else
      fixed_text_copy(model->native_save_message, "Save import rejected: the file is empty or unreadable.");
    fprintf(stderr,
            "[launcher:save-import] rejected source=\"%s\" target=\"%s\" "
            "bytes=%ld expected=%zu\n",
            source, target, size, expected);
    return;
  }
  char temp[kSidePathSize], backup[kSidePathSize];
  // The names are built before the folders, so a path too long for its suffixes leaves no new
  // folder behind.
  if (!join_suffix(temp, sizeof(temp), target, ".import.tmp") || !join_suffix(backup, sizeof(backup), target, ".bak") ||
      !make_parents(target)) {
    close(in);
    save_log_failed(model, source, target, -1, temp);
    return;
  }
  if (platform_path_exists(temp)) platform_file_remove(temp);  // ours, from a run that stopped
  const int out = platform_file_create_exclusive(temp);
  if (out < 0) {
    close(in);
    save_log_failed(model, source, target, -1, temp);
    return;
  }
  // The new save is flushed before the rename replaces the old one, so the save's name is not
  // given to data still waiting to be written.
  bool ok = copy_bytes(in, out, size_t(size)) && platform_file_sync(out);
  ok = platform_file_close(out) && ok;
  close(in);
  // A first import has nothing to back up. If a save exists and its backup fails, the import
  // stops, because the rename would destroy the sole copy.
  if (ok && platform_path_exists(target)) ok = lm_copy_file(target, backup);
  ok = ok && platform_file_rename(temp, target, true);
  if (!ok) {
    // The descriptor is closed by now; 0 merely tells the helper that the temporary exists and has
    // to be removed.
    save_log_failed(model, source, target, 0, temp);
    return;
  }
  snprintf(model->native_save_message, sizeof(model->native_save_message), "Imported %ld native save bytes.", size);
  fprintf(stderr, "[launcher:save-import] imported source=\"%s\" target=\"%s\" bytes=%ld\n", source, target, size);
}

// The save is deleted only after its backup copy succeeded; otherwise it stays. The backup has the
// same ".bak" name that an import uses, so it takes the place of an earlier one.
void launcher_model_clear_sram(LauncherModel* model) {
  if (!model) return;
  const char* target = launcher_model_native_save_path(model);
  if (!has_text(target) || !platform_path_is_file(target)) return;
  char backup[kSidePathSize];
  if (!join_suffix(backup, sizeof(backup), target, ".bak")) return;
  if (lm_copy_file(target, backup)) platform_file_remove(target);
}

// MSU-1.

namespace {

using PresetCountFn = int (*)(void* user);
using PresetGetFn = int (*)(void* user, int index, OstrelLauncherCModPreset* row);
using PresetCurrentFn = const char* (*)(void* user, const OstrelLauncherCSettings* settings);
using PresetApplyFn = int (*)(void* user, const char* id, OstrelLauncherCSettings* settings);

// The host's preset operations with the user pointer that each of them takes first. The set is
// usable when preset_slots answers true.
struct PresetSlots {
  void* user = nullptr;
  PresetCountFn count = nullptr;
  PresetGetFn get = nullptr;
  PresetCurrentFn current = nullptr;
  PresetApplyFn apply = nullptr;
};

// Reads an entry of the provider's preparation array as a function pointer. Numbering starts at
// 30, so slot 37 is preparation[7] and slot 40 is preparation[10]. The assert compares sizes
// alone: the caller must name the function type that belongs to the slot.
template <typename Fn>
Fn slot_fn(const OstrelLauncherCModProvider* p, int slot) {
  Fn fn = nullptr;
  static_assert(sizeof(fn) == sizeof(p->preparation[0]));
  memcpy(&fn, &p->preparation[slot - 30], sizeof(fn));
  return fn;
}

// All four operations, or none.
bool preset_slots(const LauncherModel* model, PresetSlots* out) {
  const OstrelLauncherCModProvider* p = model ? model->host.mod_provider : nullptr;
  if (!p) return false;
  out->user = p->user_data;
  out->count = slot_fn<PresetCountFn>(p, 37);
  out->get = slot_fn<PresetGetFn>(p, 38);
  out->current = slot_fn<PresetCurrentFn>(p, 39);
  out->apply = slot_fn<PresetApplyFn>(p, 40);
  return out->count && out->get && out->current && out->apply;
}

}  // namespace

int32_t launcher_model_preset_count(const LauncherModel* model) {
  PresetSlots s;
  if (!preset_slots(model, &s)) return 0;
  const int n = s.count(s.user);
  // A count outside 1..64 is treated as no presets, which also bounds the search in
  // launcher_model_apply_preset.
  return n >= 1 && n <= 64 ? n : 0;
}

bool launcher_model_preset_get(const LauncherModel* model, int32_t index, OstrelLauncherCModPreset* preset) {
  PresetSlots s;
  if (!preset || !preset_slots(model, &s)) return false;
  // The row is zeroed first, so fields the host leaves alone read as "not set". The texts are
  // ended after the call because the host may have filled them to the last byte.
  memset(preset, 0, sizeof(*preset));
  if (!s.get(s.user, index, preset)) return false;
  fixed_text_end(preset->id);
  fixed_text_end(preset->label);
  fixed_text_end(preset->description);
  return true;
}

// Accepts an id only if the host lists it at this moment, then lets the host change the live
// settings directly. A null or unlisted id returns false without touching mod_status.
bool launcher_model_apply_preset(LauncherModel* model, const char* id) {
  PresetSlots s;
  if (!id || !preset_slots(model, &s)) return false;
  const int32_t n = launcher_model_preset_count(model);
  bool known = false;
  OstrelLauncherCModPreset row;
  for (int32_t i = 0; i < n && !known; ++i) known = launcher_model_preset_get(model, i, &row) && !strcmp(row.id, id);
  if (!known) return false;
  // Success empties mod_status so that an earlier error does not stay on show.
  if (s.apply(s.user, id, &model->settings)) {
    model->mod_status[0] = 0;
    return true;
  }
  const OstrelLauncherCModProvider* p = model->host.mod_provider;
  const char* why = p->last_error ? p->last_error(p->user_data) : nullptr;
  // The search for the end is limited to the size of mod_status. A null or empty reason gives
  // length 0 and so the general message.
  const size_t length = why ? strnlen(why, sizeof(model->mod_status)) : 0;
  if (length)
    fixed_text_copy_utf8(model->mod_status, sizeof(model->mod_status), why, length);
  else
    fixed_text_copy(model->mod_status, "Unable to apply preset");
  return false;
}

// Null means the host has no complete set of preset operations; otherwise the host's own answer is
// passed on unchanged.
const char* launcher_model_preset_current(const LauncherModel* model) {
  PresetSlots s;
  if (!preset_slots(model, &s)) return nullptr;
  return s.current(s.user, &model->settings);
}

// An empty name clears the choice and counts as success. Any other name must equal a listed one,
// and a refused name leaves the earlier choice in place.
bool launcher_model_set_msu1_pack(LauncherModel* model, const char* name) {
  if (!model || !model->host.msu1_offered || !model->host.msu1_packs || model->host.msu1_pack_count <= 0) return false;
  if (!has_text(name)) {
    model->settings.msu1_pack[0] = 0;
    return true;
  }
  // The field holds 64 bytes with the NUL; a longer name would be cut and could then no longer
  // match its row.
  if (strlen(name) > 63) return false;
  for (int32_t i = 0; i < model->host.msu1_pack_count; ++i) {
    const char* listed = model->host.msu1_packs[i].name;
    if (has_text(listed) && strcmp(listed, name) == 0) {
      fixed_text_copy(model->settings.msu1_pack, name);
      return true;
    }
  }
  return false;
}

void launcher_model_toggle_msu1(LauncherModel* model) {
  // The negation also normalizes the flag: any non-zero value from the host turns into 0, and 0
  // into 1.
  if (model && model->host.msu1_offered) model->settings.msu1_enabled = !model->settings.msu1_enabled;
}

void launcher_model_set_msu1_dir(LauncherModel* model, const char* dir) {
  if (model) fixed_text_copy(model->settings.msu1_dir, dir);
}

// Inserts ".msu1" before the extension: "Game.sfc" gives "Game.msu1.sfc" and "Game" gives
// "Game.msu1". The dot is looked for in the file name alone, so a dotted folder does not count.
// The answer is snprintf's length, and 600 or more means the path was cut.
int lm_msu1_target_path(const char* rom_path, char buffer[600]) {
  const char* path = rom_path ? rom_path : "";
  const char* name = lm_file_name_part(path);
  const char* dot = strrchr(name, '.');
  const char* ext = dot ? dot : "";
  const size_t stem = dot ? size_t(dot - name) : strlen(name);
  return snprintf(buffer, 600, "%.*s%.*s.msu1%s", int(name - path), path, int(stem), name, ext);
}

// Writes a patched copy beside the adopted image and then selects that copy; the original file is
// not changed. Every failure returns with the offer still shown, so the player can try again or
// skip it.
void launcher_model_apply_msu1_patch(LauncherModel* model) {
  if (!model || !model->msu1_patch_offer_shown || !model->image_adopted) return;
  const char* patch_path = model->host.msu1_patch_path;
  uint8_t *image = nullptr, *patch = nullptr, *out = nullptr;
  size_t image_size = 0, patch_size = 0, out_size = 0;
  // The reader sets its outputs to null before it does anything else, so freeing the image is
  // right whichever of the two reads failed.
  if (!lm_read_whole_file(model->image_path, &image, &image_size) ||
      !lm_read_whole_file(patch_path, &patch, &patch_size)) {
    free(image);
    return;
  }
  const int applied = ips_apply(image, image_size, patch, patch_size, &out, &out_size);
  free(image);
  free(patch);
  if (!applied) {
    fprintf(stderr, "launcher: IPS patch failed (%s)\n", patch_path);
    return;
  }
  char target[600], temp[620];
  const int n = lm_msu1_target_path(model->image_path, target);
  if (n <= 0 || n >= int(sizeof(target)) || !join_suffix(temp, sizeof(temp), target, ".tmp")) {
    fprintf(stderr, "launcher: cannot write %s\n", target);
    free(out);
    return;
  }
  // A temporary and a rename: a short write never spoils an earlier good file.
  const bool ok = write_replace(temp, target, out, out_size);
  free(out);
  if (!ok) {
    fprintf(stderr, "launcher: short write to %s\n", target);
    return;
  }
  fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
  // The offer is marked as answered before launcher_model_set_rom runs, so that call already finds
  // it settled for the patched image.
  model->msu1_patch_offer_shown = 0;
  model->msu1_patch_offer_done = 1;
  launcher_model_set_rom(model, target);
}

// Ends in the same flag state as a successful patch, but writes no file and keeps the current
// image.
void launcher_model_skip_msu1_patch(LauncherModel* model) {
  if (!model || !model->msu1_patch_offer_shown) return;
  model->msu1_patch_offer_shown = 0;
  model->msu1_patch_offer_done = 1;
}

// Solar sensor.

void launcher_model_set_solar_zip(LauncherModel* model, const char* text) {
  if (model && model->host.solar_sensor_offered) set_trimmed(model->settings.solar_zip, text);
}
void launcher_model_set_solar_country(LauncherModel* model, const char* text) {
  if (model && model->host.solar_sensor_offered) set_trimmed(model->settings.solar_country, text);
}
void launcher_model_set_solar_source(LauncherModel* model, int32_t live) {
  if (model && model->host.solar_sensor_offered) model->settings.solar_source = live ? 1 : 0;
}
void launcher_model_set_solar_manual_step(LauncherModel* model, int32_t step) {
  // Values outside 0..8 go to the nearer end: -3 is stored as 0 and 12 as 8.
  if (model && model->host.solar_sensor_offered) model->settings.solar_manual_step = step < 0 ? 0 : step > 8 ? 8 : step;
}
void launcher_model_set_solar_full_sun(LauncherModel* model, int32_t level) {
  if (model && model->host.solar_sensor_offered)
    model->settings.solar_full_sun = level < 300 ? 300 : level > 1200 ? 1200 : level;
}

// Display and audio extras.

void launcher_model_toggle_integer_scale(LauncherModel* model) {
  if (model && model->host.integer_scale_offered) model->settings.integer_scaling = !model->settings.integer_scaling;
}
void launcher_model_toggle_hdpack(LauncherModel* model) {
  if (model && model->host.hd_pack_offered) model->settings.hd_pack_enabled = !model->settings.hd_pack_enabled;
}
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* dir) {
  if (model) fixed_text_copy(model->settings.hd_pack_dir, dir);
}
void launcher_model_set_audio_device(LauncherModel* model, const char* name) {
  if (model) fixed_text_copy(model->settings.audio_device, name);
}
// The answer is either a fixed text or a pointer into the model's settings, so it changes when
// another device is set.
const char* launcher_model_audio_device_label(const LauncherModel* model) {
  if (!model || !model->settings.audio_device[0]) return "(system default)";
  return model->settings.audio_device;
}

// Game password.

void launcher_model_password_commit(LauncherModel* model, const char* text) {
  if (!model) return;
  const char* input = text ? text : "";
  const OstrelLauncherCHost& h = model->host;
  // A record path takes precedence: this branch returns on every way out, so the text file is used
  // only when no record path is given.
  if (has_text(h.password_record_path)) {
    uint8_t digits[kLmPasswordDigits];
    size_t count = 0;
    // Blanks, line ends and hyphens are skipped, so a password may be typed in groups. Any other
    // character outside 1..8, or one digit too many, drops the whole input before a file is
    // opened.
    for (const char* p = input; *p; ++p) {
      const char c = *p;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
      if (c < '1' || c > '8' || count == kLmPasswordDigits) return;
      digits[count++] = uint8_t(c - '0');
    }
    if (count != kLmPasswordDigits) return;
    uint8_t record[kLmPasswordRecordSize];
    lm_password_record_encode(digits, record);
    const off_t offset = h.password_record_offset > 0 ? off_t(h.password_record_offset) : 0;
    // The file must reach the host's minimum size, or 2048 bytes if none is set, and in either
    // case must be long enough to hold the record at its offset.
    off_t required = h.password_file_min_size > 0 ? off_t(h.password_file_min_size) : 2048;
    if (required < offset + off_t(kLmPasswordRecordSize)) required = offset + off_t(kLmPasswordRecordSize);
    // Non-blocking open: a FIFO at the path answers at once, then is refused.
    const int fd = open(h.password_record_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    struct stat st;
    // The check is made on the open descriptor, so it concerns the very file that is written
    // below.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // The file is only ever lengthened; the added bytes read as zero and a longer file keeps its
    // length.
    if (ok && st.st_size < required) ok = ftruncate(fd, required) == 0;
    // Only the record's own bytes are replaced, which preserves the rest of the save around them.
    // A short write counts as failure.
    ok = ok && pwrite(fd, record, sizeof(record), offset) == ssize_t(sizeof(record));
    ok = platform_file_close(fd) && ok;
    // Runs after a failed write too, since the typed text is not itself stored in the model here.
    launcher_model_password_reload(model);
    return;
  }
  if (!has_text(h.password_text_path)) return;
  // The reader keeps one line of at most 127 characters: anything it could
  // not read back, or not plain text, is not written.
  const size_t length = strnlen(input, 128);
  if (length > 127) return;
  // Only the bytes 0x20 to 0x7E pass, so tabs, line breaks and multi-byte UTF-8 characters reject
  // the whole input.
  for (size_t i = 0; i < length; ++i)
    if (uint8_t(input[i]) < 0x20 || uint8_t(input[i]) >= 0x7F) return;
  // Holds at most 127 characters and the line feed. No NUL is added, because the write is given
  // the length.
  char line[129];
  memcpy(line, input, length);
  line[length] = '\n';
  char temp[kSidePathSize];
  if (join_suffix(temp, sizeof(temp), h.password_text_path, ".tmp"))
    write_replace(temp, h.password_text_path, line, length + 1);
  launcher_model_password_reload(model);
}

// NES Zapper.

namespace {
void zapper_store(LauncherModel* m) {
  if (!m->host.settings_bindings) {
    launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
    return;
  }
  // Off is stored as -1 rather than 0, since 0 in a settings record means "not set" and would lose
  // the player's choice.
  m->settings.zapper_mouse = m->zapper_mouse ? 1 : -1;
  m->settings.zapper_crosshair = m->zapper_crosshair ? 1 : -1;
}
}  // namespace

void launcher_model_toggle_zapper_mouse(LauncherModel* model) {
  if (!model || !model->host.zapper_offered) return;
  model->zapper_mouse = !model->zapper_mouse;
  zapper_store(model);
}
void launcher_model_toggle_zapper_crosshair(LauncherModel* model) {
  if (!model || !model->host.zapper_offered) return;
  model->zapper_crosshair = !model->zapper_crosshair;
  zapper_store(model);
}

// ROM patch.

void launcher_model_set_rom_patch(LauncherModel* model, const char* path) {
  if (!model || !model->host.rom_patch_offered) return;
  fixed_text_copy(model->settings.rom_patch_path, path);
  // Choosing a patch also switches it on, and an empty path switches it off.
  model->settings.rom_patch_enabled = model->settings.rom_patch_path[0] != 0;
  clear_prepared(model);
  model->rom_patch_message[0] = 0;
}

// Works whether or not the host offers patches, so values from an earlier record can be dropped in
// any case.
void launcher_model_clear_rom_patch(LauncherModel* model) {
  if (!model) return;
  OstrelLauncherCSettings& s = model->settings;
  s.rom_patch_enabled = 0;
  s.rom_patch_path[0] = s.rom_patch_output[0] = s.rom_patch_status[0] = s.rom_patch_crc[0] = 0;
  clear_prepared(model);
  model->rom_patch_message[0] = 0;
}

void launcher_model_toggle_rom_patch(LauncherModel* model) {
  if (!model || !model->host.rom_patch_offered) return;
  // The switch cannot be on without a patch file, so it is forced off and the player is told why.
  if (!model->settings.rom_patch_path[0]) {
    model->settings.rom_patch_enabled = 0;
    fixed_text_copy(model->rom_patch_message, "Select a patch file first.");
    return;
  }
  model->settings.rom_patch_enabled = !model->settings.rom_patch_enabled;
  clear_prepared(model);
}

// On success the caller owns the block and releases it with free(). After a failure the outputs
// are null and 0, provided both pointers were given.
bool lm_read_whole_file(const char* path, uint8_t** data, size_t* length) {
  if (!data || !length) return false;
  *data = nullptr;
  *length = 0;
  if (!has_text(path)) return false;
  size_t size = 0;
  char* block = platform_file_read_regular(path, kRomPatchResultLimit, &size);
  if (!block) return false;
  *data = reinterpret_cast<uint8_t*>(block);
  *length = size;
  return true;
}

const char* lm_path_extension(const char* path) {
  if (!path) return ".rom";
  const char* name = lm_file_name_part(path);
  const char* dot = strrchr(name, '.');
  // Counts the dot, so an extension of up to 12 characters is kept and a longer one becomes
  // ".rom". This limits what the extension adds to the cache path.
  if (!dot || strlen(dot) >= 13) return ".rom";
  return dot;
}

namespace {
// Returns false so that a caller can set the message and leave in one statement.
bool patch_fail(LauncherModel* m, const char* message) {
  fixed_text_copy(m->rom_patch_message, message);
  return false;
}
}  // namespace

bool launcher_model_prepare_rom_patch(LauncherModel* model) {
  if (!model) return false;
  OstrelLauncherCSettings& s = model->settings;
  const OstrelLauncherCHost& h = model->host;
  // With no patch in use the call still succeeds: the output is the plain image and results of an
  // earlier patch are emptied.
  if (!h.rom_patch_offered || !s.rom_patch_enabled) {
    clear_prepared(model);
    s.rom_patch_status[0] = s.rom_patch_crc[0] = 0;
    fixed_text_copy(s.rom_patch_output, model->image_path);
    return true;
  }
  // The image's SHA-1 is needed as well as the verdict, because it becomes part of the cache
  // file's name.
  if (!launcher_model_rom_verified(model) || !model->image_sha1[0])
    return patch_fail(model, "The source ROM must verify before applying a patch.");
  if (!s.rom_patch_path[0] || !has_text(h.rom_patch_cache_dir))
    return patch_fail(model, "Patch file or cache directory is unavailable.");
  uint8_t *image = nullptr, *patch = nullptr, *out = nullptr;
  size_t image_size = 0, patch_size = 0, out_size = 0;
  if (!lm_read_whole_file(model->image_path, &image, &image_size) || image_size == 0 ||
      !lm_read_whole_file(s.rom_patch_path, &patch, &patch_size)) {
    free(image);
    return patch_fail(model, "Could not read the source ROM or patch file.");
  }
  const int applied = rom_patch_apply(image, image_size, patch, patch_size, &out, &out_size);
  // The source is done with here, but the patch bytes are still needed for their own digest.
  free(image);
  if (!applied) {
    free(patch);
    return patch_fail(model, "Patch rejected: wrong source, invalid data, or checksum failure.");
  }
  uint8_t digest[20];
  char patch_sha1[41], result_sha1[41];
  ostrelui_sha1_compute(patch, patch_size, digest);
  ostrelui_sha1_hex(digest, patch_sha1);
  free(patch);
  ostrelui_sha1_compute(out, out_size, digest);
  ostrelui_sha1_hex(digest, result_sha1);
  // A host that names no result digest accepts any patch that applies. The test comes before the
  // settings are filled and before anything is written to the cache.
  if (has_text(h.rom_patch_result_sha1) && strcmp(h.rom_patch_result_sha1, result_sha1) != 0) {
    free(out);
    return patch_fail(model, "This executable was built for a different patch release.");
  }
  snprintf(s.rom_patch_crc, sizeof(s.rom_patch_crc), "%08x", unsigned(ostrelui_crc32_compute(out, out_size)));
  const char* dir = h.rom_patch_cache_dir;
  const size_t dir_len = strlen(dir);
  // The folder text was checked to be non-empty above, so reading its last character is valid.
  const char* sep = is_sep(dir[dir_len - 1]) ? "" : "/";
  char cache[1024], temp[1024];
  // Both digests form the name, so another image or another patch gets its own file and the same
  // pair reuses one. For a ".sfc" image the name is 40 + 1 + 40 + 4 = 85 characters.
  const int n = snprintf(cache, sizeof(cache), "%s%s%s-%s%s", dir, sep, model->image_sha1, patch_sha1,
                         lm_path_extension(model->image_path));
  const int t = n > 0 ? snprintf(temp, sizeof(temp), "%s.tmp", cache) : -1;
  // The buffers are larger than the limits, so a path is measured before it could be cut. The
  // cache path may have 511 characters, and with ".tmp" it then has 515, which is below 520.
  if (n <= 0 || n >= 512 || t <= 0 || t >= 520) {
    free(out);
    return patch_fail(model, "The patched-ROM cache path is too long.");
  }
  // Replaced in one rename: a failure leaves the earlier cache file whole.
  if (platform_path_exists(temp)) platform_file_remove(temp);
  const int fd = platform_file_create_exclusive(temp);
  bool written = fd >= 0 && platform_file_write(fd, out, out_size) && platform_file_sync(fd);
  if (fd >= 0) written = platform_file_close(fd) && written;
  free(out);
  if (!written) {
    // Without a descriptor no temporary of this run exists, so there is nothing to remove.
    if (fd >= 0) platform_file_remove(temp);
    return patch_fail(model, "Could not write the patched-ROM cache.");
  }
  if (!platform_file_rename(temp, cache, true)) {
    platform_file_remove(temp);
    return patch_fail(model, "Could not publish the patched-ROM cache.");
  }
  // Set after the rename has succeeded, so the prepared path names a completely written file.
  fixed_text_copy(model->rom_patch_prepared_path, cache);
  fixed_text_copy(model->rom_patch_prepared_sha1, result_sha1);
  fixed_text_copy(s.rom_patch_status, result_sha1);
  fixed_text_copy(s.rom_patch_output, model->image_path);
  fixed_text_copy(model->rom_patch_message, "Patch prepared and checksum-verified.");
  return true;
}
