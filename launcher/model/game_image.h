// The game image the launcher holds: how a chosen path becomes it, what the
// adoption works out again from scratch (size, digests and verdict, the
// disc it belongs to, the disc check, the host's answer, the MSU-1 offer,
// the BIOS state and the primary ROM source), and the BIOS status. Runs on
// the launcher's thread; failures land in the model's texts, never raised,
// and the image stays adopted with its verdict.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/image/rom_identify.h"
#include "launcher/model/launcher_model.h"

// The part of `path` after its last "/" or "\".
const char* lm_file_name_part(const char* path);

// The player's choice of image. Ignored while the host locks the image and
// `path` is another, or while the host prepares images and a job runs; a
// host that prepares images gets the path queued, else it is adopted.
void launcher_model_set_rom(LauncherModel* model, const char* path);

// Makes `path` the game image (null or empty clears it) and works out all
// that follows from it. A ".sbi" path is merged into the current disc
// instead. A path too long for the model is not taken: no image, and the
// error text says so. A file is read only when it is a regular file of at
// most kRomPatchResultLimit bytes (512 MiB); a larger one is unreadable
// (verdict 6) with its size shown: a host with larger images reads them
// itself through read_image.
void lm_adopt_rom(LauncherModel* model, const char* path);

// An image is adopted and verified.
bool launcher_model_rom_verified(const LauncherModel* model);
// The host states an identity, or its catalog marks a row required.
bool launcher_model_rom_has_fingerprint(const LauncherModel* model);

// The BIOS state after a change of image or BIOS file, from the host's check
// with and without the chosen file.
void launcher_model_refresh_bios_status(LauncherModel* model);
