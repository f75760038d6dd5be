/*
 * Finds the path selected for a feature's resource and judges whether what lies there can be used,
 * with a text for the player. A path comes from the feature's own selection entry or, for a shared
 * key, from one runtime-wide map filled on demand from the packages' entries. The judgement goes
 * from cheap to costly: kind and size by stat, then a digest kept in a process-wide memo, and only
 * on a mismatch a second read for a more exact message.
 */
#include "mods/runtime/resources.h"

#include <sys/stat.h>

#include <cstdint>
#include <map>

#include "rom/rom_identity.h"
#include "mods/runtime/commit.h"
#include "mods/runtime/mod_paths.h"
#include "mods/runtime/runtime_state.h"

namespace Varlune {

namespace {

// The path the feature's own selection holds for the resource.
std::string own_path(const Package& package, const Feature& feature, const Resource& resource) {
  PackageSelection& selection = state().selection[package.id];
  // An entry just made here has no version. Filling it in ties the package to the version at hand,
  // where an empty text would leave selected_package to pick the last one.
  if (selection.version.empty()) selection.version = package.version;
  const FeatureSelection& chosen = selection.features[feature.id];
  const auto found = chosen.resources.find(resource.id);
  return found == chosen.resources.end() ? std::string() : found->second;
}

// The same without making entries, for the other holders of a shared key.
std::string peek_path(const std::string& package_id, const Resource& resource) {
  // Uses find throughout, so that a scan over many packages leaves no selection entries behind for
  // those it merely passed.
  const Runtime& rt = state();
  const auto selection = rt.selection.find(package_id);
  if (selection == rt.selection.end()) return std::string();
  const auto chosen = selection->second.features.find(resource.feature);
  if (chosen == selection->second.features.end()) return std::string();
  const auto found = chosen->second.resources.find(resource.id);
  return found == chosen->second.resources.end() ? std::string() : found->second;
}

void set_status(std::string* status, const char* text) {
  if (status) *status = text;
}

}  // namespace

const Resource* find_resource(const Package& package, const std::string& feature_id, const std::string& resource_id) {
  // The first match wins, and the pointer leads into the package's own list, so it holds only
  // while that list is unchanged.
  for (const Resource& resource : package.resources)
    if (resource.feature == feature_id && resource.id == resource_id) return &resource;
  return nullptr;
}

std::string resource_path(const Package& package, const Feature& feature, const Resource& resource) {
  if (resource.shared_key.empty()) return own_path(package, feature, resource);
  Runtime& rt = state();
  const auto shared = rt.shared_resources.find(resource.shared_key);
  // An entry ends the search even when its path is empty; the packages are scanned only while the
  // key has no entry at all.
  if (shared != rt.shared_resources.end()) return shared->second;
  // Goes through the packages in id order, each in its version in force. The first path found is
  // stored for the key, so later calls return it even if that package's own entry changes. When
  // none is found nothing is stored, and the next call scans again.
  for (const auto& entry : rt.packages) {
    const Package* other = selected_package(entry.first);
    if (!other) continue;
    for (const Resource& candidate : other->resources) {
      if (candidate.shared_key != resource.shared_key) continue;
      std::string path = peek_path(other->id, candidate);
      if (!path.empty()) {
        rt.shared_resources[resource.shared_key] = path;
        return path;
      }
    }
  }
  return std::string();
}

namespace {

// A file's digest by path, kept while its size and time stay, and the
// wrong-ROM text last made for it.
struct HashMemo {
  // Size and time are those of the file when it was hashed. The wrong-ROM text also depends on the
  // digest wanted and on the ROM catalog, so it carries both as its own key.
  uint64_t size = 0;
  struct timespec mtime = {};
  std::string sha256;
  std::string expected;
  std::string status;
  uint64_t generation = 0;
};

std::map<std::string, HashMemo>& memo() {
  static std::map<std::string, HashMemo> entries;
  return entries;
}

// 64 * 1048576 = 67108864 bytes; a file of exactly that size still passes the check on its stat
// size.
constexpr uint64_t kRomResourceMax = 64u << 20;

std::string lower(std::string text) {
  // Changes ASCII letters alone, so the result does not depend on the locale.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// A ROM resource's bytes, never past the limit, also when the file grows
// while it is read.
enum class RomRead { read, too_large, failed };
RomRead read_rom(const std::string& path, std::string& bytes) {
  bool too_large = false;
  if (read_file_at_most(path, kRomResourceMax, bytes, &too_large)) return RomRead::read;
  return too_large ? RomRead::too_large : RomRead::failed;
}

}  // namespace

std::string wrong_rom_status_uncached(const Resource& resource, const std::string& path) {
  std::string bytes;
  char message[256] = "";
  // The identity check over the bytes read within the limit, so that this
  // read cannot outgrow the one behind the digest.
  if (read_rom(path, bytes) == RomRead::read &&
      snes_rom_identity_check_image(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), g_rom_catalog,
                                    g_rom_catalog_count, resource.normalized_sha256.c_str(), nullptr, nullptr,
                                    nullptr, message, sizeof(message)) != 0 &&
      message[0])
    return message;
  // Reached when the file cannot be read within the limit, when the check returns 0, or when it
  // leaves no message.
  return "Wrong ROM: select the original supported version";
}

namespace {

bool judged(std::string* status, const char* text, bool usable) {
  set_status(status, text);
  return usable;
}

}  // namespace

bool validate_resource_file(const Resource& resource, const std::string& path, std::string* status) {
  const bool folder = resource_is_directory(resource);
  if (path.empty()) {
    // An optional resource without a path counts as usable, so it does not hold its feature back.
    if (!resource.required) return judged(status, "Not selected", true);
    return judged(status, folder ? "Required: select a folder" : "Required: select a file", false);
  }
  // stat follows links; a FIFO or device is neither kind, so nothing blocks.
  struct stat st;
  // The contents of st mean something only when found is true, so each use below comes after a
  // test of it.
  const bool found = stat(ModPaths::for_io(path).c_str(), &st) == 0;
  bool want_folder = folder;
  if (resource.format == "file-or-directory") {
    // What is on disk decides the kind. A missing path counts as a file, so for an MSU-1 pack a
    // missing "a.zip" is refused for its extension before its absence is noticed.
    want_folder = found && S_ISDIR(st.st_mode);
    if (!want_folder && resource.identity == "snes.msu1.pack") {
      const std::string extension = lower(std::filesystem::path(path).extension().string());
      if (extension != ".msu") return judged(status, "Select an .msu file", false);
    }
  }
  if (want_folder) {
    if (!found || !S_ISDIR(st.st_mode)) return judged(status, "Folder not found", false);
  } else if (!found || !S_ISREG(st.st_mode)) {
    return judged(status, "File not found", false);
  }
  if (!want_folder && resource.size > 0 && uint64_t(st.st_size) != uint64_t(resource.size))
    return judged(status, "File size does not match", false);
  // Without a SHA-256 the file is never opened here; a SHA-1 alone changes the text, not the
  // verdict.
  if (resource.normalized_sha256.empty())
    return judged(status, resource.normalized_sha1.empty() ? "Selected" : "Selected; identity verified at launch", true);
  if (uint64_t(st.st_size) > kRomResourceMax) return judged(status, "ROM size is invalid", false);
  // A path seen for the first time gets an empty entry, whose empty digest forces the hashing
  // below.
  HashMemo& entry = memo()[path];
  if (entry.sha256.empty() || entry.size != uint64_t(st.st_size) || entry.mtime.tv_sec != st.st_mtim.tv_sec ||
      entry.mtime.tv_nsec != st.st_mtim.tv_nsec) {
    std::string bytes;
    const RomRead read = read_rom(path, bytes);
    if (read != RomRead::read) {
      // Drops any older digest too, so the next call reads again. The reference to the entry is
      // dead from here on.
      memo().erase(path);
      return judged(status, read == RomRead::too_large ? "ROM size is invalid" : "Cannot read ROM", false);
    }
    // The reset also clears the wrong-ROM text made for the earlier contents. Size and time come
    // from the stat before the read, so a change during the read shows as a difference next time.
    entry = HashMemo();
    entry.size = uint64_t(st.st_size);
    entry.mtime = st.st_mtim;
    entry.sha256 = normalized_sha256(bytes);
  }
  if (entry.sha256 == resource.normalized_sha256) return judged(status, "ROM verified", true);
  // Two resources wanting different digests of one path replace each other's text in turn, while
  // the file's digest is kept.
  if (entry.status.empty() || entry.expected != resource.normalized_sha256 ||
      entry.generation != g_rom_catalog_generation) {
    entry.status = wrong_rom_status_uncached(resource, path);
    entry.expected = resource.normalized_sha256;
    entry.generation = g_rom_catalog_generation;
  }
  if (status) *status = entry.status;
  return false;
}

}  // namespace Varlune
