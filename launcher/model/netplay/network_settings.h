// The small file "saves/netplay/network settings" (no extension) that keeps
// the lobby server address and the host's preferred address and port between
// runs: "key=value" lines, written whole through an atomic store so a crash
// leaves the old file or the new one, never a cut one. The lobby pages read
// it on their first visit. Main thread only.
#pragma once
#include <string>

#include "launcher/model/launcher_model.h"

constexpr const char* kNetworkSettingsFolder = "saves/netplay";
constexpr const char* kNetworkSettingsPath = "saves/netplay/network settings";

// The three lines as they are written.
std::string np_network_settings_text(const LauncherModel* model);
// Creates the folders and stores the file; a failure is silent (0 answered).
int np_save_network_settings(const LauncherModel* model);

// A port text the dialogs accept: ASCII digits only, 1..65535.
bool np_port_text_valid(const char* text);
