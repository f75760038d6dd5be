/*
 * Decides whether Play, the Mods page and a netplay match are open, and steps the launch state.
 * The gates read the model without changing it and return at the first condition that fails. The
 * mods and netplay gates share one strict disc check, while Play tests the verdict itself. A
 * launch goes from the request through two calls of the per-frame poll to the finish call, which
 * keeps state 3 or returns to 0.
 */
#include "launcher/model/launch_gates.h"

#include <cstring>

#include "launcher/model/content/custom_content.h"
#include "launcher/model/devices/cards_paks.h"
#include "launcher/model/game_image.h"
#include "launcher/model/image/host_sources.h"

namespace {

bool cartridges_ready(const LauncherModel* m) {
  const OstrelLauncherCHost& h = m->host;
  const OstrelLauncherCNetplayCallbacks* net = h.netplay;
  // In a lobby the cartridge library's own answer replaces the port check below, and a library
  // without a ready callback counts as ready.
  if (h.cartridge_library && net && net->in_lobby && net->in_lobby(net->user))
    return !h.cartridge_library->ready || h.cartridge_library->ready(h.cartridge_library->user) != 0;
  return launcher_model_tpak_blocking_port(m) == -1;
}

bool peripherals_attached(const LauncherModel* m) {
  const OstrelLauncherCHost& h = m->host;
  if (!h.peripherals) return true;
  for (int32_t i = 0; i < h.peripheral_count; ++i)
    if (!h.peripherals[i].applied_ok) return false;
  return true;
}

bool disc_verified(const LauncherModel* m) { return m->image_adopted && m->image_path[0] && m->disc_info.verdict == 1; }

}  // namespace

bool launcher_model_can_launch(const LauncherModel* model) {
  if (!model) return false;
  const OstrelLauncherCHost& h = model->host;
  if (model->pending_image) return false;
  if (h.system_key_required && !model->system_key_present) return false;
  if (!launcher_model_rom_sources_ready(model) || !launcher_model_system_files_ready(model)) return false;
  if (h.custom_content && launcher_model_custom_content_busy(model)) return false;
  if (!model->image_adopted || strcmp(model->image_size_text, "--") == 0) return false;
  if (h.rom_patch_offered && model->settings.rom_patch_enabled && !model->settings.rom_patch_path[0]) return false;
  // Where discs are verified, verdicts 0 and 3 block and any other passes, so Play is looser than
  // disc_verified, which takes verdict 1 alone. Elsewhere an image without a fingerprint may
  // launch unverified.
  if (model->profile->verifies_discs) {
    if (model->disc_info.verdict == 0 || model->disc_info.verdict == 3) return false;
  } else if (launcher_model_rom_has_fingerprint(model) && model->verdict != kLauncherVerdictVerified) {
    return false;
  }
  if (h.bios_required && !model->bios_ready) return false;
  if (model->job_running) return false;
  if (!cartridges_ready(model)) return false;
  if (launcher_model_host_card_blocking_slot(model) >= 0) return false;
  return peripherals_attached(model);
}

bool launcher_model_can_open_mods(const LauncherModel* model) {
  if (!model || model->restart_pending || model->job_running) return false;
  return !model->profile->verifies_discs || disc_verified(model);
}

bool launcher_model_netplay_disc_ok(const LauncherModel* model) {
  if (!model || !model->host.netplay_offered || !model->host.netplay) return false;
  if (!model->profile->verifies_discs) return true;
  return disc_verified(model) && model->disc_info.tracks_ok && model->disc_info.toc_id[0];
}

void launcher_model_launch_request(LauncherModel* model) {
  if (model && model->launch_announced == 0) model->launch_announced = 1;
}

bool launcher_model_launch_due(LauncherModel* model) {
  if (!model) return false;
  if (model->launch_announced == 1) {
    model->launch_announced = 2;
    return false;
  }
  // State 2 is kept while an exit action is set, so the launch fires on the first later call that
  // finds kLauncherExitStay.
  if (model->launch_announced == 2 && model->exit_action == kLauncherExitStay) {
    model->launch_announced = 3;
    return true;
  }
  return false;
}

void launcher_model_launch_finish(LauncherModel* model, bool succeeded) {
  if (model) model->launch_announced = succeeded ? 3 : 0;
}
