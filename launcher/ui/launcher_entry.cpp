#include "launcher/ui/launcher_entry.h"

#include <cstdio>

namespace {
char s_game_version[128];
int s_preserve_sdl = 0;
}  // namespace

int ostrel_launcher_run_window(const char*, OstrelLauncherCHost*, OstrelLauncherCSettings*, const char*, const char*,
                               char* rom_out, size_t rom_size) {
  if (rom_out && rom_size) rom_out[0] = 0;
  return kLauncherNoWindow;
}

void ostrel_launcher_set_game_version(const char* version) {
  snprintf(s_game_version, sizeof(s_game_version), "%s", version ? version : "");
}

void ostrel_launcher_set_preserve_sdl(int preserve) { s_preserve_sdl = preserve; }

int ostrel_launcher_relaunch_exe(char* out, size_t size) {
  if (out && size) out[0] = 0;
  return 0;
}
