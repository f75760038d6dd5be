// The in-game launcher: the launcher window opened over the frozen game,
// seeded from the live settings. Afterwards the changed settings apply at
// once, or, for a change a running game cannot take, the loop ends and the
// program starts again, resuming from a state saved at that moment.
#pragma once

struct Config;

// Runs the launcher window to completion; may clear *running and set *reason.
void RunInGameLauncher(bool* running, const char** reason);
// Applies what changed against the configuration before the launcher ran.
void ApplyLiveSettings(const Config& previous);
// True when either path is empty, both are the same text, or both files
// could be read and hold the same bytes.
bool SameRomImage(const char* a, const char* b);
// The INGAME_LAUNCHER_SELFTEST switch: on that frame (once) the launcher is
// asked for.
void IngameLauncherSelftestTick(unsigned frame);

// SDL's side.
void host_sdl_hide_main_window();
// Shows and raises the main window and drops quit events queued meanwhile.
void host_sdl_show_main_window();
// Closes the devices of all 8 gamepad slots and empties them.
void host_sdl_close_all_gamepads();
