// Files and folders a mod feature needs from the player: where the selected
// path is kept and whether it is usable.
#pragma once
#include <string>

#include "mods/runtime/package.h"

namespace Varlune {

// The resource with this feature and id, or null.
const Resource* find_resource(const Package& package, const std::string& feature_id, const std::string& resource_id);

// The path selected for the resource, "" when none: its feature's own entry,
// or for a shared key the one path every resource of that key uses. Makes
// the selection entries it passes through.
std::string resource_path(const Package& package, const Feature& feature, const Resource& resource);

// Whether the selection is usable, with the status the player reads: the
// path must be of the resource's kind (links followed; a FIFO or device is
// neither), of its size when one is declared, and a ROM of its normalised
// SHA-256 when one is declared. Digests are kept by path while the file's
// size and time stay.
bool validate_resource_file(const Resource& resource, const std::string& path, std::string* status);

// What a file that is not the resource's ROM reads as: the identity check's
// message (another known revision, an unknown dump), else the plain text.
std::string wrong_rom_status_uncached(const Resource& resource, const std::string& path);

}  // namespace Varlune
