/*
 * Wraps SDL's name functions as the callbacks of LauncherInputNames and hands out one constant
 * table of them. Scancodes, buttons and axes are checked against SDL's limits before the cast to
 * its enums.
 */
#include <SDL.h>

#include "launcher/model/input/input_names.h"

namespace {

const char* scancode_name(int32_t scancode) {
  if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) return "";
  return SDL_GetScancodeName(SDL_Scancode(scancode));
}

int32_t scancode_from_name(const char* name) { return name ? SDL_GetScancodeFromName(name) : 0; }

const char* pad_button_string(int32_t button) {
  if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return "";
  return SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button));
}

const char* pad_axis_string(int32_t axis) {
  if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return "";
  return SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(axis));
}

const char* key_name(int32_t keycode) { return SDL_GetKeyName(SDL_Keycode(keycode)); }

// The order must follow the struct's fields: four callbacks share one signature, so a swap would
// still compile.
const LauncherInputNames kSdlNames = {scancode_name, scancode_from_name, pad_button_string, pad_axis_string,
                                      key_name};

}  // namespace

const LauncherInputNames* launcher_input_names_sdl() { return &kSdlNames; }
