// Keyboard bindings of the 12 SNES pad buttons per player (keybinds.ini beside
// the executable). Codes: 0 unbound, 1..511 an SDL scancode, 513..517 mouse
// buttons 1..5.
#pragma once
#include <cstdint>

constexpr int kKeybindPlayers = 8;
constexpr int kKeybindButtons = 12;

union SDL_Event;

// Sets the file's path from the executable's path and loads the bindings over
// the defaults: sections [player1] to [player8], keys a, b, x, y, l, r, start,
// select, up, down, left, right, values SDL scancode names, Mouse1..Mouse5 or
// a few plain names ("enter", "esc", ...); anything else leaves the button
// unbound. A missing file is written with the defaults; one that cannot be
// read leaves the defaults in force and is not touched.
void keybinds_init(const char* exe_path);
// Replaces the file with the current bindings ("[Keybinds] Wrote %s"); false
// when it cannot be written.
bool keybinds_save();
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

// Whether a binding code is held: 513..517 test the mouse mask (bit n for
// button n + 1), 1..511 the keyboard state (indexed by scancode).
bool keybinds_binding_down(const uint8_t* keyboard_state, uint32_t mouse_mask, int32_t code);
// Player 1..8's 12-bit pad word (bit 0 B ... bit 11 R) from keys and mouse
// buttons; 0 for another player number.
uint16_t keybinds_read_player_desktop(const uint8_t* keyboard_state, uint32_t mouse_mask, int player);
// The same from the keyboard alone.
uint16_t keybinds_read_player_runner(const uint8_t* keyboard_state, int player);
// The keyboard-only word with its 12 bits reversed (B in bit 11), the order
// in which the console shifts a pad out.
uint16_t keybinds_read_player(const uint8_t* keyboard_state, int player);
// The mouse mask after an SDL event of the game window `window_id` (0 gives 0):
// its hidden and focus-lost events clear the mask, its button events of
// buttons 1..5 that do not come from touch set or clear their bit.
uint32_t keybinds_mouse_event(uint32_t mouse_mask, uint32_t window_id, const SDL_Event* event);
