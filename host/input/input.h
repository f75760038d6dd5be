// The local controls of the desktop host: the players' pad words from the
// keyboard (keybinds.ini) once per simulated frame, the key command map's
// hotkeys, the connected-controller bits, the mods' input transform and the
// extra seats; with the turbo, pause and pending-overlay requests.
#pragma once
#include <cstdint>

// Pad bit of a seat's pad command j (0..11: Up, Down, Left, Right, Select,
// Start, A, B, X, Y, L, R).
extern const uint8_t kKbdRemap[12];

// Players 1 and 2 from the keyboard (bits 0-11 and 12-23, SNES pad order).
extern uint32_t g_input_state;
// Players 3..8 (index 2..7): keybinds.ini words and [KeyMap] command bits.
extern uint16_t g_seat_keys[8];
extern uint16_t g_seat_keymap[8];
// The mouse buttons held over the game window (bit n: button n + 1).
extern uint32_t g_mouse_buttons;
// The turbo key is held.
extern bool g_turbo;
// Requests the overlay loops serve and clear.
extern bool g_savestate_menu_hotkey;
extern bool g_rewind_hotkey;
extern bool g_open_launcher_hotkey;

// A key went down or up: its [KeyMap] command, unless the title actions own it.
void HandleInput(int32_t keycode, uint16_t modifiers, bool pressed);
// Runs one command of the key or pad command map.
void HandleCommand(int command, bool pressed);
// Resets the console as the power button would, keeping the battery RAM.
void ConsoleReset();
// A screenshot, at most one per half second.
void RequestScreenshot();
// The same at time `now` (seconds); true when it was taken up.
bool RequestScreenshotAt(double now);

// Reads the keyboard players' words from SDL's key state array (indexed by
// scancode): player 1 when [Controller] SourceP1 is the keyboard, player 2
// shifted by 12 when SourceP2 is, and seats 3..8 likewise.
void PollLocalControls(const uint8_t* keyboard_state);
// Bit 30 when player 1 has a controller (keyboard, script or pad), bit 31 for player 2.
uint32_t GetActiveControllers();
// Players 1 and 2 through the mods' input transforms; bits 24-31 stay.
uint32_t ModTransformInputs(uint32_t word);
// Pad states of seats 3 and up for frame `frame`.
void PushExtraSeats(uint32_t frame);
