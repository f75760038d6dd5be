// Player 1's pad and the window focus from SDL for the pad actions.
#include <SDL.h>

#include <cstring>

#include "host/config/config.h"
#include "host/host_state.h"
#include "host/input/gamepads.h"
#include "host/input/input_router.h"
#include "host/input/pad_actions.h"

namespace {

constexpr int kGamepadButtons = 26, kAxes = 6, kRawButtons = 15;

}  // namespace

// The device is cleared before anything can fail, so a caller that gets false still holds a pad
// with nothing pressed.
bool host_sdl_player1_pad_sample(ZiDevice* device) {
  memset(device, 0, sizeof(*device));
  const GamepadSlot& slot = g_gamepad[0];
  if (slot.joystick_id == -1) return false;
  // An explicit source for player 1 decides alone; the enable_gamepad switch counts only when none
  // is set.
  if (ConfigHasPlayerSource(0) ? g_config.source[0] != 2 : !g_config.enable_gamepad[0]) return false;
  device->id = slot.joystick_id;
  // A raw slot has no SDL controller mapping, so its buttons come from the slot and its axes
  // straight from the joystick.
  if (slot.raw) {
    SDL_Joystick* joystick = static_cast<SDL_Joystick*>(slot.joystick);
    device->buttons = slot.buttons & ((1u << kRawButtons) - 1);
    for (int i = 0; i < kAxes && joystick; ++i) device->axes[i] = SDL_JoystickGetAxis(joystick, i);
    return true;
  }
  SDL_GameController* pad = SDL_GameControllerFromInstanceID(slot.joystick_id);
  // Still a sample, but an empty one: no button or axis reads as held.
  if (!pad) return true;
  for (int i = 0; i < kGamepadButtons; ++i)
    if (SDL_GameControllerGetButton(pad, SDL_GameControllerButton(i))) device->buttons |= 1u << i;
  for (int i = 0; i < kAxes; ++i) device->axes[i] = SDL_GameControllerGetAxis(pad, SDL_GameControllerAxis(i));
  return true;
}

bool host_sdl_window_has_input_focus() {
  return g_window && (SDL_GetWindowFlags(g_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}
