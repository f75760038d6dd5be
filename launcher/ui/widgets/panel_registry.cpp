/*
 * Ties each panel id to its page, layout slot, availability test and draw function through one
 * constant table, and answers lookups in it. A view finds a row by id, asks whether it is
 * available for the model at hand, and then calls the row's draw. Availability is worked out
 * afresh on every call, so a panel can come and go as the model's host values change.
 */
#include "launcher/ui/widgets/panel_registry.h"

#include <imgui.h>

#include <cstring>

#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/jobs/setup_gates.h"
#include "launcher/model/launcher_model.h"
#include "launcher/ui/pages/cards/controller_paks.h"
#include "launcher/ui/pages/cards/save_panel.h"
#include "launcher/ui/pages/game/game_page.h"
#include "launcher/ui/pages/settings/audio_settings.h"
#include "launcher/ui/pages/settings/devices_panel.h"
#include "launcher/ui/pages/settings/system_settings.h"
#include "launcher/ui/shell/frontend_host.h"
#include "launcher/ui/widgets/common_widgets.h"
#include "launcher/ui/widgets/registry_panels.h"

namespace {

bool avail_identity(const LauncherModel* model) { return model->host.identity_offered != 0; }
bool avail_solar(const LauncherModel* model) { return model->host.solar_sensor_offered != 0; }
bool avail_input(const LauncherModel* model) {
  return launcher_model_multitap_available(model) || launcher_model_multitap_analog_available(model) ||
         launcher_model_virtual_stylus_available(model);
}
// One reason out of four is enough. A media title counts only when it is non-empty and the key is
// also required, so a title alone does not bring the panel up.
bool avail_system(const LauncherModel* model) {
  const OstrelLauncherCHostControls* controls = launcher_host_controls();
  const bool title_needs_key = model->host.system_media_title && *model->host.system_media_title &&
                               model->host.system_key_required;
  return model->host.system_files != nullptr || title_needs_key || (controls && controls->folder_row_count > 0) ||
         launcher_model_bios_applies(model);
}

// Until the panels' own pages are drawn, each shows as a bordered card with
// its id as the heading.
template <const char* kId>
void stand_in(LauncherModel*, const LauncherTheme*) {
  if (begin_fitted_child(kId, 0)) eyebrow_tracked(kId);
  end_fitted_child();
}

constexpr char kGame[] = "game", kController[] = "controller", kIdentity[] = "identity", kSave[] = "save",
               kTpak[] = "tpak", kVideo[] = "video", kAudio[] = "audio", kInput[] = "input", kSystem[] = "system",
               kSolar[] = "solar", kHotkeys[] = "hotkeys", kControllerConfig[] = "controller_config";

// The row with the null id must stay last: it is what tells a caller walking the bare pointer from
// launcher_panels_all where to stop.
const LauncherPanel kPanelRegistry[] = {
    {kGame, kPanelPageHome, 0, nullptr, panel_game_draw},
    {kController, kPanelPageHome, 1, nullptr, panel_controller_draw},
    {kIdentity, kPanelPageHome, 1, avail_identity, panel_identity_draw},
    {kSave, kPanelPageHome, 2, avail_save, panel_save_draw},
    {kTpak, kPanelPageHome, 1, avail_tpak, panel_tpak_draw},
    {kVideo, kPanelPageSettings, 0, nullptr, panel_video_draw},
    {kAudio, kPanelPageSettings, 1, nullptr, panel_audio_draw},
    {kInput, kPanelPageSettings, 1, avail_input, panel_input_draw},
    {kSystem, kPanelPageSettings, 1, avail_system, panel_system_draw},
    {kSolar, kPanelPageSettings, 1, avail_solar, panel_solar_draw},
    {kHotkeys, kPanelPageSettings, 2, nullptr, panel_hotkeys_draw},
    {kControllerConfig, kPanelPageController, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};
// Leaves out the closing row: 13 entries give 12, so the search below never hands a null id to
// strcmp.
constexpr int kPanelRows = int(sizeof(kPanelRegistry) / sizeof(kPanelRegistry[0])) - 1;

}  // namespace

const LauncherPanel* launcher_panels_all() { return kPanelRegistry; }

// The result points into the constant table, so it stays valid for the whole run and must not be
// freed.
const LauncherPanel* launcher_panel_find(const char* id) {
  if (!id) return nullptr;
  for (int i = 0; i < kPanelRows; ++i)
    if (std::strcmp(kPanelRegistry[i].id, id) == 0) return &kPanelRegistry[i];
  return nullptr;
}

bool launcher_panel_available(const LauncherPanel* row, const LauncherModel* model) {
  if (!row) return false;
  // A row without a test is available even when the model is null. With a test, a null model gives
  // false here, which lets the tests above read the model unchecked.
  if (!row->available) return true;
  return model && row->available(model);
}
