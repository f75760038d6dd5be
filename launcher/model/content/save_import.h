// Save import into a ROM source: the player picks a save file, the host
// previews it and lists candidates (the slots inside it, say), the player
// picks one and confirms, and the host imports it. The model only keeps the
// choice and hands each step to the shell as a pending operation, which the
// save-import worker runs; a refusal the player must see goes into the save
// message. "Locked" means inside a running game, while a job runs or after
// the launch was announced: nothing then changes.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_model.h"

enum LauncherSaveOperation : int32_t {
  kLauncherSaveIdle = 0,
  kLauncherSavePreview = 1,  // the pending path waits to be previewed
  kLauncherSaveImport = 2,   // the pending candidate waits to be imported
};

// The offer of ROM source `source`, checked: an offer with id 0, a state
// above 3, state 2 without a path, or candidates that are not well formed
// (ids below 1 or repeated, texts that do not end in their buffers) read as
// none.
bool launcher_model_save_import_get(const LauncherModel* model, int32_t source, OstrelLauncherCSaveImport* offer);
// Hands a chosen save file (shorter than 1,024 characters) to the worker
// for a preview.
void launcher_model_save_import_preview(LauncherModel* model, int32_t source, const char* path);
// Chooses a selectable candidate of an offer that lists them.
bool launcher_model_save_import_select_file(LauncherModel* model, int32_t source, int32_t candidate_id);
// Opens the confirmation for the chosen candidate (0 while one is selectable).
bool launcher_model_save_import_request_confirm(LauncherModel* model, int32_t source);
// The player confirmed: the import waits for the worker.
bool launcher_model_save_import_confirm(LauncherModel* model, int32_t source);
// After a preview or import that succeeded: a single selectable candidate is
// chosen, and the confirmation opens when the file was chosen on that source.
void launcher_model_save_import_finished(LauncherModel* model, int32_t source, bool ok);
void launcher_model_save_import_cancel(LauncherModel* model);
