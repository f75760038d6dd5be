/*
 * Manages the life of the mod runtime: preparing it for a game and ROM, loading and saving the
 * user's selections, and committing a set of active mods. Initialising resets the context, scans
 * the catalog, reads state.toml and validates, in that order. Committing hashes the ROM, validates
 * again, builds a digest over the target and all active contents, saves the state, and only then
 * replaces the plan in force. The steps share the active context, and a commit is refused until an
 * initialisation has succeeded.
 */
#include "modcore/store/state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "base/hashes.h"
#include "modcore/store/catalog.h"
#include "modcore/text/manifest.h"
#include "modcore/text/state_text.h"
#include "base/sha256.h"
#include "platform/file_access.h"
#include "platform/fs.h"

namespace OstrelMod {

namespace fs = std::filesystem;

namespace {

constexpr size_t kDigestPiece = 65536;
// Limits for one folder that goes into the identity: 4096 entries, folders included, and 256 MiB
// of files. Depth counts from 0 for entries directly in the folder, so depth 16 is accepted and 17
// refused.
constexpr size_t kWalkEntries = 4096;
constexpr int kWalkDepth = 16;
constexpr uintmax_t kWalkBytes = uintmax_t(256) << 20;

const char kContentLimits[] = "Active mod contents are linked, unsupported, unreadable or exceed package limits";

bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Stores the reason in the context and the caller's text.
bool refuse(Runtime& runtime, std::string* error, std::string message) {
  runtime.error = std::move(message);
  if (error) *error = runtime.error;
  return false;
}

// Works on the text of the path: both "/" and "/mods/.." normalise to the root. A path that cannot
// be made absolute counts as a root too, so the caller refuses it.
bool is_root_folder(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  return ec || absolute.lexically_normal() == absolute.root_path();
}

// The walk of a folder's files: relative path (with forward slashes) to the
// full path, the first of two that read alike kept. Checks every limit before
// any file is read.
bool walk_folder(const fs::path& folder, std::map<std::string, fs::path>& files) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) return false;
  size_t entries = 0;
  uintmax_t total = 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (entries == kWalkEntries || it.depth() > kWalkDepth) return false;
    const fs::path& path = it->path();
    const fs::file_type type = it->symlink_status(ec).type();
    // Refuses links before the iterator moves on; inside also resolves the path, so an entry that
    // leads out of the folder ends the walk.
    if (ec || type == fs::file_type::symlink || !inside(folder, path)) return false;
    ++entries;
    if (type == fs::file_type::directory) continue;
    if (type != fs::file_type::regular) return false;
    const uintmax_t size = it->file_size(ec);
    // Compares with what is left of the budget instead of adding first, which could overflow.
    // total never exceeds the limit, so the subtraction cannot wrap: after 200 MiB, a file of 60
    // MiB exceeds the remaining 56 and is refused.
    if (ec || size > kWalkBytes - total) return false;
    std::string relative = path.lexically_relative(folder).generic_string();
    for (char& c : relative)
      if (c == '\\') c = '/';
    if (files.emplace(std::move(relative), path).second) total += size;
  }
  // A failed increment turns the iterator into the end iterator and leaves the loop, so the error
  // has to be checked once more here; otherwise a partial listing would pass as complete.
  return !ec;
}

}  // namespace

// Hashes the file in 64 KiB pieces, so its size does not matter for memory. The digest is assigned
// only on success; on failure the caller's text keeps its old value.
bool sha256_file(const fs::path& path, std::string& digest, std::string* error) {
  const int fd = platform_file_open_regular(path.c_str());
  if (fd < 0) return fail(error, "Cannot read original image or resource");
  OmodSha256Context context;
  omod_sha256_init(&context);
  const std::unique_ptr<uint8_t[]> piece(new uint8_t[kDigestPiece]);
  ssize_t got;
  while ((got = read(fd, piece.get(), kDigestPiece)) != 0) {
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return fail(error, "Original image or resource read failed");
    }
    omod_sha256_update(&context, piece.get(), static_cast<uint64_t>(got));
  }
  close(fd);
  uint8_t out[32];
  omod_sha256_final(&context, out);
  // Two hex digits for each of the 32 bytes and a terminating zero, 65 characters in all.
  char text[2 * sizeof out + 1];
  digest_hex(out, sizeof out, text);
  digest = text;
  return true;
}

// Appends one record: the length as eight bytes, lowest first, then the text. "file" becomes 4,
// seven zero bytes and the four letters. The length keeps neighbouring records apart: without it,
// "ab" followed by "c" would give the same bytes as "a" followed by "bc". Changing this form
// changes the identity of every commit.
void identity_text(std::vector<uint8_t>& buffer, std::string_view text) {
  uint64_t length = text.size();
  for (int i = 0; i < 8; ++i, length >>= 8) buffer.push_back(static_cast<uint8_t>(length));
  buffer.insert(buffer.end(), text.begin(), text.end());
}

// Appends records for a file or a folder. A file gives "file" and its digest; a folder with two
// files gives "directory", "2", and then a path and a digest for each. The map sorts the paths, so
// the order in which the file system lists them has no influence. After a failure the buffer may
// end in a partial group, and the caller has to discard it.
bool identity_content(const fs::path& path, std::vector<uint8_t>& buffer, std::string* error) {
  if (path.empty() || is_link(path)) return fail(error, kContentLimits);
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(path, ec).type();
  if (!ec && type == fs::file_type::regular) {
    std::string digest;
    if (!sha256_file(path, digest, error)) return false;
    identity_text(buffer, "file");
    identity_text(buffer, digest);
    return true;
  }
  if (ec || type != fs::file_type::directory || is_root_folder(path)) return fail(error, kContentLimits);
  std::map<std::string, fs::path> files;
  if (!walk_folder(path, files)) return fail(error, kContentLimits);
  identity_text(buffer, "directory");
  identity_text(buffer, std::to_string(files.size()));
  for (const auto& [relative, full] : files) {
    std::string digest;
    if (!sha256_file(full, digest, error)) return false;
    identity_text(buffer, relative);
    identity_text(buffer, digest);
  }
  return true;
}

std::string state_text(const Runtime& runtime) {
  std::string text = "format_version = 1\n";
  toml_text::append_selections(text, runtime.selections);
  return text;
}

// Merges the text into the context's selections line by line. Unknown keys, values that are
// neither string nor boolean, and keys ahead of the first section are skipped, so the
// format_version line has no effect here. Order matters within a section: the ids must come before
// the keys that depend on them. For example, package_id "a", id "b" and enabled = false switch off
// feature b of package a, while an enabled line placed before the ids is dropped.
void read_state_text(Runtime& runtime, std::string_view text) {
  enum class Mode { none, package, feature, values, resource };
  Mode mode = Mode::none;
  std::string p, f, r;  // current package, feature and resource ids
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = trim(strip_comment(text.substr(start, end - start)));
    // For a last line without a newline this passes the end of the text, which ends the loop.
    start = end + 1;
    if (line.empty()) continue;
    if (line == "[[package]]" || line == "[[feature]]" || line == "[[resource]]") {
      // Each new table starts without ids, so an incomplete one cannot write into the selection of
      // the table before it.
      p.clear();
      f.clear();
      r.clear();
      mode = line == "[[package]]" ? Mode::package : line == "[[feature]]" ? Mode::feature : Mode::resource;
      continue;
    }
    // Keeps the current package and feature ids, because these values belong to the feature table
    // just read.
    if (line == "[feature.values]") {
      mode = Mode::values;
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || mode == Mode::none) continue;
    const std::string key = trim(std::string_view(line).substr(0, eq));
    const std::string raw = trim(std::string_view(line).substr(eq + 1));
    std::string value;
    bool flag = false;
    const bool is_string = parse_string(raw, &value);
    const bool is_bool = !is_string && parse_bool(raw, &flag);
    if (!is_string && !is_bool) continue;
    auto& selections = runtime.selections;
    switch (mode) {
      case Mode::package:
        if (!is_string) break;
        if (key == "id") {
          p = value;
          // The bare index creates the entry when absent and leaves an existing one as it is.
          selections[p];
        } else if (key == "version" && !p.empty()) {
          selections[p].version = value;
        }
        break;
      case Mode::feature:
        if (key == "enabled") {
          if (is_bool && !p.empty() && !f.empty()) {
            FeatureSelection& feature = selections[p].features[f];
            feature.enabled = flag;
            // Marks the value as chosen, so that later validations do not put the manifest's
            // default back.
            feature.explicit_ = true;
          }
        } else if (is_string && key == "package_id") {
          p = value;
          selections[p];
        } else if (is_string && key == "id") {
          f = value;
          if (!p.empty()) selections[p].features[f];
        }
        break;
      case Mode::values:
        if (is_string && !p.empty() && !f.empty()) selections[p].features[f].values[key] = value;
        break;
      case Mode::resource:
        if (!is_string) break;
        if (key == "package_id") {
          p = value;
          selections[p];
        } else if (key == "feature_id") {
          f = value;
          if (!p.empty()) selections[p].features[f];
        } else if (key == "id") {
          r = value;
          if (!p.empty() && f.empty()) {
            // An older file names only the resource: it belongs to the first
            // feature of the package in force that declares one of that id.
            if (const Package* package = selected_package(runtime, p)) {
              for (const Feature& feature : package->features) {
                if (find_resource(*package, feature.id, r)) {
                  f = feature.id;
                  selections[p].features[f];
                  break;
                }
              }
            }
          }
          if (!p.empty() && !f.empty()) selections[p].features[f].resources[r];
        } else if (key == "path" && !p.empty() && !f.empty() && !r.empty()) {
          selections[p].features[f].resources[r] = value;
        }
        break;
      case Mode::none: break;
    }
  }
}

namespace {

// Reads state.toml when there is one; false only when something is there
// that cannot be read (a folder, a FIFO, a device, an unreadable file).
bool read_state_file(Runtime& runtime) {
  const fs::path file = runtime.root / "state.toml";
  std::error_code ec;
  // Having no state file is the normal first start: the selections stay empty and the defaults
  // apply.
  if (fs::status(file, ec).type() == fs::file_type::not_found) return true;
  size_t size = 0;
  const std::unique_ptr<char, decltype(&free)> data(platform_file_read_regular(file.c_str(), SIZE_MAX, &size), &free);
  if (!data) return false;
  read_state_text(runtime, std::string_view(data.get(), size));
  return true;
}

// Every record of the contents a commit makes active, after the three of the
// target. Completes the selections of every package in force.
bool append_packages(Runtime& runtime, std::vector<uint8_t>& buffer, std::string* error) {
  for (const auto& entry : runtime.catalog) {
    const Package* package = selected_package(runtime, entry.first);
    if (!package) continue;
    // Collected before any record is written, so that a package with no enabled feature leaves no
    // trace in the identity.
    std::vector<const Feature*> enabled;
    for (const Feature& feature : package->features) {
      PackageSelection& selection = runtime.selections[package->id];
      // Writes down the version in force, so that the saved state names it explicitly.
      if (selection.version.empty()) selection.version = package->version;
      FeatureSelection& chosen = selection.features[feature.id];
      if (!chosen.explicit_) chosen.enabled = feature.default_enabled;
      if (chosen.enabled) enabled.push_back(&feature);
    }
    if (enabled.empty()) continue;
    identity_text(buffer, "package");
    identity_text(buffer, package->id);
    identity_text(buffer, package->version);
    // Covers the whole package folder, so changing any file in it changes the identity, even one
    // that no enabled feature uses.
    if (!identity_content(package->directory, buffer, error)) return false;
    for (const Feature* feature : enabled) {
      identity_text(buffer, "feature");
      identity_text(buffer, feature->id);
      for (const Option& option : package->options) {
        if (option.feature != feature->id) continue;
        identity_text(buffer, "option");
        identity_text(buffer, option.id);
        // Records the value in effect, whether the user chose it or not.
        identity_text(buffer, option_value(runtime, *package, *feature, option));
      }
      for (const Resource& resource : package->resources) {
        if (resource.feature != feature->id) continue;
        identity_text(buffer, "resource");
        identity_text(buffer, resource.id);
        const std::string path = resource_path(runtime, *package, *feature, resource);
        if (path.empty()) {
          // Stands where "file" or "directory" would otherwise follow, so a resource left empty
          // differs from one that was selected.
          identity_text(buffer, "unselected");
        } else if (!identity_content(path, buffer, error)) {
          return false;
        }
      }
    }
  }
  return true;
}

// Writes state.toml through state.toml.tmp, created new so that nothing put
// at that name is ever written through, flushed, and moved over the old file.
bool save_state(Runtime& runtime, std::string* error) {
  std::error_code ec;
  fs::create_directories(runtime.root, ec);
  const fs::path tmp = runtime.root / "state.toml.tmp";
  const fs::path file = runtime.root / "state.toml";
  if (is_link(tmp) || is_link(file)) return refuse(runtime, error, "Mod state paths cannot be links");
  // Clears what an interrupted save left behind; the exclusive creation below would fail on it.
  // Anything but a regular file is left there, and the save is then refused.
  if (fs::symlink_status(tmp, ec).type() == fs::file_type::regular) unlink(tmp.c_str());
  const int fd = platform_file_create_exclusive(tmp.c_str());
  if (fd < 0) return refuse(runtime, error, "cannot write mod state");
  const std::string text = state_text(runtime);
  bool written = platform_file_write(fd, text.data(), text.size());
  // The call stands to the left of && so that it runs even after a failed write; with the operands
  // swapped, a failed write would leave the descriptor open.
  written = platform_file_sync(fd) && written;
  written = platform_file_close(fd) && written;
  if (!written) {
    unlink(tmp.c_str());
    return refuse(runtime, error, "cannot finish writing mod state");
  }
  if (!platform_file_rename(tmp.c_str(), file.c_str(), true)) {
    // Saved before unlink, which may overwrite errno.
    const int err = errno;
    unlink(tmp.c_str());
    return refuse(runtime, error, std::string("cannot publish mod state: ") + strerror(err));
  }
  return true;
}

}  // namespace

bool mod_runtime_initialize(const fs::path& root, const std::string& game_id, const std::string& rom_sha256,
                            std::string* error) {
  Runtime& runtime = active_context();
  // Has to come before the reset callbacks are moved out of the context below, or they would not
  // run.
  internal_mod_runtime_deactivate();
  // Only the registered plugins and reset callbacks outlive a new initialisation; catalog,
  // selections and the committed plan start afresh.
  Runtime fresh;
  fresh.registered_plugins = std::move(runtime.registered_plugins);
  fresh.reset_callbacks = std::move(runtime.reset_callbacks);
  runtime = std::move(fresh);
  runtime.root = root;
  runtime.game_id = game_id;
  runtime.rom_sha256 = rom_sha256;
  if (game_id.empty() || !valid_sha256(rom_sha256)) return refuse(runtime, error, "Invalid mod target identity");
  std::string reason;
  if (!scan(runtime, &reason)) return refuse(runtime, error, reason);
  runtime.selections.clear();
  if (!read_state_file(runtime)) return refuse(runtime, error, "cannot read mod state");
  runtime.validation = validate(runtime);
  // Set only after every step has passed; installing and committing both test it.
  runtime.initialized = true;
  runtime.error.clear();
  return true;
}

bool mod_runtime_commit(const fs::path& rom_path, std::string* error) {
  Runtime& runtime = active_context();
  if (!runtime.initialized || rom_path.empty())
    return refuse(runtime, error, "A verified original ROM is required before activating mods.");
  std::string digest, reason;
  // Hashes the file itself instead of relying on the digest given at initialisation, so a ROM
  // replaced since then is noticed.
  if (!sha256_file(rom_path, digest, &reason)) return refuse(runtime, error, reason);
  if (digest != runtime.rom_sha256)
    return refuse(runtime, error, "The selected ROM does not match this mod catalog target.");
  // Repeated here because resource files may have changed since the last validation.
  runtime.validation = validate(runtime);
  if (!runtime.validation.ok) return refuse(runtime, error, "Resolve the highlighted mod conflicts before Play.");
  // Kept local until the state is saved, so that a failed commit leaves the previous identity in
  // place.
  std::array<uint8_t, 32> identity{};
  try {
    std::vector<uint8_t> records;
    // A fixed first record, followed by the game and the ROM, so the same packages give a
    // different identity for another target.
    identity_text(records, "vb-active-mods-v1");
    identity_text(records, runtime.game_id);
    identity_text(records, runtime.rom_sha256);
    if (!append_packages(runtime, records, &reason)) return refuse(runtime, error, reason);
    omod_sha256_compute(records.data(), records.size(), identity.data());
  } catch (const std::exception&) {
    return refuse(runtime, error, "Cannot allocate or inspect active mod identity");
  }
  // The last step that reports failure, and it stores its own reason. The plan in force changes
  // only after it, so a refused commit leaves the earlier plan and identity untouched.
  if (!save_state(runtime, error)) return false;
  // A copy, so that validating again after an installation does not alter what was committed.
  runtime.committed = runtime.validation;
  runtime.identity = identity;
  runtime.plan_bound = true;
  runtime.error.clear();
  return true;
}

}  // namespace OstrelMod

// Drops the frame callbacks first and then runs the reset callbacks, which stay registered for the
// next time. The committed plan and its identity are not touched here.
extern "C" void internal_mod_runtime_deactivate() {
  OstrelMod::Runtime& runtime = OstrelMod::active_context();
  runtime.frame_callbacks.clear();
  // A copy: a callback may register another, which then runs from the next reset.
  const std::vector<OstrelMod::Callback> callbacks = runtime.reset_callbacks;
  for (OstrelMod::Callback callback : callbacks)
    if (callback) callback();
  runtime.activating = nullptr;
}
