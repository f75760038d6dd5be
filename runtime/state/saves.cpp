/*
 * Decides where save files live and moves battery RAM between memory and disk. Three folder levels
 * build on each other: the base, the session context and the folders for slots and quick saves;
 * setting an upper level resets those below, so they are set from the top down. Slot and battery
 * paths are built from these folders when needed. A battery write goes through a temporary file
 * and keeps the previous save as a backup, which reading falls back on when the main file is
 * missing.
 */
#include "runtime/state/saves.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "audio/audio_lock.h"
#include "base/die.h"
#include "platform/file_access.h"
#include "platform/fs.h"
#include "runtime/rtl.h"
#include "runtime/state/snapshot.h"
#include "runtime/service_hooks.h"

static RtlBreadcrumbHook s_breadcrumb_hook = nullptr;

void rtl_set_breadcrumb_hook(RtlBreadcrumbHook crumb) { s_breadcrumb_hook = crumb; }

void rtl_breadcrumb(const char* format, ...) {
  // Longer messages are cut to 255 characters, for the hook as well as for stderr.
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (s_breadcrumb_hook) {
    s_breadcrumb_hook(text);
  } else {
    fprintf(stderr, "%s\n", text);
  }
}

uint8_t* g_sram = nullptr;
uint32_t g_sram_size = 0;

namespace {

constexpr size_t kRootSize = 256;
constexpr size_t kPathSize = 512;

char s_save_base[kRootSize] = "saves";
char s_save_context[kRootSize] = "saves";
char s_save_root[kRootSize] = "saves";
char s_quick_save_root[kRootSize] = "";

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Looks for a whole component equal to "..", with either separator: "a/../b" is caught, while
// "a/..b" passes because that component has three characters.
bool has_parent_component(const char* path) {
  const char* p = path;
  while (*p) {
    const char* end = p;
    while (*end && !is_sep(*end)) ++end;
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
    p = *end ? end + 1 : end;
  }
  return false;
}

// Takes the longer of prefix and name, since either may end up in a file name.
size_t game_name_room() {
  const SnesGameInfo* info = g_rtl_game_info;
  size_t prefix = info && info->save_prefix ? strlen(info->save_prefix) : 0;
  size_t name = info && info->name ? strlen(info->name) : 0;
  return prefix > name ? prefix : name;
}

// A folder must leave room for every file name built below it.
bool folder_fits(size_t length) { return length < kRootSize && length + game_name_room() + 27 < kPathSize; }

// Stops at one character, so "/" survives while "saves//" becomes "saves".
void strip_trailing_separators(std::string& path) {
  while (path.size() > 1 && is_sep(path.back())) path.pop_back();
}

void print_too_long(const char* label, size_t length) {
  fprintf(stderr, "[saves] %s folder is too long (%lu bytes); keeping the previous folder\n", label,
          (unsigned long)length);
}

void print_invalid() { fprintf(stderr, "[saves] Invalid save folder; retaining the application scope\n"); }

// Copies without a bound: the callers check folder_fits first, which keeps the text and its
// terminator within kRootSize.
void store_root(char* dest, const std::string& value) {
  memcpy(dest, value.c_str(), value.size() + 1);
}

// True when `path` is `root` or lies below it.
bool within(const std::string& path, const char* root) {
  // The character after the match must be a separator or the end, so "saves2" does not count as
  // lying below "saves".
  size_t n = strlen(root);
  return path.compare(0, n, root) == 0 && (path.size() == n || is_sep(path[n]));
}

// Maps a requested folder into the session context; an empty path means the context itself. A path
// that is too long leaves dest as it was, while one with a parent component sets dest to the
// context; both return 0. An unrelated path is accepted as it stands when context and base are
// equal, and otherwise replaced by the context with a result of 1.
int resolve_save_root(const char* path, char* dest, const char* label) {
  std::string candidate = (path && *path) ? path : s_save_context;
  if (candidate.size() >= kRootSize) {
    print_too_long(label, candidate.size());
    return 0;
  }
  strip_trailing_separators(candidate);
  if (candidate.empty() || has_parent_component(candidate.c_str())) {
    print_invalid();
    memmove(dest, s_save_context, strlen(s_save_context) + 1);
    return 0;
  }
  std::string root;
  if (within(candidate, s_save_context)) {
    root = candidate;
  } else if (within(candidate, s_save_base)) {
    // With base "saves" and context "saves/net", "saves/a" becomes "saves/net/a". The context is
    // tested before the base, or "saves/net/a" would turn into "saves/net/net/a".
    root = std::string(s_save_context) + candidate.substr(strlen(s_save_base));
  } else if (within(candidate, "saves")) {
    root = std::string(s_save_context) + candidate.substr(5);
  } else if (strcmp(s_save_context, s_save_base) != 0) {
    fprintf(stderr, "[saves] Save folder kept inside the protected session scope\n");
    root = s_save_context;
  } else {
    root = candidate;
  }
  // Checked again because moving a path under the context can make it longer than the one passed
  // in.
  if (!folder_fits(root.size())) {
    print_too_long(label, root.size());
    return 0;
  }
  store_root(dest, root);
  return 1;
}

// Creates each level in turn: "saves/net/a" makes "saves", "saves/net", then the whole path.
// Results are ignored, as an existing folder fails too; a real failure shows up when a file is
// written.
void make_folders(const char* path) {
  std::string p = path;
  for (size_t i = 1; i < p.size(); ++i) {
    if (!is_sep(p[i])) continue;
    if (i == 2 && p[1] == ':') continue;  // drive letter
    mkdir(p.substr(0, i).c_str(), 0777);
  }
  if (!p.empty()) mkdir(p.c_str(), 0777);
}

bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// snprintf returns the length it needed without the terminator, so a result equal to size already
// means a cut path.
bool path_fits(int written, size_t size, const char* label) {
  if (written >= 0 && size_t(written) < size) return true;
  fprintf(stderr, "[saves] %s path does not fit %lu bytes; save/load FAILED\n", label, (unsigned long)size);
  return false;
}

// Only a regular file is opened: a FIFO or a device under a save's name
// would never end. Null with errno.
FILE* open_save_file(const char* path) {
  const int fd = platform_file_open_regular(path);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    // close may change errno, and RtlReadSram chooses its next step by the errno of the failed
    // open.
    const int err = errno;
    close(fd);
    errno = err;
  }
  return f;
}

// Reads up to the battery RAM's size from `file`; a short read is reported.
void read_battery_file(FILE* f, const char* path) {
  // Takes over f and closes it. After a short read the rest of g_sram keeps its earlier contents;
  // extra bytes in a longer file are not read.
  size_t got = fread(g_sram, 1, g_sram_size, f);
  if (got < g_sram_size) fprintf(stderr, "Error reading %s\n", path);
  fclose(f);
}

}  // namespace

int RtlSetSaveBaseRoot(const char* path) {
  const char* p = (path && *path) ? path : "saves";
  if (has_parent_component(p)) {
    print_invalid();
    return 0;
  }
  if (!folder_fits(strlen(p))) {
    print_too_long("Application save", strlen(p));
    return 0;
  }
  std::string root = p;
  strip_trailing_separators(root);
  store_root(s_save_base, root);
  store_root(s_save_context, root);
  store_root(s_save_root, root);
  // An empty quick-save folder means that quick saves go to s_save_root.
  s_quick_save_root[0] = 0;
  return 1;
}

int RtlSetSaveContextRoot(const char* path) {
  std::string p = (path && *path) ? path : s_save_base;
  if (has_parent_component(p.c_str())) {
    print_invalid();
    return 0;
  }
  if (!folder_fits(p.size())) {
    print_too_long("Session save", p.size());
    return 0;
  }
  store_root(s_save_context, p);
  store_root(s_save_root, p);
  s_quick_save_root[0] = 0;
  return 1;
}

int RtlSetSaveRoot(const char* path) { return resolve_save_root(path, s_save_root, "Save"); }

int RtlSetQuickSaveRoot(const char* path) {
  if (!path || !*path) {
    s_quick_save_root[0] = 0;
    return 1;
  }
  return resolve_save_root(path, s_quick_save_root, "Quick save");
}

// These return the live buffers, so the text behind a kept pointer changes with the next folder
// setting.
const char* RtlSaveBaseRoot() { return s_save_base; }
const char* RtlSaveContextRoot() { return s_save_context; }
const char* RtlSaveRoot() { return s_save_root; }

void RtlEnsureSaveDir() {
  make_folders(s_save_root);
  if (s_quick_save_root[0] && strcmp(s_quick_save_root, s_save_root) != 0) make_folders(s_quick_save_root);
}

// A prefix wins over the name and is joined without a separator: slot 3 gives "abc3.sav" for
// prefix "abc", but "abc_save3.sav" for name "abc". Only the quick slot uses the quick-save
// folder. On failure the buffer is left empty.
bool RtlSaveSlotPath(int slot, char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  const SnesGameInfo* info = g_rtl_game_info;
  const char* prefix = info && info->save_prefix && *info->save_prefix ? info->save_prefix : nullptr;
  const char* name = info && info->name && *info->name ? info->name : nullptr;
  int n;
  if (slot == kQuickSaveSlot) {
    const char* root = s_quick_save_root[0] ? s_quick_save_root : s_save_root;
    if (prefix) n = snprintf(buffer, size, "%s/%squick.sav", root, prefix);
    else if (name) n = snprintf(buffer, size, "%s/%s_quick.sav", root, name);
    else n = snprintf(buffer, size, "%s/quick.sav", root);
  } else {
    if (prefix) n = snprintf(buffer, size, "%s/%s%d.sav", s_save_root, prefix, slot);
    else if (name) n = snprintf(buffer, size, "%s/%s_save%d.sav", s_save_root, name, slot);
    else n = snprintf(buffer, size, "%s/save%d.sav", s_save_root, slot);
  }
  if (path_fits(n, size, slot == kQuickSaveSlot ? "Quick save" : "Save slot")) return true;
  buffer[0] = 0;
  return false;
}

bool RtlSaveLoad(int mode, int slot) {
  RtlEnsureSaveDir();
  char name[kPathSize];
  // Mode 1 saves; every other value loads.
  const bool saving = mode == 1;
  if (!RtlSaveSlotPath(slot, name, sizeof(name))) {
    fprintf(stderr, "*** %s slot %d FAILED: save path too long\n", saving ? "Saving" : "Loading", slot);
    rtl_breadcrumb("savestate %s FAILED: path too long", saving ? "save" : "load");
    return false;
  }
  printf("*** %s slot %d: %s\n", saving ? "Saving" : "Loading", slot, name);
  rtl_breadcrumb("savestate %s: %s", saving ? "save" : "load", name);
  return saving ? RtlSaveSnapshot(name) : RtlLoadSnapshot(name);
}

bool RtlSramFilePath(char* buffer, size_t size) {
  if (!buffer || size == 0) return false;
  int n = snprintf(buffer, size, "%s/save.srm", s_save_root);
  if (path_fits(n, size, "Battery save")) return true;
  buffer[0] = 0;
  return false;
}

// Copies "saves/<name>.srm" to the current file name, only in the default folder and only while no
// save.srm exists. The old file stays in place. Problems end the attempt silently.
void RtlMigrateLegacySram(const char* name) {
  if (!name || !*name || strcmp(s_save_root, "saves") != 0) return;
  const char* target = "saves/save.srm";
  if (file_exists(target)) return;
  char legacy[kPathSize];
  int n = snprintf(legacy, sizeof(legacy), "saves/%s.srm", name);
  if (n < 0 || size_t(n) >= sizeof(legacy) || strcmp(legacy, target) == 0) return;
  FILE* f = open_save_file(legacy);
  if (!f) return;
  std::vector<uint8_t> bytes;
  uint8_t block[4096];
  size_t got;
  while ((got = fread(block, 1, sizeof(block), f)) > 0) bytes.insert(bytes.end(), block, block + got);
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and a partial
  // copy must not be published.
  bool complete = !ferror(f);
  fclose(f);
  if (!complete) return;
  RtlEnsureSaveDir();
  // Published whole or not at all: a half-copied save.srm would hide the legacy file for good.
  if (!ostrel_atomic_file_create(target, bytes.data(), bytes.size())) return;
  fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, target);
}

void RtlReadSram() {
  if (!g_sram || g_sram_size == 0) return;
  // Runs before the read, so that a save just migrated is found by the same call.
  if (g_rtl_game_info) RtlMigrateLegacySram(g_rtl_game_info->name);
  char path[kPathSize];
  if (!RtlSramFilePath(path, sizeof(path))) {
    fprintf(stderr, "[saves] Battery save read FAILED\n");
    return;
  }
  FILE* f = open_save_file(path);
  if (f) {
    read_battery_file(f, path);
    return;
  }
  // Only a missing file leads on to the backup. One that exists but cannot be opened is not
  // replaced by older data, and g_sram stays as it was.
  if (errno != ENOENT) {
    if (errno == ENODEV || errno == EISDIR) fprintf(stderr, "[saves] %s: not a regular file; not read\n", path);
    return;
  }
  // A write interrupted between its two renames leaves only the backup.
  std::string backup = std::string(path) + ".bak";
  f = open_save_file(backup.c_str());
  if (!f) return;
  fprintf(stderr, "[saves] %s is missing; reading its backup %s\n", path, backup.c_str());
  read_battery_file(f, backup.c_str());
}

bool RtlTryWriteSram() {
  // Having no battery RAM counts as success, since there is nothing to lose.
  if (!g_sram || g_sram_size == 0) return true;
  RtlEnsureSaveDir();
  char path[kPathSize];
  if (!RtlSramFilePath(path, sizeof(path))) {
    fprintf(stderr, "[saves] Battery save write FAILED\n");
    return false;
  }
  return RtlWriteSramImage(path, g_sram, g_sram_size);
}

bool RtlWriteSram() { return RtlTryWriteSram(); }

// Writes the temporary, moves the target to the backup, then moves the temporary to the target. Up
// to the first rename the old save keeps its own name; between the two it exists as ".bak", where
// RtlReadSram looks for it. Null data is accepted only with length 0.
bool RtlWriteSramImage(const char* path, const uint8_t* data, size_t length) {
  if (!path || !*path || (!data && length)) return false;
  std::string tmp = std::string(path) + ".tmp";
  std::string bak = std::string(path) + ".bak";
  bool written = ostrel_atomic_file_store(tmp.c_str(), data, length);
  // A nearly full disk: the target still holds the last good save, so the
  // backup (and a leftover temporary, about to be replaced anyway) can make
  // room for one more try.
  if (!written && (errno == ENOSPC || errno == EDQUOT) && file_exists(path) && file_exists(bak.c_str())) {
    fprintf(stderr, "[saves] disk full writing %s; dropping the backup %s and trying once more\n", tmp.c_str(),
            bak.c_str());
    platform_file_remove(bak.c_str());
    platform_file_remove(tmp.c_str());
    written = ostrel_atomic_file_store(tmp.c_str(), data, length);
  }
  if (!written) {
    fprintf(stderr, "Unable to write %s\n", tmp.c_str());
    return false;
  }
  // Without a target the backup may be the only copy left by an interrupted
  // write: it stays until a target exists to take its place.
  if (file_exists(path)) {
    // The older backup goes only now, when the new data is completely stored and the target still
    // holds the last save.
    platform_file_remove(bak.c_str());
    if (!platform_file_rename(path, bak.c_str(), true)) {
      fprintf(stderr, "Unable to rotate %s to %s\n", path, bak.c_str());
      platform_file_remove(tmp.c_str());
      return false;
    }
  }
  if (!platform_file_rename(tmp.c_str(), path, true)) {
    fprintf(stderr, "Unable to publish %s\n", path);
    // Gives the previous save its own name back, so that a failed publish does not leave the
    // target missing while a backup exists.
    if (file_exists(bak.c_str())) platform_file_rename(bak.c_str(), path, true);
    platform_file_remove(tmp.c_str());
    return false;
  }
  return true;
}
