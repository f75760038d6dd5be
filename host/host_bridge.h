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
// The catalog as the launcher sees it, rebuilt by every LauncherSeed.
extern OstrelLauncherCRomEntry* g_launcher_revisions;
// The mod runtime started: its provider joins the launcher's chain.
extern uint8_t g_mods_ready;

// The save-state menu's default pad code (a combination of the pad's buttons).
constexpr int32_t kHostStateMenuPadDefault = 1384;

// Fills both records from g_config and g_game for the launcher; `in_game` 0
// at start-up (which installs the generate-and-rebuild host, and may hand
// over to a rebuilt program: varlune_codegen_host_handed_off), 1 in game.
// Values out of range in the configuration reach the launcher in range.
void LauncherSeed(OstrelLauncherCSettings* settings, OstrelLauncherCHost* host, const char* config_path, int in_game);
// Writes the player's choices back into g_config and the configuration file
// (null: "config.ini"), then re-reads its key and pad maps.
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
// The launcher's describe_rom: the SNES header's one-line description.
int32_t HostDescribeRom(void* user, const uint8_t* bytes, uint64_t size, char* text, int32_t capacity);

// The renderer list: "auto", "opengl", then SDL's drivers but its OpenGL
// ones, at most 12; filled once per process.
void RendererEnumerate();
// The same from the given driver names (a test hands in its own).
void RendererEnumerateFrom(const char* const* drivers, int count);
// Test seam: the list is filled again at the next use.
void RendererListReset();
int32_t RendererCount();
const char* RendererId(int32_t index);
const char* const* RendererLabels();
// The configured renderer's index in the list; an id that is not there is 0
// (Auto), with a message unless it was "auto".
int32_t RendererChoice();
// Stores the renderer of `index` (outside the list: Auto) as [Graphics]
// Renderer with its output method, and asks SDL for any other driver.
void RendererApply(int32_t index);
// At start-up: the renderer [Graphics] Renderer names, when it names one;
// without it the output method stands as configured.
void RendererApplyConfigured();
