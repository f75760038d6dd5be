// The desktop host's entry and exit: the descriptor check, crash safety, the
// working directory, configuration and save roots, the launcher or the ROM
// check, the machine and the window, and the teardown in a fixed order.
#pragma once
#include <cstdint>

#include "host/game_host.h"

struct SDL_Window;

extern char g_window_title[128];
extern char g_launcher_title[160];
extern double g_simulation_hz;
extern int g_snes_width, g_snes_height;
// The first command-line argument as given.
extern const char* g_program_path;
// The "--config" file, or null for config.ini in the working directory.
extern const char* g_active_config_file;
// The resolved ROM's full path; null until it is known.
extern const char* g_rom_path;
extern SDL_Window* g_window;
extern bool g_paused;
// SDL mixer volume 0..128 from [Sound] Volume.
extern int g_sdl_audio_mixer_volume;

// A restart asked for by the in-game launcher; done at the end of shutdown.
struct HostRelaunchRequest {
  uint8_t requested;
  uint8_t resume_state;  // pass "--resume-state" with resume_path
  uint8_t launcher;      // 1 "--launcher", 0 "--no-launcher"
  char rom_path[1024];
  char resume_path[1024];
};
extern HostRelaunchRequest g_relaunch;

// Starts session logging, runs desktop_main and returns its exit code:
// 0 normal end, 1 failure, 2 bad descriptor or command line, 3 capture or
// input-script failure, 4 self-test pad failure.
int varlune_desktop_main(const SnesGameHost* game, int argc, char** argv);
int desktop_main(const SnesGameHost* game, int argc, char** argv);

// state.toml of the running mod runtime; null without one.
const char* HostModStatePath();

// The host's bookkeeping after any reset or state load.
void GameReset();
