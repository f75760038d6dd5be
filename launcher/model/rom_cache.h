// The one-line files that remember the chosen game image (rom.cfg, disc.cfg):
// where they are looked for, how they are read and written. A problem (a
// missing or unreadable file, a folder or a FIFO at the name, a line that does
// not fit, a path that is too long) makes a lookup answer false and a write
// do nothing; nothing is reported.
#pragma once
#include <cstddef>

// Buffers of a cached path hold this many bytes.
constexpr size_t kLmCacheLineSize = 1024;

// The file `name` in `folder`: the name alone when it has a separator, reads
// as a drive path ("C:x") or there is no folder. False for an empty name or
// when the result does not fit `capacity`.
bool lm_cache_candidate_path(const char* folder, const char* name, char* path, size_t capacity);
// The file's first line without its line end; false when it is empty.
bool lm_read_first_line(const char* path, char text[kLmCacheLineSize]);
// The game image named by the cache file `name` in the working folder, else
// by the one beside the executable, when it opens for reading.
bool lm_try_cached_rom_name(const char* name, char path[kLmCacheLineSize]);
// Writes `value` and a line feed to `name` in `folder` (or the working folder),
// replacing the file whole; an empty or null value deletes it. A path of 1,100
// characters or more does nothing.
void lm_write_sidecar_in_dir(const char* folder, const char* name, const char* value);
// The executable's folder with its trailing separator; false when unknown.
bool lm_exe_folder(char* folder, size_t capacity);
