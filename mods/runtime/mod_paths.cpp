/*
 * Puts the runtime's file work behind calls that report failure through error codes or texts
 * instead of exceptions of their own. The reads meet in append_at_most: read_file goes through
 * append_file, which supplies the fixed limit, while read_file_at_most passes on its caller's.
 * create_directories and remove ask kind what is at a path before they change it.
 * windows_long_form works on text alone and touches no file.
 */
#include "mods/runtime/mod_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/file_access.h"
#include "platform/fs.h"

namespace Varlune {

namespace {

// Applies to append_file and, through it, read_file; read_file_at_most goes by its caller's limit
// instead.
constexpr size_t kReadFileMax = size_t(256) << 20;

// Carried through the void pointer of the directory callback in entries, which can capture
// nothing. names points at a local of that call and is valid only while it runs.
struct Listing {
  std::filesystem::path folder;
  std::vector<std::filesystem::path>* names;
};

}  // namespace

std::filesystem::path ModPaths::for_io(const std::filesystem::path& path) { return path; }

namespace {

// `root` followed by the backslash-separated `rest` with "." and ".."
// resolved and separators collapsed; ".." never climbs above the root.
std::string lexically_normal_windows(const std::string& root, const std::string& rest) {
  // Used as a stack: for "a\..\b" a is pushed, popped again by "..", and b is pushed, so the root
  // "C:\" gives "C:\b".
  std::vector<std::string> parts;
  bool trailing = false;
  size_t start = 0;
  // The bound includes the end itself, so that "a\b\" yields one last empty piece after b. That
  // piece leaves trailing set, and the closing backslash is kept; "a\b" ends on b and gets none.
  while (start <= rest.size()) {
    size_t end = rest.find('\\', start);
    if (end == std::string::npos) end = rest.size();
    const std::string part = rest.substr(start, end - start);
    trailing = part.empty() || part == "." || part == "..";
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = root;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  if (trailing && !parts.empty()) out += '\\';
  return out;
}

bool has_drive(const std::string& text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

std::string backslashed(std::string text) {
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

}  // namespace

std::string ModPaths::windows_long_form(const std::string& path, const std::string& current_directory) {
  if (path.empty()) return path;
  const std::string text = backslashed(path);
  // Already in long or device form: only the slashes are turned, and "." or ".." stay as they are.
  if (text.rfind("\\\\?\\", 0) == 0 || text.rfind("\\\\.\\", 0) == 0) return text;
  if (text.rfind("\\\\", 0) == 0) {
    // Server and share are kept out of the normalizing, so ".." cannot remove them: in
    // "\\srv\share\a\..\b" the server ends at 5 and the share at 11, giving "\\?\UNC\srv\share\b".
    // With no separator after the share there is nothing to normalize.
    const size_t server_end = text.find('\\', 2);
    const size_t share_end = server_end == std::string::npos ? server_end : text.find('\\', server_end + 1);
    if (server_end == std::string::npos || server_end == 2 || share_end == std::string::npos)
      return "\\\\?\\UNC\\" + text.substr(2);
    return "\\\\?\\UNC\\" + text.substr(2, share_end - 2) + lexically_normal_windows("\\", text.substr(share_end));
  }
  // Made absolute against the current directory.
  const std::string current = backslashed(current_directory);
  std::string absolute;
  if (has_drive(text) && text.size() >= 3 && text[2] == '\\') {
    absolute = text;
  } else if (text[0] == '\\') {
    // A path with a root but no drive takes only the drive of the current directory: "\x" with
    // "C:\games" becomes "C:\x".
    absolute = (has_drive(current) ? current.substr(0, 2) : std::string()) + text;
  } else if (has_drive(text)) {
    // "D:x": relative to the current directory when that is on D:.
    const bool same_drive = has_drive(current) && (current[0] | 0x20) == (text[0] | 0x20);
    absolute = same_drive ? current + "\\" + text.substr(2) : text.substr(0, 2) + "\\" + text.substr(2);
  } else {
    absolute = current + "\\" + text;
  }
  // A current directory on a network share gives a path starting with two backslashes. The second
  // call returns from one of the branches for those, before the current directory is used, so an
  // empty one will do.
  if (absolute.rfind("\\\\", 0) == 0) return windows_long_form(absolute, std::string());
  if (!has_drive(absolute)) return "\\\\?\\" + lexically_normal_windows("\\", absolute);
  return "\\\\?\\" + lexically_normal_windows(absolute.substr(0, 2) + "\\", absolute.substr(2));
}

ModPaths::Kind ModPaths::kind(const std::filesystem::path& path, std::error_code& error, bool* reparse) {
  error.clear();
  if (reparse) *reparse = false;
  struct stat st;
  if (stat(for_io(path).c_str(), &st) != 0) {
    // A dangling link or a file on the way is nothing there.
    if (errno != ENOENT && errno != ENOTDIR) error = std::error_code(errno, std::generic_category());
    return none;
  }
  struct stat link;
  // stat followed the link, so seeing the link itself takes a second call, made only when the
  // caller asks.
  if (reparse) *reparse = lstat(for_io(path).c_str(), &link) == 0 && S_ISLNK(link.st_mode);
  if (S_ISREG(st.st_mode)) return file;
  return S_ISDIR(st.st_mode) ? directory : device;
}

bool ModPaths::create_directories(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  if (path.empty()) return true;
  // An absolute path makes the walk start at the root: "/a/b" is tried as "/", "/a" and "/a/b".
  const std::filesystem::path whole = std::filesystem::absolute(for_io(path), error);
  if (error) return false;
  // Element by element, so that nothing is made below a file in the way.
  std::filesystem::path prefix;
  for (const std::filesystem::path& element : whole) {
    if (element.empty() || element == ".") continue;
    prefix /= element;
    switch (kind(prefix, error)) {
      case directory: continue;
      case file:
      case device: error = std::make_error_code(std::errc::not_a_directory); return false;
      case none: break;
    }
    // none with an error means the prefix could not be examined, which is not the same as missing,
    // so nothing is created.
    if (error) return false;
    if (platform_dir_create_exclusive(prefix.c_str())) continue;
    // Saved first, because the kind call below may overwrite errno.
    const int err = errno;
    // Someone else made it meanwhile.
    if (err == EEXIST && kind(prefix, error) == directory) continue;
    error = std::error_code(err, std::generic_category());
    return false;
  }
  return true;
}

std::vector<std::filesystem::path> ModPaths::entries(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  std::vector<std::filesystem::path> list;
  Listing listing{path, &list};
  // Cleared so that an older errno is not reported; if the read fails without setting one, EIO
  // stands in.
  errno = 0;
  const bool read = platform_dir_for_each(
      for_io(path).c_str(),
      [](const char* name, void* user) {
        auto* l = static_cast<Listing*>(user);
        l->names->push_back(l->folder / name);
      },
      &listing);
  if (!read) {
    error = std::error_code(errno ? errno : EIO, std::generic_category());
    list.clear();
  }
  return list;
}

bool ModPaths::remove(const std::filesystem::path& path, std::error_code& error) {
  bool link = false;
  const Kind what = kind(path, error, &link);
  // Covers a missing path, with the error clear, and a failed query, whose error kind has already
  // stored.
  if (what == none) return false;
  // A link goes itself, never what it points at.
  const bool removed = what == directory && !link ? rmdir(for_io(path).c_str()) == 0
                                                  : unlink(for_io(path).c_str()) == 0;
  if (!removed) error = std::error_code(errno, std::generic_category());
  return removed;
}

namespace {

bool append_at_most(const std::filesystem::path& path, size_t limit, std::string& bytes, int* failure) {
  const size_t start = bytes.size();
  // Gives the reader room directly behind the bytes already there, so no second buffer is needed.
  // A failed resize becomes null instead of an exception passing through the platform call.
  const auto reserve = [](size_t size, void* user) -> void* {
    auto* out = static_cast<std::string*>(user);
    const size_t at = out->size();
    try {
      out->resize(at + size);
    } catch (const std::exception&) {
      return nullptr;
    }
    return out->data() + at;
  };
  size_t size = 0;
  if (!platform_file_read_regular_to(ModPaths::for_io(path).c_str(), limit, reserve, &bytes, &size)) {
    *failure = errno;
    bytes.resize(start);
    return false;
  }
  // Cuts off any room that was reserved but not filled.
  bytes.resize(start + size);
  return true;
}

}  // namespace

bool append_file(const std::filesystem::path& path, std::string& bytes, std::string* error) {
  int err = 0;
  if (append_at_most(path, kReadFileMax, bytes, &err)) return true;
  if (error) {
    if (err == EFBIG) {
      *error = "archive is too large";
    } else {
      *error = (err == EIO || err == ENOMEM ? "cannot read " : "cannot open ") + path.string();
    }
  }
  return false;
}

bool read_file_at_most(const std::filesystem::path& path, size_t limit, std::string& bytes, bool* too_large) {
  // Read into a separate string, so that `bytes` keeps its old content on failure.
  std::string read;
  int err = 0;
  const bool ok = append_at_most(path, limit, read, &err);
  if (too_large) *too_large = !ok && err == EFBIG;
  if (ok) bytes = std::move(read);
  return ok;
}

bool read_file(const std::filesystem::path& path, std::string& bytes, std::string* error) {
  std::string read;
  if (!append_file(path, read, error)) return false;
  bytes = std::move(read);
  return true;
}

}  // namespace Varlune
