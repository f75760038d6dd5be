// Player 1's pad actions that need edge detection or combined buttons: the
// two pad gestures (open rewind, open the in-game launcher), the pad binding
// that opens the save-state menu, and up to three title actions (buttons the
// game names; when they own their keys the first two are quick save and
// quick load).
#pragma once
#include <cstdint>

struct ZiDevice;

struct PadGesture {
  uint32_t pad_mask;  // SNES pad bits 0..11
  uint32_t raw_mask;  // pad buttons: only L3 (bit 7) and R3 (bit 8)
  uint8_t enabled;
  uint8_t was_pressed;
};
extern PadGesture g_rewind_gesture;
extern PadGesture g_launcher_gesture;

// Whether the state-menu pad binding asked for the menu at the last poll.
extern bool g_state_menu_pad_hotkey;

// Reads "+"-separated button names into the masks; the number of names read,
// or -1 when one is not a button (with a message naming it).
int PadGestureParse(const char* text, uint32_t* pad_mask, uint32_t* raw_mask, const char* name, const char* key);
// Sets a gesture from its setting: empty takes `default_text`, "none"
// disables it, anything of fewer than two buttons falls back to the default.
void PadGestureConfigure(PadGesture* gesture, const char* text, const char* default_text, const char* name,
                         const char* key);
// 1 on the poll where the gesture becomes held on player 1's pad.
int PadGesturePressed(PadGesture* gesture);
// The same for given pad bits and pad buttons.
int PadGestureStep(PadGesture* gesture, uint32_t pad_bits, uint32_t raw_buttons);
// Clears the gestures' held state (the pads were opened again).
void PadGesturesReset();

// Once per loop iteration: the state-menu pad binding, which fires on a
// press after a poll where it was not held (so never while held since start-up).
void StateMenuPadPoll();
// The same for a given held state.
void StateMenuPadStep(bool held);
// Forgets the binding's request and held state: its pad code changed.
void StateMenuPadReset();

// Once per simulated frame: bits 12..14 for the title actions held. Owning
// their keys, a new press of the first saves the quick slot, of the second
// loads it; those two bits are then not returned.
uint32_t PollTitleActions();
// The same for given held bits (12..14), after the gates on focus and overlays.
uint32_t TitleActionsApply(uint32_t held);
// The input word's bits from a title-action word: 0..11 as they are, 12..14 to 24..26.
inline uint32_t TitleActionsInputBits(uint32_t actions) { return (actions & 0xFFF) | (actions & 0x7000) << 12; }

// SDL's side: player 1's pad as a router device (slot 0's buttons and axes),
// false when slot 0 is empty or player 1 does not use a gamepad.
bool host_sdl_player1_pad_sample(ZiDevice* device);
// Whether the game window has keyboard focus.
bool host_sdl_window_has_input_focus();
