/*
 * Returns at once when the model is null or its host offers no port types.
 */
#include "launcher/model/devices/controller_ports.h"

void lm_normalize_port_types(LauncherModel* model) {
  if (!model || !model->host.port_types_offered) return;
}
