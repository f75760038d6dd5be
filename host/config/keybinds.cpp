#include "host/config/keybinds.h"

#include <cstdio>
#include <cstring>

namespace {

const char* const kButtonNames[kKeybindButtons] = {"a",  "b",    "x",    "y",     "l",     "r",
                                                    "start", "select", "up", "down", "left", "right"};
// x, z, s, a, c, v, Return, Right Shift, Up, Down, Left, Right.
const int32_t kDefaultKeys[kKeybindButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79};
// Pad bit of each button in file order.
const uint8_t kButtonBits[kKeybindButtons] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};
constexpr int32_t kMouseFirst = 513, kMouseLast = 517;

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

bool keybinds_binding_down(const uint8_t* keyboard_state, uint32_t mouse_mask, int32_t code) {
  if (code >= kMouseFirst && code <= kMouseLast) return (mouse_mask >> (code - kMouseFirst)) & 1;
  if (code >= 1 && code <= 511) return keyboard_state && keyboard_state[code];
  return false;
}

namespace {
uint16_t read_player(const uint8_t* keyboard_state, uint32_t mouse_mask, int player) {
  if (player < 1 || player > kKeybindPlayers) return 0;
  uint16_t word = 0;
  for (int i = 0; i < kKeybindButtons; ++i)
    if (keybinds_binding_down(keyboard_state, mouse_mask, s_binds[player - 1][i])) word |= uint16_t(1u << kButtonBits[i]);
  return word;
}
}  // namespace

uint16_t keybinds_read_player_desktop(const uint8_t* keyboard_state, uint32_t mouse_mask, int player) {
  return read_player(keyboard_state, mouse_mask, player);
}

uint16_t keybinds_read_player_runner(const uint8_t* keyboard_state, int player) {
  return read_player(keyboard_state, 0, player);
}

uint16_t keybinds_read_player(const uint8_t* keyboard_state, int player) {
  const uint16_t word = read_player(keyboard_state, 0, player);
  uint16_t reversed = 0;
  for (int bit = 0; bit < 12; ++bit)
    if (word & (1u << bit)) reversed |= uint16_t(1u << (11 - bit));
  return reversed;
}
