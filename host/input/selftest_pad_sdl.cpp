// The self-test pad's virtual gamepad from SDL.
#include <SDL.h>

#include "host/input/selftest_pad.h"

namespace {

SDL_Joystick* s_pad = nullptr;
// The instance id stays with the pad, while a device index can shift as devices come and go.
int32_t s_pad_id = -1;

}  // namespace

// Six axes and 15 buttons match the ranges that the drill releases.
bool host_sdl_selftest_pad_attach() {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.name = "varlune self-test pad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) return false;
  s_pad = SDL_JoystickOpen(index);
  if (!s_pad) {
    // A device that cannot be opened is taken away again, so no unused virtual pad stays in SDL's
    // list.
    SDL_JoystickDetachVirtual(index);
    return false;
  }
  s_pad_id = SDL_JoystickInstanceID(s_pad);
  return true;
}

bool host_sdl_selftest_pad_exists() { return s_pad != nullptr; }

// Keeps real pads out of a self-test run, where their input could disturb the verdict.
bool host_sdl_selftest_pad_allows(int index) {
  return !s_pad || SDL_JoystickGetDeviceInstanceID(index) == s_pad_id;
}

void host_sdl_selftest_pad_button(int button, bool down) {
  if (s_pad) SDL_JoystickSetVirtualButton(s_pad, button, down ? 1 : 0);
}

void host_sdl_selftest_pad_axis(int axis, int16_t value) {
  if (s_pad) SDL_JoystickSetVirtualAxis(s_pad, axis, value);
}
