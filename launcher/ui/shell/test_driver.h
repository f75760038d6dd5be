// The launcher driven without a person: KVQ_SCRIPT holds up to 64 commands
// separated by ';', run one a frame after the frame is drawn. Synthetic keys,
// clicks, text and pad input go through SDL's event queue, so they travel
// the road of real input. The driver ships in every build: it can press
// Play, and "shot:" writes any path it is given. Reports go to standard
// error with the prefix "[dbg]".
#pragma once
#include <cstdint>

struct LauncherPlatform;
struct LauncherModel;

using LauncherDebugPlayFn = int (*)(LauncherModel* model);
using LauncherDebugNetplayFn = int (*)(LauncherModel* model, const char* command);

constexpr int kLauncherDebugMaxCommands = 64;
constexpr int kLauncherDebugScriptMax = 2047;
constexpr uint32_t kLauncherDebugPadInstance = 42;

// At the start of every backend run: continues a script a launch
// interrupted, else reads KVQ_SCRIPT.
void launcher_debug_init();
// Resets the driver and parses `text` (null: no script).
void launcher_debug_init_script(const char* text);
bool launcher_debug_active();
int launcher_debug_command_count();
void launcher_debug_set_play_handler(LauncherDebugPlayFn fn);
void launcher_debug_set_netplay_handler(LauncherDebugNetplayFn fn);
// A run ended with play: the next run in this process resumes the script.
void launcher_debug_note_launch();
// One step with the model; a quit makes the model's launch action 2.
// Returns 1 when the step asked to quit.
int launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
// One step without a model (while a job runs): only "size:", "click:",
// "key:", "text:", "wait:", "shot:" and "quit" run, others wait. Returns 1
// when it asked to quit.
int launcher_debug_step_pending(LauncherPlatform* platform);
// The netplay handler the backend loop installs: one "netplay:" command
// (host, join, chat, leave, waits, play, panel) against the engine; 1 done,
// 0 not yet, -1 refused (also whenever netplay is off for the run). Every
// call pumps the engine first.
int np_debug_lan_command(LauncherModel* model, const char* command);
// The frame buffer of the current frame as a PNG.
bool launcher_capture_png(const char* path, int width, int height);
