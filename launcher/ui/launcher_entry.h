// The launcher's door: a host calls one entry point with its host record and
// its settings record; the launcher opens its window, runs until the player
// acts, writes the chosen settings back and answers what to do next. A
// netplay match negotiated elsewhere (OSTREL_NETPLAY_LAUNCH names its launch
// record) is handed to the engine without a window, answered in
// "<record>.status". Main thread only; no exception crosses these calls.
#pragma once
#include <cstddef>

#include "launcher/model/launcher_records.h"

struct SDL_Window;
struct LauncherModel;

enum {
  kLauncherLaunch = 0,    // play the image in the output buffer
  kLauncherQuit = 1,      // the player closed the launcher, or the hand-off failed
  kLauncherNoWindow = 2,  // nothing happened: the window could not be opened; do not commit
  kLauncherRebuild = 3,   // play after restarting into ostrel_launcher_relaunch_exe
  kLauncherClosed = 4,    // hand back without commit
};

// The title may be null ("Launcher"); the assets folder holds the launcher's
// assets; the image path is the one the host knows (or null); rom_out
// receives the image to play.
int ostrel_launcher_run_window(const char* title, OstrelLauncherCHost* host, OstrelLauncherCSettings* settings,
                               const char* assets_dir, const char* initial_rom, char* rom_out, size_t rom_size);
// The same on a window the host owns (created for OpenGL); null answers 2.
int ostrel_launcher_run_on_window(SDL_Window* window, const char* title, OstrelLauncherCHost* host,
                                  OstrelLauncherCSettings* settings, const char* assets_dir, const char* initial_rom,
                                  char* rom_out, size_t rom_size);
// Keeps at most 127 characters; null stores the empty text.
const char* ostrel_launcher_set_game_version(const char* version);
const char* ostrel_launcher_get_game_version();
// The path the launcher recorded when its window last ended with the relaunch
// action (the rebuild job's output, at most 511 characters): 1 with it in
// `out`, 0 when none was recorded or `out` has no room.
int ostrel_launcher_relaunch_exe(char* out, size_t size);
// Non-zero: closing the launcher's own window leaves SDL initialised.
void ostrel_launcher_set_preserve_sdl(int preserve);
void ostrel_launcher_set_window_hidden(int hidden);

// launcher-window.ini: the logical size kept from the last run. Reading
// leaves width and height alone unless both lines hold 200..16,384.
void launcher_window_size_read(const char* path, int* width, int* height);
void launcher_window_size_write(const char* path, int width, int height);

// Polls a running DLC import, 10 ms apart, until it ends; nothing else runs.
void launcher_wait_dlc_import(LauncherModel* model);

// One "[boot-timing]" line on standard error when PSX_LAUNCHER_BOOT_TIMING
// (or, unset or empty, KVQ_BOOT_TIMING) is on, decided at the first call.
void launcher_boot_timing_mark(const char* label);
