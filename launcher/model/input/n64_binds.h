// The N64 runners' binding file, "input.cfg": a keyboard device ("kb") and one
// gamepad device shared by every pad ("pad"), each with 18 inputs of two
// slots. A binding is a kind and a code: 0 unbound (code -1), 1 an SDL
// scancode, 2 an SDL gamepad button, 3 and 4 an SDL gamepad axis's positive
// and negative side, 5 a raw joystick button, 6 and 7 a raw joystick axis's
// positive and negative side. The store loads on first use ("input.cfg" for a
// null or empty path) and replaces the file whole after each change.
// Devices and slots are 0..1, inputs 0..17; others are refused. Launcher
// thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kN64BindDevices = 2;
constexpr int kN64BindInputs = 18;
constexpr int kN64BindSlots = 2;

// "A" "B" "Z" "START" "DPAD_UP" ... "STICK_RIGHT", as in the file.
extern const char* const kN64InputKey[kN64BindInputs];

// Defaults first, then the file's lines.
void ovu_n64_binds_init(const char* path);
// Kind 0 and code -1 for refused arguments.
void ovu_n64_binds_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* code);
void ovu_n64_binds_set(const char* path, int device, int input, int slot, int32_t kind, int32_t code);
void ovu_n64_binds_default(int device, int input, int slot, int32_t* kind, int32_t* code);
// All 36 bindings of the device back to their defaults.
void ovu_n64_binds_reset_device(const char* path, int device);
// The binding's text for a page ("X", "D-Pad Up", "L-Stick Left", "Btn 3",
// ...), cut to `capacity` with its terminator; nothing for 0.
void ovu_n64_binds_label(int32_t kind, int32_t code, char* text, size_t capacity);
