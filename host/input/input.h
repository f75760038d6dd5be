// The local controls of the desktop host: players' pad words from the
// keyboard (keybinds.ini) once per simulated frame, the connected-controller
// bits, the extra seats, and the turbo and pause state. Gamepads, the key
// command map and its hotkeys come later; until then keys only drive pads.
#pragma once
#include <cstdint>

// Players 1 and 2 from the keyboard (bits 0-11 and 12-23, SNES pad order).
extern uint32_t g_input_state;
// The mouse buttons held over the game window (bit n: button n + 1).
extern uint32_t g_mouse_buttons;
// The turbo key is held.
extern bool g_turbo;

// Reads the keyboard players' words from SDL's key state array (indexed by
// scancode): player 1 when [Controller] SourceP1 is the keyboard, player 2
// shifted by 12 when SourceP2 is.
void PollLocalControls(const uint8_t* keyboard_state);
// Bit 30 when player 1 has a controller (keyboard, script or pad), bit 31 for player 2.
uint32_t GetActiveControllers();
// The mod runtime's input transform of players 1 and 2 (none runs yet).
uint32_t ModTransformInputs(uint32_t word);
// Pad states of seats 3 and up for the frame about to run.
void PushExtraSeats(uint32_t frame);
// A key went down or up: the key command map's hotkeys (none bound yet).
void HandleInput(int32_t keycode, uint16_t modifiers, bool pressed);
