// The modal overlay loops' events from SDL.
#include <SDL.h>

#include "host/config/config.h"
#include "host/game_host.h"
#include "host/input/command_maps.h"
#include "host/input/gamepads.h"
#include "host/input/input.h"
#include "host/input/key_names.h"
#include "host/loop/modal_loops.h"

namespace {

// A title-action key that the title actions own.
bool title_action_key(int32_t key) {
  if (!g_game || !g_game->title_action_keys) return false;
  const int32_t scancode = host_scancode_from_key(key);
  for (int i = 0; i < 2; ++i)
    if (g_config.action_key[i] > 0 && scancode == g_config.action_key[i]) return true;
  return false;
}

// A released key lets go of the pad button or turbo it was bound to.
void release_key(int32_t key, uint16_t modifiers) {
  const uint16_t command = FindCmdForSdlKey(key, modifiers);
  if ((command >= kCmdPlayer1 && command < kCmdPlayer2 + 12) || (command >= kCmdPlayer3 && command < kCmdPlayer3 + 72) ||
      command == kCmdTurbo)
    HandleCommand(command, false);
}

}  // namespace

void PumpOverlayEvents(bool* running, void (*key_down)(int32_t key, int repeat)) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (HandleDeviceEvent(&e)) continue;
    switch (e.type) {
      case SDL_QUIT:
        *running = false;
        break;
      case SDL_KEYUP:
        if (!title_action_key(e.key.keysym.sym)) release_key(e.key.keysym.sym, e.key.keysym.mod);
        break;
      case SDL_KEYDOWN:
        if (key_down) key_down(e.key.keysym.sym, e.key.repeat);
        break;
      default:
        break;
    }
  }
  PollLocalControls(SDL_GetKeyboardState(nullptr));
}
