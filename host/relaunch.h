// Starting this executable again (the in-game launcher's restart).
#pragma once
#include <cstddef>

constexpr size_t kCommandLineMax = 8191;

// Appends one argument to a command line of at most 8,191 characters in the
// Windows quoting rules (a blank before every argument but the first). 0 when
// it does not fit; the line stays NUL-terminated.
int AppendQuoted(char* buffer, size_t* length, const char* argument);

// Starts this executable with `args` (without a program name) in the same
// folder and environment and does not wait for it. 1 when it started. The
// quoted command line only names the run in messages; the arguments are
// handed over as they are.
int varlune_host_relaunch(int argc, const char* const* args);
