// Diagnostic switches from the environment: "VARLUNE_<name>", else
// "<prefix>_<name>" for a program that names a prefix of its own. A switch
// counts only when it is non-empty.
#pragma once

// The value, or null when neither form is set (or a name is too long to form).
const char* switch_getenv(const char* name, const char* prefix);
