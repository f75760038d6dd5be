/*
 * Gives the host's shared variables their starting values and holds GameReset, which tells
 * presentation, the game and the desktop request clock that the machine state has jumped.
 */
#include "host/host_state.h"

#include <string>

#include "host/game_host.h"
#include "host/loop/main_loop.h"
#include "host/render/presentation.h"
#include "host/render/presentation_history.h"

char g_window_title[128];
char g_launcher_title[160];
double g_simulation_hz = 60.098811862;
int g_snes_width = 256, g_snes_height = 224;
const char* g_program_path = nullptr;
const char* g_active_config_file = nullptr;
const char* g_rom_path = nullptr;
SDL_Window* g_window = nullptr;
bool g_paused = false;
int g_sdl_audio_mixer_volume = 128;
HostRelaunchRequest g_relaunch;

namespace {

std::string s_mod_state_path;

}  // namespace

const char* HostModStatePath() { return s_mod_state_path.empty() ? nullptr : s_mod_state_path.c_str(); }

// Null becomes an empty string, since std::string cannot be assigned null, and the getter turns
// empty back into null.
void HostSetModStatePath(const char* path) { s_mod_state_path = path ? path : ""; }

void GameReset() {
  g_enhanced_field_valid = false;
  SnesPresentationHistoryClear();
  if (g_game && g_game->state_changed) g_game->state_changed();
  host_frame_blend_reset();
  varlune_desktop_request_clock_reset();
}
