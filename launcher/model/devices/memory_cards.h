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
// How launcher_model_select_card_path takes a host card file.
enum LauncherCardPathMode : int32_t {
  kLauncherCardAssign = 0,
  kLauncherCardCreate = 1,
  kLauncherCardImport = 2,
};
// Puts a card file into host card slot 0 or 1 (created or imported first as
// `mode` says) through the host's service, then inspects it again; false with
// the slot's message set when anything refuses.
bool launcher_model_select_card_path(LauncherModel* model, int32_t slot, const char* path, int32_t mode);
// What the host's service says of the card in slot 0 or 1. A switched-on
// slot without a card gets the host's default card first.
void lm_inspect_host_card(LauncherModel* model, int32_t slot);

void lm_set_cards_locked(LauncherModel* model, bool locked);
bool lm_cards_locked(const LauncherModel* model);
