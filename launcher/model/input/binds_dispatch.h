// The binding dispatcher: the one face the input pages and the backend loop
// use to bind keys and pad inputs, whatever the console. It picks the
// console's store by the profile's id, forwards the change and refills the
// labels the pages draw; it also owns the launcher's side of config.ini: the
// 21 hotkeys and the PlayStation family's four assist keys under [KeyMap],
// and the SNES pad mapping under [GamepadMap].
//
// Players are 1..8, rows and slots count from 0. Every operation does
// nothing for a missing model, a console it does not serve or an argument
// out of range. Launcher thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_model.h"

constexpr int32_t kSnesPadTokens = 12;
constexpr int32_t kSnesPadTokenSize = 48;

// Keys of [KeyMap] and the labels shown until config.ini says otherwise.
extern const char* const kHotkeyKey[kLauncherHotkeyLabelCount];
extern const char* const kHotkeyDef[kLauncherHotkeyLabelCount];
// Up Down Left Right Select Start A B X Y L R, as config.ini orders them.
extern const char* const kSnesGamepadDefaultControls[kSnesPadTokens];
// Page row (Up Down Left Right A B X Y L R Start Select) to token slot.
extern const int32_t kSnesUiToGamepadConfig[kSnesPadTokens];

// Remembers both paths (the caller keeps them alive; null or empty means each
// store's default), binds the console's stores and fills every label, the
// hotkeys and assist keys from config.ini.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* binds_path);
void launcher_binds_refresh(LauncherModel* model);
void reload_player_display(LauncherModel* model, int32_t player);
// The remembered paths: config.ini, and the binding file or null.
const char* launcher_binds_config_path();
const char* launcher_binds_keybinds_path();
// "input.ini" beside the binding file: the PlayStation family's and the N64's
// gamepad stores (rebuilt at each call).
const char* launcher_binds_psx_input_ini_path();
const char* launcher_binds_n64_input_ini_path();

void launcher_binds_set_button(LauncherModel* model, int32_t player, int32_t row, uint32_t code);
void launcher_binds_set_button_slot(LauncherModel* model, int32_t player, int32_t row, int32_t slot, uint32_t code);
void launcher_binds_set_field(LauncherModel* model, int32_t player, int32_t row, int32_t slot, int32_t kind,
                              uint32_t code);
// Kind 0 clears, 1 a button, 2 an axis with the direction's sign.
void launcher_binds_set_pad_button(LauncherModel* model, int32_t player, int32_t row, int32_t kind, uint32_t code,
                                   int32_t direction);
void launcher_binds_set_pad_button_slot(LauncherModel* model, int32_t player, int32_t row, int32_t slot,
                                        int32_t kind, uint32_t code, int32_t direction);
void launcher_binds_reset_player(LauncherModel* model, int32_t player);
// An SDL key code with SDL's modifier bits; key code 0 unbinds.
void launcher_binds_set_hotkey(LauncherModel* model, int32_t index, int32_t keycode, uint32_t modifiers);
void launcher_binds_set_assist_key(LauncherModel* model, int32_t index, int32_t scancode);
void launcher_binds_set_zapper(int32_t mouse, int32_t crosshair);
void launcher_binds_set_camera(LauncherModel* model, int32_t index, uint32_t code);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_refresh_camera(LauncherModel* model);
void launcher_binds_save_psx_keyboard(LauncherModel* model, int32_t player);

// The label of a key code: "(unbound)" for 0 and unnamed codes, "Mouse1" ..
// "Mouse5" for 513..517.
const char* scancode_label(int32_t code);
// The page label of an SNES pad token ("DpadUp" shows "D-Pad Up").
const char* snes_gamepad_label(const char* token);
// The generic store's row of each page row for the console, and how many.
const int32_t* active_kb_index(const LauncherModel* model, int32_t* length);
// The host-array mode: the bindings live in the model's settings.
bool host_array_bindings(const LauncherModel* model);

// config.ini whole, NUL-terminated (the caller frees it), or null and 0 when
// it cannot be read (only regular files up to 64 MiB).
char* read_whole(const char* path, size_t* length);
// The 0-based player's 12 tokens from [GamepadMap], defaults where absent.
void snes_gamepad_read_config_order(int32_t player0, char tokens[kSnesPadTokens][kSnesPadTokenSize]);
void snes_gamepad_write_config_order(int32_t player0, const char tokens[kSnesPadTokens][kSnesPadTokenSize]);
// The same tokens in page order.
void snes_gamepad_read_controls(int32_t player0, char tokens[kSnesPadTokens][kSnesPadTokenSize]);
// "Controls", "ControlsP2" .. "ControlsP8".
const char* snes_gamepad_config_key(int32_t player0);
void snes_gamepad_reset_player(int32_t player0);
