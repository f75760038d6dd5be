#include "mods/runtime/mod_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>

#include "platform/file_access.h"
#include "platform/fs.h"

namespace Varlune {

namespace {

constexpr size_t kReadFileMax = size_t(256) << 20;

struct Listing {
  std::filesystem::path folder;
  std::vector<std::filesystem::path>* names;
};

}  // namespace

std::filesystem::path ModPaths::for_io(const std::filesystem::path& path) { return path; }

bool ModPaths::create_directories(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  std::filesystem::create_directories(for_io(path), error);
  return !error;
}

std::vector<std::filesystem::path> ModPaths::entries(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  std::vector<std::filesystem::path> list;
  Listing listing{for_io(path), &list};
  errno = 0;
  const bool read = platform_dir_for_each(
      listing.folder.c_str(),
      [](const char* name, void* user) {
        auto* l = static_cast<Listing*>(user);
        l->names->push_back(l->folder / name);
      },
      &listing);
  if (!read && errno != ENOENT) error = std::error_code(errno ? errno : EIO, std::generic_category());
  return list;
}

ModPaths::Kind ModPaths::kind(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  struct stat st;
  if (stat(for_io(path).c_str(), &st) != 0) {
    // A dangling link or a missing folder on the way is nothing there.
    if (errno != ENOENT && errno != ENOTDIR) error = std::error_code(errno, std::generic_category());
    return none;
  }
  if (S_ISREG(st.st_mode)) return file;
  return S_ISDIR(st.st_mode) ? directory : device;
}

bool ModPaths::remove(const std::filesystem::path& path, std::error_code& error) {
  error.clear();
  return std::filesystem::remove(for_io(path), error) && !error;
}

bool append_file(const std::filesystem::path& path, std::string& bytes, std::string* error) {
  const size_t start = bytes.size();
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
  if (!platform_file_read_regular_to(ModPaths::for_io(path).c_str(), kReadFileMax, reserve, &bytes, &size)) {
    const int err = errno;
    bytes.resize(start);
    if (error) {
      if (err == EFBIG) {
        *error = "archive is too large";
      } else {
        *error = (err == EIO || err == ENOMEM ? "cannot read " : "cannot open ") + path.string();
      }
    }
    return false;
  }
  bytes.resize(start + size);
  return true;
}

bool read_file(const std::filesystem::path& path, std::string& bytes, std::string* error) {
  std::string read;
  if (!append_file(path, read, error)) return false;
  bytes = std::move(read);
  return true;
}

}  // namespace Varlune
