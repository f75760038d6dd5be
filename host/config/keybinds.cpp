#include "host/config/keybinds.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kButtonNames[kKeybindButtons] = {"a",  "b",    "x",    "y",     "l",     "r",
                                                    "start", "select", "up", "down", "left", "right"};
// x, z, s, a, c, v, Return, Right Shift, Up, Down, Left, Right.
const int32_t kDefaultKeys[kKeybindButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};

int32_t s_binds[kKeybindPlayers][kKeybindButtons];
char s_ini_path[512] = "keybinds.ini";

int index_of(int player) { return player >= 2 && player <= kKeybindPlayers ? player - 1 : 0; }

void reset_index(int p) {
  for (int i = 0; i < kKeybindButtons; ++i) s_binds[p][i] = p < 2 ? kDefaultKeys[i] : 0;
}

}  // namespace

void keybinds_init(const char* exe_path) {
  const char* slash = exe_path ? strrchr(exe_path, '/') : nullptr;
  const char* backslash = exe_path ? strrchr(exe_path, '\\') : nullptr;
  if (backslash > slash) slash = backslash;
  size_t folder = slash ? size_t(slash - exe_path) + 1 : 0;
  if (slash && folder <= 497)
    snprintf(s_ini_path, sizeof(s_ini_path), "%.*skeybinds.ini", int(folder), exe_path);
  else
    snprintf(s_ini_path, sizeof(s_ini_path), "keybinds.ini");
  for (int p = 0; p < kKeybindPlayers; ++p) reset_index(p);
}

const char* keybinds_path() { return s_ini_path; }
const int32_t (*keybinds_get())[kKeybindButtons] { return s_binds; }
int keybinds_button_count() { return kKeybindButtons; }
const char* keybinds_button_name(int i) { return i >= 0 && i < kKeybindButtons ? kButtonNames[i] : "?"; }

int32_t keybinds_get_button(int player, int i) {
  return i >= 0 && i < kKeybindButtons ? s_binds[index_of(player)][i] : 0;
}

void keybinds_set_button(int player, int i, int32_t code) {
  if (i >= 0 && i < kKeybindButtons) s_binds[index_of(player)][i] = code;
}

void keybinds_reset_player(int player) { reset_index(index_of(player)); }
