/*
 * Asks the mod provider which files a lobby's mods need and keeps the state of the window that
 * asks for them. Both list builders fetch a feature's resources through one helper and drop labels
 * they already hold; one starts from a member's reported list, the other from the offered mods
 * installed here. The local list becomes a signature, which the window update compares with the
 * one it stored last.
 */
#include "launcher/model/netplay/lobby_files.h"

#include <cstring>

#include "base/fixed_text.h"
#include "launcher/model/netplay/netplay_model.h"

namespace {

// Resources of one feature, ended inside their fields.
std::vector<OstrelLauncherCModResource> resources_of(const OstrelLauncherCModProvider* p, const std::string& package,
                                                     const std::string& feature) {
  std::vector<OstrelLauncherCModResource> out;
  if (!p || !p->resource_count || !p->resource_get) return out;
  const int n = p->resource_count(p->user_data, package.c_str(), feature.c_str());
  // The count comes from the provider, so the walk stops at 256 rows. A count of 0 or less gives
  // an empty list, and a row the provider fails to fill is skipped.
  for (int i = 0; i < n && i < 256; ++i) {
    OstrelLauncherCModResource r{};
    if (!p->resource_get(p->user_data, package.c_str(), feature.c_str(), i, &r)) continue;
    fixed_text_end(r.id);
    fixed_text_end(r.label);
    fixed_text_end(r.description);
    fixed_text_end(r.path);
    fixed_text_end(r.status);
    fixed_text_end(r.file_patterns);
    fixed_text_end(r.file_description);
    fixed_text_end(r.format);
    out.push_back(r);
  }
  return out;
}

// Empty pieces are dropped: "a;;b;" gives "a" and "b". After a closing separator `from` equals the
// size, so the search finds nothing and the loop ends without adding a piece.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t at = text.find(separator, from);
    const size_t end = at == std::string::npos ? text.size() : at;
    if (end > from) parts.push_back(text.substr(from, end - from));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return parts;
}

bool listed(const std::vector<std::string>& labels, const char* label) {
  for (const std::string& l : labels)
    if (l == label) return true;
  return false;
}

}  // namespace

std::string lobby_files_labels(const LauncherModel* model, const char* list) {
  if (!model || !list) return {};
  std::vector<std::string> labels;
  for (const std::string& entry : split(std::string(list, strnlen(list, 4096)), ';')) {
    // The first '/' divides the entry, so "pack/a/b" asks for feature "a/b" of "pack".
    const size_t slash = entry.find('/');
    if (slash == std::string::npos) continue;
    for (const OstrelLauncherCModResource& r :
         resources_of(model->host.mod_provider, entry.substr(0, slash), entry.substr(slash + 1)))
      if (r.required && !listed(labels, r.label)) labels.push_back(r.label);
  }
  std::string joined;
  for (const std::string& l : labels) joined += (joined.empty() ? "" : ", ") + l;
  return joined;
}

std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel* model) {
  std::vector<LobbyMissingFile> out;
  const OstrelLauncherCNetplayCallbacks* net = launcher_model_netplay(model);
  const OstrelLauncherCModProvider* p = model ? model->host.mod_provider : nullptr;
  if (!net || !net->offered_mod_count || !net->offered_mod_at || !p || !p->resource_count || !p->resource_get)
    return out;
  // Shared by all rows, so a file that two mods name with the same label is asked for once, under
  // the first mod that needs it.
  std::vector<std::string> labels;
  const int32_t rows = net->offered_mod_count(net->user);
  for (int32_t i = 0; i < rows && i < 256; ++i) {
    OstrelLauncherCOfferedMod row{};
    if (!net->offered_mod_at(net->user, i, &row) || !row.installed) continue;
    fixed_text_end(row.package_id);
    fixed_text_end(row.display_name);
    fixed_text_end(row.features);
    for (const std::string& feature : split(row.features, ',')) {
      for (const OstrelLauncherCModResource& r : resources_of(p, row.package_id, feature)) {
        if (!r.required || r.ready || listed(labels, r.label)) continue;
        labels.push_back(r.label);
        out.push_back({row.package_id, feature, row.display_name, r});
      }
    }
  }
  return out;
}

std::string lobby_missing_files_signature(const std::vector<LobbyMissingFile>& files) {
  std::string s;
  for (const LobbyMissingFile& f : files) s += f.package_id + "/" + f.feature_id + "/" + f.resource.id + ";";
  return s;
}

LobbyFilesWindow& lobby_files_window() {
  static LobbyFilesWindow state;
  return state;
}

void lobby_files_window_update(const std::vector<LobbyMissingFile>& files) {
  LobbyFilesWindow& w = lobby_files_window();
  if (files.empty()) {
    w.open = false;
    w.wants_open = false;
    w.signature.clear();
    return;
  }
  const std::string signature = lobby_missing_files_signature(files);
  // Growth asks for the window, as when "p/f/a;" (6 characters) becomes "p/f/a;p/f/b;" (12). Going
  // back to 6 leaves the window as it is. The new text is stored either way, so the next update
  // compares with it.
  if (signature != w.signature && signature.size() > w.signature.size()) w.wants_open = true;
  w.signature = signature;
}
