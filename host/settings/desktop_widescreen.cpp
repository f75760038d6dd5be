/*
 * Stores the widescreen choice in the shared configuration and writes the file at once.
 */
#include "host/settings/desktop_widescreen.h"

#include "host/config/config.h"
#include "host/config/config_writer.h"
#include "host/host_state.h"

void varlune_desktop_set_widescreen(bool on) {
  g_config.widescreen_enabled = on ? 1 : 0;
  WriteConfigFile(g_active_config_file);
}
