// Display, video and audio options of the launcher model: the renderer
// choice and the settings it implies.
#pragma once
#include "launcher/model/launcher_model.h"

// Brings the renderer index and id into line with what the host lists; run at
// model start, only when the host offers the renderer choice.
void launcher_model_apply_renderer_settings(LauncherModel* model);
