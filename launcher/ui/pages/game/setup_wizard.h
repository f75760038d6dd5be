// The first-run setup wizard: the modal "First-run setup" a host opens when
// its build cannot play yet. It walks through the BIOS (for consoles that
// need one), the game image or every disc of a set and the generate step
// (here: Generate & rebuild on the chosen ROM), and gives way to the setup
// progress modal while a job runs. It cannot be dismissed while setup is
// required; "Quit" always ends the run. All state is the model's. Main
// thread, inside the ImGui frame.
#pragma once
#include <cstddef>

struct LauncherModel;
struct LauncherTheme;

// Every frame; nothing unless the host offers the setup workflow and setup
// is open or a job runs.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);
// The same with the theme by pointer (null: the running window's).
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme* theme);
// The progress modal of the running job.
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);
// "Open <disc-dumping tool>": a link to the tool's project page.
void setup_url_link();

// The status line as the progress modal shows it in `width`: whole when it
// wraps to two lines or fewer, else its longest prefix (of at most 259
// bytes, ending on a character boundary) that with "…" after it does.
void setup_status_cut(const char* status, float width, char* out, size_t size);
// Whether the progress modal shows the status as a warning.
bool setup_status_is_warning(const char* status);
