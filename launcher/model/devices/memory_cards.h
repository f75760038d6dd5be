// Memory cards and controller paks as the launcher model keeps them: what the
// host's inspections found, and the cards-locked flag that the preparation
// worker polls from its own thread.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_model.h"

// Inspects the card file of slot 0 or 1 with the host's inspect_memcard;
// a slot without a path or without the operation is left uninspected.
void lm_inspect_memcard(LauncherModel* model, int32_t slot);
// Clears what is known of a pak port's cartridge and save (ports 0..3).
void lm_refresh_pak(LauncherModel* model, int32_t port);
void lm_set_cards_locked(LauncherModel* model, bool locked);
bool lm_cards_locked(const LauncherModel* model);
