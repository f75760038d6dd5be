// state.toml, the player's mod selection between runs: which version and
// features of each package, option values and selected resource paths.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "modcore/text/toml_text.h"

namespace Varlune {

// Reads `file` into the runtime's selection and shared resource paths, over
// what they hold. Lines it cannot use (unknown keys or sections, values that
// do not parse, a cut last line) are skipped. A missing file reads as empty;
// false only when something is there that cannot be read.
bool read_state(const std::filesystem::path& file);

// The shared quoting: \n, \r, \t, \" and \\, other bytes as they are.
using toml_text::quote_toml;

// state.toml's text for the selection in force (while a temporary selection
// runs, the player's own, with the resource paths chosen since).
std::string state_text();

// Writes state.toml in the root through "state.toml.<tag>.tmp", flushed to
// the disk and renamed over the old file, which a failure leaves in place.
// On false the reason is the last error.
bool save_state();

}  // namespace Varlune
