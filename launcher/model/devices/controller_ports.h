// Controller ports and their device types as the launcher model keeps them.
#pragma once
#include "launcher/model/launcher_model.h"

// Brings every port's device type into line with the console's types; run at
// model start when the host offers port types.
void lm_normalize_port_types(LauncherModel* model);
