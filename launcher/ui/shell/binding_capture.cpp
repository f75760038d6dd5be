/*
 * Turns SDL events into stored bindings. raw_capture_event works alone on s_mod_binding_capture,
 * while try_capture serves the model: Escape and Backspace come first, then camera, hotkey, and
 * finally pad or key captures. A key or pad input goes either to the model's captured value or to
 * the binding store, after which map-all moves on or the capture ends. Seat pad captures also pass
 * a pad filter and a release wait, and capture_after_pad_poll must run after each poll to end that
 * wait and to catch held D-pad buttons.
 */
#include "launcher/ui/shell/binding_capture.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "launcher/model/capture.h"
#include "launcher/model/input/binds_dispatch.h"

ModBindingCapture s_mod_binding_capture;

namespace {

// SDL axes run from -32768 to 32767, so a stick must travel about 61 percent of its way. This
// keeps drift near the centre from being bound.
constexpr int32_t kAxisThreshold = 20000;

const char* profile_id(const LauncherModel* m) { return m->profile && m->profile->id ? m->profile->id : ""; }
bool id_is(const LauncherModel* m, const char* id) { return strcmp(profile_id(m), id) == 0; }
bool is_psx(const LauncherModel* m) { return id_is(m, "psx"); }
// Limits the player to 0..7 before it indexes the settings arrays. The binding store counts from
// 1, hence the seat + 1 in its calls.
int32_t seat_of(const LauncherModel* m) { return std::clamp(m->configured_player, 0, 7); }

// Consoles whose stores keep a second binding slot per row.
bool multi_slot(const LauncherModel* m) {
  return id_is(m, "psx") || id_is(m, "ps2") || id_is(m, "n64") || id_is(m, "gb") || id_is(m, "gbc") ||
         id_is(m, "gba");
}

// The "psx" profile is left out even when it has host arrays, so its bindings take the store path
// with slots.
bool host_held(const LauncherModel* m) { return host_array_bindings(m) && !is_psx(m); }

void advance_or_end(LauncherModel* m) {
  if (m->map_all_active)
    launcher_model_map_all_advance(m);
  else
    launcher_model_cancel_capture(m);
}

// Takes a scancode of 1..511 or a mouse code of 513..517, and ends or advances the capture itself.
// Title actions are written twice, as the captured key and as the assist key, and both must stay
// equal.
void store_key(LauncherModel* m, int32_t code) {
  const int32_t seat = seat_of(m);
  const int32_t row = m->capture_row;
  if (m->capture_title_action || host_held(m)) {
    launcher_model_set_captured_key(m, code);
    if (m->capture_title_action) launcher_binds_set_assist_key(m, row, code);
  } else if (multi_slot(m)) {
    if (id_is(m, "n64"))
      launcher_binds_set_field(m, seat + 1, row, m->capture_slot, 1, uint32_t(code));
    else
      launcher_binds_set_button_slot(m, seat + 1, row, m->capture_slot, uint32_t(code));
  } else {
    launcher_binds_set_button(m, seat + 1, row, uint32_t(code));
  }
  advance_or_end(m);
}

// Follows the same branches as store_key, but leaves ending or advancing to the caller. The empty
// value differs by store: all bits set for "n64", 0 elsewhere.
void clear_key(LauncherModel* m) {
  const int32_t seat = seat_of(m);
  const int32_t row = m->capture_row;
  if (m->capture_title_action || host_held(m)) {
    launcher_model_set_captured_key(m, 0);
    if (m->capture_title_action) launcher_binds_set_assist_key(m, row, 0);
  } else if (multi_slot(m)) {
    if (id_is(m, "n64"))
      launcher_binds_set_field(m, seat + 1, row, m->capture_slot, 1, uint32_t(-1));
    else
      launcher_binds_set_button_slot(m, seat + 1, row, m->capture_slot, 0);
  } else {
    launcher_binds_set_button(m, seat + 1, row, 0);
  }
}

void clear_pad(LauncherModel* m) {
  if (m->capture_title_action || host_held(m))
    launcher_model_set_captured_pad(m, 0);
  else
    launcher_binds_set_pad_button_slot(m, seat_of(m) + 1, m->capture_row, m->capture_slot, 0, 0, 0);
}

bool wait_flag(const CaptureInputs& in) { return in.wait_for_release && *in.wait_for_release; }

void run_release_gate(LauncherModel* m, const CaptureInputs& in, uint32_t pad) {
  if (in.release_gate)
    in.release_gate(m, in, pad);
  else
    capture_release_gate(m, in, pad);
}

void run_pad_store(LauncherModel* m, const CaptureInputs& in, int32_t kind, int32_t index, int32_t direction) {
  if (in.pad_store)
    in.pad_store(m, kind, index, direction);
  else
    capture_pad_store(m, kind, index, direction);
}

// Listens to whichever pad sends the event, with no seat filter and no release wait.
void assist_pad_event(LauncherModel* m, const SDL_Event& e) {
  if (e.type == SDL_CONTROLLERAXISMOTION) {
    const int32_t value = e.caxis.value;
    if (value >= kAxisThreshold || value <= -kAxisThreshold) {
      // Each axis gets two codes, the odd one for the positive direction: axis 1 gives 102 below
      // zero and 103 above it.
      launcher_model_set_captured_pad(m, 100 + int32_t(e.caxis.axis) * 2 + (value > 0 ? 1 : 0));
      launcher_model_cancel_capture(m);
    }
    return;
  }
  if (e.type != SDL_CONTROLLERBUTTONDOWN) return;
  const int32_t button = e.cbutton.button;
  uint32_t mask = launcher_input_gamepad_button_mask(uint32_t(e.cbutton.which));
  // Adds the button of this event, so the chord is complete even if the polled mask does not show
  // it yet.
  if (button >= 0 && button < 32) mask |= uint32_t(1) << button;
  // Two or more held buttons make a chord: buttons 0 and 9 give the mask 513 and so the code 1513.
  if (std::popcount(mask) >= 2) {
    // Held buttons are 0..25, so 1000 + mask stays a positive int32.
    launcher_model_set_captured_pad(m, 1000 + int32_t(mask & 0x7fffffffu));
    launcher_model_cancel_capture(m);
    return;
  }
  // Back pressed alone is ignored, and the capture goes on, except on the default title action's
  // row. That field counts from 1, hence the - 1. A chord with Back was already taken above.
  if (button == SDL_CONTROLLER_BUTTON_BACK && m->capture_row != m->host.default_title_action - 1) return;
  launcher_model_set_captured_pad(m, launcher_model_assist_pad_button_capture_binding(m, m->capture_row, button));
  launcher_model_cancel_capture(m);
}

uint32_t event_pad(const SDL_Event& e) {
  switch (e.type) {
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      return uint32_t(e.cbutton.which);
    case SDL_CONTROLLERAXISMOTION:
      return uint32_t(e.caxis.which);
    default:
      // 0 is also a valid SDL instance id, so callers must rule out other event types first.
      return 0;
  }
}

void seat_pad_event(LauncherModel* m, const SDL_Event& e, const CaptureInputs& in) {
  const bool is_pad = e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP ||
                      e.type == SDL_CONTROLLERAXISMOTION;
  if (!is_pad) return;
  const uint32_t listened = capture_seat_pad(m, in.pads, in.pad_count);
  const uint32_t from = event_pad(e);
  // `listened` is an instance id plus 1, so pad 4 matches 5. With no seat pad, an input from any
  // pad counts, unless the profile insists on one.
  if (listened != 0 ? from + 1 != listened : capture_needs_seat_pad(m)) return;
  // Nothing is stored during the wait. Otherwise a button still held from starting the capture
  // could become the binding.
  if (wait_flag(in)) {
    run_release_gate(m, in, from);
    return;
  }
  const int32_t row = m->capture_row;
  if (e.type == SDL_CONTROLLERAXISMOTION) {
    const int32_t value = e.caxis.value;
    const int32_t axis = e.caxis.axis;
    if (value < kAxisThreshold && value > -kAxisThreshold) return;
    // On "psx", rows 16 to 23 take any axis, while the other rows take only axes above 3, which
    // are the triggers in SDL's numbering.
    if (is_psx(m) && !((row >= 16 && row <= 23) || axis > 3)) return;
    run_pad_store(m, in, 2, axis, value > 0 ? 1 : -1);
    return;
  }
  if (e.type != SDL_CONTROLLERBUTTONDOWN) return;
  const int32_t button = e.cbutton.button;
  if (is_psx(m)) {
    // Rows 0 to 3 each accept just their own D-pad button, 11 + row: row 2 takes button 13, D-pad
    // left. The next check keeps those four buttons off the other rows.
    if (row >= 0 && row <= 3 && button != 11 + row) return;
    if ((row < 0 || row > 3) && button >= 11 && button <= 14) return;
  }
  run_pad_store(m, in, 1, button, 0);
}

void key_capture_event(LauncherModel* m, const SDL_Event& e, const CaptureInputs& in) {
  if (e.type == SDL_KEYDOWN) {
    // In map-all the row has already moved on, so the repeats of a held key would fill the rows
    // after it.
    if (e.key.repeat && m->map_all_active) return;
    const int32_t scancode = e.key.keysym.scancode;
    if (scancode <= 0 || scancode > 511) return;
    store_key(m, scancode);
    return;
  }
  if (e.type != SDL_MOUSEBUTTONDOWN) return;
  if (!(multi_slot(m) || in.host_mouse_keys) || !m->capture_mouse) return;
  // SDL also reports touches as mouse clicks; these must not be bound as a mouse button.
  if (in.host_mouse_keys && e.button.which == SDL_TOUCH_MOUSEID) return;
  const int32_t button = e.button.button;
  if (button < 1 || button > 5) return;
  // Mouse codes start above the last accepted scancode, 511, so the two cannot collide: the left
  // button is 513.
  store_key(m, 512 + button);
}

}  // namespace

// Filling the text does not end the capture. Until `id` is cleared, further presses are still
// swallowed and can replace the text; Escape is the one input here that clears it.
bool raw_capture_event(const SDL_Event& event) {
  ModBindingCapture& cap = s_mod_binding_capture;
  if (cap.id == 0) return false;
  switch (event.type) {
    case SDL_KEYDOWN: {
      if (event.key.repeat) return false;
      if (event.key.keysym.sym == SDLK_ESCAPE) {
        cap.id = 0;
        cap.text.clear();
        return true;
      }
      const int32_t scancode = event.key.keysym.scancode;
      // A key outside the range leaves the text alone but is still swallowed.
      if (scancode >= 1 && scancode <= 511) cap.text = "key:" + std::to_string(scancode);
      return true;
    }
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button >= 1 && event.button.button <= 5) cap.text = "mouse:" + std::to_string(event.button.button);
      return true;
    case SDL_MOUSEWHEEL: {
      int32_t amount = event.wheel.y;
      // A flipped wheel reports reversed values, so y = -1 becomes 1 and reads as "wheel:up".
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) amount = -amount;
      if (cap.wheel_allowed && amount != 0) cap.text = amount > 0 ? "wheel:up" : "wheel:down";
      return true;
    }
    // Releases are swallowed too, so ImGui does not see the end of a press it was never given.
    case SDL_KEYUP:
    case SDL_MOUSEBUTTONUP:
      return true;
    default:
      return false;
  }
}

bool capture_running(const LauncherModel* model) {
  return model && (model->capture_active || model->hk_capture_active || model->camera_capture_active);
}

// An assigned instance wins, then the stored GUID, then the label. Among identical pads the first
// in the list is taken.
uint32_t capture_seat_pad(const LauncherModel* m, const LauncherGamepadInfo* pads, int32_t count) {
  if (!m) return 0;
  const int32_t seat = seat_of(m);
  const int32_t current = m->settings.pad_instance[seat];
  // The setting already holds the id plus 1, so it is returned as it is, while the ids from the
  // pad list get 1 added.
  if (current > 0) return uint32_t(current);
  if (m->settings.source[seat] != 2 || !pads) return 0;
  const char* guid = m->settings.pad_guid[seat];
  // An empty GUID is skipped, since it would match a pad that reports none. The label below has
  // the same guard.
  if (guid[0])
    for (int32_t i = 0; i < count; ++i)
      if (strncmp(pads[i].guid, guid, sizeof(pads[i].guid)) == 0) return pads[i].instance_id + 1;
  const char* name = m->pad_label[seat];
  if (name[0])
    for (int32_t i = 0; i < count; ++i)
      if (strncmp(pads[i].name, name, sizeof(pads[i].name)) == 0) return pads[i].instance_id + 1;
  return 0;
}

bool capture_needs_seat_pad(const LauncherModel* m) {
  const char* id = profile_id(m);
  return strcmp(id, "psx") == 0 || lps_streq_ci(id, "wii") || lps_streq_ci(id, "nintendowii") ||
         lps_streq_ci(id, "gamecube") || lps_streq_ci(id, "gcn") || strcmp(id, "n64") == 0 ||
         strcmp(id, "gba") == 0;
}

void capture_release_gate(LauncherModel* m, const CaptureInputs& in, uint32_t pad) {
  if (!m || !wait_flag(in)) return;
  const uint32_t listened = capture_seat_pad(m, in.pads, in.pad_count);
  // The same filter as for stored inputs, so another pad coming to rest cannot end the wait.
  if (listened != 0 ? pad + 1 != listened : capture_needs_seat_pad(m)) return;
  if (launcher_input_gamepad_at_rest(pad)) *in.wait_for_release = 0;
}

void capture_pad_store(LauncherModel* m, int32_t kind, int32_t index, int32_t direction) {
  if (!m || !m->capture_active) return;
  if (host_held(m)) {
    // Buttons are stored as index + 1, so button 0 becomes 1 and stays apart from the 0 that
    // clear_pad writes.
    launcher_model_set_captured_pad(m, kind == 1 ? index + 1 : 100 + index * 2 + (direction > 0 ? 1 : 0));
  } else {
    launcher_binds_set_pad_button_slot(m, seat_of(m) + 1, m->capture_row, m->capture_slot, kind, uint32_t(index),
                                       direction);
  }
  advance_or_end(m);
}

void try_capture(LauncherModel* m, const SDL_Event& e, const CaptureInputs& in) {
  if (!capture_running(m)) return;
  // Tested before everything else, so Escape gets the player out of each kind of capture and
  // cannot be bound. The wait is dropped as well, or it would carry over to the next capture.
  if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) {
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
    if (in.wait_for_release) *in.wait_for_release = 0;
    return;
  }
  // Clears the binding instead of storing the key. Repeats are left out, so holding Backspace in
  // map-all clears one row and not the ones after it.
  if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_BACKSPACE && !e.key.repeat) {
    if (m->camera_capture_active) {
      launcher_binds_set_camera(m, m->camera_capture_index, 0);
      launcher_model_cancel_camera_capture(m);
    } else if (m->hk_capture_active) {
      launcher_binds_set_hotkey(m, m->hk_capture_index, 0, 0);
      launcher_model_cancel_hk_capture(m);
    } else if (m->capture_active) {
      if (m->capture_pad)
        clear_pad(m);
      else
        clear_key(m);
      advance_or_end(m);
    }
    return;
  }
  if (m->camera_capture_active) {
    if (e.type == SDL_KEYDOWN) {
      const int32_t scancode = e.key.keysym.scancode;
      if (scancode > 0 && scancode <= 511) launcher_binds_set_camera(m, m->camera_capture_index, uint32_t(scancode));
      // The first key press ends the capture, even when its scancode is out of range and nothing
      // was stored.
      launcher_model_cancel_camera_capture(m);
    }
    return;
  }
  if (m->hk_capture_active && !m->capture_active) {
    if (e.type == SDL_KEYDOWN) {
      const int32_t scancode = e.key.keysym.scancode;
      // Modifiers alone do not finish a hotkey. For Ctrl+S, the Ctrl press is passed over and S is
      // stored with the modifier state of that moment.
      if (scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI) return;
      // Hotkeys keep the keycode, which follows the keyboard layout; the other captures keep the
      // scancode.
      launcher_binds_set_hotkey(m, m->hk_capture_index, e.key.keysym.sym, uint32_t(SDL_GetModState()));
      launcher_model_cancel_hk_capture(m);
    }
    return;
  }
  if (!m->capture_active) return;
  if (m->capture_pad) {
    if (m->capture_title_action)
      assist_pad_event(m, e);
    else
      seat_pad_event(m, e, in);
    return;
  }
  key_capture_event(m, e, in);
}

void capture_after_pad_poll(LauncherModel* m, const CaptureInputs& in) {
  if (!m || !m->capture_active || !m->capture_pad || m->capture_title_action) return;
  const uint32_t listened = capture_seat_pad(m, in.pads, in.pad_count);
  if (wait_flag(in)) {
    // Works without an event, so the wait also ends when the pad was released before the capture
    // saw it. With no seat pad, only the event path can end it.
    if (listened != 0 && launcher_input_gamepad_at_rest(listened - 1)) *in.wait_for_release = 0;
    return;
  }
  const int32_t row = m->capture_row;
  if (!is_psx(m) || row < 0 || row > 3 || listened == 0) return;
  const int32_t button = 11 + row;
  // Reads the held state, so a D-pad button is found even if its press event did not arrive during
  // the capture.
  if (launcher_input_gamepad_button_mask(listened - 1) & (uint32_t(1) << button)) {
    launcher_binds_set_pad_button_slot(m, seat_of(m) + 1, row, m->capture_slot, 1, uint32_t(button), 0);
    advance_or_end(m);
  }
}
