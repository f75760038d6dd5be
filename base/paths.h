// Paths anchored on the executable. Each path
// helper returns 1 on success and 0 on failure.
#pragma once
#include <cstddef>

constexpr size_t kHostExePathMax = 1023;

// Full form of `path` (from the working directory, "." and ".." folded);
// fails for a null or empty path, no buffer, size 0 or a result that does not fit.
int varlune_abspath(const char* path, char* buffer, size_t size);
// The executable's full path (at most 1,023 characters).
int varlune_exe_path(char* buffer, size_t size);
// Its file name without folder and without a trailing ".exe" (any case) when
// the name is longer than four characters.
int varlune_exe_basename(char* buffer, size_t size);
// The executable's folder with its trailing separator, then `name`.
int varlune_install_dir_path(const char* name, char* buffer, size_t size);
// The same, refusing a folder that reads "." (a relative start).
int varlune_exe_dir_path(const char* name, char* buffer, size_t size);
// Changes the working directory to the executable's folder when a probe file
// can be created and removed there; prints what it did.
int varlune_anchor_to_exe_dir();

// Creates one folder; 0 on success, -1 with errno otherwise (an existing
// folder gives EEXIST).
int MkDir(const char* path);

// The file-name part of `path` without ".exe" as varlune_exe_basename does it.
int host_path_basename(const char* path, char* buffer, size_t size);
// The folder part of `path` (through its last separator) followed by `name`;
// with `refuse_dot`, a folder that reads "." followed by a separator fails.
int host_path_dir_join(const char* path, const char* name, bool refuse_dot, char* buffer, size_t size);
