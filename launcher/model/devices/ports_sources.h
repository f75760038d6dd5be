// Controller ports and input sources as the launcher model keeps them: each
// player's source (none, keyboard, gamepad, mouse, light gun), the pad type
// of the port, the physical pad bound to it with its saved name, GUID and
// identity, deadzones, mouse and gyro options, the mouse pairing of
// one-player PlayStation games, the re-matching of saved pads to the pads
// connected now, and peripherals attached through the host.
//
// The rules kept: one pointer device per game, one pad per player on the
// SNES, no analog sticks for a keyboard. Player and port numbers are clamped
// into 0..7 unless an operation says otherwise.
#pragma once
#include <cstdint>

#include "launcher/model/input/launcher_gamepads.h"
#include "launcher/model/launcher_model.h"

enum LauncherSourceKind : int32_t {
  kLauncherSourceNone = 0,
  kLauncherSourceKeyboard = 1,
  kLauncherSourceGamepad = 2,
  kLauncherSourceMouse = 3,
  kLauncherSourceLightGun = 4,
};

enum LauncherPadMode : int32_t {
  kLauncherPadAnalog = 1,
  kLauncherPadDigital = 2,
  kLauncherPadNegcon = 3,
  kLauncherPadAnalogHold = 4,
};

// One entry of the port-type list.
struct LauncherPortType {
  int32_t id;            // the pad mode; -1 for a pointer device
  int32_t pointer_kind;  // 0 for pad types, else 3 or 4
  const char* label;
  const char* help;  // or null
};

// Brings every port's pad type into line with the console's types; run at
// model start when the host offers port types.
void lm_normalize_port_types(LauncherModel* model);

bool launcher_model_source_is_pointer(int32_t kind);
bool launcher_model_mouse_source_available(const LauncherModel* model);
bool launcher_model_guncon_source_available(const LauncherModel* model);
// How many types the port list has; the first `capacity` go to `entries`
// (null only counts).
int32_t launcher_model_port_types(const LauncherModel* model, LauncherPortType* entries, int32_t capacity);
int32_t launcher_model_port_type_pointer(const LauncherModel* model, int32_t player);
int32_t launcher_model_port_type_index(const LauncherModel* model, int32_t player);
const char* launcher_model_port_type_label(const LauncherModel* model, int32_t player);
bool launcher_model_pointer_free_for(const LauncherModel* model, int32_t player);
// Why entry `index` cannot be chosen for the player, or null. The text may
// live in a buffer shared by all calls.
const char* launcher_model_port_type_unavailable(const LauncherModel* model, int32_t player, int32_t index);
bool launcher_model_mouse_pair_available(const LauncherModel* model);
int32_t launcher_model_mouse_pair_port(const LauncherModel* model);
int32_t launcher_model_mouse_pair_pad_seat(const LauncherModel* model);
int32_t launcher_model_active_button_count(const LauncherModel* model, int32_t player);
const char* launcher_model_button_label(const LauncherModel* model, int32_t row);
const char* launcher_model_player_src_label(const LauncherModel* model, int32_t player);

void launcher_model_set_source(LauncherModel* model, int32_t player, int32_t kind, int32_t pad_id,
                               const char* pad_name, const char* pad_guid);
void launcher_model_choose_source(LauncherModel* model, int32_t player, int32_t kind, int32_t pad_id,
                                  const char* pad_name, const char* pad_guid);
void launcher_model_set_port_type(LauncherModel* model, int32_t player, int32_t index);
void launcher_model_set_pad_mode(LauncherModel* model, int32_t player, int32_t mode);
void launcher_model_cycle_player_src(LauncherModel* model, int32_t player);
void launcher_model_set_deadzone(LauncherModel* model, int32_t player, int32_t value);
int32_t launcher_model_deadzone_delta(LauncherModel* model, int32_t player, int32_t delta);
void launcher_model_set_mouse_pair_port(LauncherModel* model, int32_t port);
void launcher_model_set_primary_source(LauncherModel* model, int32_t kind, int32_t pad_id, const char* pad_name,
                                       const char* pad_guid);
void launcher_model_set_mouse_source(LauncherModel* model, int32_t with_mouse);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int32_t button, int32_t value);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);
// Binds player 0..7 to the pad, with its identity ("manual" without one).
void launcher_model_set_physical_source(LauncherModel* model, int32_t player, const LauncherGamepadInfo* pad);
// Re-binds every visible gamepad player to one of the connected pads (at
// most 8) and labels it; refused for a null list or more than 8 pads.
void launcher_model_sync_physical_sources(LauncherModel* model, const LauncherGamepadInfo* pads, int32_t count);
// Hands a checked configuration of the host's peripheral row to the host.
bool launcher_model_set_peripheral(LauncherModel* model, int32_t row,
                                   const OstrelLauncherCPeripheralConfig* configuration);
