// The game image the launcher holds: adopting a chosen path, what the host
// expects of it, its ROM sources, and the BIOS, password and host-card states
// that follow an adoption. Runs on the launcher's thread; failures land in the
// model's texts, never raised.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_model.h"

enum LauncherVerdict : int32_t {
  kLauncherVerdictNone = 0,
  kLauncherVerdictVerified = 1,
  kLauncherVerdictNotVerified = 2,
  kLauncherVerdictWrongDump = 3,
  kLauncherVerdictNotRecognised = 4,
  kLauncherVerdictArchive = 5,
  kLauncherVerdictUnreadable = 6,
};

// The part of `path` after its last "/" or "\".
const char* lm_file_name_part(const char* path);

// Makes `path` the game image (null or empty clears it): the path, its file
// name, the size text "--" and no verdict yet.
void lm_adopt_rom(LauncherModel* model, const char* path);

// An image is adopted and verified.
bool launcher_model_rom_verified(const LauncherModel* model);
// The host states an identity, or its catalog marks a row required.
bool launcher_model_rom_has_fingerprint(const LauncherModel* model);

// The ROM-source count when the table has count, get and set and the count
// is 1..8; else 0.
int32_t launcher_model_rom_source_count(const LauncherModel* model);
// One source row as the host fills it, its texts terminated; false when the
// table is unusable, the index is outside it or the host fails.
bool lm_rom_source_read(const LauncherModel* model, int32_t index, OstrelLauncherCRomSource* row);

// Chooses the disc at `index`; an index outside the list or the current one
// changes nothing. A chosen start entry of another disc is let go.
void launcher_model_select_disc(LauncherModel* model, int32_t index);

// The BIOS state after a change of image or BIOS file: cleared, and ready
// when the console needs no BIOS.
void launcher_model_refresh_bios_status(LauncherModel* model);
// The game password shown on the save panel, read again (empty here).
void launcher_model_password_reload(LauncherModel* model);
// The state of host card slot 0 or 1, cleared.
void lm_inspect_host_card(LauncherModel* model, int32_t slot);
