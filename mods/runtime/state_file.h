// state.toml, the player's mod selection between runs: which version and
// features of each package, option values and selected resource paths.
#pragma once
#include <filesystem>

namespace Varlune {

// Reads `file` into the runtime's selection and shared resource paths, over
// what they hold. Lines it cannot use (unknown keys or sections, values that
// do not parse, a cut last line) are skipped. A missing file reads as empty;
// false only when something is there that cannot be read.
bool read_state(const std::filesystem::path& file);

}  // namespace Varlune
