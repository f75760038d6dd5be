// The controller configuration view (view 2): one player seat at a time,
// its input source and gamepad profile, deadzone, pak, mouse, gyro, camera
// keys, the button bindings (keys or pad inputs, one or two per button), the
// light gun and the assist shortcuts. The view draws and starts captures;
// the backend loop's capture routine finishes them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/theme.h"

void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme);

// Pad codes: 0 unbound, 1..99 button + 1, 100..999 an axis direction
// (100 + axis x 2, + 1 positive), 1000 and above a chord of buttons. The
// text of a code into `buffer`; the characters written.
int settings_pad_label(int32_t code, char* buffer, size_t size);
// SDL's name of a gamepad button with the launcher's renames ("back" is
// "select", "leftshoulder" "l1"); "button" when SDL has none.
const char* settings_pad_button_label(int32_t button);
// Key codes: 0 or below unbound, 513..517 "Mouse1".."Mouse5", else SDL's
// scancode name ("(unbound)" when it has none).
const char* settings_key_label(int32_t code);

// The gyro card's output for a rate in rad/s: -128 x rate x sensitivity,
// held within +-1536.
float controller_gyro_output(float rate, float sensitivity);
// The deadzone slider's top: 50 while the stored value is at most 50, else 100.
int32_t controller_deadzone_max(int32_t stored);

// The view's auto map (the generic grid's own walk): -1 when idle.
int32_t controller_automap_index();
// What "Auto Map All" does: the walk starts at the first row of the seat.
void controller_automap_start(const LauncherModel* model);
void controller_automap_stop();
