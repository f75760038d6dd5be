// Two runners' own settings files. Vavazir: keys and pad bindings of six
// players of 12 inputs in [input.p<N>] sections of settings.ini, a player's
// section rewritten on each change. Game Boy: one player's eight actions
// with a primary and an alternate key as flat lines of runtime_prefs.ini, no
// key on two actions at once. Every line a store does not own survives its
// rewrites; a file that is there but cannot be read is never rewritten; a
// null or empty path keeps a store in memory. Launcher thread only.
#pragma once
#include <cstdint>

constexpr int kVavazirPlayers = 6;
constexpr int kVavazirInputs = 12;
constexpr int kGbActions = 8;

// "Up" "Down" "Left" "Right" "A" "B" "C" "Start" "X" "Y" "Z" "Mode".
extern const char* const kGenKeyName[kVavazirInputs];
// "up" "down" "left" "right" "a" "b" "start" "select".
extern const char* const kGbActionName[kGbActions];

// Vavazir: players 0..5, inputs 0..11; others do nothing or answer 0. Pad
// bindings are a kind (0 unbound, 1 button, 2 axis), an SDL gamepad button or
// axis number, and a direction (-1 or +1 for an axis, else 0).
void ovu_vavazir_binds_init(const char* path);
int32_t ovu_vavazir_binds_get_key(const char* path, int player, int input);
void ovu_vavazir_binds_set_key(const char* path, int player, int input, int32_t code);
// The direction; all three 0 out of range.
int32_t ovu_vavazir_binds_get_pad(const char* path, int player, int input, int32_t* kind, int32_t* code,
                                  int32_t* direction);
void ovu_vavazir_binds_set_pad(const char* path, int player, int input, int32_t kind, int32_t code,
                               int32_t direction);
int32_t ovu_vavazir_binds_default_key(int player, int input);
void ovu_vavazir_binds_reset(const char* path, int player);
// Rewrites the player's section from the store.
void gen_write_player(const char* path, int player);

// Game Boy: actions 0..7, slots 0 and 1.
void ovu_gb_binds_init(const char* path);
int32_t ovu_gb_binds_get_slot(const char* path, int action, int slot);
int32_t ovu_gb_binds_get(const char* path, int action);
// Refuses an action or slot out of range and a code outside 0..511; a
// non-zero code leaves every other action and slot first.
void ovu_gb_binds_set_slot(const char* path, int action, int slot, int32_t code);
// Slot 0; the code leaves every other binding, the action's own slot 1 too.
void ovu_gb_binds_set(const char* path, int action, int32_t code);
int32_t ovu_gb_binds_default(int action, int slot);
void ovu_gb_binds_reset(const char* path);
void gb_write_prefs(const char* path);
