// The launcher's copy of keybinds.ini: 16 rows per player for the consoles
// whose buttons fit a 16-button pad (a b x y l r start select up down left
// right l2 r2 l3 r3). The desktop host keeps its own copy of the same file;
// each reads what the other writes. Players are 1..8, any other number is
// player 1. Codes: an SDL scancode, 513..517 mouse buttons 1..5, 0 unbound.
// Launcher thread only.
#pragma once
#include <cstdint>

constexpr int kOstrelKeybindPlayers = 8;
constexpr int kOstrelKeybindRows = 16;

// Binds the store to `path` ("keybinds.ini" when null or empty) and loads it
// over the table. A path of 4,096 characters or more is refused with
// "[Keybinds] Host keyboard-bind path is too long": nothing is loaded and
// nothing is saved until a usable path is bound.
void ostrelui_keybinds_init_path(const char* path);
// Binds the store to "keybinds.ini" in the folder of `path` and loads it.
void ostrelui_keybinds_init(const char* path);

const int32_t (*ostrelui_keybinds_get())[kOstrelKeybindRows];
int ostrelui_keybinds_button_count();
// "?" for a row outside 0..15.
const char* ostrelui_keybinds_button_name(int row);
// 0 for a row outside 0..15.
int32_t ostrelui_keybinds_get_button(int player, int row);
int32_t ostrelui_keybinds_default_button(int player, int row);
// In memory; a row outside 0..15 is ignored.
void ostrelui_keybinds_set_button(int player, int row, int32_t code);
void ostrelui_keybinds_reset_player(int player);
// Writes the whole file from the table.
void ostrelui_keybinds_save();
// The player's pad word for a keyboard state indexed by scancode: bit 0 r,
// 1 l, 2 x, 3 a, 4 right, 5 left, 6 down, 7 up, 8 start, 9 select, 10 y,
// 11 b. Mouse codes count as not held; a null state gives 0.
uint16_t ostrelui_keybinds_read_player(const uint8_t* keyboard_state, int player);
