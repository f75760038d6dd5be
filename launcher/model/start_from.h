// The PlayStation runner's start-from list: its recent save states and
// replays in the save folder, newest first (at most 24 of each), each marked
// with whether the build's own generated code wrote it, and the player's
// choice handed to the runner through two environment variables it inherits.
// Files that cannot be read, fail a check or carry a name of another form are
// passed over silently; nothing is read past a file's end. Launcher thread
// only.
//
// Save states: "<save folder>/<bios>/state_<8 hex digits>[_disc<n>]_slot<nn>.pst"
// with a ".thumb" picture beside them; replays:
// "<save folder>/replays/<stem>-boot-<8 digits>-<6 digits>Z[-<n>].psxrpl".
#pragma once
#include <cstddef>
#include <cstdint>

#include "launcher/model/launcher_model.h"

// The hand-over variables and the size of their values.
constexpr char kPsxLoadSlotVariable[] = "PSX_LOAD_SLOT";
constexpr char kPsxReplayFileVariable[] = "PSX_REPLAY_FILE";
constexpr size_t kPsxStartVarSize = 520;

// Scans the save folder (the project root's "saves" without one) into the
// model when its console offers the list.
void psx_start_from_load(LauncherModel* model, const char* project_root, const char* save_folder);

// The states and then the replays, up to `capacity` of them: the number
// written. The summary (may be null) gets the counts.
int32_t psx_start_scan(const char* save_folder, const char* project_root, LauncherStartEntry* entries,
                       int32_t capacity, LauncherStartSummary* summary);

// 1 with the build's generated-code hash from
// "<root>/overlay_toolchain/include/overlay_codegen_hash.h", else
// "<root>/overlay_codegen_hash.h"; 0 when neither names one.
int psx_start_codegen_hash(const char* project_root, uint32_t* hash);

// The two values for the model's chosen start, both empty first and left so
// with `skip`: the slot in decimal, or the replay path when it fits.
void psx_start_from_vars(const LauncherModel* model, int skip, char load_slot[kPsxStartVarSize],
                         char replay_file[kPsxStartVarSize]);

// Sets the non-empty variables in this process's environment and removes
// those it set before that are empty now; a variable someone else set stays.
void psx_start_from_apply(const LauncherModel* model, int skip);
