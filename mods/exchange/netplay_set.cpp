/*
 * Describes the mod features in effect here as text, compares that text with a host's, and can
 * change the local selection to match. effective_set_text writes one line per feature that counts,
 * check_set compares and names the first obstacle, and adopt_set applies the host's lines through
 * the provider calls. Features that only affect presentation stay out of the text when their claim
 * holds and the allowlist names their package. The selection, allowlist, memo and saved copy all
 * live in the Runtime from state(). A temporary session must begin before adopt_set runs, because
 * the copy taken then is what its end restores.
 */
#include "mods/exchange/netplay_set.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "mods/exchange/package_archive.h"
#include "mods/runtime/catalog.h"
#include "mods/runtime/mod_paths.h"
#include "mods/runtime/provider.h"
#include "mods/runtime/runtime_state.h"
#include "mods/runtime/state_file.h"
#include "runtime/dispatch/program_sources.h"

namespace Varlune {

namespace {

namespace fs = std::filesystem;

// A local text of this many bytes or more gets code 4 from check_set without a comparison, and
// adopt_set then stops as well.
constexpr size_t kCompareLimit = 4096;
// Counts the terminating zero, so adopt_set keeps at most 95 characters of a message from
// check_set.
constexpr size_t kAdoptMessage = 96;

// Returns the length of the whole text, not of the part copied, so a caller can detect a cut:
// "abcdef" with capacity 4 writes "abc" and a zero and returns 6. With a null buffer or zero
// capacity it only measures.
int32_t copy_text(char* buffer, uint32_t capacity, std::string_view text) {
  if (buffer && capacity != 0) {
    const size_t n = std::min<size_t>(text.size(), capacity - 1);
    memcpy(buffer, text.data(), n);
    buffer[n] = 0;
  }
  // Capped so that a huge length cannot turn negative in the conversion.
  return int32_t(std::min<size_t>(text.size(), INT32_MAX));
}

// Copies `text` into a fixed field only when it fits whole.
bool fits(const std::string& text, size_t field) { return text.size() < field; }

// The same "id@version" form that an allowlist entry has before its '#'.
std::string key_of(const Package& package) { return package.id + '@' + package.version; }

// The manifest-only walk: folders by a stack, a link to a folder skipped
// unentered, anything else that is no folder or device must be named
// "manifest.toml".
bool ships_only_manifests(const fs::path& root) {
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    std::error_code code;
    const std::vector<fs::path> entries = ModPaths::entries(folder, code);
    // A folder that cannot be listed counts as shipping something else, because its contents are
    // unknown.
    if (code) return false;
    for (const fs::path& entry : entries) {
      struct stat st;
      // lstat describes the link itself; stat would follow it, and a linked folder would then be
      // pushed and walked, possibly in a circle.
      if (lstat(ModPaths::for_io(entry).c_str(), &st) != 0) return false;
      if (S_ISLNK(st.st_mode)) {
        struct stat target;
        // A link to a file, or one whose target is gone, falls through to the name test below.
        if (stat(ModPaths::for_io(entry).c_str(), &target) == 0 && S_ISDIR(target.st_mode)) continue;
      } else if (S_ISDIR(st.st_mode)) {
        folders.push_back(entry);
        continue;
      } else if (!S_ISREG(st.st_mode)) {
        continue;  // devices, FIFOs, sockets
      }
      if (entry.filename() != "manifest.toml") return false;
    }
  }
  return true;
}

// Engine-owned packages are exempt outright. Others need both an admissible claim and an allowlist
// entry; the claim is tested first, so no package digest is computed for a refused one.
bool feature_exempt(const Package& package, const Feature& feature) {
  return package.engine_owned || (claim_admissible(package, feature) && cosmetic_allowed(package));
}

// Enabled, not engine-owned, not exempt; tested in that order.
bool takes_part(const Package& package, const Feature& feature) {
  // Testing feature_enabled first spares disabled features the folder walk and the stderr messages
  // of claim_admissible.
  return feature_enabled(package, feature) && !package.engine_owned &&
         !(claim_admissible(package, feature) && cosmetic_allowed(package));
}

// The members are views into the host's text, which must outlive the record. options and tokens
// run in parallel: tokens[i] is the whole "key=value" from which options[i] was split, kept for
// error messages.
struct HostLine {
  std::string_view package_id, version, feature_id;
  std::vector<std::pair<std::string_view, std::string_view>> options;  // as written
  std::vector<std::string_view> tokens;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The host's lines that name a feature, in order.
std::vector<HostLine> read_host_set(std::string_view text) {
  std::vector<HostLine> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty() || line == "(none)") continue;
    const size_t at = line.find('@');
    if (at == std::string_view::npos) continue;
    // Searched from behind the '@', so a slash in the package id does not end the version.
    const size_t slash = line.find('/', at + 1);
    if (slash == std::string_view::npos) continue;
    HostLine host;
    host.package_id = line.substr(0, at);
    host.version = line.substr(at + 1, slash - at - 1);
    const std::string_view rest = line.substr(slash + 1);
    const size_t space = rest.find(' ');
    // Without a space the position is npos, and substr then takes the whole rest as the feature
    // id.
    host.feature_id = rest.substr(0, space);
    if (space != std::string_view::npos) {
      std::string_view options = rest.substr(space + 1);
      size_t i = 0;
      while (i < options.size()) {
        while (i < options.size() && is_blank(options[i])) ++i;
        size_t j = i;
        while (j < options.size() && !is_blank(options[j])) ++j;
        if (j > i) {
          const std::string_view token = options.substr(i, j - i);
          // Only the first equals sign splits, so "path=a=b" gives the value "a=b"; a token
          // without one is ignored.
          const size_t equals = token.find('=');
          if (equals != std::string_view::npos) {
            host.options.emplace_back(token.substr(0, equals), token.substr(equals + 1));
            host.tokens.push_back(token);
          }
        }
        i = j;
      }
    }
    lines.push_back(std::move(host));
  }
  return lines;
}

// Registration and both lookups build their keys here; a key put together differently would miss,
// and the option would count as shared again.
std::string local_key(std::string_view package_id, std::string_view feature_id, std::string_view option_id) {
  std::string key(package_id);
  key += '/';
  key += feature_id;
  key += '/';
  key += option_id;
  return key;
}

// Returns 0 for equal texts, 1 for a package that is not installed, 2 for a missing version, 3 for
// other differences or a null set, and 4 for a local text too long to compare. The first obstacle
// in the host's line order decides both code and message.
int32_t check_set(const char* host_set, std::string& message) {
  if (!host_set) {
    message = "no set supplied";
    return 3;
  }
  const std::string local = effective_set_text();
  if (local.size() >= kCompareLimit) {
    message = "local mod set too large to compare";
    return 4;
  }
  message.clear();
  // A byte comparison of the whole text, so line order, option order and the native-source line
  // count too.
  if (local == host_set) return 0;
  const Runtime& rt = state();
  for (const HostLine& line : read_host_set(host_set)) {
    const std::string id(line.package_id), version(line.version), feature_id(line.feature_id);
    const auto versions = rt.packages.find(id);
    if (versions == rt.packages.end() || versions->second.empty()) {
      message = "missing mod: " + id;
      return 1;
    }
    const auto package = versions->second.find(version);
    if (package == versions->second.end()) {
      message = id + " needs version " + version;
      return 2;
    }
    if (!find_feature(package->second, feature_id)) {
      message = id + " has no feature " + feature_id;
      return 3;
    }
    // Validated against the locally installed option, so a host value outside the local range or
    // choices is reported before anything is changed.
    for (const auto& [option_id, value] : line.options) {
      const Option* option = find_option(package->second, feature_id, std::string(option_id));
      if (!option) {
        message = id + " has no option " + std::string(option_id);
        return 3;
      }
      if (!validate_option_value(*option, value, nullptr)) {
        message = std::string(option_id) + "=" + std::string(value) + " not available here";
        return 3;
      }
    }
  }
  // Reached when what the host's lines name is available here but the texts still differ, for
  // example size=2 there and size=3 here, or an extra feature enabled locally.
  message = "your selection differs; match the host's";
  return 3;
}

// Only code 3 from check_set leads on to changes. Equal sets return 0 at once, and codes 1, 2 and
// 4 return with their message and the selection as it was.
int32_t adopt_set(const char* host_set, std::string& message) {
  if (!host_set) {
    message = "no set supplied";
    return 3;
  }
  std::string check_message;
  const int32_t code = check_set(host_set, check_message);
  check_message.resize(std::min(check_message.size(), kAdoptMessage - 1));
  // Code 3 also covers a missing feature or a refused option, so the provider calls below have
  // their own results checked and set their own messages.
  message = code == 3 ? "" : check_message;
  if (code != 3) return code;

  Runtime& rt = state();
  // Features that count are switched off first, so that afterwards only those the host names are
  // on. Exempt features keep the player's setting, since they do not appear in the compared text.
  for (const auto& [id, selection] : rt.selection) {
    const Package* package = selected_package(id);
    if (!package || package->engine_owned) continue;
    for (const Feature& feature : package->features)
      if (!feature_exempt(*package, feature)) provider_feature_enable(nullptr, id.c_str(), feature.id.c_str(), 0);
  }
  for (const HostLine& line : read_host_set(host_set)) {
    const std::string id(line.package_id), version(line.version), feature_id(line.feature_id);
    const auto versions = rt.packages.find(id);
    // The version moves before the enable call, so that the call works on the host's version. The
    // count test keeps a version that is not installed out of the selection.
    if (versions != rt.packages.end() && versions->second.count(version)) rt.selection[id].version = version;
    if (!provider_feature_enable(nullptr, id.c_str(), feature_id.c_str(), 1)) {
      message = "could not enable " + id + "/" + feature_id;
      return 3;
    }
    for (size_t i = 0; i < line.options.size(); ++i) {
      const std::string option_id(line.options[i].first), value(line.options[i].second);
      // A network-local option keeps the player's value even when the host's line carries one.
      if (rt.network_local.count(local_key(id, feature_id, option_id))) continue;
      if (!provider_feature_set_option(nullptr, id.c_str(), feature_id.c_str(), option_id.c_str(), value.c_str())) {
        message = "could not set " + std::string(line.tokens[i]);
        return 3;
      }
    }
  }
  // Saved once the host's lines have all been applied; a line that fails returns before this
  // point.
  if (!save_state()) {
    message = rt.last_error.empty() ? "could not save the adopted settings" : rt.last_error;
    return 3;
  }
  message.clear();
  return 0;
}

// Restores versions, enabled flags and option values from the copy made at the start, but keeps
// the resource paths of the temporary selection. The paths must be copied before the move below,
// which overwrites the selection they come from.
void end_temporary() {
  Runtime& rt = state();
  // Without an active session saved_selection holds no copy to go back to, and the move would wipe
  // the live selection.
  if (!rt.temporary_active) return;
  // Files the player located meanwhile stay located.
  for (const auto& [id, package] : rt.selection)
    for (const auto& [feature_id, feature] : package.features)
      rt.saved_selection[id].features[feature_id].resources = feature.resources;
  rt.selection = std::move(rt.saved_selection);
  // A moved-from container has unspecified contents, so it is emptied explicitly.
  rt.saved_selection.clear();
  rt.temporary_active = false;
  // The committed result and the allowlist belonged to the session; both are reset before
  // validation runs again on the restored selection.
  rt.committed = Validation();
  rt.cosmetic_allow.clear();
  refresh_validation();
}

// Callers check with fits that id and version go in whole. A name that is too long is left empty
// instead of cut, while the features list is copied as far as it fits.
void fill_row(RiruDurSetRow& row, const std::string& id, const std::string& version, const Package& package,
              const std::string& features) {
  memset(&row, 0, sizeof row);
  copy_text(row.package_id, sizeof row.package_id, id);
  copy_text(row.version, sizeof row.version, version);
  const std::string& name = package.name.empty() ? package.id : package.name;
  if (fits(name, sizeof row.name)) copy_text(row.name, sizeof row.name, name);
  copy_text(row.features, sizeof row.features, features);
}

}  // namespace

// The manifest's presentation_only flag is only a claim. It holds when each plugin of the feature
// is registered with both activate and presentation set, and the package folder ships nothing but
// manifests. A refused claim makes the feature count in the compared set like any other.
bool claim_admissible(const Package& package, const Feature& feature) {
  if (!feature.presentation_only) return false;
  const auto& plugins = registered_plugins();
  for (const std::string& plugin : feature.plugins) {
    const auto found = plugins.find(plugin);
    if (found == plugins.end() || !found->second.activate || !found->second.presentation) {
      fprintf(stderr,
              "mods: %s/%s claims presentation_only, but this build does not classify plugin '%s' as presentation "
              "-- the claim is refused and the feature is treated as simulation-affecting\n",
              package.id.c_str(), feature.id.c_str(), plugin.c_str());
      return false;
    }
  }
  Runtime& rt = state();
  const std::pair<std::string, std::string> key{package.id, package.version};
  // The folder walk runs once per id and version, and a negative result is remembered too. Files
  // changed later go unnoticed while the memo entry exists. The plugin test above is repeated on
  // each call because plugins differ between features of one package.
  auto memo = rt.claim_memo.find(key);
  if (memo == rt.claim_memo.end()) memo = rt.claim_memo.emplace(key, ships_only_manifests(package.root)).first;
  if (!memo->second) {
    fprintf(stderr, "mods: %s claims presentation_only but ships files beyond its manifest -- the claim is refused\n",
            package.id.c_str());
    return false;
  }
  return true;
}

// The list holds entries separated by ';', each "id@version" or "id@version#digest", with blanks
// around the parts ignored. An empty list allows nothing.
bool cosmetic_allowed(const Package& package) {
  const Runtime& rt = state();
  if (rt.cosmetic_allow.empty() || package.id.empty() || package.version.empty()) return false;
  const std::string key = key_of(package);
  const std::string_view list = rt.cosmetic_allow;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view entry = toml_text::trimmed(list.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    const size_t hash = entry.find('#');
    // Without a '#' the position is npos, so the whole entry is compared with the key.
    if (toml_text::trimmed(entry.substr(0, hash)) != key) continue;
    const std::string_view wanted =
        hash == std::string_view::npos ? std::string_view() : toml_text::trimmed(entry.substr(hash + 1));
    // An entry without a digest, or with nothing behind its '#', accepts the package by id and
    // version alone.
    if (wanted.empty()) return true;
    std::string digest;
    // If the digest cannot be computed the answer is no at once, even if a later entry would match
    // without one.
    if (!package_digest(package.id, package.version, digest)) return false;
    const bool same = digest.size() == wanted.size() &&
                      std::equal(digest.begin(), digest.end(), wanted.begin(),
                                 [](char a, char b) { return tolower(uint8_t(a)) == tolower(uint8_t(b)); });
    // A different digest only rules out this entry, so the list may name several digests for one
    // version, as in "a@1#x;a@1#y".
    if (same) return true;
  }
  return false;
}

// Two machines match only if they produce the same bytes, so any change to this format makes
// differing builds disagree. Before initialization no feature lines are written, though the
// native-source line still can be.
std::string effective_set_text() {
  Runtime& rt = state();
  std::string text;
  if (rt.initialized) {
    for (auto& [id, selection] : rt.selection) {
      const Package* package = selected_package(id);
      if (!package) continue;
      for (const Feature& feature : package->features) {
        if (!takes_part(*package, feature)) continue;
        text += id + '@' + selection.version + '/' + feature.id;
        std::vector<std::pair<std::string, std::string>> values;
        for (const Option& option : package->options) {
          // Network-local options are left out, so players may differ in them and still match.
          if (option.feature != feature.id || rt.network_local.count(local_key(package->id, feature.id, option.id)))
            continue;
          values.emplace_back(option.id, option_value(*package, feature, option));
        }
        // Sorted by option id, so the order of options in a manifest does not affect the
        // comparison.
        std::sort(values.begin(), values.end());
        for (const auto& [option_id, value] : values) text += ' ' + option_id + '=' + value;
        text += '\n';
      }
    }
  }
  const char* fingerprint = snes_program_sources_fingerprint();
  if (fingerprint && *fingerprint) text += std::string("native-source=") + fingerprint + '\n';
  // The text is never empty; read_host_set skips the "(none)" line again.
  return text.empty() ? "(none)\n" : text;
}

}  // namespace Varlune

using namespace Varlune;

void snes_mod_runtime_set_cosmetic_allow_c(const char* allow_list) {
  guarded_entry("snes_mod_runtime_set_cosmetic_allow_c", 0, [&] {
    const std::string text = allow_list ? allow_list : "";
    Runtime& rt = state();
    // Setting the same list again does nothing, which keeps the log line from repeating.
    if (text == rt.cosmetic_allow) return 0;
    rt.cosmetic_allow = text;
    fprintf(stderr, "mods: cosmetic allowlist = %s\n", text.empty() ? "(nothing exempt)" : text.c_str());
    return 0;
  });
}

int32_t snes_mod_runtime_get_cosmetic_allow_c(char* buffer, uint32_t capacity) {
  return guarded_entry("snes_mod_runtime_get_cosmetic_allow_c", 0,
                       [&] { return copy_text(buffer, capacity, state().cosmetic_allow); });
}

int32_t snes_mod_runtime_package_digest_c(const char* package_id, const char* version, char* buffer,
                                          uint32_t capacity) {
  return guarded_entry("snes_mod_runtime_package_digest_c", 0, [&] {
    // Blanked first, so that a return of 0 leaves an empty text in the buffer and not old
    // contents.
    copy_text(buffer, capacity, "");
    if (!package_id || !state().initialized) return 0;
    std::string wanted = version ? version : "";
    // A null or empty version means the version currently selected.
    if (wanted.empty()) {
      const Package* selected = selected_package(package_id);
      if (!selected) return 0;
      wanted = selected->version;
    }
    std::string digest;
    if (!package_digest(package_id, wanted, digest)) return 0;
    // A null buffer just asks whether a digest can be had.
    if (!buffer) return 1;
    // A buffer too small gets 0 and the empty text instead of a shortened digest.
    if (capacity < 65) return 0;
    copy_text(buffer, capacity, digest);
    return 1;
  });
}

// Lists each package once if at least one enabled feature is exempt, engine-owned packages
// included. The lines have the "id@version#digest" form of an allowlist entry, but the allowlist
// itself separates entries with ';' and not with line feeds.
int32_t snes_mod_runtime_exempted_packages_c(char* buffer, uint32_t capacity) {
  return guarded_entry("snes_mod_runtime_exempted_packages_c", 0, [&] {
    std::string text;
    if (state().initialized) {
      for (const auto& entry : state().selection) {
        const Package* package = selected_package(entry.first);
        if (!package) continue;
        bool exempt = false;
        for (const Feature& feature : package->features)
          if (feature_enabled(*package, feature) && feature_exempt(*package, feature)) exempt = true;
        if (!exempt) continue;
        std::string digest;
        package_digest(package->id, package->version, digest);
        text += key_of(*package) + '#' + digest + '\n';
      }
    }
    return copy_text(buffer, capacity, text);
  });
}

// Lists enabled features whose claim holds but whose package the allowlist does not accept. Unless
// the package is engine-owned, they still appear in effective_set_text until it is allowed.
int32_t snes_mod_runtime_unapproved_cosmetics_c(char* buffer, uint32_t capacity) {
  return guarded_entry("snes_mod_runtime_unapproved_cosmetics_c", 0, [&] {
    std::string text;
    if (state().initialized) {
      for (auto& [id, selection] : state().selection) {
        const Package* package = selected_package(id);
        if (!package) continue;
        for (const Feature& feature : package->features)
          if (feature_enabled(*package, feature) && claim_admissible(*package, feature) && !cosmetic_allowed(*package))
            text += id + '@' + selection.version + '/' + feature.id + '\n';
      }
    }
    return copy_text(buffer, capacity, text);
  });
}

// A result equal to or above capacity means the text in the buffer was cut.
int32_t snes_mod_runtime_effective_set_c(char* buffer, uint32_t capacity) {
  return guarded_entry("snes_mod_runtime_effective_set_c", 0,
                       [&] { return copy_text(buffer, capacity, effective_set_text()); });
}

// Both sides must register the same options: one that leaves an option out of its text cannot
// match one that still writes it. The option has to exist in the selected package, otherwise the
// result is 0 and nothing is recorded.
int32_t snes_mod_runtime_network_local_option_c(const char* package_id, const char* feature_id, const char* option_id) {
  return guarded_entry("snes_mod_runtime_network_local_option_c", 0, [&] {
    if (!package_id || !feature_id || !option_id) return 0;
    const Package* package = selected_package(package_id);
    if (!package || !find_option(*package, feature_id, option_id)) return 0;
    state().network_local.insert(local_key(package->id, feature_id, option_id));
    return 1;
  });
}

int32_t snes_mod_runtime_check_set_c(const char* host_set, char* message, uint32_t capacity) {
  return guarded_entry("snes_mod_runtime_check_set_c", 3, [&] {
    std::string text;
    const int32_t code = check_set(host_set, text);
    copy_text(message, capacity, text);
    return code;
  });
}

int32_t snes_mod_runtime_adopt_set_c(const char* host_set, char* message, uint32_t capacity) {
  return guarded_entry("snes_mod_runtime_adopt_set_c", 3, [&] {
    std::string text;
    const int32_t code = adopt_set(host_set, text);
    copy_text(message, capacity, text);
    return code;
  });
}

int32_t snes_mod_runtime_begin_temporary_c() {
  return guarded_entry("snes_mod_runtime_begin_temporary_c", 0, [] {
    Runtime& rt = state();
    if (!rt.initialized) return 0;
    // A second call during a session keeps the first copy; saving again would replace the player's
    // own selection with the temporary one.
    if (!rt.temporary_active) {
      rt.saved_selection = rt.selection;
      rt.temporary_active = true;
    }
    return 1;
  });
}

void snes_mod_runtime_end_temporary_c() {
  guarded_entry("snes_mod_runtime_end_temporary_c", 0, [] {
    end_temporary();
    return 0;
  });
}

// One row per selected package with at least one feature that counts, its feature ids joined by
// commas. Returns the number of rows filled, at most capacity.
int32_t snes_mod_runtime_plan_rows_c(RiruDurSetRow* rows, int32_t capacity) {
  return guarded_entry("snes_mod_runtime_plan_rows_c", 0, [&] {
    if (!rows || capacity <= 0 || !state().initialized) return 0;
    int32_t written = 0;
    for (auto& [id, selection] : state().selection) {
      if (written == capacity) break;
      const Package* package = selected_package(id);
      if (!package) continue;
      std::string features;
      for (const Feature& feature : package->features) {
        if (!takes_part(*package, feature)) continue;
        if (!features.empty()) features += ',';
        features += feature.id;
      }
      // Skipped packages do not advance written, so the filled rows stay contiguous.
      if (features.empty() || !fits(id, sizeof rows->package_id) || !fits(selection.version, sizeof rows->version))
        continue;
      fill_row(rows[written++], id, selection.version, *package, features);
    }
    return written;
  });
}

// One row per installed version, not per package, with the features field left empty. Engine-owned
// packages are left out.
int32_t snes_mod_runtime_installed_rows_c(RiruDurSetRow* rows, int32_t capacity) {
  return guarded_entry("snes_mod_runtime_installed_rows_c", 0, [&] {
    if (!rows || capacity <= 0 || !state().initialized) return 0;
    int32_t written = 0;
    for (const auto& [id, versions] : state().packages) {
      for (const auto& [version, package] : versions) {
        if (written == capacity) return written;
        if (package.engine_owned || !fits(id, sizeof rows->package_id) || !fits(version, sizeof rows->version))
          continue;
        fill_row(rows[written++], id, version, package, "");
      }
    }
    return written;
  });
}

// Returns -1 when no version of the package is installed, 0 when only other versions are, and 1
// when the wanted one is there or none was asked for.
int32_t snes_mod_runtime_have_package_c(const char* package_id, const char* version, char* name, uint32_t capacity) {
  return guarded_entry("snes_mod_runtime_have_package_c", 0, [&] {
    copy_text(name, capacity, "");
    if (!package_id) return -1;
    const auto versions = state().packages.find(package_id);
    if (versions == state().packages.end() || versions->second.empty()) return -1;
    const Package& first = versions->second.begin()->second;
    // The name comes from the first installed version, whichever was asked for, so it is filled in
    // for a result of 0 as well.
    copy_text(name, capacity, first.name.empty() ? first.id : first.name);
    if (!version || !*version) return 1;
    return versions->second.count(version) ? 1 : 0;
  });
}
