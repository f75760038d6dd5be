// The launcher's own view of the connected game controllers, apart from the
// game's pads (host/input/gamepads): the list the controller pages show, the
// pads the binding capture listens to, a gyro reading, and an identity per
// physical pad that stays across launches. Launcher thread only; the open
// pads live in one process-wide table of 8 without locks.
//
// The core holds no SDL: the program installs SDL's pads
// (launcher_gamepads_source_sdl, in the SDL library), a test a source of its
// own. Without a source no pad is connected.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

constexpr int32_t kLauncherGamepadMax = 8;
constexpr int32_t kLauncherGamepadButtons = 26;
constexpr int32_t kLauncherGamepadAxes = 6;
// Axis values within this distance of 0 count as at rest.
constexpr int32_t kLauncherGamepadRestLimit = 7999;

// One connected pad as the poll returns it.
struct LauncherGamepadInfo {
  uint32_t instance_id;  // valid while the pad stays connected
  char name[64];         // "Gamepad" when the source has none
  char guid[40];
  int32_t gyro_present;  // a gyro value was read in this poll
  float gyro_value;      // rotation around the z axis, radians per second
  char identity[65];     // 64 lower-case hex digits, or empty
};

// What the launcher asks of the platform's pads. Texts handed back stay valid
// until the next call into the source; null means "none".
struct LauncherGamepadListing {
  uint32_t instance_id;
  const char* name;
  const char* guid;
};
struct LauncherGamepadSource {
  // The connected pads in the platform's order; -1 when there is no list.
  int32_t (*count)();
  // Pad `index` of the current list; false when it is gone.
  bool (*listed)(int32_t index, LauncherGamepadListing* out);
  // Opens the pad listed at `index` when it still carries `instance_id`.
  void* (*open)(int32_t index, uint32_t instance_id);
  void (*close)(void* pad);
  const char* (*path)(void* pad);
  const char* (*serial)(void* pad);
  std::string (*mapping)(void* pad);
  bool (*has_gyro)(void* pad);
  bool (*set_gyro)(void* pad, bool on);  // true when the sensor did as asked
  bool (*read_gyro)(void* pad, float values[3]);
  bool (*button)(void* pad, int32_t button);  // 0..25
  int16_t (*axis)(void* pad, int32_t axis);   // 0..5
};

// Null removes the source (open pads should be shut down first). The source
// must outlive its use.
void launcher_gamepads_install(const LauncherGamepadSource* source);
// SDL2's game controllers (launcher_gamepads_sdl.cpp). SDL's game
// controller subsystem must be running before the first poll.
const LauncherGamepadSource* launcher_gamepads_source_sdl();
// For tools without a window: starts SDL's game controllers (events read in
// the background) with `virtual_pads` virtual controllers of one name; false
// with SDL's reason on standard error. launcher_gamepads_sdl_stop ends SDL.
bool launcher_gamepads_sdl_start(int32_t virtual_pads);
void launcher_gamepads_sdl_stop();

// Fills at most min(capacity, 8) records and answers how many; opens pads
// that are new, closes pads that are gone or beyond the eighth, and runs the
// gyro sensors only while `want_gyro` is set.
int32_t launcher_input_poll(LauncherGamepadInfo* out, int32_t capacity, int32_t want_gyro);
// 1 when the pad is not open, or no button is held and every axis lies
// within -7999..7999; else 0.
int32_t launcher_input_gamepad_at_rest(uint32_t instance_id);
// Bit b for each held button b (0..25) of an open pad; 0 for any other pad.
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id);
// Closes every open pad, gyro sensor off first.
void launcher_input_shutdown();

// SHA-256 over the GUID text, a zero byte, "p" and the path when it is a
// stable device path (\\?\, \\.\, /dev/input/by-id/, /sys/devices/), else
// "s" and the serial, as 64 lower-case hex digits. Empty when the source is
// missing or empty, the GUID missing or over 40 characters, or the source
// over 32,768 characters.
void launcher_input_identity(char out[65], const char* guid_text, const char* path, const char* serial);

// The link in `by_id_folder` that names the same device node as `node`
// (the first such name in byte order), as "<folder>/<name>"; empty when none
// does. Device nodes such as /dev/input/event5 are renumbered at every boot;
// their /dev/input/by-id/ links are not.
std::string launcher_input_by_id_link(const char* node, const char* by_id_folder);

// A device's text for a log line: control characters (below 0x20, and 0x7F)
// become '?', so a device cannot write escape sequences to the terminal.
std::string launcher_input_printable(const char* text);
