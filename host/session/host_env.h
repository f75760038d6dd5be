// The host's diagnostic switches, looked up under the running game's prefix too.
#pragma once

// The host's switches: "VARLUNE_<name>" when non-empty, else "<prefix>_<name>"
// of the running game's env_prefix when that is non-empty; else null.
const char* HostGetenv(const char* name);
