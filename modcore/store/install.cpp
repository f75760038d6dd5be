/*
 * Installs a mod archive chosen by the user into the active context's catalog. The archive is read
 * whole into memory, parsed and unpacked into a fresh staging folder, whose manifest decides the
 * destination. One rename publishes the folder, after which the catalog is scanned again, the new
 * version selected and the selections validated. Failures before the staging folder exists simply
 * store a reason; later ones, up to the rename, also remove that folder.
 */
#include "modcore/store/install.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "modcore/store/catalog.h"
#include "modcore/text/manifest.h"
#include "base/zip.h"
#include "platform/clock.h"
#include "platform/file_access.h"
#include "platform/fs.h"

namespace {

namespace fs = std::filesystem;
using namespace OstrelMod;

// 256 MiB, or 268435456 bytes, for the archive file itself; it is held in memory in one piece.
constexpr size_t kArchiveMax = size_t(256) << 20;

// Returns the 0 that the C interface uses for failure, so callers can return its result directly.
int refuse(Runtime& runtime, std::string message) {
  runtime.error = std::move(message);
  return 0;
}

// The whole archive in memory. A folder, FIFO or device has no size to take
// and is refused at once, as one too large is.
bool read_archive(const char* path, std::string& bytes, std::string& error) {
  size_t size = 0;
  const std::unique_ptr<char, decltype(&free)> data(platform_file_read_regular(path, kArchiveMax, &size), &free);
  if (!data) {
    // Copied at once, because building the message strings may change errno.
    const int err = errno;
    if (err == EFBIG || err == EISDIR || err == ENODEV) {
      error = "archive is too large";
    } else {
      error = (err == EIO || err == ENOMEM ? "cannot read " : "cannot open ") + std::string(path);
    }
    return false;
  }
  bytes.assign(data.get(), size);
  return true;
}

// Removes the staging folder and all below it, unless it is a link or has
// come to lie outside the root; errors are of no further use.
void remove_staging(const fs::path& root, const fs::path& staging) {
  if (is_link(staging) || !inside(root, staging)) return;
  platform_tree_remove(staging.c_str());
}

}  // namespace

extern "C" int internal_mod_install_archive(const char* path) {
  Runtime& runtime = active_context();
  if (!path || !runtime.initialized) return 0;
  const fs::path archive(path);
  // The comparison is case-sensitive: "pack.OMOD" is refused.
  if (archive.extension() != ".omod") return refuse(runtime, "Ostrel mod archives must use the .omod extension");
  std::string bytes, error;
  if (!read_archive(path, bytes, error)) return refuse(runtime, error);
  std::vector<ostrel::mods::ZipEntry> entries;
  if (!ostrel::mods::parse_zip(bytes, entries, &error)) return refuse(runtime, error);
  bool has_manifest = false;
  // Only a file at the archive's root counts; "mymod/manifest.toml" does not match.
  for (const auto& entry : entries) has_manifest = has_manifest || (entry.name == "manifest.toml" && !entry.directory);
  if (!has_manifest) return refuse(runtime, "archive has no root manifest.toml");

  const fs::path& root = runtime.root;
  // Staging lies beside the packages folder, not in it, so a scan does not take a half-unpacked
  // package for an installed one. The exclusive creation below fails if the clock value gives a
  // name already in use.
  const fs::path staging = root / (".staging-" + std::to_string(platform_monotonic_ns()));
  if (!inside(root, staging) || !platform_dir_create_exclusive(staging.c_str()))
    return refuse(runtime, "cannot create a private staging directory");
  const auto abandon = [&](std::string message) {
    remove_staging(root, staging);
    return refuse(runtime, std::move(message));
  };
  if (!ostrel::mods::extract_zip(bytes, entries, staging, &error)) return abandon(error);
  Package package;
  if (!read_manifest(staging / "manifest.toml", package, &error)) return abandon(error);

  const fs::path packages = root / "packages";
  // The id and version come from the archive, so the path built from them is checked before
  // anything is created there.
  const fs::path destination = packages / package.id / package.version;
  if (is_link(packages) || is_link(destination.parent_path()) || !inside(packages, destination))
    return abandon("package destination escapes the catalog");
  const std::string installed = package.id + " " + package.version + " is already installed";
  std::error_code ec;
  // Looks at the entry itself, so even a dangling link at the destination counts as occupied.
  if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found) return abandon(installed);
  // Creates just the parent; the version folder must stay absent for the rename to put it there.
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return abandon("cannot publish installed package: " + ec.message());
  // Never over a folder that appeared in between, empty or not.
  if (!platform_dir_rename(staging.c_str(), destination.c_str())) {
    const int err = errno;
    return abandon(err == EEXIST || err == ENOTEMPTY ? installed
                                                     : "cannot publish installed package: " + std::string(strerror(err)));
  }

  // From here on the package is published and staging is gone, so a failure is reported with
  // refuse and the installed folder stays.
  if (!scan(runtime, &error)) return refuse(runtime, error);
  // Set before validating, so that the findings are about the version just installed. Findings do
  // not undo the installation: the result is 1 even when the validation is not ok.
  runtime.selections[package.id].version = package.version;
  runtime.validation = validate(runtime);
  runtime.error.clear();
  return 1;
}
