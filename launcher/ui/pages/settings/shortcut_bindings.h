// The host's own actions (up to 16) bound to a key and a controller button
// or chord: the assist card of the controller view with its fast-forward
// speed section, and the shortcut editor that the same card uses for
// controller-only hosts and that the Assist Tools view draws. The codes live
// in the model's settings; the backend loop finishes the captures started
// here.
#pragma once
#include <cstddef>
#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

// The controller view's last card ("cfg_assist_binds"); nothing when the
// host lists no actions.
void draw_assist_binds_card(LauncherModel* model, const LauncherTheme& theme);
void draw_assist_binding_editor(LauncherModel* model, const LauncherTheme& theme, const char* table_id);

// Whether the host lists actions to bind.
bool assist_actions_offered(const LauncherModel* model);
// The controller column is shown unless the profile is "psx" and seat 1 is
// not on a connected gamepad.
bool assist_controller_column_shown(const LauncherModel* model);

// A fast-forward speed typed or slid (in x): ignored when not finite, else
// clamped to the host's range and stored in units of 1/scale.
void assist_fast_forward_store(LauncherModel* model, double speed);

// A pad code's cell text; single buttons and directions get "select + " on
// the "psx" profile.
void assist_pad_cell_text(const LauncherModel* model, int32_t code, char* out, size_t size);
