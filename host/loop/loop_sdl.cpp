// The main loop's events and device state from SDL.
#include <SDL.h>

#include "host/config/keybinds.h"
#include "host/desktop_main.h"
#include "host/game_host.h"
#include "host/input/input.h"
#include "host/sdl/sdl_layer.h"

namespace {

bool device_event(uint32_t type) {
  switch (type) {
    case SDL_JOYAXISMOTION: case SDL_JOYBALLMOTION: case SDL_JOYHATMOTION: case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: case SDL_JOYDEVICEADDED: case SDL_JOYDEVICEREMOVED: case SDL_CONTROLLERAXISMOTION:
    case SDL_CONTROLLERBUTTONDOWN: case SDL_CONTROLLERBUTTONUP: case SDL_CONTROLLERDEVICEADDED:
    case SDL_CONTROLLERDEVICEREMOVED: case SDL_CONTROLLERDEVICEREMAPPED:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool host_sdl_loop_events() {
  bool quit = false;
  const uint32_t window_id = g_window ? SDL_GetWindowID(g_window) : 0;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // The device handler sees every event first; gamepads are not opened yet,
    // so their events end here.
    if (g_window) g_mouse_buttons = keybinds_mouse_event(g_mouse_buttons, window_id, &e);
    if (device_event(e.type)) continue;
    if (g_game && g_game->event && g_game->event(&e)) continue;
    switch (e.type) {
      case SDL_QUIT:
        quit = true;
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        HandleInput(e.key.keysym.sym, e.key.keysym.mod, e.type == SDL_KEYDOWN);
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (g_window && e.button.button == SDL_BUTTON_LEFT && e.button.clicks == 2 && (SDL_GetModState() & KMOD_SHIFT) &&
            !(SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN)) {
          const bool bordered = !(SDL_GetWindowFlags(g_window) & SDL_WINDOW_BORDERLESS);
          SDL_SetWindowBordered(g_window, bordered ? SDL_FALSE : SDL_TRUE);
        }
        break;
      default:
        break;
    }
  }
  return quit;
}

const uint8_t* host_sdl_keyboard_state() { return SDL_GetKeyboardState(nullptr); }

void host_sdl_delay(uint32_t ms) { SDL_Delay(ms); }
