// Text and file helpers shared by the configuration readers.
#pragma once
#include <cstddef>

// Reads a whole file into a malloc'ed buffer with a NUL after the last byte
// (the caller frees it); null when the file cannot be opened. An allocation
// failure or a short read ends the program through Die.
char* ReadWholeFile(const char* path, size_t* size);
