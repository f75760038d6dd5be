// The mod selection made final before play: checked against the ROM and the
// catalog, saved, its trusted plugins named for activation, an MSU-1 pack
// handed to the player through the environment.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

#include "mods/runtime/runtime_state.h"

namespace Varlune {

// SHA-256 of a byte range as 64 lower-case hex digits.
std::string sha256_hex(const void* data, size_t size);

// SHA-256 of a file's bytes without a 512-byte copier header (a size
// modulo 32,768 of 512).
std::string normalized_sha256(const std::string& bytes);

// SHA-256 of a file as 64 lower-case hex digits; a file whose size modulo
// 32,768 is 512 is hashed without its first 512 bytes (a copier header).
bool sha256_file(const std::filesystem::path& path, std::string& digest, std::string* error);

// True without doing anything while the runtime has not started. Otherwise
// the ROM (when a path is given) must be the target and the selection must
// check clean; then state.toml is written, the plan kept and the variants
// published. On false the reason is the last error and, when given, `*error`.
bool mod_runtime_commit(const std::string& rom_path, std::string* error);

// Registers a trusted plugin under a valid id; an id taken by another
// function is refused.
bool register_activation_plugin(const char* id, Callback activate);

// Before the first frame: empties the per-frame lists and the battery-save
// request, runs the reset callbacks, then activates the committed plugins.
void mod_runtime_activate_plugins();

}  // namespace Varlune
