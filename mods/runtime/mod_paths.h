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

  // The form handed to the file system.
  static std::filesystem::path for_io(const std::filesystem::path& path);
  // Creates every missing folder of `path`.
  static bool create_directories(const std::filesystem::path& path, std::error_code& error);
  // Full paths of the folder's entries in the file system's order. A missing
  // folder lists as empty without an error; any other failure sets `error`.
  static std::vector<std::filesystem::path> entries(const std::filesystem::path& path, std::error_code& error);
  // What is at `path`, links followed: a FIFO, socket or device counts as a
  // device. A missing path is none without an error.
  static Kind kind(const std::filesystem::path& path, std::error_code& error);
  // Deletes a file or an empty folder.
  static bool remove(const std::filesystem::path& path, std::error_code& error);
};

// Reads a whole regular file (at most 256 MiB, else "archive is too large");
// otherwise "cannot open " or "cannot read " and the path. Never waits on a
// FIFO or device.
bool read_file(const std::filesystem::path& path, std::string& bytes, std::string* error);
// The same, appended to `bytes` (left as it was on failure).
bool append_file(const std::filesystem::path& path, std::string& bytes, std::string* error);

}  // namespace Varlune
