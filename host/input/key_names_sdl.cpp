/*
 * Answers key name, keycode and scancode lookups through SDL, with a null name giving 0 instead of
 * reaching SDL. It also checks at compile time that the key map's own constants equal SDL's.
 */
#include <SDL.h>

#include "host/input/command_maps.h"
#include "host/input/key_names.h"

// The key map spells SDL's modifier and key constants out to stay free of SDL.
constexpr bool same(long a, long b) { return a == b; }
// A pair that differs stops the build here, so bindings parsed without SDL cannot mean other keys
// than SDL reports.
static_assert(same(kKeyModLShift, KMOD_LSHIFT) && same(kKeyModRShift, KMOD_RSHIFT) && same(kKeyModLCtrl, KMOD_LCTRL) &&
              same(kKeyModRCtrl, KMOD_RCTRL) && same(kKeyModLAlt, KMOD_LALT) && same(kKeyModRAlt, KMOD_RALT));
static_assert(same(kKeycodeScancodeBit, SDLK_SCANCODE_MASK) && same(kKeycodeLCtrl, SDLK_LCTRL) &&
              same(kKeycodeRCtrl, SDLK_RCTRL) && same(kKeycodeLShift, SDLK_LSHIFT) &&
              same(kKeycodeRShift, SDLK_RSHIFT) && same(kKeycodeLAlt, SDLK_LALT) && same(kKeycodeRAlt, SDLK_RALT));

int32_t host_key_from_name(const char* name) { return name ? SDL_GetKeyFromName(name) : 0; }

int32_t host_scancode_from_name(const char* name) { return name ? SDL_GetScancodeFromName(name) : 0; }

const char* host_scancode_name(int32_t scancode) {
  // SDL_NUM_SCANCODES is a count, not a key, so it is rejected along with 0 and negatives.
  if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) return "";
  return SDL_GetScancodeName(SDL_Scancode(scancode));
}

int32_t host_scancode_from_key(int32_t keycode) { return SDL_GetScancodeFromKey(keycode); }
