// The launcher window's entry points as the desktop host calls them.
#pragma once
#include <cstddef>

#include "launcher/model/launcher_records.h"

enum {
  kLauncherLaunch = 0,
  kLauncherQuit = 1,
  kLauncherNoWindow = 2,
  kLauncherRebuild = 3,
  kLauncherClosed = 4,
};

// Runs the launcher window on the calling thread until the player acts. The
// window is not built yet: it always answers kLauncherNoWindow.
int ostrel_launcher_run_window(const char* title, OstrelLauncherCHost* host, OstrelLauncherCSettings* settings,
                               const char* assets_dir, const char* initial_rom, char* rom_out, size_t rom_size);
void ostrel_launcher_set_game_version(const char* version);
// The path the launcher recorded when its window last ended with the relaunch
// action (the rebuild job's output, at most 511 characters): 1 with it in
// `out`, 0 when none was recorded or `out` has no room.
int ostrel_launcher_relaunch_exe(char* out, size_t size);
void ostrel_launcher_set_preserve_sdl(int preserve);
