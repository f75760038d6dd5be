// The devices panel (registry id "controller"): per player the input device,
// the port's controller type, whether the device is live, the way to its
// controller configuration and the port's pak; below the players the host's
// peripherals with their storage images. Everything lives in the model; the
// panel keeps only a copy of the host's last source record.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_model.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/theme.h"

void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);

// The items of a player's input-source combo (between BeginCombo and EndCombo).
void draw_source_selectables(LauncherModel* model, int32_t player);
// Player 1's sources while the host owns them.
void draw_host_sources(LauncherModel* model);
void host_choose_source(LauncherModel* model, int32_t kind);
bool host_selected_pad_live();
// The host-controls table exists with both source operations.
bool host_owns_source();
// Reads the host's source (a kind not chosen yet becomes the keyboard when the
// host accepts it) into host_source_label's record and answers that record.
const OstrelLauncherCHostSource& host_source_read();
const OstrelLauncherCHostSource& host_source_label();
// The preview of player 1's source while the host owns it.
const char* host_source_preview();

// The controller-type combo of the tabbed layout, `width` wide.
void pad_mode_combo(LauncherModel* model, int32_t port, float width);
// The local player's seat in a netplay lobby, 0 when it cannot tell.
int32_t np_guess_local_seat(const LauncherModel* model);
// Asks for a storage image for peripheral row `row`.
void request_peripheral_image(LauncherModel* model, int32_t row, const OstrelLauncherCPeripheralConfig& config);
// What the picker's answer does: nothing for no path, the error text for a
// path of 1,024 characters or more, else the image is handed to the host.
void peripheral_image_picked(LauncherModel* model, int32_t row, OstrelLauncherCPeripheralConfig config,
                             const char* path);

// The label of a pad row of the source list: "%s (%d)" with the rank among
// earlier pads of the same GUID when there are any.
struct DevicePadRow {
  char guid[40];
  char label[64];
  int32_t instance;  // -1 for a remembered pad that is not connected
  bool connected;
};
// The pad rows of the source list on consoles other than Wii, GameCube,
// "nes" and "ps2"; at most 32. Answers the count.
int32_t device_pad_rows(const LauncherModel* model, int32_t player, DevicePadRow* rows, int32_t capacity);
