// The desktop host's shared state, held here once: what start-up fixes before
// the first frame (the titles, frame size and rate, the program, configuration
// and ROM paths) and what input, the loop, presentation and the settings read
// and change while the game runs (the window, pause, the mixer volume, a
// restart request). Plain values with no locking: only the host's main thread
// touches them.
#pragma once
#include <cstdint>

struct SDL_Window;

extern char g_window_title[128];
extern char g_launcher_title[160];
// The guest's frame rate and frame size; the descriptor's, else 60.098811862
// and 256 x 224.
extern double g_simulation_hz;
extern int g_snes_width, g_snes_height;
// The first command-line argument as given.
extern const char* g_program_path;
// The "--config" file, or null for config.ini in the working directory.
extern const char* g_active_config_file;
// The resolved ROM's full path; null until it is known.
extern const char* g_rom_path;
// The game's window; null before it opens and after shutdown.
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

// state.toml of the running mod runtime; null without one.
const char* HostModStatePath();
// Keeps a copy of `path`; null or empty: no mod runtime.
void HostSetModStatePath(const char* path);

// The host's bookkeeping after any reset or state load.
void GameReset();
