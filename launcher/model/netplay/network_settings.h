// The small file "saves/netplay/network settings" (no extension) that keeps
// the lobby server address and the host's preferred address and port between
// runs: "key=value" lines, written whole through an atomic store so a crash
// leaves the old file or the new one, never a cut one. Reading takes lines of
// at most 319 characters, drops the line ends, and ignores unknown keys,
// lines without '=' and empty values. Main thread only.
#pragma once
#include <string>

#include "launcher/model/launcher_model.h"

constexpr const char* kNetworkSettingsFolder = "saves/netplay";
constexpr const char* kNetworkSettingsPath = "saves/netplay/network settings";

// The three lines as they are written.
std::string np_network_settings_text(const LauncherModel* model);
// Creates the folders and stores the file; a failure is silent (0 answered).
int np_save_network_settings(const LauncherModel* model);
// Reads `path` (the file above when null) into the lobby URL, the advertised
// and preferred IP and the port text; true when a lobby URL was read. A
// missing or unreadable file (a folder, say) changes nothing.
bool np_read_network_settings(LauncherModel* model, const char* path = nullptr);

// A port text the dialogs accept: ASCII digits only, 1..65535.
bool np_port_text_valid(const char* text);
