// Files a user names as outputs on a command line: what is already at the
// path decides whether it may be written. Absent, a regular file (or a link
// to one) and the null device are fine; a folder, FIFO, other device or
// dangling link is refused before anything is written (errno ENODEV or
// EISDIR, whose text is "not a regular file"), and so is a file the user may
// not write (EACCES).
#pragma once
#include <cstddef>

bool output_file_usable(const char* path);

// The whole file at once: a regular file is replaced atomically (through a
// link, its target is), the null device just takes the bytes. False with
// errno after a failure, which leaves the earlier file as it was.
bool output_file_write(const char* path, const void* data, size_t size);

// A file written piece by piece: created or emptied, or the null device as it
// is. The descriptor (blocking) or -1 with errno; `*null_device` tells the
// null device, which cannot be sized or rewritten in place.
int output_file_open_stream(const char* path, bool* null_device);
