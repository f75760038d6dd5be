// The manifest.toml of a generic mod package, read and checked whole. The
// value helpers and the option-value rule are the ones the SNES mod runtime
// shares (modcore/text/toml_text.h).
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

#include "modcore/text/model.h"
#include "modcore/text/toml_text.h"

namespace OstrelMod {

using toml_text::parse_bool;
using toml_text::parse_int;
using toml_text::parse_requirements;
using toml_text::parse_string;
using toml_text::strip_comment;
using toml_text::trim;
using toml_text::validate_option_value;

// Largest manifest read; anything bigger is refused before it is read.
constexpr size_t kManifestMaxBytes = size_t(4) << 20;

// Reads `path` into `package` (a fresh one) and runs every check. On false
// `*error` (when given) holds the first problem, with its line where it has
// one, and `package` is to be discarded. Only regular files are opened: a
// folder, a FIFO or a device is refused at once. Writes nothing.
bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error);

// "directory" or "folder".
bool resource_is_directory(const Resource& resource);

}  // namespace OstrelMod
