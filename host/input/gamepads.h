// Gamepads and raw joysticks: each device is given a player seat when it
// appears, its buttons go through the pad command map (a button's release
// ends the command its press started), the left stick gives directions and
// the triggers act as buttons 15 and 16. Pulling a device releases all it held.
#pragma once
#include <cstdint>

union SDL_Event;

constexpr int kGamepadSlots = 8;

// Slot n serves player seat n.
struct GamepadSlot {
  uint32_t buttons;     // held buttons, bit n = pad button n (0..16)
  int32_t joystick_id;  // SDL instance id; -1 when empty
  void* joystick;       // the SDL joystick, kept for raw joysticks only
  uint8_t raw;          // a joystick without gamepad mapping
  uint8_t player;       // the seat
  uint8_t stick_dirs;   // left stick as pad bits 4..7 (Up, Down, Left, Right)
  uint16_t held_cmd[17];
  int16_t left_x, left_y, right_x, right_y;
  int16_t trigger_l, trigger_r;  // never negative
};
extern GamepadSlot g_gamepad[kGamepadSlots];

// Players 1 and 2 from pads (bits 0-11 and 12-23) and players 3..8 (index 2..7).
extern uint32_t g_pad_buttons;
extern uint16_t g_seat_pad[8];
// The launcher's choice of device per seat: instance id + 1, 0 for none.
extern int32_t g_seat_instance[8];

// Empties every slot.
void GamepadSlotsReset();
// The slot holding device `id` (raw or not), or -1.
int GamepadSlotOf(int32_t id);
void HandleGamepadInput(int slot, int button, bool pressed);
void HandleGamepadAxisInput(int slot, int axis, int value);
// Stick position to pad bits 4..7: none inside the dead zone, else one of
// eight directions with borders near 22.5 degrees plus multiples of 45.
uint8_t GamepadStickDirections(int x, int y, int deadzone);
// The slot's device went away: every held button is released, the slot emptied.
void GamepadSlotRemoved(int slot);

// What the seat choice knows of a device.
struct GamepadSeatRequest {
  int32_t id;
  int player_index;  // SDL's, -1 when it has none
  const char* guid;  // 32 lower-case hex digits
  bool raw;
  // Whether a gamepad with this instance id is connected.
  bool (*connected)(int32_t id);
};
// The seat for a device among the first ConfigPadSeats(), or -1.
int GamepadChooseSeat(const GamepadSeatRequest& request);
// Whether a seat's chosen device (g_seat_instance) is connected, by
// `connected`, yet not the one in that seat's slot.
bool GamepadChoiceMisplaced(bool (*connected)(int32_t id));
// Puts a device in an empty slot.
void GamepadSlotTake(int slot, int32_t id, bool raw, void* joystick);

// SDL's side. True when the event was a joystick or gamepad event (handled or
// ignored); every event first updates the mouse mask and the cursor.
bool HandleDeviceEvent(const SDL_Event* event);
// GamepadChoiceMisplaced with SDL's list of connected gamepads.
bool GamepadChoicesNeedReseating();
// Opens every device SDL lists; each by device index.
void OpenAllGamepads();
void OpenOneGamepad(int index);
void OpenOneJoystick(int index);
