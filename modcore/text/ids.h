// Identifier and digest rules of the generic mod core.
#pragma once
#include <string_view>

#include "modcore/text/toml_text.h"

namespace OstrelMod {

// Package ids, versions, feature, option, resource and plugin ids: 1 to 96
// bytes of a-z, 0-9, ".", "_" and "-", no "." first or last, and nothing
// Windows takes for a device ("con", "prn", "aux", "nul", "com1".."com9",
// "lpt1".."lpt9") before the first ".", since ids become folder names.
bool valid_id(std::string_view text);

using toml_text::valid_sha256;

}  // namespace OstrelMod
