/*
 * Packs a mod package folder into a stored ZIP image, installs such archives, and removes
 * installed versions. An install unpacks into a locked staging folder, and one rename then
 * publishes it under packages; a removal renames the folder away before deleting it. The install
 * and remove entries call scan after the disk has changed and refresh_validation after that, so
 * the catalog follows the folders. They share the Runtime from state(), whose memoised digests
 * must be dropped when a version's folder changes. A received package has its digest checked
 * before any of it is written.
 */
#include "mods/exchange/package_archive.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

#include "base/hashes.h"
#include "mods/runtime/catalog.h"
#include "mods/runtime/commit.h"
#include "mods/runtime/manifest.h"
#include "mods/runtime/mod_paths.h"
#include "mods/runtime/runtime_state.h"
#include "base/zip.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace Varlune {

namespace {

namespace fs = std::filesystem;

// These limits keep the ZIP fields in range: 4096 entries and 512-byte names fit the 16-bit
// fields, and offsets up to 256 MiB fit the 32-bit ones.
constexpr size_t kMaxFiles = 4096;
constexpr size_t kMaxName = 512;
constexpr uint64_t kMaxArchive = uint64_t(256) << 20;

// Returns false so that a caller can report and leave in one statement. A null `error` drops the
// text, which package_digest relies on.
bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Takes errno as a value: read it straight after the failing call, before another call can
// overwrite it.
std::string system_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// ZIP numbers are little-endian whatever the machine: put32 of 0x04034B50 appends the bytes 50 4B
// 03 04.
void put16(std::string& out, uint32_t value) {
  const char bytes[2] = {char(value & 0xFF), char((value >> 8) & 0xFF)};
  out.append(bytes, 2);
}

void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// The "%s" keeps percent signs in a message from being read as a format. With capacity 4, "1.2.0"
// goes out as "1.2" and its terminator.
void put_text(char* buffer, uint32_t capacity, const std::string& text) {
  if (buffer && capacity != 0) snprintf(buffer, capacity, "%s", text.c_str());
}

// What the central directory repeats about a file, kept from the pass that wrote its local header.
// `offset` is where that header starts, not the contents.
struct OutEntry {
  std::string name;
  uint32_t crc;
  uint32_t size;
  uint32_t offset;
};

// Regular files below `folder`, relative to the package folder. A link is
// refused rather than packed: whatever it points at is not the package's.
bool collect(const fs::path& folder, const fs::path& relative, std::vector<fs::path>& files, uint64_t& bytes,
             std::string* error) {
  // `folder` grows with the real path and `relative` with the name inside the package, so the
  // recursion never has to strip a prefix from an iterator path.
  std::error_code code;
  fs::directory_iterator it(ModPaths::for_io(folder), code);
  for (; !code && it != fs::directory_iterator(); it.increment(code)) {
    std::error_code kind_code;
    // symlink_status looks at the link itself. A status that followed it would report the target's
    // kind, and the link test below would never be true.
    const fs::file_status status = it->symlink_status(kind_code);
    if (kind_code) continue;  // a kind that cannot be told is skipped
    const fs::path name = relative / it->path().filename();
    if (fs::is_symlink(status)) return fail(error, "unsafe path in package: " + name.generic_string());
    if (fs::is_directory(status)) {
      if (!collect(folder / it->path().filename(), name, files, bytes, error)) return false;
    } else if (fs::is_regular_file(status)) {
      files.push_back(name);
      std::error_code size_code;
      const uintmax_t size = it->file_size(size_code);
      // The total only sizes the buffer reserved later, so a size that cannot be read costs
      // nothing but a regrowth.
      if (!size_code) bytes += size;
    }
  }
  // An increment that fails ends the loop just as the last entry does. Without this test a
  // half-read folder would pack, and get a digest, as if it were whole.
  if (code) return fail(error, "cannot walk the package: " + code.message());
  return true;
}

// Accepts a relative, slash-separated name whose components stay below the folder. "C:/x", "/x",
// "a//b" and "a/../b" are refused. So is "a/": after the slash at 1 the next component starts at
// 2, the end of the name, and is empty.
bool safe_package_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxName || name[0] == '/') return false;
  const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  if (name.size() >= 2 && letter && name[1] == ':') return false;
  size_t start = 0;
  for (;;) {
    const size_t end = name.find('/', start);
    const std::string_view component(name.data() + start, (end == std::string::npos ? name.size() : end) - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Makes <folder>/<prefix><count><suffix> with `create`, which must fail with
// EEXIST for a name taken; a taken name moves on to a later count.
fs::path unique_path(const fs::path& folder, const std::string& prefix, const char* suffix,
                     const std::function<bool(const fs::path&)>& create) {
  // The clock gives a first guess that is unlikely to be taken; `create` decides whether it is.
  // The name must come into being inside `create`, since a separate existence test would let two
  // processes choose the same one.
  uint64_t count = platform_monotonic_ns();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const fs::path path = folder / (prefix + std::to_string(count) + suffix);
    if (create(path)) return path;
    if (errno != EEXIST) return {};
    // The count rises even when the clock has not moved: with 500 taken and the clock still at
    // 500, the next try is 501.
    count = std::max(platform_monotonic_ns(), count + 1);
  }
  // An empty path tells the caller to read errno, so running out of attempts sets it too, as
  // though the last name had been taken.
  errno = EEXIST;
  return {};
}

// Removes a staging folder on every way out of the install. Its lock tells
// a later start that the folder is in use; a killed install lets go of it.
struct StagingGuard {
  fs::path path;
  int lock = -1;
  ~StagingGuard() {
    // The tree goes before the lock does, so clear_leftovers in another process cannot start on
    // the same folder halfway. After a publish the folder has moved to its target and this path no
    // longer names it.
    if (!path.empty()) platform_tree_remove(ModPaths::for_io(path).c_str());
    platform_dir_unlock(lock);
  }
};

// These must match the prefixes given to unique_path in install_archive and remove_version_folder,
// or their leftovers would not be found.
constexpr const char* kLeftoverPrefixes[] = {".staging-", ".removing-"};

struct LeftoverScan {
  std::vector<std::string> names;
};

// Only notes names: deleting here would change the directory while it is being walked.
void note_leftover(const char* name, void* user) {
  for (const char* prefix : kLeftoverPrefixes)
    if (strncmp(name, prefix, strlen(prefix)) == 0) static_cast<LeftoverScan*>(user)->names.push_back(name);
}

// A replaced version keeps its id and version, hence its memo key, while its files differ. Without
// this the old digest would be given for the new contents.
void forget_memos(const std::string& package_id, const std::string& version) {
  Runtime& rt = state();
  rt.digest_memo.erase({package_id, version});
  rt.claim_memo.erase({package_id, version});
}

// Goes by the package object it is given, so pass the selected version when asking what is in use
// now.
bool any_feature_enabled(const Package& package) {
  for (const Feature& feature : package.features)
    if (feature_enabled(package, feature)) return true;
  return false;
}

// Changes ASCII letters only and does not depend on the locale, which is enough for hex digits.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

}  // namespace

// The bytes depend on names and contents alone, which is what lets a digest of the image stand for
// the package. A change to the order, a fixed field or the layout changes the digest of every
// package, and peers that pack differently no longer agree.
bool zip_store_tree(const fs::path& folder, std::string& archive, std::string* error) {
  std::vector<fs::path> files;
  uint64_t bytes = 0;
  if (!collect(folder, fs::path(), files, bytes, error)) return false;
  // Directory order differs between file systems. By component "a/b" precedes "a-b", since "a" is
  // less than "a-b"; sorting plain strings would reverse them, because '-' comes before '/'.
  std::sort(files.begin(), files.end());  // paths compare component by component
  if (files.empty()) return fail(error, "package directory is empty");
  if (files.size() > kMaxFiles) return fail(error, "package has too many files");
  archive.clear();
  // Room for the whole archive at once: files are read straight into it.
  archive.reserve(size_t(std::min(bytes, kMaxArchive) + files.size() * (30 + 46 + 2 * kMaxName) + 22));
  std::vector<OutEntry> entries;
  entries.reserve(files.size());
  for (const fs::path& file : files) {
    std::string name = file.generic_string();
    if (name.empty()) return fail(error, "cannot relativize " + (folder / file).string());
    // Done before the name check, so that the check sees the name exactly as it will be written,
    // including components that only appear once backslashes become slashes.
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!safe_package_name(name)) return fail(error, "unsafe path in package: " + name);
    const size_t header = archive.size();
    put32(archive, 0x04034B50u);
    put16(archive, 20);
    put16(archive, 0);  // flags
    put16(archive, 0);  // stored
    put32(archive, 0);  // time and date
    // Twelve bytes are held open because the checksum needs the contents, which are read directly
    // into the archive after this header.
    archive.append(12, '\0');  // CRC-32 and sizes, once the contents are in
    put16(archive, uint32_t(name.size()));
    put16(archive, 0);  // extra field
    archive += name;
    const size_t start = archive.size();
    if (!append_file(folder / file, archive, error)) return false;
    // The size is measured from what arrived, not taken from the earlier walk, so a file that
    // changed in between still gets a matching header.
    const uint64_t size = archive.size() - start;
    // Comes before the casts to 32 bits below: within this limit both the size and the header
    // offset fit.
    if (header + size > kMaxArchive) return fail(error, "package exceeds the archive size limit");
    // The checksum runs over the archive's own copy of the contents, so it describes the packed
    // bytes without a second read of the file.
    OutEntry entry{name, crc32_compute(archive.data() + start, size_t(size)), uint32_t(size), uint32_t(header)};
    std::string fields;
    put32(fields, entry.crc);
    put32(fields, entry.size);
    put32(fields, entry.size);
    // The gap starts at 14: signature 4, version 2, flags 2, method 2, time and date 4. Stored
    // data has equal packed and unpacked sizes, so the size is written twice. Replacing 12 bytes
    // by 12 leaves `start` and later offsets valid.
    archive.replace(header + 14, 12, fields);
    entries.push_back(std::move(entry));
  }
  // The directory starts right after the last file's contents. Its entries follow the order of the
  // local headers and point back at them.
  const uint32_t directory = uint32_t(archive.size());
  for (const OutEntry& entry : entries) {
    put32(archive, 0x02014B50u);
    put16(archive, 20);  // made by
    put16(archive, 20);  // needed
    put16(archive, 0);   // flags
    put16(archive, 0);   // stored
    put32(archive, 0);   // time and date
    put32(archive, entry.crc);
    put32(archive, entry.size);
    put32(archive, entry.size);
    put16(archive, uint32_t(entry.name.size()));
    put16(archive, 0);  // extra field
    put16(archive, 0);  // comment
    put16(archive, 0);  // disk
    put16(archive, 0);  // internal attributes
    put32(archive, 0);  // external attributes
    put32(archive, entry.offset);
    archive += entry.name;
  }
  // Taken before the end record is appended, which is not part of the directory.
  const uint32_t directory_size = uint32_t(archive.size()) - directory;
  // The end record: two disk numbers, the entry count for this disk and in total, the directory's
  // size and offset, and an empty comment. One 100-byte manifest.toml gives 143 bytes of file
  // data, a 59-byte directory and these 22, 224 in all.
  put32(archive, 0x06054B50u);
  put16(archive, 0);
  put16(archive, 0);
  put16(archive, uint32_t(entries.size()));
  put16(archive, uint32_t(entries.size()));
  put32(archive, directory_size);
  put32(archive, directory);
  put16(archive, 0);
  return true;
}

// `package_id` and `version` are set only on success. The caller must run scan afterwards for the
// catalog to show the new folder.
bool install_archive(const fs::path& path, std::string& package_id, std::string& version, std::string* error,
                     bool replace) {
  Runtime& rt = state();
  if (path.extension() != ".rirudur") return fail(error, "SNES mod archives must use the .rirudur extension");
  std::string bytes;
  if (!read_file(path, bytes, error)) return false;
  std::vector<ostrel::mods::ZipEntry> entries;
  if (!ostrel::mods::parse_zip(bytes, entries, error)) return false;
  // Only the exact name at the top level counts; a manifest inside a wrapping folder, as in
  // "mod/manifest.toml", does not.
  const bool has_manifest = std::any_of(entries.begin(), entries.end(), [](const ostrel::mods::ZipEntry& entry) {
    return !entry.directory && entry.name == "manifest.toml";
  });
  if (!has_manifest) return fail(error, "archive has no root manifest.toml");

  StagingGuard staging;
  // Staging lies under the same root as the packages, because the publishing rename cannot move a
  // folder between file systems.
  staging.path = unique_path(rt.root, ".staging-", "", [](const fs::path& p) {
    return platform_dir_create_exclusive(ModPaths::for_io(p).c_str());
  });
  if (staging.path.empty()) return fail(error, "cannot create staging directory: " + system_text(errno));
  staging.lock = platform_dir_lock(ModPaths::for_io(staging.path).c_str());
  if (staging.lock < 0) return fail(error, "cannot create staging directory: " + system_text(errno));
  if (!ostrel::mods::extract_zip(bytes, entries, ModPaths::for_io(staging.path), error)) return false;
  Package package;
  // The id and version come from the unpacked manifest, not from the archive's file name.
  if (!read_manifest(staging.path / "manifest.toml", package, error)) return false;
  if (package.id == kCoveragePackageId)
    return fail(error, "Coverage Capture is an engine-owned mod; it cannot be replaced by a package.");
  // The id and version name the folders deleted and renamed below.
  if (!valid_id(package.id) || !version_names_folder(package.version))
    return fail(error, "cannot publish installed package: unsafe package path");

  const fs::path parent = rt.root / "packages" / package.id;
  const fs::path target = parent / package.version;
  std::error_code code;
  fs::path kept;
  // symlink_status makes a link at the target count as installed even when what it points at is
  // gone.
  if (fs::exists(fs::symlink_status(ModPaths::for_io(target), code))) {
    if (!replace) return fail(error, package.id + " " + package.version + " is already installed");
    // The player's own copy is kept aside, and comes back if publishing fails.
    const fs::path keep_folder = rt.root / "replaced" / package.id;
    if (!ModPaths::create_directories(keep_folder, code))
      return fail(error, "cannot replace the installed package: " + code.message());
    // Moving the old copy aside also frees the target name for the new folder. A version 1.2.0
    // goes to a name such as 1.2.0-500, so repeated replacements do not collide.
    kept = unique_path(keep_folder, package.version + "-", "", [&](const fs::path& p) {
      return platform_dir_rename(ModPaths::for_io(target).c_str(), ModPaths::for_io(p).c_str());
    });
    if (kept.empty()) return fail(error, "cannot replace the installed package: " + system_text(errno));
  }
  // Stays empty while publishing goes well; both failures set it, so the old copy is put back in
  // one place.
  std::string reason;
  if (!ModPaths::create_directories(parent, code)) {
    reason = code.message();
  } else if (!platform_dir_rename(ModPaths::for_io(staging.path).c_str(), ModPaths::for_io(target).c_str())) {
    reason = system_text(errno);
  }
  if (!reason.empty()) {
    if (!kept.empty()) platform_dir_rename(ModPaths::for_io(kept).c_str(), ModPaths::for_io(target).c_str());
    return fail(error, "cannot publish installed package: " + reason);
  }
  // Only after the new folder is in place: a failed publish has restored the old contents, whose
  // memos still hold.
  forget_memos(package.id, package.version);
  if (!kept.empty())
    fprintf(stderr, "mods: kept the replaced copy of %s %s in %s\n", package.id.c_str(), package.version.c_str(),
            kept.string().c_str());
  package_id = package.id;
  version = package.version;
  return true;
}

// Works in two passes, names first and deletions after. A folder whose tree cannot be fully
// removed is not counted and stays for a later call.
int clear_leftovers(const fs::path& root) {
  LeftoverScan scan;
  platform_dir_for_each(ModPaths::for_io(root).c_str(), note_leftover, &scan);
  int removed = 0;
  for (const std::string& name : scan.names) {
    const std::string path = ModPaths::for_io(root / name);
    // Held: an install or removal that is still running.
    const int lock = platform_dir_lock(path.c_str());
    if (lock < 0) continue;
    if (platform_tree_remove(path.c_str())) ++removed;
    platform_dir_unlock(lock);
  }
  if (removed)
    fprintf(stderr, "mods: removed %d folder%s left by an interrupted package install or removal in %s\n", removed,
            removed == 1 ? "" : "s", root.string().c_str());
  return removed;
}

// True means the version is out of the catalog's folders, even if some files could not be deleted.
// The caller drops the memos and scans again.
bool remove_version_folder(const fs::path& root, const std::string& package_id, const std::string& version) {
  const std::string folder = ModPaths::for_io(root / "packages" / package_id / version);
  // Out of the catalog in one step: whatever stops the deletion below leaves
  // no half package that still lists, exports or runs.
  const fs::path moved = unique_path(root, ".removing-", "", [&](const fs::path& p) {
    return platform_dir_rename(folder.c_str(), ModPaths::for_io(p).c_str());
  });
  if (moved.empty()) return false;
  const std::string path = ModPaths::for_io(moved);
  // The new name matches a leftover prefix, so the lock keeps another process's clear_leftovers
  // away while this deletion runs.
  const int lock = platform_dir_lock(path.c_str());
  if (!platform_tree_remove(path.c_str()))
    fprintf(stderr, "mods: %s %s is removed; its files in %s go at the next start\n", package_id.c_str(),
            version.c_str(), moved.string().c_str());
  platform_dir_unlock(lock);
  return true;
}

bool package_digest(const std::string& package_id, const std::string& version, std::string& digest) {
  Runtime& rt = state();
  const std::pair<std::string, std::string> key{package_id, version};
  // An empty text in the memo stands for a failure, since a real digest has 64 digits.
  const auto memo = rt.digest_memo.find(key);
  if (memo != rt.digest_memo.end()) {
    digest = memo->second;
    return !digest.empty();
  }
  // Recorded as failed first, so that each early return below is remembered without code of its
  // own; success overwrites it. A package that cannot be packed is thus walked once, not at every
  // question.
  rt.digest_memo[key].clear();
  const auto versions = rt.packages.find(package_id);
  if (versions == rt.packages.end()) return false;
  const auto package = versions->second.find(version);
  if (package == versions->second.end()) return false;
  std::string archive;
  if (!zip_store_tree(package->second.root, archive, nullptr)) return false;
  digest = sha256_hex(archive.data(), archive.size());
  rt.digest_memo[key] = digest;
  return true;
}

int provider_install(void*, const char* archive_path) {
  return guarded_entry("provider_install", 0, [&] {
    Runtime& rt = state();
    if (!archive_path) return 0;
    if (!rt.initialized) {
      rt.last_error = "mod runtime is not initialized";
      return 0;
    }
    std::string package_id, version, error;
    // Does not replace: a version already installed is an error here, unlike in the blob install.
    if (!install_archive(fs::path(archive_path), package_id, version, &error, false)) {
      rt.last_error = error;
      return 0;
    }
    if (!scan(&error)) {
      rt.last_error = error;
      return 0;
    }
    // Selected only once scan has succeeded. Assigning the version alone leaves the rest of an
    // existing selection as it was.
    rt.selection[package_id].version = version;
    refresh_validation();
    rt.last_error.clear();
    return 1;
  });
}

int provider_remove(void*, const char* package_id, const char* version) {
  return guarded_entry("provider_remove", 0, [&] {
    Runtime& rt = state();
    if (!package_id || !version) return 0;
    // Only a version the catalog holds names a folder to delete.
    const auto versions = rt.packages.find(package_id);
    if (versions == rt.packages.end() || versions->second.count(version) == 0) {
      rt.last_error = "Cannot remove package version.";
      return 0;
    }
    if (const Package* selected = selected_package(package_id)) {
      if (selected->engine_owned) return 0;
      // Only the selected version can be in use, so another version of the same package may go
      // while features are on.
      if (selected->version == version && any_feature_enabled(*selected)) {
        rt.last_error = "Disable this package's features before removing it.";
        return 0;
      }
    }
    if (versions->second.at(version).engine_owned) return 0;
    if (!remove_version_folder(rt.root, package_id, version)) {
      rt.last_error = "Cannot remove package version.";
      return 0;
    }
    forget_memos(package_id, version);
    std::string error;
    if (!scan(&error)) {
      rt.last_error = error;
      return 0;
    }
    refresh_validation();
    rt.last_error.clear();
    return 1;
  });
}

}  // namespace Varlune

using namespace Varlune;

int snes_mod_runtime_export_package_c(const char* package_id, const char* version, uint8_t** blob, int32_t* size,
                                      char* digest, uint32_t digest_capacity, char* error, uint32_t error_capacity) {
  return guarded_entry("snes_mod_runtime_export_package_c", 0, [&] {
    // Outputs are cleared before any check, so a caller that ignores the result finds a null blob
    // and size 0 rather than old values.
    if (blob) *blob = nullptr;
    if (size) *size = 0;
    put_text(digest, digest_capacity, "");
    put_text(error, error_capacity, "");
    const auto failed = [&](const std::string& message) {
      put_text(error, error_capacity, message);
      return 0;
    };
    if (!package_id || !version || !blob || !size) return failed("bad arguments");
    const Runtime& rt = state();
    if (!rt.initialized) return failed("mod runtime is not initialized");
    const auto versions = rt.packages.find(package_id);
    if (versions == rt.packages.end()) return failed(std::string("not installed: ") + package_id);
    const auto package = versions->second.find(version);
    if (package == versions->second.end())
      return failed(std::string(package_id) + " is not installed at version " + version);
    std::string archive, message;
    if (!zip_store_tree(package->second.root, archive, &message))
      return failed(message.empty() ? "could not pack the package" : message);
    const std::string sum = sha256_hex(archive.data(), archive.size());
    // 64 hex digits and a terminator make 65. A cut digest could never match on the other side, so
    // a short buffer is an error, while a null one just means no digest is wanted.
    if (digest && digest_capacity < 65) return failed("digest buffer too small");
    put_text(digest, digest_capacity, sum);
    // malloc(0) may return null, which would look like running out of memory, hence at least 1.
    // Under the packing limits an image stays below 271 million bytes, so its size fits the
    // int32_t.
    auto* block = static_cast<uint8_t*>(malloc(archive.empty() ? 1 : archive.size()));
    if (!block) return failed("out of memory packing the package");
    memcpy(block, archive.data(), archive.size());
    *blob = block;
    *size = int32_t(archive.size());
    return 1;
  });
}

// Releases with the same C runtime that allocated the block, whichever module the caller lives in.
// Null is allowed.
void snes_mod_runtime_free_blob_c(uint8_t* blob) { free(blob); }

int snes_mod_runtime_install_blob_c(const uint8_t* data, uint32_t size, const char* digest, char* package_id,
                                    uint32_t package_id_capacity, char* version, uint32_t version_capacity, char* error,
                                    uint32_t error_capacity) {
  return guarded_entry("snes_mod_runtime_install_blob_c", 0, [&] {
    put_text(package_id, package_id_capacity, "");
    put_text(version, version_capacity, "");
    put_text(error, error_capacity, "");
    const auto failed = [&](const std::string& message) {
      put_text(error, error_capacity, message);
      return 0;
    };
    if (!data || size == 0) return failed("nothing was received");
    if (!digest || !*digest) return failed("refusing to install without a digest to check against");
    Runtime& rt = state();
    if (!rt.initialized) return failed("mod runtime is not initialized");
    // sha256_hex gives lower case, so the expected digest is lowered to match. The comparison
    // comes before any file is created.
    if (sha256_hex(data, size) != lower(digest))
      return failed("the package that arrived is not the one the host sent (digest mismatch); nothing was installed");
    std::error_code code;
    ModPaths::create_directories(rt.root, code);
    int fd = -1;
    // The bytes pass through a file because install_archive takes a path, and the suffix is the
    // extension it insists on. `fd` is filled by the creation that succeeds.
    const fs::path incoming = unique_path(rt.root, ".incoming-", ".rirudur", [&](const fs::path& p) {
      fd = platform_file_create_exclusive(ModPaths::for_io(p).c_str());
      return fd >= 0;
    });
    if (incoming.empty()) return failed("cannot write the incoming package");
    const bool written = platform_file_write(fd, data, size);
    // The close comes first in the test so that it happens even after a failed write; a failure of
    // either means the file may be incomplete.
    if (!platform_file_close(fd) || !written) {
      platform_file_remove(ModPaths::for_io(incoming).c_str());
      return failed("cannot write the incoming package");
    }
    std::string id, installed_version, message;
    const bool installed = install_archive(incoming, id, installed_version, &message, true);
    // Removed whatever the outcome, as install_archive has read the whole file into memory and
    // unpacked its own copy.
    platform_file_remove(ModPaths::for_io(incoming).c_str());
    if (!installed) return failed(message.empty() ? "the package could not be installed" : message);
    message.clear();
    // A failure here leaves the package installed on disk but not selected, and the id and version
    // texts empty.
    if (!scan(&message))
      return failed(message.empty() ? "installed, but the mod catalog could not be re-read" : message);
    rt.selection[id].version = installed_version;
    refresh_validation();
    put_text(package_id, package_id_capacity, id);
    put_text(version, version_capacity, installed_version);
    return 1;
  });
}
