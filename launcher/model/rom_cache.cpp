/*
 * Keeps single values, such as the path of a ROM, in one-line text files and reads them back. A
 * lookup builds the file's path, reads its first line and accepts it only if the ROM it names can
 * be read. The working directory is tried before the executable's folder. No state is held between
 * calls; everything lives in the files and the callers' buffers.
 */
#include "launcher/model/rom_cache.h"

#include <cstring>
#include <string>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "platform/fs.h"
#include "rom/rom_select.h"

namespace {

constexpr size_t kSidecarPathLimit = 1100;

bool has_text(const char* text) { return text && *text; }
bool is_separator(char c) { return c == '/' || c == '\\'; }

// `folder` and `name` with one separator between them.
std::string join(const char* folder, const char* name) {
  // The folder must not be empty, since back() needs a last character; both callers check this
  // first.
  std::string path = folder;
  if (!is_separator(path.back())) path += '/';
  return path + name;
}

// One separator anywhere is enough, so "roms/a.txt" is not put under the folder either.
bool stands_alone(const char* name) {
  return strchr(name, '/') || strchr(name, '\\') || (strlen(name) > 2 && name[1] == ':');
}

// Writes `path` only on success; it must hold kLmCacheLineSize bytes.
bool cached_in(const char* folder, const char* name, char* path) {
  char file[kLmCacheLineSize];
  char line[kLmCacheLineSize];
  if (!lm_cache_candidate_path(folder, name, file, sizeof(file)) || !lm_read_first_line(file, line)) return false;
  if (!varlune_rom_is_readable(line)) return false;
  memcpy(path, line, strlen(line) + 1);
  return true;
}

}  // namespace

bool lm_cache_candidate_path(const char* folder, const char* name, char* path, size_t capacity) {
  if (!path || capacity == 0) return false;
  path[0] = 0;
  if (!has_text(name)) return false;
  const std::string result = !has_text(folder) || stands_alone(name) ? std::string(name) : join(folder, name);
  // A path that does not fit fails with `path` left empty, never cut short.
  if (result.size() >= capacity) return false;
  memcpy(path, result.c_str(), result.size() + 1);
  return true;
}

bool lm_read_first_line(const char* path, char text[kLmCacheLineSize]) {
  return text && varlune_read_first_line(path, text, kLmCacheLineSize) != 0;
}

bool lm_try_cached_rom_name(const char* name, char path[kLmCacheLineSize]) {
  if (!path) return false;
  path[0] = 0;
  if (cached_in(nullptr, name, path)) return true;
  char folder[kHostExePathMax + 1];
  return lm_exe_folder(folder, sizeof(folder)) && cached_in(folder, name, path);
}

void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* value) {
  if (!has_text(name)) return;
  const std::string path = has_text(folder) ? join(folder, name) : std::string(name);
  if (path.size() >= kSidecarPathLimit) return;
  // An empty value deletes the file instead of storing a blank line.
  if (!has_text(value)) {
    platform_file_remove(path.c_str());
    return;
  }
  const std::string line = std::string(value) + "\n";
  ostrel_atomic_file_store(path.c_str(), line.data(), line.size());
}

bool lm_exe_folder(char* folder, size_t capacity) {
  char exe[kHostExePathMax + 1];
  if (!folder || capacity == 0 || !varlune_exe_path(exe, sizeof(exe))) return false;
  const char* cut = nullptr;
  for (const char* c = exe; *c; ++c)
    if (is_separator(*c)) cut = c;
  if (!cut || size_t(cut - exe) + 1 >= capacity) return false;
  // The separator stays: "C:\games\a.exe" gives "C:\games\", 9 characters, so capacity must be at
  // least 10.
  const size_t length = size_t(cut - exe) + 1;
  memcpy(folder, exe, length);
  folder[length] = 0;
  return true;
}
