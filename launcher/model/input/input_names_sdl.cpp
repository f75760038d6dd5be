#include <SDL.h>

#include "launcher/model/input/input_names.h"

namespace {

const char* scancode_name(int32_t scancode) {
  if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) return "";
  return SDL_GetScancodeName(SDL_Scancode(scancode));
}

int32_t scancode_from_name(const char* name) { return name ? SDL_GetScancodeFromName(name) : 0; }

const LauncherInputNames kSdlNames = {scancode_name, scancode_from_name};

}  // namespace

const LauncherInputNames* launcher_input_names_sdl() { return &kSdlNames; }
