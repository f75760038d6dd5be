// The files from other games that the mods of a lobby's plan need: the labels
// a member still has to select, the local player's own missing list, and the
// signature that decides when the "Mod files needed" window opens again. The
// mod provider answers the resource questions; its missing operations make
// every answer empty. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/model/launcher_model.h"
#include "mods/mod_provider.h"

struct LobbyMissingFile {
  std::string package_id;
  std::string feature_id;
  std::string mod_name;
  OstrelLauncherCModResource resource;  // id, label, description, required, ready (satisfied), path
};

// For "package/feature" entries joined by ';' (entries without '/' skipped):
// the labels of the required resources, each once in first-seen order,
// joined by ", ".
std::string lobby_files_labels(const LauncherModel* model, const char* list);
// Every required, unsatisfied resource of every enabled feature of the plan's
// locally installed rows; a label already listed is not listed again.
std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel* model);
// "package/feature/resource;" per entry.
std::string lobby_missing_files_signature(const std::vector<LobbyMissingFile>& files);

// The process-wide "Mod files needed" state: a new signature longer than the
// last asks the window to open, an empty list closes it.
struct LobbyFilesWindow {
  std::string signature;
  bool open = false;       // the window is shown
  bool wants_open = false;  // open it when nothing else is in the way
};
LobbyFilesWindow& lobby_files_window();
void lobby_files_window_update(const std::vector<LobbyMissingFile>& files);
