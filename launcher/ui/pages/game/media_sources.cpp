#include "launcher/ui/pages/game/media_sources.h"

void draw_system_files_card(LauncherModel*, const LauncherTheme&, float) {}

bool draw_rom_sources_card(LauncherModel*, const LauncherTheme&, float) { return false; }

void draw_disc_selector(LauncherModel*, const LauncherTheme&, float, bool) {}

void draw_dlc_import(LauncherModel*, const LauncherTheme&, float) {}
