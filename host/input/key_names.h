// SDL's key and scancode names, for the readers of config.ini and
// keybinds.ini (they need no initialised SDL).
#pragma once
#include <cstdint>

// The SDL keycode of a key name, or 0 when SDL knows no such name.
int32_t host_key_from_name(const char* name);
// The SDL scancode of a key name, or 0.
int32_t host_scancode_from_name(const char* name);
// SDL's name of a scancode; "" when it has none.
const char* host_scancode_name(int32_t scancode);
// The scancode of the key that produces a keycode, or 0.
int32_t host_scancode_from_key(int32_t keycode);
