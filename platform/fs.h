// File operations of our POSIX layer for stores that must never leave a
// half-written file: exclusive creation, complete writes, flushes of file and
// folder, rename with or without replace, removal. Failures return false (or
// -1) with errno set.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool platform_path_is_utf8(const char* path);

// A buffered stream on `path` with an fopen mode ("rb", "wb", "ab"); null with
// EINVAL when the path is not strict UTF-8. The open itself never waits for a
// FIFO's peer (writing to one without a reader fails with ENXIO); callers that
// must not wait on reads check platform_stream_is_regular.
FILE* platform_file_open_stream(const char* path, const char* mode);
// Whether the stream's file is a regular file (not a FIFO, device or folder).
bool platform_stream_is_regular(FILE* stream);

// Absolute form of `path` (relative paths are taken from the working folder);
// a malloc'ed string the caller frees, or null.
char* platform_full_path(const char* path);

// Creates `path` new (fails with EEXIST when anything is there); write-only,
// closed on exec, with the permission bits `mode` less the umask. Returns the
// descriptor or -1.
int platform_file_create_exclusive(const char* path, unsigned mode = 0666);

// Writes all `size` bytes, retrying short writes; false on the first error.
bool platform_file_write(int fd, const void* data, size_t size);

// Flushes the file's data and metadata to the disk.
bool platform_file_sync(int fd);

bool platform_file_close(int fd);

// Moves `from` to `to` in the same folder and flushes the folder, so the move
// itself survives a power loss. Without `replace` an existing `to` fails the
// move with EEXIST and is left alone.
bool platform_file_rename(const char* from, const char* to, bool replace);

// Flushes the folder that holds `path` (its directory entries).
bool platform_dir_sync(const char* path);

bool platform_file_remove(const char* path);

// Creates the folder `path`; an existing folder counts as success.
bool platform_dir_create(const char* path);

// Creates the folder `path` new: fails with EEXIST when anything is there.
bool platform_dir_create_exclusive(const char* path);

// Opens `path` for writing, created or truncated; a link at `path` is never
// followed (ELOOP). Returns the descriptor or -1.
int platform_file_create_replace(const char* path);

// Moves the folder `from` to `to` on the same file system without replacing
// anything at `to` (EEXIST), then flushes the folder that holds `to`.
bool platform_dir_rename(const char* from, const char* to);

// Removes `path` and everything below it. Links anywhere in the tree,
// `path` included, are removed themselves and never followed. ENOENT when
// nothing is at `path`; on another error the walk stops there.
bool platform_tree_remove(const char* path);

// Whether anything exists at `path`.
bool platform_path_exists(const char* path);
// Whether `path` names a regular file, or a folder (links followed).
bool platform_path_is_file(const char* path);
bool platform_path_is_dir(const char* path);
// Size in bytes and modification time (seconds since 1970) of a regular file;
// false when `path` names none.
bool platform_file_info(const char* path, int64_t* size, int64_t* mtime_seconds);

// Calls `visit(name, user)` for every entry of the folder `path` except "."
// and ".."; false when the folder cannot be read.
bool platform_dir_for_each(const char* path, void (*visit)(const char* name, void* user), void* user);

// A folder of our own in a place others may write to (a shared temporary
// folder): created 0700 when missing, and accepted only when it is a real
// folder, not a link, owned by this user. Fails with EPERM otherwise.
bool platform_dir_create_private(const char* path);

// Takes an advisory lock on the folder `path` for as long as the returned
// descriptor is open (the system lets go when the holder dies). -1 when
// another descriptor holds it (EWOULDBLOCK), or when `path` is no folder or
// was replaced while the lock was taken.
int platform_dir_lock(const char* path);
void platform_dir_unlock(int fd);

// Path of the running program's file; a malloc'ed string the caller frees, or null.
char* platform_executable_path();

// Test seam: a hook that may fail any of the operations above before it touches
// the disk, to act out a full disk or a refused folder. It returns 0 to let the
// operation run, or the errno to fail it with. `path` is null for descriptor
// operations. Null removes the hook.
enum PlatformFsOp {
  kPlatformFsCreate,
  kPlatformFsWrite,
  kPlatformFsSync,
  kPlatformFsClose,
  kPlatformFsRename,
  kPlatformFsDirSync,
  kPlatformFsRemove,
  kPlatformFsMkdir,
};
using PlatformFsFaultHook = int (*)(PlatformFsOp op, const char* path);
void platform_fs_set_fault_hook(PlatformFsFaultHook hook);
