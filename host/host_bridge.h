// The desktop host's side of the launcher exchange: seeding and committing the
// launcher's records, the expected ROM identity, the ROM catalog, the default
// ROM beside the executable and the renderer choice.
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_records.h"

struct SnesRomRevision;

extern uint8_t g_rom_sha256[32];
extern uint32_t g_rom_crc32;
extern uint8_t g_rom_identity_ok;
extern SnesRomRevision* g_rom_catalog;
extern int32_t g_rom_catalog_count;

// Fill the records from the configuration and the descriptor, and write the
// launcher's choices back. The launcher is not built yet: seeding zeroes the
// records and, at start-up, installs the generate-and-rebuild host (which may
// hand over to a rebuilt program: varlune_codegen_host_handed_off); committing
// changes nothing.
void LauncherSeed(OstrelLauncherCSettings* settings, OstrelLauncherCHost* host, const char* config_path, int in_game);
void LauncherCommit(OstrelLauncherCSettings* settings, const char* config_path);

// Copies the descriptor's revisions and adds a row for the expected dump when
// its SHA-256 is not among them.
void HostBuildRomCatalog();
// 1 when the descriptor's SHA-256 (64 hex digits) and CRC-32 (8) are well
// formed; fills g_rom_sha256 and g_rom_crc32.
int DecodeRomIdentity();
// The descriptor's default ROM name in the executable's folder when it can be
// opened, else the name itself when it can, else empty.
void FindRomBesideExe(char* out, size_t size);

// The configured renderer's index in the renderer list; 0 until the list exists.
int32_t RendererChoice();
void RendererApply(int32_t index);
