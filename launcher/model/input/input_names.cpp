/*
 * Answers questions about input names from one installed table of callbacks. Each wrapper turns a
 * missing table, a missing callback or a null answer into "" or 0, so callers need no checks of
 * their own. The key reader and writer build on these wrappers and add the aliases and mouse
 * names.
 */
#include "launcher/model/input/input_names.h"

#include <cstring>

namespace {

const LauncherInputNames* s_names = nullptr;

constexpr int32_t kMouseFirst = 513, kMouseLast = 517;

struct Alias {
  // Must be in lower case, because same_no_case folds only the text it is compared with.
  const char* name;
  int32_t code;
  unsigned group;  // 0: every store
};
const Alias kAliases[] = {
    {"enter", 40, 0},   {"return", 40, 0},          {"tab", 43, 0},    {"space", 44, 0},
    {"lshift", 225, 0}, {"rshift", 229, 0},         {"lctrl", 224, 0}, {"rctrl", 228, 0},
    {"backslash", 49, 0}, {"esc", 41, 0},           {"escape", 41, 0}, {"backspace", 42, 0},
    {"lalt", 226, kKeyAliasAlt}, {"ralt", 230, kKeyAliasAlt},
    {"mouse1", 513, kKeyAliasMouse}, {"mouse2", 514, kKeyAliasMouse}, {"mouse3", 515, kKeyAliasMouse},
    {"mouse4", 516, kKeyAliasMouse}, {"mouse5", 517, kKeyAliasMouse},
    {"lmb", 513, kKeyAliasPointer}, {"mmb", 514, kKeyAliasPointer}, {"rmb", 515, kKeyAliasPointer},
};

bool same_no_case(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const char x = *a >= 'A' && *a <= 'Z' ? char(*a + 32) : *a;
    if (x != *b) return false;
    if (!x) return true;
  }
}

}  // namespace

void launcher_input_names_install(const LauncherInputNames* names) { s_names = names; }

const char* launcher_scancode_name(int32_t scancode) {
  if (scancode < 1 || scancode > 511 || !s_names || !s_names->scancode_name) return "";
  const char* name = s_names->scancode_name(scancode);
  return name ? name : "";
}

int32_t launcher_scancode_from_name(const char* name) {
  if (!name || !*name || !s_names || !s_names->scancode_from_name) return 0;
  return s_names->scancode_from_name(name);
}

const char* launcher_pad_button_string(int32_t button) {
  if (button < 0 || !s_names || !s_names->pad_button_string) return "";
  const char* name = s_names->pad_button_string(button);
  return name ? name : "";
}

const char* launcher_pad_axis_string(int32_t axis) {
  if (axis < 0 || !s_names || !s_names->pad_axis_string) return "";
  const char* name = s_names->pad_axis_string(axis);
  return name ? name : "";
}

const char* launcher_keycode_name(int32_t keycode) {
  if (keycode == 0 || !s_names || !s_names->key_name) return "";
  const char* name = s_names->key_name(keycode);
  return name ? name : "";
}

int32_t launcher_key_code(const char* name, unsigned aliases) {
  if (!name || !*name) return 0;
  // The table goes first, so an alias counts only for a name the table does not know.
  if (const int32_t code = launcher_scancode_from_name(name)) return code;
  // Group 0 fits every caller; other groups need their bit. With kKeyAliasMouse alone, "mouse2"
  // gives 514 while "lmb" is passed over, since 1 & 4 is 0.
  for (const Alias& a : kAliases)
    if ((a.group == 0 || (aliases & a.group)) && same_no_case(name, a.name)) return a.code;
  return 0;
}

const char* launcher_key_name(int32_t code, bool mouse_names) {
  static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
  // Code 514 gives index 1, "Mouse2". Without mouse_names it goes on to the scancode lookup, which
  // ends at 511, and comes out as "None".
  if (mouse_names && code >= kMouseFirst && code <= kMouseLast) return kMouse[code - kMouseFirst];
  const char* name = launcher_scancode_name(code);
  return *name ? name : "None";
}
