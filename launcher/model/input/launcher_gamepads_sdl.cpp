// The launcher's pads from SDL2's game controllers: listed by device index,
// opened and read by instance id. SDL2 numbers 21 buttons, the first 21 of
// the launcher's 26; the others read as released.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/model/input/launcher_gamepads.h"

namespace {

constexpr char kByIdFolder[] = "/dev/input/by-id";

struct SdlTexts {
  char guid[33];
  std::string path;
};
SdlTexts s_texts;

int32_t pad_count() {
  // Reads the virtual pads' and the devices' latest state, as the launcher's
  // event pump would.
  SDL_GameControllerUpdate();
  const int count = SDL_NumJoysticks();
  return count < 0 ? -1 : count;
}

bool pad_listed(int32_t index, LauncherGamepadListing* out) {
  if (!SDL_IsGameController(index)) return false;
  const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
  if (id < 0) return false;
  SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), s_texts.guid, sizeof(s_texts.guid));
  out->instance_id = uint32_t(id);
  out->name = SDL_GameControllerNameForIndex(index);
  out->guid = s_texts.guid;
  return true;
}

SDL_GameController* as_pad(void* pad) { return static_cast<SDL_GameController*>(pad); }

void* pad_open(int32_t index, uint32_t instance_id) {
  // A device index names whatever sits there now: the pad listed may have
  // gone and another taken its place.
  if (SDL_JoystickGetDeviceInstanceID(index) != SDL_JoystickID(instance_id)) return nullptr;
  SDL_GameController* pad = SDL_GameControllerOpen(index);
  if (pad && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) != SDL_JoystickID(instance_id)) {
    SDL_GameControllerClose(pad);
    return nullptr;
  }
  return pad;
}

void pad_close(void* pad) { SDL_GameControllerClose(as_pad(pad)); }

// SDL2 names Linux devices /dev/input/eventN, renumbered at every boot; the
// by-id link that names the node stays.
const char* pad_path(void* pad) {
  const char* path = SDL_GameControllerPath(as_pad(pad));
  if (path && strncmp(path, "/dev/input/", 11) == 0 && strncmp(path, "/dev/input/by-id/", 17) != 0) {
    s_texts.path = launcher_input_by_id_link(path, kByIdFolder);
    return s_texts.path.c_str();
  }
  return path;
}

const char* pad_serial(void* pad) { return SDL_GameControllerGetSerial(as_pad(pad)); }

std::string pad_mapping(void* pad) {
  char* mapping = SDL_GameControllerMapping(as_pad(pad));
  std::string text = mapping ? mapping : "";
  SDL_free(mapping);
  return text;
}

bool pad_has_gyro(void* pad) { return SDL_GameControllerHasSensor(as_pad(pad), SDL_SENSOR_GYRO); }

bool pad_set_gyro(void* pad, bool on) {
  return SDL_GameControllerSetSensorEnabled(as_pad(pad), SDL_SENSOR_GYRO, on ? SDL_TRUE : SDL_FALSE) == 0;
}

bool pad_read_gyro(void* pad, float values[3]) {
  return SDL_GameControllerGetSensorData(as_pad(pad), SDL_SENSOR_GYRO, values, 3) == 0;
}

bool pad_button(void* pad, int32_t button) {
  if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return false;
  return SDL_GameControllerGetButton(as_pad(pad), SDL_GameControllerButton(button)) != 0;
}

int16_t pad_axis(void* pad, int32_t axis) {
  if (axis < 0 || axis >= SDL_CONTROLLER_AXIS_MAX) return 0;
  return SDL_GameControllerGetAxis(as_pad(pad), SDL_GameControllerAxis(axis));
}

const LauncherGamepadSource kSdlPads = {pad_count,   pad_listed,   pad_open,     pad_close,
                                        pad_path,    pad_serial,   pad_mapping,  pad_has_gyro,
                                        pad_set_gyro, pad_read_gyro, pad_button, pad_axis};

}  // namespace

const LauncherGamepadSource* launcher_gamepads_source_sdl() { return &kSdlPads; }

bool launcher_gamepads_sdl_start(int32_t virtual_pads) {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
    fprintf(stderr, "[launcher] gamepads unavailable: %s\n", SDL_GetError());
    return false;
  }
  for (int32_t i = 0; i < virtual_pads; ++i) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Launcher virtual pad";
    if (SDL_JoystickAttachVirtualEx(&desc) < 0) {
      fprintf(stderr, "[launcher] virtual pad %d not attached: %s\n", i + 1, SDL_GetError());
      SDL_Quit();
      return false;
    }
  }
  return true;
}

void launcher_gamepads_sdl_stop() { SDL_Quit(); }
