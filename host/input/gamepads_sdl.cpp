// Gamepad and joystick devices from SDL: opened by device index, known by
// instance id (the joystick and gamepad events of one pad are one device).
#include <SDL.h>

#include <cstdio>

#include "host/config/config.h"
#include "host/config/keybinds.h"
#include "host/host_state.h"
#include "host/input/gamepads.h"
#include "host/input/input.h"
#include "host/input/selftest_pad.h"
#include "host/settings/live_settings.h"

namespace {

// Whether SDL lists a gamepad with this instance id as connected.
bool gamepad_connected(int32_t id) {
  // Device indices shift as devices come and go, so the id is searched for anew on each call.
  for (int i = 0, n = SDL_NumJoysticks(); i < n; ++i)
    if (SDL_IsGameController(i) && SDL_JoystickGetDeviceInstanceID(i) == id) return true;
  return false;
}

// The 33 characters are 32 hex digits and the terminator. Letters are lowered because
// GamepadChooseSeat compares with strcmp.
void guid_text(int index, char (&text)[33]) {
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), text, sizeof(text));
  for (char& c : text)
    if (c >= 'A' && c <= 'F') c = char(c + 32);
}

// Passing a null pointer to printf's %s is undefined, and SDL returns null for a device without a
// name.
const char* or_null(const char* name) { return name ? name : "(null)"; }

// Closes the device behind a seat. SDL reports the removal of one gamepad as both a joystick and a
// gamepad event; whichever comes second finds no slot and returns.
void remove_device(int32_t id) {
  const int slot = GamepadSlotOf(id);
  if (slot < 0) return;
  // Kind and handle are read first because GamepadSlotRemoved wipes the slot.
  const bool raw = g_gamepad[slot].raw;
  void* handle = g_gamepad[slot].joystick;
  GamepadSlotRemoved(slot);
  if (raw) {
    if (handle) SDL_JoystickClose(static_cast<SDL_Joystick*>(handle));
  } else if (SDL_GameController* pad = SDL_GameControllerFromInstanceID(id)) {
    SDL_GameControllerClose(pad);
  }
}

// The slot of a device event's instance id, only when the slot's kind matches.
int slot_of(int32_t id, bool raw) {
  // A gamepad also sends plain joystick events, whose button numbers may differ. Matching the kind
  // keeps one press from being handled twice under two numbers.
  const int slot = GamepadSlotOf(id);
  return slot >= 0 && bool(g_gamepad[slot].raw) == raw ? slot : -1;
}

}  // namespace

bool HandleDeviceEvent(const SDL_Event* e) {
  if (g_window) {
    // Runs ahead of the switch so that mouse events count too, although the switch returns false
    // for them.
    g_mouse_buttons = keybinds_mouse_event(g_mouse_buttons, SDL_GetWindowID(g_window), e);
    RefreshGameCursor(false);
  }
  switch (e->type) {
    case SDL_CONTROLLERDEVICEADDED:
      // In the two added events `which` is a device index; in the button, axis and removed events
      // it is an instance id.
      OpenOneGamepad(e->cdevice.which);
      return true;
    case SDL_JOYDEVICEADDED:
      OpenOneJoystick(e->jdevice.which);
      return true;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      const int slot = slot_of(e->cbutton.which, false);
      // Numbers 15 and 16 belong to the triggers in the pad map, so a device button numbered 15 or
      // above must not get through.
      if (slot >= 0 && e->cbutton.button < 15)
        HandleGamepadInput(slot, e->cbutton.button, e->type == SDL_CONTROLLERBUTTONDOWN);
      return true;
    }
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP: {
      const int slot = slot_of(e->jbutton.which, true);
      // The same limit holds for raw joysticks, whose button numbers are used as pad button
      // numbers unchanged.
      if (slot >= 0 && e->jbutton.button < 15) HandleGamepadInput(slot, e->jbutton.button, e->type == SDL_JOYBUTTONDOWN);
      return true;
    }
    case SDL_CONTROLLERAXISMOTION: {
      const int slot = slot_of(e->caxis.which, false);
      if (slot >= 0) HandleGamepadAxisInput(slot, e->caxis.axis, e->caxis.value);
      return true;
    }
    case SDL_JOYAXISMOTION: {
      const int slot = slot_of(e->jaxis.which, true);
      if (slot >= 0) HandleGamepadAxisInput(slot, e->jaxis.axis, e->jaxis.value);
      return true;
    }
    case SDL_CONTROLLERDEVICEREMOVED:
      remove_device(e->cdevice.which);
      return true;
    case SDL_JOYDEVICEREMOVED:
      remove_device(e->jdevice.which);
      return true;
    // These count as device events, so the caller is told true, but they change nothing.
    case SDL_JOYBALLMOTION:
    case SDL_JOYHATMOTION:
    case SDL_CONTROLLERDEVICEREMAPPED:
      return true;
    default:
      return false;
  }
}

bool GamepadChoicesNeedReseating() { return GamepadChoiceMisplaced(gamepad_connected); }

void OpenAllGamepads() {
  // Headless capture starts no gamepad support.
  if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
  const int count = SDL_NumJoysticks();
  const uint8_t* enable = g_config.enable_gamepad;
  fprintf(stderr, "[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d,%d,%d,%d]\n", count, enable[0],
          enable[1], enable[2], enable[3], enable[4]);
  if (count <= 0) {
    fprintf(stderr,
            "[Gamepad] No joysticks detected. On Windows, plug controller in BEFORE launching, or check that XInput "
            "drivers are installed.\n");
    return;
  }
  for (int i = 0; i < count; ++i) {
    fprintf(stderr, "[Gamepad]   #%d name=%s is_game_controller=%d\n", i, or_null(SDL_JoystickNameForIndex(i)),
            SDL_IsGameController(i) ? 1 : 0);
    // Raw joysticks also start here; OpenOneGamepad hands them on. A later added event for the
    // same device is harmless to its seat, as the instance id is then found in a slot.
    OpenOneGamepad(i);
  }
}

void OpenOneGamepad(int index) {
  if (!host_sdl_selftest_pad_allows(index)) return;
  if (!SDL_IsGameController(index)) {
    OpenOneJoystick(index);
    return;
  }
  SDL_GameController* pad = SDL_GameControllerOpen(index);
  if (!pad) {
    printf("Could not open gamepad %d: %s\n", index, SDL_GetError());
    return;
  }
  const int32_t id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
  // SDL counts opens of one device, so this close undoes only the open just made and the seated
  // device stays open.
  if (GamepadSlotOf(id) >= 0) {
    SDL_GameControllerClose(pad);  // this device has its seat already
    return;
  }
  char guid[33];
  guid_text(index, guid);
  const GamepadSeatRequest request{id, SDL_GameControllerGetPlayerIndex(pad), guid, false, gamepad_connected};
  const int seat = GamepadChooseSeat(request);
  // Printed before the seat is checked, so a device that gets no seat shows as player 0.
  printf("Found controller '%s' assigning to player %d\n", or_null(SDL_GameControllerName(pad)), seat + 1);
  if (seat < 0) {
    SDL_GameControllerClose(pad);
    return;
  }
  // The slot keeps no handle for a gamepad; it stays open, and remove_device finds it again by
  // instance id.
  GamepadSlotTake(seat, id, false, nullptr);
}

void OpenOneJoystick(int index) {
  // This test is the opposite of the one in OpenOneGamepad, so the two functions can't hand a
  // device back and forth.
  if (SDL_IsGameController(index) || !host_sdl_selftest_pad_allows(index)) return;  // its gamepad events serve it
  SDL_Joystick* joystick = SDL_JoystickOpen(index);
  if (!joystick) {
    printf("Could not open raw joystick %d: %s\n", index, SDL_GetError());
    return;
  }
  const int32_t id = SDL_JoystickInstanceID(joystick);
  if (GamepadSlotOf(id) >= 0) {
    SDL_JoystickClose(joystick);
    return;
  }
  char guid[33];
  guid_text(index, guid);
  // With raw set, the choice skips both the launcher's exact match and the player index, and takes
  // the first usable seat.
  const GamepadSeatRequest request{id, -1, guid, true, gamepad_connected};
  const int seat = GamepadChooseSeat(request);
  if (seat < 0) {
    // No slot will hold this handle, so it must be closed here.
    SDL_JoystickClose(joystick);
    return;
  }
  // The slot now owns the open handle, which remove_device closes when the device goes.
  GamepadSlotTake(seat, id, true, joystick);
  printf("Found unmapped raw joystick '%s' assigning to player %d\n", or_null(SDL_JoystickName(joystick)), seat + 1);
}
