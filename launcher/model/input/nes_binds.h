// The NES runner's binding file (keybinds.ini by default): keyboard keys of
// four players, the Zapper options and twelve camera keys, which the launcher
// reads and changes key by key, and gamepad sections written only with the
// first file. Operations load the store on first use (a null or empty path
// keeps it in memory). Players are 0..3, inputs 0..7, camera keys 0..11;
// others are ignored (0 from getters). Launcher thread only.
#pragma once
#include <cstdint>

constexpr int kNesKbPlayers = 4;
constexpr int kNesKbInputs = 8;
constexpr int kNesCameraKeys = 12;

// "up", "down", "left", "right", "a", "b", "start", "select".
extern const char* const kNesKbKeyName[kNesKbInputs];
// "look_up" ... "toggle".
extern const char* const kNesCameraKeyName[kNesCameraKeys];

void ovu_nes_binds_init(const char* path);
int32_t ovu_nes_binds_get(const char* path, int player, int input);
// Stores the key and writes it ("None" for 0) into [player<N>].
void ovu_nes_binds_set(const char* path, int player, int input, int32_t code);
int32_t ovu_nes_binds_default(int player, int input);
// Players 1 and 2 to their defaults, 3 and 4 unbound; all 8 keys written.
void ovu_nes_binds_reset(const char* path, int player);

void ovu_nes_zapper_get(const char* path, int* mouse, int* crosshair);
// Writes "mouse" and "crosshair" of [zapper] as "true" or "false".
void ovu_nes_zapper_set(const char* path, int mouse, int crosshair);

int32_t ovu_nes_camera_bind_get(const char* path, int index);
void ovu_nes_camera_bind_set(const char* path, int index, int32_t code);
void ovu_nes_camera_bind_reset(const char* path);

// SDL's key names and a few plain ones ("enter", "esc", ...); anything else 0.
int32_t nes_kb_name_to_scancode(const char* name);
