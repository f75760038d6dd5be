// Names of inputs for the binding stores. The core holds no SDL: the program
// installs SDL's names (launcher_input_names_sdl), a test a table of its own.
// Without a table no key has a name. Key codes: 1..511 an SDL scancode,
// 513..517 mouse buttons 1..5, 0 unbound.
#pragma once
#include <cstdint>

struct LauncherInputNames {
  // The name of a scancode 1..511; null or "" when it has none.
  const char* (*scancode_name)(int32_t scancode);
  // The scancode a name stands for (any letter case), or 0.
  int32_t (*scancode_from_name)(const char* name);
  // SDL's gamepad string of a button or an axis ("a", "dpup", "leftx", ...);
  // null or "" when it has none.
  const char* (*pad_button_string)(int32_t button);
  const char* (*pad_axis_string)(int32_t axis);
  // SDL's name of a key code (a layout's key, not its place); null or "" when
  // it has none.
  const char* (*key_name)(int32_t keycode);
};

// Null removes the table. The table must outlive its use.
void launcher_input_names_install(const LauncherInputNames* names);
// SDL2's names (input_names_sdl.cpp, in the SDL library).
const LauncherInputNames* launcher_input_names_sdl();

// The installed table's answers: "" and 0 for what it does not name.
const char* launcher_scancode_name(int32_t scancode);
int32_t launcher_scancode_from_name(const char* name);
const char* launcher_pad_button_string(int32_t button);
const char* launcher_pad_axis_string(int32_t axis);
const char* launcher_keycode_name(int32_t keycode);

// Plain names the key readers take when the table knows the name not; each
// store picks its own. All take "enter", "return", "tab", "space", "lshift",
// "rshift", "lctrl", "rctrl", "backslash", "esc", "escape" and "backspace".
enum : unsigned {
  kKeyAliasMouse = 1u,    // "mouse1".."mouse5"
  kKeyAliasAlt = 2u,      // "lalt", "ralt"
  kKeyAliasPointer = 4u,  // "lmb", "mmb", "rmb"
};
// A key name read by the rule of the stores: empty is 0, then the table's
// scancode, then the aliases compared whole without regard to case; anything
// else (also "None") 0.
int32_t launcher_key_code(const char* name, unsigned aliases);
// A key code written by the rule of the stores: "None" for 0 and for a code
// without a name, "Mouse1".."Mouse5" for 513..517 when `mouse_names`, else
// the table's name.
const char* launcher_key_name(int32_t code, bool mouse_names);
