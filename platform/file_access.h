// Opening files that a player names: whatever sits at the path (a folder, a
// FIFO, a device, a dangling link, an unreadable file) gives an answer at once
// instead of a read that never ends or never starts.
#pragma once
#include <cstddef>

// Opens `path` (links followed) for reading when it is a regular file: the
// descriptor, blocking and closed on exec, or -1 with errno. Nothing else is
// ever opened in a way that waits: EISDIR for a folder, ENODEV for a FIFO,
// device or socket.
int platform_file_open_regular(const char* path);

// The whole regular file at `path` as a malloc'ed buffer with a zero byte
// after its `*size` bytes, or null with errno as above, or EFBIG when it holds
// more than `limit` bytes.
char* platform_file_read_regular(const char* path, size_t limit, size_t* size);

// The same into memory of the caller's: `reserve(n, user)` hands out room for
// the file's n bytes (null fails with ENOMEM); `*size` gets the bytes read,
// fewer than n when the file shrank meanwhile. False with errno as above.
bool platform_file_read_regular_to(const char* path, size_t limit, void* (*reserve)(size_t size, void* user),
                                   void* user, size_t* size);

// The first bytes of the regular file at `path`, up to `size` of them, read
// into `buffer`: how many it got (a larger file is no error), or -1 with
// errno as above.
long platform_file_read_head(const char* path, void* buffer, size_t size);

// What an output path holds before it is written. A link counts as what it
// points at; a dangling one as "other". A path that cannot be looked at (a
// missing folder on the way) counts as absent: writing it fails with the
// reason.
enum PlatformOutputKind {
  kPlatformOutputAbsent,
  kPlatformOutputFile,
  kPlatformOutputNull,  // the null device: written to, never replaced
  kPlatformOutputOther,
};
PlatformOutputKind platform_output_kind(const char* path);

// Opens the null device at `path` for writing, without truncating it: the
// descriptor or -1 with errno.
int platform_null_open(const char* path);

// Text for an errno from the calls above: "not a regular file" for EISDIR and
// ENODEV, else the system's text.
const char* platform_file_error_text(int err);
