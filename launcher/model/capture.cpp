/*
 * Runs the launcher's binding captures as state in LauncherModel. A begin function arms a row,
 * hotkey or camera capture and clears the active flags of the other kinds; for rows, the
 * set_captured functions then write the code into the settings. They leave the capture active, so
 * the caller has to cancel it or move on. Map-all chains row captures: each advance arms the next
 * row of a fixed order until the table ends. The remaining functions restore default bindings,
 * handle the skip-launcher confirmation and supply display texts.
 */
#include "launcher/model/capture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "launcher/model/devices/ports_sources.h"

// The rows in the order map-all asks for them. Each row 0..23 appears exactly once, so a full pass
// visits no row twice.
const int32_t kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4,
                                          20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

namespace {

const char* const kButtonNames[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
const char* const kHotkeyNames[] = {"Fullscreen",        "Reset",         "Pause",          "Pause (dimmed)",
                                    "Fast-forward",      "Window bigger", "Window smaller", "Volume up",
                                    "Volume down",       "FPS readout",   "Toggle renderer", "Solar level up",
                                    "Solar level down",  "Resume live solar", "Rewind",     "Save states menu",
                                    "Open launcher",     "Fast-forward toggle", "Quick save", "Quick load",
                                    "Screenshot"};

// The clamp keeps the result a valid index into the per-player settings arrays, whatever the model
// holds.
int32_t player_of(const LauncherModel* m) { return std::clamp(m->configured_player, 0, 7); }

// Rows a capture may start on: the profile's buttons and the host's extra rows.
int32_t rows_of(const LauncherModel* m, int32_t) {
  // Without a profile the 12 rows named in kButtonNames apply. The sum is clamped so that extra
  // rows cannot pass kLauncherButtonMax.
  const int32_t rows = m->profile ? m->profile->button_count : 12;
  return std::clamp(rows + m->extra_button_count, 0, kLauncherButtonMax);
}

// Rows that take a binding: those of the player's pad type where it has one.
int32_t active_rows(const LauncherModel* m, int32_t p) { return launcher_model_active_button_count(m, p); }

bool pad_player(const LauncherModel* m, int32_t p) {
  return m->settings.source[p] == 2 && m->settings.pad_guid[p][0] != 0;
}

bool key_fixed(const LauncherModel* m, int32_t row) {
  // The mask covers rows 0..31 only, and the row < 32 test also prevents a shift wider than the
  // mask. A mask of 5 fixes rows 0 and 2; later rows are fixed only by title_action_pad_only.
  return m->host.title_action_pad_only || (row < 32 && (m->host.title_action_fixed_keys >> row) & 1u);
}

// Clears the flags but leaves capture_row and capture_slot, which count only while capture_active
// is set.
void end_row_capture(LauncherModel* m) {
  m->capture_wait_release = 0;
  m->capture_active = 0;
  m->capture_pad = 0;
  m->capture_title_action = 0;
}

// Resets every flag of a row capture, so callers that need capture_title_action or
// capture_wait_release must set them afterwards. The map_all fields are left alone because map-all
// itself starts its rows here.
void start_row(LauncherModel* m, int32_t row, int32_t slot, bool pad) {
  m->hk_capture_active = 0;
  m->camera_capture_active = 0;
  m->capture_active = 1;
  m->capture_row = row;
  m->capture_slot = slot;
  m->capture_pad = pad;
  m->capture_title_action = 0;
  m->capture_mouse = 1;
  m->capture_wait_release = 0;
}

bool map_all_offered(const LauncherModel* m) {
  if (!m->profile || !m->profile->id) return false;
  // The psx profile always offers map-all; ps2 does so only when its profile sets map_all.
  return strcmp(m->profile->id, "psx") == 0 || (strcmp(m->profile->id, "ps2") == 0 && m->profile->map_all);
}

void end_map_all(LauncherModel* m) {
  m->map_all_active = 0;
  m->map_all_step = 0;
  m->map_all_pad = 0;
  end_row_capture(m);
}

}  // namespace

void launcher_model_begin_capture(LauncherModel* model, int32_t row) {
  // A row out of range is refused before anything changes, so a capture already running goes on.
  if (!model || row < 0 || row >= rows_of(model, player_of(model))) return;
  start_row(model, row, 0, false);
}

void launcher_model_begin_capture_slot(LauncherModel* model, int32_t row, int32_t slot) {
  if (!model || row < 0 || row >= rows_of(model, player_of(model))) return;
  // Any slot other than 1 is taken as slot 0.
  start_row(model, row, slot == 1 ? 1 : 0, false);
}

void launcher_model_begin_pad_capture(LauncherModel* model, int32_t row) {
  if (!model) return;
  launcher_model_begin_capture(model, row);
  if (model->capture_active) model->capture_pad = 1;
}

void launcher_model_begin_map_all(LauncherModel* model) {
  if (!model || !map_all_offered(model)) return;
  model->map_all_active = 1;
  model->map_all_pad = 0;
  // map_all_step is the position in kPsxGamepadBindOrder of the row being captured, not the row
  // itself.
  model->map_all_step = 0;
  const int32_t p = player_of(model);
  if (rows_of(model, p) <= 0) return;
  const bool pad = pad_player(model, p);
  model->map_all_pad = pad;
  start_row(model, kPsxGamepadBindOrder[0], 0, pad);
}

void launcher_model_map_all_advance(LauncherModel* model) {
  if (!model || !model->map_all_active) return;
  // step is the position just finished. After step 4 the next row is entry 5 of the order, row 17.
  const int32_t step = model->map_all_step++;
  // Entry 23 is the last, so going on would read past the table.
  if (step >= 23) {
    end_map_all(model);
    return;
  }
  const int32_t row = kPsxGamepadBindOrder[step + 1];
  const int32_t p = player_of(model);
  // Decided again for each row, so a change of the player's source in mid-sequence takes effect at
  // the next one.
  const bool pad = pad_player(model, p);
  model->map_all_pad = pad;
  // The step has already moved on, so the next call looks at the entry after this one.
  if (row >= active_rows(model, p)) return;
  start_row(model, row, 0, pad);
  // The press that bound the last row may still be held.
  const int32_t slot = model->settings.pad_instance[p];
  // Set after start_row, which clears it. pad_instance counts from 1, so slot 1 asks about gamepad
  // 0, and the slot > 0 test keeps the subtraction from wrapping.
  if (pad && slot > 0 && !launcher_input_gamepad_at_rest(uint32_t(slot - 1))) model->capture_wait_release = 1;
}

void launcher_model_begin_assist_capture(LauncherModel* model, int32_t row, bool pad) {
  if (!model || row < 0 || row >= model->host.title_action_count) return;
  // Only a key capture is refused on a fixed row; its pad binding can still be changed.
  if (!pad && key_fixed(model, row)) return;
  start_row(model, row, 0, pad);
  // Has to follow start_row, which resets it. The flag sends the captured code to the title action
  // tables instead of the player's bindings.
  model->capture_title_action = 1;
}

void launcher_model_set_captured_key(LauncherModel* model, int32_t code) {
  if (!model || !model->capture_active || model->capture_pad) return;
  const int32_t row = model->capture_row;
  if (model->capture_title_action) {
    if (row >= 0 && row < model->host.title_action_count && !key_fixed(model, row))
      model->settings.title_action_key[row] = code;
    return;
  }
  const int32_t p = player_of(model);
  // Checked against the active rows, which can be fewer than the rows a capture may start on; a
  // code for an inactive row is dropped.
  if (row >= 0 && row < active_rows(model, p)) model->settings.key_binding[p][row] = code;
}

void launcher_model_set_captured_pad(LauncherModel* model, int32_t code) {
  if (!model || !model->capture_active || !model->capture_pad) return;
  const int32_t row = model->capture_row;
  if (model->capture_title_action) {
    if (row < 0 || row >= model->host.title_action_count) return;
    // On a row with a fixed key, code 0 is stored as -1; other codes are stored unchanged.
    model->settings.title_action_pad[row] = code == 0 && key_fixed(model, row) ? -1 : code;
    return;
  }
  const int32_t p = player_of(model);
  if (row >= 0 && row < active_rows(model, p)) model->settings.pad_binding[p][row] = code;
}

// Turns a button index into a pad code; 0 means it has none. On an ordinary row button 3 gives 4.
// On the mask row it gives 1000 + 8 = 1008.
int32_t launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int32_t row, int32_t button) {
  if (!model || button < 0 || button >= 32) return 0;
  // default_title_action counts from 1, so a value of 0 matches no valid row.
  if (row == model->host.default_title_action - 1) {
    // 1000 + 2^31 does not fit a pad code: the mask row takes buttons 0..30.
    return button < 31 ? 1000 + (int32_t(1) << button) : 0;
  }
  return button + 1;
}

void launcher_model_cancel_capture(LauncherModel* model) {
  // Ends a map-all sequence together with its current row; hotkey and camera captures have their
  // own cancel functions.
  if (model) end_map_all(model);
}

void launcher_model_begin_hk_capture(LauncherModel* model, int32_t index) {
  if (!model || index < 0 || index >= kLauncherHotkeyLabelCount) return;
  // Only one kind of capture may be active, or a single press could be meant for two bindings.
  end_row_capture(model);
  model->camera_capture_active = 0;
  model->hk_capture_active = 1;
  model->hk_capture_index = index;
}

void launcher_model_cancel_hk_capture(LauncherModel* model) {
  if (model) model->hk_capture_active = 0;
}

void launcher_model_begin_camera_capture(LauncherModel* model, int32_t index) {
  if (!model || index < 0 || index >= kLauncherCameraKeyCount) return;
  end_row_capture(model);
  model->hk_capture_active = 0;
  model->camera_capture_active = 1;
  model->camera_capture_index = index;
}

void launcher_model_cancel_camera_capture(LauncherModel* model) {
  if (model) model->camera_capture_active = 0;
}

void launcher_model_reset_player_bindings(LauncherModel* model, int32_t player) {
  // Without has_defaults there is nothing to copy from, and the bindings stay as they are.
  if (!model || !model->host.settings_bindings || !model->has_defaults) return;
  const int32_t p = std::clamp(player, 0, 7);
  memcpy(model->settings.key_binding[p], model->host_defaults.key_binding[p], sizeof(model->settings.key_binding[p]));
  memcpy(model->settings.pad_binding[p], model->host_defaults.pad_binding[p], sizeof(model->settings.pad_binding[p]));
}

void launcher_model_reset_assist_bindings(LauncherModel* model) {
  if (!model) return;
  // Keys are restored row by row to pass over the fixed ones; the pad table has no such rows and
  // is copied whole.
  if (!model->host.title_action_pad_only)
    for (int32_t row = 0; row < model->host.title_action_count; ++row)
      if (!key_fixed(model, row)) model->settings.title_action_key[row] = model->title_action_default_key[row];
  memcpy(model->settings.title_action_pad, model->title_action_default_pad, sizeof(model->settings.title_action_pad));
}

void launcher_model_request_skip_toggle(LauncherModel* model) {
  if (!model) return;
  // Turning the skip off takes effect at once. Turning it on only opens the confirmation, and
  // launcher_model_skip_confirm makes the change.
  if (model->settings.skip_launcher)
    model->settings.skip_launcher = 0;
  else
    model->skip_confirm_open = 1;
}

void launcher_model_skip_confirm(LauncherModel* model) {
  if (!model) return;
  model->settings.skip_launcher = 1;
  model->skip_confirm_open = 0;
}

void launcher_model_skip_cancel(LauncherModel* model) {
  if (model) model->skip_confirm_open = 0;
}

const char* launcher_model_scale_label(const LauncherModel* model) {
  // Shared by all calls: the returned text is valid until the next call overwrites it. Scales
  // below 2, and a null model, give "1x".
  static char label[16];
  const int32_t scale = model ? model->settings.window_scale : 0;
  snprintf(label, sizeof(label), "%dx", scale < 2 ? 1 : scale);
  return label;
}

const char* launcher_button_name(int32_t index) {
  return index >= 0 && index < int32_t(std::size(kButtonNames)) ? kButtonNames[index] : "?";
}

const char* launcher_hotkey_name(int32_t index) {
  return index >= 0 && index < int32_t(std::size(kHotkeyNames)) ? kHotkeyNames[index] : "?";
}

// Returns null both for an empty code and for one it does not know, so the caller must be ready
// for no text. The variant flag matters for relay_unavailable alone.
const char* launcher_model_relay_error_text(const char* code, bool guest_unreachable_variant) {
  if (!code || !*code) return nullptr;
  if (strcmp(code, "ice_not_connected") == 0)
    return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
           "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the host.";
  if (strcmp(code, "host_relay_unproven") == 0)
    return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
           "connected, then press Play again.";
  if (strcmp(code, "host_relay_spectators") == 0)
    return "A match carried by the host can't include spectators. Remove them and press Play again.";
  if (strcmp(code, "relay_unavailable") == 0)
    return guest_unreachable_variant
               ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
                 "connected and remove any spectators."
               : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. "
                 "Check port forwarding/UPnP and remove any spectators.";
  return nullptr;
}
