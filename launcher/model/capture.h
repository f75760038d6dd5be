// Binding capture: the page starts a capture of a row, a hotkey or a camera
// key, the backend stores the pressed input and ends it (or walks on, while
// mapping all rows in turn). At most one of the three runs at a time. Also
// the host-owned bindings' defaults, the "Skip launcher on boot"
// confirmation and the small labels and texts of the input pages.
//
// The configured player (0..7) is the one whose rows are bound.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_model.h"

// 24 rows in the order a full map-all binds them.
extern const int32_t kPsxGamepadBindOrder[24];

void launcher_model_begin_capture(LauncherModel* model, int32_t row);
void launcher_model_begin_capture_slot(LauncherModel* model, int32_t row, int32_t slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int32_t row);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int32_t row, bool pad);
void launcher_model_set_captured_key(LauncherModel* model, int32_t code);
void launcher_model_set_captured_pad(LauncherModel* model, int32_t code);
// The pad code of a pressed button on a title-action row: 1000 + 2^button
// on the host's button-mask row, button + 1 elsewhere, 0 for none.
int32_t launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int32_t row, int32_t button);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int32_t index);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int32_t index);
void launcher_model_cancel_camera_capture(LauncherModel* model);

// Player 0..7.
void launcher_model_reset_player_bindings(LauncherModel* model, int32_t player);
void launcher_model_reset_assist_bindings(LauncherModel* model);

void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);

// "2x"; in a buffer shared by all calls.
const char* launcher_model_scale_label(const LauncherModel* model);
// Table texts, "?" outside the tables.
const char* launcher_button_name(int32_t index);
const char* launcher_hotkey_name(int32_t index);
// The text of a netplay start error code, or null for one not in the table.
const char* launcher_model_relay_error_text(const char* code, bool guest_unreachable_variant);
