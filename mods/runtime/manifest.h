// manifest.toml of an SNES mod package, read and checked whole.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

#include "mods/runtime/package.h"

namespace Varlune {

// Largest manifest read; anything bigger is refused before it is read.
constexpr size_t kManifestMaxBytes = size_t(4) << 20;

// Reads `path` into `package` (a fresh one; its root and engine flag are left
// alone) and runs every check. On false `*error` (when given) holds the first
// problem, with its line where it has one, and `package` is to be discarded.
// Only a regular file is opened: a folder, FIFO or device is refused at once.
// A package with [[patch]] tables prints one deprecation line on success.
bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error);

// Whether a manifest's version text may name a folder: not ".", not "..",
// and no "/", "\", ":" or control character.
bool version_names_folder(std::string_view version);

}  // namespace Varlune
