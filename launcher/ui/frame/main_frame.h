// The launcher's main screen, one frame at a time: a borderless window over
// the main viewport with the header (brand, title, version, navigation), the
// scrolling body of the current view, the footer with Play and the reason
// it is greyed, and the stack of modal dialogs. It keeps nothing of its own:
// what it shows and changes is the model's, changed through the model's
// operations and the request flags that open the dialogs. UI thread only.
#pragma once
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct OstrelLauncherCHostControls;

// One frame. The logical width only chooses the narrow Home layout; the
// height is not used.
void draw_ui(LauncherModel* model, const LauncherTheme* theme, int32_t logical_width, int32_t logical_height);

// The texts of the frame that tests and the views read.
const char* main_frame_play_label(const LauncherModel* model);
bool main_frame_play_enabled(const LauncherModel* model);
// Why Play is greyed, first match; null when it is not, or while a launch
// is announced. The ROM status detail case gives its headline only.
const char* main_frame_play_blocker(const LauncherModel* model);

// Hand-over to the panels: the body's visible height at the start of Home,
// and the game panel's request to scroll its note into view (screen y).
extern float g_game_visible_h;
extern bool g_disc_note_reveal;
extern float g_disc_note_top, g_disc_note_bottom;
