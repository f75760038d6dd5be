/*
 * Derives paths from the running executable's location and can make its folder the working
 * directory. The executable's path comes in through exe_path, is cut at a separator by the
 * host_path functions, and leaves through copy_out, where a buffer that is too small turns into
 * failure. varlune_anchor_to_exe_dir ends that chain: it tests the resulting folder and then
 * changes into it.
 */
#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Needs room for the terminator, so a 7-character text fits size 8 but not size 7. On failure the
// buffer is left unwritten.
bool copy_out(const std::string& text, char* buffer, size_t size) {
  if (!buffer || size == 0 || text.size() >= size) return false;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// Folds "." and ".." and repeated separators of an absolute path.
std::string fold(const std::string& path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(i, end - i);
    if (part == "..") {
      // At the root there is nothing to remove, so "/../a" becomes "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end;
  }
  std::string out;
  for (const std::string& p : parts) {
    out += '/';
    out += p;
  }
  if (out.empty()) out.push_back('/');
  // A trailing separator survives the folding: "/a/./b//../" becomes "/a/".
  if (path.size() > 1 && path.back() == '/' && out != "/") out += '/';
  return out;
}

bool exe_path(std::string* out) {
  char* path = platform_executable_path();
  if (!path) return false;
  *out = path;
  free(path);
  // An over-long path has already been stored in `out` here; the false result is what stops the
  // callers' && chains.
  return out->size() <= kHostExePathMax;
}

}  // namespace

int varlune_abspath(const char* path, char* buffer, size_t size) {
  if (!path || !*path || !buffer || size == 0) return 0;
  char* full = platform_full_path(path);
  if (!full) return 0;
  std::string folded = fold(full);
  free(full);
  return folded.size() <= 1024 && copy_out(folded, buffer, size);
}

int varlune_exe_path(char* buffer, size_t size) {
  std::string path;
  return exe_path(&path) && copy_out(path, buffer, size);
}

int host_path_basename(const char* path, char* buffer, size_t size) {
  if (!path) return 0;
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (is_sep(*p)) name = p + 1;
  std::string base = name;
  // "Game.EXE" gives "Game", while a name that is just ".exe" is kept whole rather than cut to
  // nothing.
  if (base.size() > 4 && strcasecmp(base.c_str() + base.size() - 4, ".exe") == 0) base.resize(base.size() - 4);
  return copy_out(base, buffer, size);
}

int varlune_exe_basename(char* buffer, size_t size) {
  std::string path;
  return exe_path(&path) && host_path_basename(path.c_str(), buffer, size);
}

int host_path_dir_join(const char* path, const char* name, bool refuse_dot, char* buffer, size_t size) {
  if (!path) return 0;
  const char* last = nullptr;
  for (const char* p = path; *p; ++p)
    if (is_sep(*p)) last = p;
  if (!last) return 0;
  // The separator stays in the folder, so `name` can be appended directly: "/opt/x/game" gives
  // "/opt/x/".
  std::string folder(path, size_t(last - path) + 1);
  // "./game" leaves "./", which names whatever the working directory is at the time and so anchors
  // nothing.
  if (refuse_dot && folder.size() == 2 && folder[0] == '.') return 0;
  return copy_out(folder + (name ? name : ""), buffer, size);
}

int varlune_install_dir_path(const char* name, char* buffer, size_t size) {
  std::string path;
  return exe_path(&path) && host_path_dir_join(path.c_str(), name, false, buffer, size);
}

int varlune_exe_dir_path(const char* name, char* buffer, size_t size) {
  std::string path;
  return exe_path(&path) && host_path_dir_join(path.c_str(), name, true, buffer, size);
}

int varlune_anchor_to_exe_dir() {
  char folder[kHostExePathMax + 1];
  if (!varlune_exe_dir_path("", folder, sizeof(folder))) return 0;
  std::string probe = std::string(folder) + ".varlune_write_probe";
  // O_NOFOLLOW makes the open fail when the probe's name is a symbolic link, instead of truncating
  // the file it points at.
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || close(fd) != 0 || unlink(probe.c_str()) != 0) {
    fprintf(stderr,
            "[Launcher] Executable directory '%s' is not writable; config and saves stay in the current "
            "directory.\n",
            folder);
    return 0;
  }
  // Reached only after the probe was created and removed, so a folder that fails the test leaves
  // the working directory as it was.
  if (chdir(folder) != 0) {
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", folder);
    return 0;
  }
  fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", folder);
  return 1;
}

int MkDir(const char* path) { return mkdir(path, 0777); }
