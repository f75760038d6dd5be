// A mod context's start and its commit before play: the saved choices in
// state.toml under the mods root, and the 32-byte identity of everything the
// commit makes active (packages, features, option values, and the bytes of
// every package folder and selected resource).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "modcore/text/model.h"
#include "modcore/text/toml_text.h"

namespace OstrelMod {

// Starts the active context afresh on `root` for one game and the SHA-256 of
// its ROM (64 lower-case hex digits): runs the reset callbacks, keeps only the
// registered plugins and reset callbacks, scans the catalog, reads state.toml
// and validates. On false the reason is the context's `error` and `*error`
// (when given), and the context is not initialised. No active context:
// std::logic_error.
bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id,
                            const std::string& rom_sha256, std::string* error);

// Checks the ROM file against the context's digest, validates, computes the
// identity and saves state.toml; then the validation becomes the committed
// plan. On false the previous commit stays in force and the reason is in the
// context's `error` and `*error`. No active context: std::logic_error.
bool mod_runtime_commit(const std::filesystem::path& rom_path, std::string* error);

// SHA-256 of a regular file as 64 lower-case hex digits, read in pieces. A
// folder, FIFO or device is refused at once, never waited on.
bool sha256_file(const std::filesystem::path& path, std::string& digest, std::string* error);

// Appends one identity record: the text's length as 8 bytes little-endian,
// then its bytes.
void identity_text(std::vector<uint8_t>& buffer, std::string_view text);

// Appends the records of a file ("file", digest) or of a folder ("directory",
// the file count, then each file's relative path and digest in byte order of
// the paths). A folder walk never follows links and stops at 4,096 entries,
// 16 levels below the folder or 256 MiB of files before anything is hashed.
bool identity_content(const std::filesystem::path& path, std::vector<uint8_t>& buffer, std::string* error);

using toml_text::quote_toml;

// state.toml's text for the context's selections.
std::string state_text(const Runtime& runtime);

// Reads a state file's text into `runtime.selections`, over what they hold.
// Lines it cannot use (unknown keys, keys before a section, values that do
// not parse, a cut last line) are skipped.
void read_state_text(Runtime& runtime, std::string_view text);

}  // namespace OstrelMod

extern "C" {

// Empties the active context's frame callbacks, runs its reset callbacks in
// registration order and ends any activation. No active context:
// std::logic_error.
void internal_mod_runtime_deactivate();

}  // extern "C"
