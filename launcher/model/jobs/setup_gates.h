// The setup gates: what the first-run wizard and Play wait for.
#pragma once
#include "launcher/model/launcher_model.h"

// The console uses a BIOS, this game does not waive it and it is not ready.
bool launcher_model_bios_missing(const LauncherModel* model);
