// The host's two tables of chosen files: the ROM sources (several game
// images chosen separately, one of them the primary image the launcher
// identifies) and the system files (BIOS-like files beside the game). Rows
// are read into records the launcher zero-fills and terminates; a row that
// breaks the table's rules reads as a failure. Refusals land in the error
// text or the system-file message, never raised.
#pragma once
#include <cstdint>

#include "launcher/model/launcher_model.h"

// The ROM-source count when the table has count, get and set and the count
// is 1..8; else 0.
int32_t launcher_model_rom_source_count(const LauncherModel* model);
// One source row as the host fills it, its texts terminated; false when the
// table is unusable, the index is outside it or the host fails.
bool lm_rom_source_read(const LauncherModel* model, int32_t index, OstrelLauncherCRomSource* row);
// The row as the pages show it: a primary row the identification does not
// bear out reads as refused (state 2) with the reason. False for a state
// above 2.
bool launcher_model_rom_source_get(const LauncherModel* model, int32_t index, OstrelLauncherCRomSource* row);
// Every source reads, the required ones are chosen and accepted, and exactly
// one accepted primary has a path; true without a table.
bool launcher_model_rom_sources_ready(const LauncherModel* model);
// The player's file for one source: the primary one is the game image
// (under launcher_model_set_rom's rules), another goes to the host.
void launcher_model_set_rom_source(LauncherModel* model, int32_t index, const char* path);
// The adopted image as the primary source's file, unless that source holds
// it already and nothing says otherwise.
void lm_offer_image_to_primary_source(LauncherModel* model);

// 0 without a table; -1 for a table without count, get or set, or a count
// outside 0..16; else the count.
int32_t launcher_model_system_file_count(const LauncherModel* model);
// One row, its texts terminated; true when it reads with an id.
bool launcher_model_system_file_get(const LauncherModel* model, int32_t index, OstrelLauncherCSystemFile* row);
// Every row reads with an id of its own, and every required one is chosen
// and ready.
bool launcher_model_system_files_ready(const LauncherModel* model);
// Hands a chosen file to the host for the one row of `id`; refused inside a
// running game, while a job runs, after the launch was announced, or when no
// single row has the id. The host's answer.
bool launcher_model_set_system_file(LauncherModel* model, const char* id, const char* path);
