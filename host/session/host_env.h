// The host's diagnostic switches, looked up under the running game's prefix too.
#pragma once

// The host's switches: "VARLUNE_<name>" when non-empty, else "<prefix>_<name>"
// of the running game's env_prefix when that is non-empty; else null.
const char* HostGetenv(const char* name);

// A switch that names a frame: a number with a base prefix ("0x10"); -1 when
// unset, not a number or negative.
long HostFrameSwitch(const char* name);
