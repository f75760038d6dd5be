/*
 * Connects the hooks of the fatal path and the machine to the host report, mod runtime and mod
 * audio.
 */
#include "host/host_services.h"

#include "base/die.h"
#include "host/host_report.h"
#include "mods/mod_audio.h"
#include "mods/mod_runtime.h"
#include "runtime/service_hooks.h"

namespace {

// Passed through "%s" so that a percent sign in the text is not read as a format.
void report_breadcrumb(const char* text) { host_report_breadcrumb("%s", text); }

}  // namespace

void host_services_install() {
  die_set_report_hook(host_report_fatal);
  rtl_set_breadcrumb_hook(report_breadcrumb);
  rtl_set_frame_tick_hook(snes_mod_runtime_frame_tick_c);
  rtl_set_apu_write_filter(snes_mod_runtime_filter_apu_write_c);
  rtl_set_synthetic_sram_size_hook(snes_mod_runtime_synthetic_sram_size_c);
  rtl_set_extra_audio_stop_hook(snes_mod_audio_stop_all);
  rtl_set_extra_audio_mix_hook(snes_mod_audio_mix);
}
