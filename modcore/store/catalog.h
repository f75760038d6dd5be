// The generic mod core's package catalog on disk and the check of the user's
// selections against the running game, the ROM and the registered plugins.
//
// Layout under the mods root: packages/<id>/<version>/manifest.toml. No level
// of it may be a symbolic link.
#pragma once
#include <filesystem>
#include <string>

#include "modcore/text/ids.h"
#include "modcore/text/model.h"

namespace OstrelMod {

// Whether `path` exists and is itself a symbolic link (not followed).
bool is_link(const std::filesystem::path& path);

// Whether `candidate` lies strictly below `base` once links are resolved:
// `base` must exist, `candidate` need not. Any file-system error is false.
bool inside(const std::filesystem::path& base, const std::filesystem::path& candidate);

// Rebuilds `runtime.catalog` from <root>/packages, creating the root and that
// folder when missing. The first bad package stops the scan: false with the
// reason in `*error` (when given) and what was read before it in the catalog.
// A listing that fails after it was opened raises std::filesystem_error.
bool scan(Runtime& runtime, std::string* error);

// Every finding about the enabled features of the packages in force, and the
// plugins their claims resolve to (registered in the active context; without
// one std::logic_error). Completes the selections of every package in force
// and of the features requirements name; changes nothing else.
Validation validate(Runtime& runtime);

}  // namespace OstrelMod
