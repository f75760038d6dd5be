/*
 * Moves the mod selection between state.toml and the shared Runtime that state() returns.
 * read_state cuts the file into lines for a StateReader, which remembers the section and ids it is
 * in and writes each usable value straight into the Runtime. state_text goes the other way, and
 * save_state puts that text on disk through a synced temporary file and a rename. Reading clears
 * nothing first, so entries already in the Runtime stay unless a line overwrites them.
 */
#include "mods/runtime/state_file.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "modcore/text/state_text.h"
#include "mods/runtime/mod_paths.h"
#include "mods/runtime/package.h"
#include "mods/runtime/resources.h"
#include "mods/runtime/runtime_state.h"
#include "platform/fs.h"

namespace Varlune {

namespace {

enum class Section { none, package, feature, values, resource, shared_resource };

// Order matters: a line acts on the ids read before it. An enabled, values or path line that comes
// before its ids is dropped, because have_feature() or the key check fails.
class StateReader {
 public:
  void line(std::string_view raw) {
    const std::string_view text = toml_text::trimmed(toml_text::without_comment(raw));
    if (text.empty()) return;
    if (text == "[[package]]" || text == "[[feature]]" || text == "[[resource]]") {
      section_ = text == "[[package]]"   ? Section::package
                 : text == "[[feature]]" ? Section::feature
                                         : Section::resource;
      // A new entry must not inherit ids from the one above, or a block without its own package_id
      // would change the previous package.
      package_.clear();
      feature_.clear();
      resource_.clear();
      return;
    }
    if (text == "[[shared_resource]]") {
      section_ = Section::shared_resource;
      shared_key_.clear();
      return;
    }
    // The ids stay as they are here, so the table belongs to the [[feature]] block above it.
    if (text == "[feature.values]") {
      section_ = Section::values;
      return;
    }
    // The first '=' splits the line, so a quoted value may itself contain one.
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view key = toml_text::trimmed(text.substr(0, eq));
    const std::string_view value = text.substr(eq + 1);
    // The one boolean key, taken before the string parse that every other key goes through.
    if (section_ == Section::feature && key == "enabled") {
      bool flag;
      if (parse_bool(value, &flag) && have_feature()) {
        FeatureSelection& feature = rt_.selection[package_].features[feature_];
        feature.enabled = flag;
        feature.enabled_set = true;
      }
      return;
    }
    std::string text_value;
    if (!parse_string(value, &text_value)) return;
    switch (section_) {
      case Section::none: return;
      case Section::package:
        if (key == "id") {
          package_ = text_value;
          // The index alone creates the entry, so a package with neither version nor features is
          // still part of the selection.
          rt_.selection[package_];
        } else if (key == "version" && !package_.empty()) {
          rt_.selection[package_].version = text_value;
        }
        return;
      case Section::feature:
        if (key == "package_id") {
          set_package(text_value);
        } else if (key == "id") {
          set_feature(text_value);
        }
        return;
      case Section::values:
        if (have_feature()) rt_.selection[package_].features[feature_].values[std::string(key)] = text_value;
        return;
      case Section::resource:
        if (key == "package_id") {
          set_package(text_value);
        } else if (key == "feature_id") {
          set_feature(text_value);
        } else if (key == "id") {
          set_resource(text_value);
        } else if (key == "path" && have_feature() && !resource_.empty()) {
          rt_.selection[package_].features[feature_].resources[resource_] = text_value;
        }
        return;
      case Section::shared_resource:
        if (key == "id") {
          shared_key_ = text_value;
        } else if (key == "path" && !shared_key_.empty()) {
          rt_.shared_resources[shared_key_] = text_value;
        }
        return;
    }
  }

 private:
  bool have_feature() const { return !package_.empty() && !feature_.empty(); }

  void set_package(const std::string& id) {
    package_ = id;
    rt_.selection[package_];
  }

  void set_feature(const std::string& id) {
    feature_ = id;
    if (!package_.empty()) rt_.selection[package_].features[feature_];
  }

  // An old file names a resource without its feature: it belongs to the
  // first feature that declares it.
  void set_resource(const std::string& id) {
    resource_ = id;
    // Only needed while no feature_id has been read. If the package or a declaring feature is not
    // found, feature_ stays empty and both this id and its path line are skipped.
    if (!package_.empty() && feature_.empty()) {
      if (const Package* package = selected_package(package_)) {
        for (const Feature& feature : package->features)
          if (find_resource(*package, feature.id, id)) {
            set_feature(feature.id);
            break;
          }
      }
    }
    // A new resource starts with an empty path, which the path line then fills; one already in the
    // map keeps its path until then.
    if (have_feature()) rt_.selection[package_].features[feature_].resources[resource_];
  }

  Runtime& rt_ = state();
  Section section_ = Section::none;
  std::string package_, feature_, resource_, shared_key_;
};

}  // namespace

bool read_state(const std::filesystem::path& file) {
  std::error_code error;
  // A lookup that ended in an error does not count as a missing file: it goes on to the read,
  // which decides the result.
  if (ModPaths::kind(file, error) == ModPaths::none && !error) return true;
  std::string bytes;
  if (!read_file(file, bytes, nullptr)) return false;
  StateReader reader;
  const std::string_view text = bytes;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without '\n' ends at the end of the text. For "a\nb" the lines start at 0 and 2,
    // then start becomes 4 and the loop ends.
    if (end == std::string_view::npos) end = text.size();
    reader.line(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

std::string state_text() {
  const Runtime& rt = state();
  std::map<std::string, PackageSelection> merged;
  const std::map<std::string, PackageSelection>* selection = &rt.selection;
  if (rt.temporary_active) {
    // Versions, enabled flags and option values come from the player's saved selection. Only the
    // resource maps are taken from the running one, each replacing the saved map of its feature as
    // a whole.
    merged = rt.saved_selection;
    for (const auto& [package_id, package] : rt.selection)
      for (const auto& [feature_id, feature] : package.features)
        merged[package_id].features[feature_id].resources = feature.resources;
    selection = &merged;
  }
  std::string text = "format_version = 1\n";
  for (const auto& [key, path] : rt.shared_resources)
    text += "\n[[shared_resource]]\nid = " + quote_toml(key) + "\npath = " + quote_toml(path) + "\n";
  toml_text::append_selections(text, *selection);
  return text;
}

namespace {

// Random bits and the clock, fixed for the process: one temporary name that
// a failed save leaves and the next one truncates.
const std::string& temp_tag() {
  // The lambda runs on the first call only, so every later save in this process gets the same
  // name.
  static const std::string tag = [] {
    uint32_t random = 0;
    // Without random bits the clock alone still tells processes apart.
    if (getrandom(&random, sizeof random, 0) != ssize_t(sizeof random)) random = 0;
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened before the multiplication. 2 s and 5 ns give 2000000005, which is
    // printed as 77359405 in hex.
    const unsigned long long nanoseconds =
        static_cast<unsigned long long>(now.tv_sec) * 1000000000ull + static_cast<unsigned long long>(now.tv_nsec);
    char text[48];
    snprintf(text, sizeof(text), "%x-%llx", unsigned(random), nanoseconds);
    return std::string(text);
  }();
  return tag;
}

bool save_failed(const std::string& message) {
  state().last_error = message;
  return false;
}

}  // namespace

bool save_state() {
  Runtime& rt = state();
  const std::string text = state_text();
  std::error_code ignored;
  // The error can be ignored because a folder that is still missing makes the open below fail.
  ModPaths::create_directories(rt.root, ignored);
  const std::filesystem::path target = ModPaths::for_io(rt.root / "state.toml");
  const std::filesystem::path temporary = ModPaths::for_io(rt.root / ("state.toml." + temp_tag() + ".tmp"));
  FILE* file = platform_file_open_stream(temporary.c_str(), "wb");
  if (!file) return save_failed("cannot write mod state");
  // fflush hands the stream's buffer to the system; the sync on the descriptor below would not see
  // bytes still held in it.
  bool written = fwrite(text.data(), 1, text.size(), file) == text.size() && fflush(file) == 0;
  // On the disk before it replaces the old file, so a crash leaves one whole.
  written = written && platform_file_sync(fileno(file));
  // fclose stands first so that the stream is closed even when an earlier step failed, and its own
  // failure counts too.
  written = fclose(file) == 0 && written;
  if (!written) return save_failed("cannot finish writing mod state");
  // The rename replaces state.toml at once; when it fails the old file stays.
  if (!platform_file_rename(temporary.c_str(), target.c_str(), true))
    return save_failed(std::string("cannot publish mod state: ") + strerror(errno));
  return true;
}

}  // namespace Varlune
