// Fake console hosts for the launcher's test program: "--profile psx", "ps2",
// "gba", "n64", "gamecube" or "wii" names the console and hands over the
// services such a host offers, answered from memory: game-image sources,
// system files, DLC import, save-import offers, BIOS checks and a cover
// download that saves a drawn picture. Nothing leaves the working folder.
#pragma once

#include "launcher/model/launcher_records.h"

// Fills the host record for the console `id`; false for an unknown id (the
// record is then left alone).
bool profile_fakes_install(const char* id, OstrelLauncherCHost* host);

// The cover download of the fakes: writes a 160 x 224 PNG to `output_path`
// (a LauncherCoverFetch value; "notfound" in the URL answers not found).
int profile_fake_cover_fetch(void* user, const char* url, const char* output_path);
