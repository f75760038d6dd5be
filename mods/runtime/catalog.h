// The mod runtime's start, its catalog of installed packages, the check of
// the player's selection against the target game, and the variants the
// selected packages declare.
#pragma once
#include <filesystem>
#include <string>

#include "mods/runtime/runtime_state.h"

namespace Varlune {

// The engine's own package: coverage capture, always installed.
constexpr char kCoveragePackageId[] = "varlune.diagnostics.coverage";

// Starts the runtime afresh on `root` for one game and the SHA-256 of its
// stock ROM: the catalog, then state.toml in `root`, then the check and the
// variants. On false `*error` (when given) says why and the runtime stays
// unstarted.
bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id,
                            const std::string& target_sha256, std::string* error);

// Rebuilds the catalog from <root>/packages (version folders holding a
// manifest.toml), creating that folder when missing, and adds the engine's
// package. The first bad package stops the scan with its message.
bool scan(std::string* error);

// Every finding about the enabled features of the selected versions and the
// trusted plugins they claim. Changes nothing but selection entries.
Validation validate();
void refresh_validation();

// Replaces the registry's package-declared variants with those of the
// selected versions. A variant whose id, save namespace, package or feature
// id would not fit the registry whole is left out with a line on standard
// error.
void publish_variants();

}  // namespace Varlune
