// Keyboard bindings of the 12 SNES pad buttons per player (keybinds.ini beside
// the executable). Codes: 0 unbound, 1..511 an SDL scancode, 513..517 mouse
// buttons 1..5.
#pragma once
#include <cstdint>

constexpr int kKeybindPlayers = 8;
constexpr int kKeybindButtons = 12;

// Sets the file's path from the executable's path and loads the bindings.
// The file is not read yet: the defaults are in force.
void keybinds_init(const char* exe_path);
// The file's path ("keybinds.ini" when the executable's folder is unknown or too long).
const char* keybinds_path();

const int32_t (*keybinds_get())[kKeybindButtons];
int keybinds_button_count();
// File name of button i in file order (a, b, x, y, l, r, start, select, up,
// down, left, right); "?" outside 0..11.
const char* keybinds_button_name(int i);
// Players 1..8; a player outside 2..8 addresses player 1; i above 11 gives 0.
int32_t keybinds_get_button(int player, int i);
void keybinds_set_button(int player, int i, int32_t code);
void keybinds_reset_player(int player);
