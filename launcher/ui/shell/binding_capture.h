// Binding captures: the backend loop hands each event here while a capture
// runs, so the input that completes it never reaches ImGui. The raw capture
// serves mod options (a text such as "key:58"); try_capture serves the
// model's key, pad, assist, hotkey and camera captures.
#pragma once
#include <SDL.h>

#include <cstdint>
#include <string>

#include "launcher/model/input/launcher_gamepads.h"
#include "launcher/model/launcher_model.h"

// The mod option widget writes id, slot and frame; the capture fills text.
struct ModBindingCapture {
  uint32_t id = 0;  // 0: no capture
  int32_t slot = 0;
  int32_t frame = 0;
  bool wheel_allowed = false;
  std::string text;
};
extern ModBindingCapture s_mod_binding_capture;

// True when the event was taken (swallowed); false when it goes on.
bool raw_capture_event(const SDL_Event& event);

// The pads of this frame's poll, the model's release wait (set when the
// seat's pad is held as a capture starts) and whether the host takes mouse
// buttons as keys.
struct CaptureInputs {
  const LauncherGamepadInfo* pads = nullptr;
  int32_t pad_count = 0;
  uint8_t* wait_for_release = nullptr;
  bool host_mouse_keys = false;
  // The controller view's two callbacks; null uses capture_release_gate and
  // capture_pad_store below.
  void (*release_gate)(LauncherModel* model, const CaptureInputs& in, uint32_t pad) = nullptr;
  void (*pad_store)(LauncherModel* model, int32_t kind, int32_t index, int32_t direction) = nullptr;
};

// A key, pad, hotkey or camera capture is running.
bool capture_running(const LauncherModel* model);
// One event of a running capture; every event is taken.
void try_capture(LauncherModel* model, const SDL_Event& event, const CaptureInputs& in);
// After each pad poll while a pad capture runs: ends the release wait once
// the seat's pad rests; on "psx" D-pad rows, stores the held D-pad button.
void capture_after_pad_poll(LauncherModel* model, const CaptureInputs& in);

// The pad the capture listens to: instance id + 1, 0 for none.
uint32_t capture_seat_pad(const LauncherModel* model, const LauncherGamepadInfo* pads, int32_t count);
// Profiles whose pad captures ignore pads when the seat has none.
bool capture_needs_seat_pad(const LauncherModel* model);
// Default callbacks: the wait ends when the listened pad rests; a pad input
// is stored for the seat's row and slot (or as the host-held code), then
// map-all moves on or the capture ends.
void capture_release_gate(LauncherModel* model, const CaptureInputs& in, uint32_t pad);
void capture_pad_store(LauncherModel* model, int32_t kind, int32_t index, int32_t direction);
