// The mod runtime's file operations. Every path the runtime touches goes
// through here; on this system a path is used as given.
#pragma once
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace Varlune {

struct ModPaths {
  enum Kind { none = 0, file = 1, directory = 2, device = 3 };

  // The form handed to the file system: on this system the path as given.
  static std::filesystem::path for_io(const std::filesystem::path& path);
  // The Windows long-path form of `path`: "\\?\" before an absolute,
  // lexically normal path with backslashes, "\\?\UNC\" before a network
  // path; long and device forms as they are. A relative path is taken from
  // `current_directory` (itself a Windows path).
  static std::string windows_long_form(const std::string& path, const std::string& current_directory);
  // Creates every missing folder of `path`; a file or device on the way is
  // ENOTDIR and stops before anything is made. True when the whole path is
  // a folder afterwards, also when someone else made a part meanwhile.
  static bool create_directories(const std::filesystem::path& path, std::error_code& error);
  // Full paths of the folder's entries in the file system's order; empty
  // with the error (ENOENT for a missing folder) when it cannot be read.
  static std::vector<std::filesystem::path> entries(const std::filesystem::path& path, std::error_code& error);
  // What is at `path`, links followed (`reparse`, when given: whether the
  // path itself is a link): a FIFO, socket or device counts as a device. A
  // missing path or a dangling link is none without an error.
  static Kind kind(const std::filesystem::path& path, std::error_code& error, bool* reparse = nullptr);
  // Deletes a file, a link or an empty folder; a missing path is false with
  // a clear error.
  static bool remove(const std::filesystem::path& path, std::error_code& error);
};

// Reads a whole regular file (at most 256 MiB, else "archive is too large");
// otherwise "cannot open " or "cannot read " and the path. Never waits on a
// FIFO or device.
bool read_file(const std::filesystem::path& path, std::string& bytes, std::string* error);
// The same, appended to `bytes` (left as it was on failure).
bool append_file(const std::filesystem::path& path, std::string& bytes, std::string* error);
// The same with a limit of `limit` bytes, also for a file that grows past it
// while read; `*too_large` (when given) tells that case apart.
bool read_file_at_most(const std::filesystem::path& path, size_t limit, std::string& bytes, bool* too_large);

}  // namespace Varlune
