// The main loop's events and device state from SDL.
#include <SDL.h>

#include "host/game_host.h"
#include "host/host_state.h"
#include "host/input/gamepads.h"
#include "host/input/input.h"
#include "host/render/secondary_views.h"
#include "host/sdl/sdl_layer.h"
#include "host/settings/live_settings.h"

// Empties the whole queue before returning; a quit is only noted, so events behind it are still
// handled. The secondary views, the device handler and the game's hook are asked in that order,
// and an event one of them takes goes no further.
bool host_sdl_loop_events() {
  bool quit = false;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (SnesSecondaryViewsEvent(&e)) continue;
    if (HandleDeviceEvent(&e)) continue;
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
        // Shift with a double left click toggles the border, but not in fullscreen.
        if (g_window && e.button.button == SDL_BUTTON_LEFT && e.button.clicks == 2 && (SDL_GetModState() & KMOD_SHIFT) &&
            !(SDL_GetWindowFlags(g_window) & SDL_WINDOW_FULLSCREEN)) {
          const bool bordered = !(SDL_GetWindowFlags(g_window) & SDL_WINDOW_BORDERLESS);
          SDL_SetWindowBordered(g_window, bordered ? SDL_FALSE : SDL_TRUE);
        }
        break;
      case SDL_MOUSEWHEEL:
        // One event moves the scale by one step, however far the wheel turned.
        if ((SDL_GetModState() & KMOD_CTRL) && e.wheel.y != 0) ChangeWindowScale(e.wheel.y > 0 ? 1 : -1);
        break;
      default:
        break;
    }
  }
  return quit;
}

// The array belongs to SDL and must not be freed; pumping events updates it.
const uint8_t* host_sdl_keyboard_state() { return SDL_GetKeyboardState(nullptr); }

void host_sdl_delay(uint32_t ms) { SDL_Delay(ms); }
