// The launcher's interactive loop: owns the Dear ImGui context for one run,
// loads the shared fonts, then once a frame drains the events, polls the
// pads, rebuilds the fonts when the display scale changes, drives the launch
// jobs (mod preparation and commit, save import), draws one of a job's
// progress window, the setup wizard or the main frame, renders and presents.
// A close never cuts a running job short: it waits for the job, and the
// window says so. Main thread only.
#pragma once
#include <cstdint>

#include "launcher/model/input/launcher_gamepads.h"
#include "launcher/ui/media/images.h"
#include "launcher/ui/theme.h"

struct LauncherPlatform;
struct LauncherModel;
class LauncherModCommitJob;
struct SaveImportState;

enum LauncherBackendResult : int32_t {
  kLauncherBackendNone = 0,
  kLauncherBackendPlay = 1,
  kLauncherBackendClosed = 2,
  kLauncherBackendRebuild = 3,
};

// Runs until the model holds a launch action or a close is asked for and no
// job is still running; the action 0..3.
int32_t launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);

// The play action of the Play button and of the test driver's "play": 1
// when a launch was requested or started.
int press_play(LauncherModel* model);
// Commits the enabled mods and checks the BIOS before a launch; a refusal's
// text goes into the model's mod message.
bool mod_commit_launch(LauncherModel* model);
// The progress window of a running job; `closing` says a close waits for it.
void draw_provider_job_progress(const LauncherTheme* theme, const char* title, const char* text,
                                LauncherModCommitJob* job, bool closing);
// A bar `width` x `height` inside the current window; a negative fraction
// draws the endless one.
void progress_bar(float fraction, float width, float height);
// The line under the bar: the close that waits, or the plea to wait.
const char* provider_job_wait_line(bool closing);

// A close as a quit event asks for it: after the job that runs, if any.
void launcher_backend_request_close();

// The shared pictures, loaded at the start of a run and freed at its end; a
// zero name is a picture that did not load.
extern LauncherTexture g_boxart, g_fixed_controller, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark,
    g_cart[5], g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard, g_source_boxart;
extern char g_source_boxart_path[1024];

// The run's save-import job; null outside a run. (The mod preparation's is
// s_launch_commit, beside its class.)
extern SaveImportState* s_save_import;

// The pads polled this frame.
extern LauncherGamepadInfo g_pads[kLauncherGamepadMax];
extern int32_t g_pad_count;
