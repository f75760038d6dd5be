// The in-game launcher's window handling and gamepad reopening from SDL.
#include <SDL.h>

#include "host/host_state.h"
#include "host/input/gamepads.h"
#include "host/loop/ingame_launcher.h"

void host_sdl_hide_main_window() {
  if (g_window) SDL_HideWindow(g_window);
}

void host_sdl_show_main_window() {
  if (g_window) {
    SDL_ShowWindow(g_window);
    SDL_RaiseWindow(g_window);
  }
  SDL_PumpEvents();
  // Closing the launcher window may have queued a quit meant for it alone.
  SDL_FlushEvent(SDL_QUIT);
}

void host_sdl_close_all_gamepads() {
  for (int slot = 0; slot < kGamepadSlots; ++slot) {
    GamepadSlot& pad = g_gamepad[slot];
    if (pad.joystick_id == -1) continue;
    const int32_t id = pad.joystick_id;
    const bool raw = pad.raw;
    void* joystick = pad.joystick;
    GamepadSlotRemoved(slot);
    if (raw) {
      if (joystick) SDL_JoystickClose(static_cast<SDL_Joystick*>(joystick));
    } else if (SDL_GameController* controller = SDL_GameControllerFromInstanceID(id)) {
      SDL_GameControllerClose(controller);
    }
  }
  GamepadSlotsReset();
}
