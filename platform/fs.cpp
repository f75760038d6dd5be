/*
 * Wraps POSIX file and folder calls so that a store can replace a file in whole steps: create a
 * new file, write it, sync it, close it, then rename it over the old one, which also flushes the
 * folder. Creation, writing, flushing, closing, renaming and removal ask InjectedFault first;
 * opening streams, querying paths and locking folders do not. The fault hook is the only state
 * shared between calls. Failures are told through errno, which is therefore saved across cleanup
 * calls.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Atomic because other threads may run file operations while the hook changes. The release store
// in the setter pairs with the acquire load in InjectedFault, so the hook sees whatever was
// written before it was set.
std::atomic<PlatformFsFaultHook> s_fault_hook{nullptr};

// errno the seam wants for this operation, or 0.
int InjectedFault(PlatformFsOp op, const char* path) {
  // Loaded once into a local: a reset to null between the test and the call can then do no harm.
  PlatformFsFaultHook hook = s_fault_hook.load(std::memory_order_acquire);
  return hook ? hook(op, path) : 0;
}

// On failure the bytes already written stay in the file and their number is not reported, so the
// caller has to treat the file as incomplete.
bool WriteAll(int fd, const uint8_t* p, size_t size) {
  while (size != 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {  // no progress and no error: treat as a full device
      errno = ENOSPC;
      return false;
    }
    p += n;
    size -= (size_t)n;
  }
  return true;
}

}  // namespace

// Takes the sequence length from the lead byte, gathers the payload bits, then checks the value.
// E2 82 AC has two extra bytes: cp goes 0x2, 0x82, 0x20AC, and p moves on by 3. An empty path
// passes; null is not allowed.
bool platform_path_is_utf8(const char* path) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(path);
  while (*p) {
    uint8_t c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;  // continuation byte, C0/C1 or F5..FF lead
    }
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;  // also stops at the terminator
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // E0 80 80 decodes to 0, which fits one byte, so it is refused here. Two-byte forms need no
    // test, because leads C0 and C1 were turned away above.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return false;  // overlong
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    // Lead F4 still allows values that are too large: F4 90 80 80 gives 0x110000.
    if (cp > 0x10FFFF) return false;
    p += extra + 1;
  }
  return true;
}

FILE* platform_file_open_stream(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr || !platform_path_is_utf8(path)) {
    errno = EINVAL;
    return nullptr;
  }
  // The mode is translated by hand because standard fopen has no way to ask for a non-blocking
  // open. Only the first letter and a '+' anywhere after it choose the flags.
  const bool plus = strchr(mode, '+') != nullptr;
  int flags;
  switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  int fd;
  do {
    fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  // Reads and writes of the stream may wait as usual; only the open may not.
  const int fl = fcntl(fd, F_GETFL);
  // fdopen owns the descriptor only when it succeeds, so one cleanup below serves both an fcntl
  // and an fdopen failure. It does not truncate for "w"; O_TRUNC has already done that.
  FILE* stream = fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0 ? fdopen(fd, mode) : nullptr;
  if (stream == nullptr) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return stream;
}

bool platform_stream_is_regular(FILE* stream) {
  struct stat st;
  return stream && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}

char* platform_full_path(const char* path) {
  if (path == nullptr || *path == 0) {
    errno = EINVAL;
    return nullptr;
  }
  // An absolute path is copied as it stands: "..", double slashes and links are not resolved here
  // or below.
  if (path[0] == '/') return strdup(path);
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return nullptr;
  size_t a = strlen(cwd), b = strlen(path);
  // Only the root folder ends in a slash: "/" and "a" give "/a", while "/home" and "a" give
  // "/home/a". The two spare bytes in the allocation are for the added slash and the terminator.
  bool slash = a > 0 && cwd[a - 1] == '/';
  char* out = static_cast<char*>(malloc(a + b + 2));
  if (out != nullptr) {
    memcpy(out, cwd, a);
    if (!slash) out[a++] = '/';
    memcpy(out + a, path, b + 1);
  }
  free(cwd);
  return out;
}

int platform_file_create_exclusive(const char* path, unsigned mode) {
  if (int err = InjectedFault(kPlatformFsCreate, path)) {
    errno = err;
    return -1;
  }
  int fd;
  do {
    // O_CREAT with O_EXCL tests and creates in one step, so of two processes racing for the name
    // only one succeeds. Even a dangling link at the name makes it fail.
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode & 07777));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool platform_file_write(int fd, const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (int err = InjectedFault(kPlatformFsWrite, nullptr)) {
    // A device that fills up takes part of the bytes before it refuses.
    WriteAll(fd, p, size / 2);
    errno = err;
    return false;
  }
  return WriteAll(fd, p, size);
}

// Belongs before the rename that publishes the file; otherwise a power loss could leave the new
// name pointing at data that never reached the disk.
bool platform_file_sync(int fd) {
  if (int err = InjectedFault(kPlatformFsSync, nullptr)) {
    errno = err;
    return false;
  }
  int r;
  do {
    r = fsync(fd);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

// Whatever the result, the descriptor must not be used or closed again, since its number may
// already belong to another file.
bool platform_file_close(int fd) {
  if (int err = InjectedFault(kPlatformFsClose, nullptr)) {
    close(fd);  // the descriptor is gone either way
    errno = err;
    return false;
  }
  // On Linux the descriptor is released even when close reports EINTR.
  return close(fd) == 0 || errno == EINTR;
}

bool platform_dir_sync(const char* path) {
  if (int err = InjectedFault(kPlatformFsDirSync, path)) {
    errno = err;
    return false;
  }
  // The folder is cut from the text of the path: "a/b.txt" gives "a", "/b.txt" gives "/", and
  // "b.txt" gives ".".
  const char* slash = strrchr(path, '/');
  char* dir;
  if (slash == nullptr) {
    dir = strdup(".");
  } else if (slash == path) {
    dir = strdup("/");
  } else {
    dir = strndup(path, (size_t)(slash - path));
  }
  if (dir == nullptr) return false;
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  free(dir);
  if (fd < 0) return false;
  int r;
  do {
    r = fsync(fd);
  } while (r != 0 && errno == EINTR);
  int saved = errno;
  close(fd);
  // Some file systems cannot flush a folder; the rename is all we can do there.
  if (r != 0 && (saved == EINVAL || saved == ENOTSUP)) r = 0;
  errno = saved;
  return r == 0;
}

bool platform_file_rename(const char* from, const char* to, bool replace) {
  if (int err = InjectedFault(kPlatformFsRename, to)) {
    errno = err;
    return false;
  }
  if (replace) {
    // rename swaps the target in one step, so a reader opening `to` finds either the old file or
    // the new one.
    if (rename(from, to) != 0) return false;
  } else if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return false;
    // No no-replace rename on this file system: a hard link is just as
    // atomic about an existing target.
    if (link(from, to) != 0) return false;
    // Between link and unlink the file has both names. If the old one cannot be removed, the new
    // one is taken back, so that a failed move leaves the file under `from`.
    if (unlink(from) != 0) {
      int saved = errno;
      unlink(to);
      errno = saved;
      return false;
    }
  }
  // The move has already happened here, so false can also mean that only the flush of the folder
  // failed.
  return platform_dir_sync(to);
}

bool platform_file_remove(const char* path) {
  if (int err = InjectedFault(kPlatformFsRemove, path)) {
    errno = err;
    return false;
  }
  return unlink(path) == 0;
}

bool platform_dir_create(const char* path) {
  if (int err = InjectedFault(kPlatformFsMkdir, path)) {
    errno = err;
    return false;
  }
  if (mkdir(path, 0777) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st;
  // EEXIST says only that something has the name. stat follows links, so a link to a folder is
  // accepted too.
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

bool platform_dir_create_exclusive(const char* path) {
  if (int err = InjectedFault(kPlatformFsMkdir, path)) {
    errno = err;
    return false;
  }
  return mkdir(path, 0777) == 0;
}

// The old content is gone as soon as this succeeds. When it must survive a failed write, create a
// new file and rename it instead.
int platform_file_create_replace(const char* path) {
  if (int err = InjectedFault(kPlatformFsCreate, path)) {
    errno = err;
    return -1;
  }
  int fd;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool platform_dir_rename(const char* from, const char* to) {
  if (int err = InjectedFault(kPlatformFsRename, to)) {
    errno = err;
    return false;
  }
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return false;
    // No no-replace rename here: claim `to` as an empty folder of our own
    // first, which a plain rename may then replace.
    if (mkdir(to, 0777) != 0) return false;
    // rename replaces a folder only while it is empty, so anything put into `to` since the mkdir
    // makes this fail instead of being lost. The rmdir below is bound by the same rule.
    if (rename(from, to) != 0) {
      int saved = errno;
      rmdir(to);
      errno = saved;
      return false;
    }
  }
  return platform_dir_sync(to);
}

namespace {

// Empties the folder open at `dir`; entries are looked at without following
// links, and a folder is entered only through a descriptor opened with
// O_NOFOLLOW, so a link swapped in meanwhile is never walked through.
bool RemoveBelow(int dir) {
  // closedir also closes the descriptor under the listing. The duplicate keeps `dir` open for the
  // calls relative to it below.
  int listing_fd = dup(dir);
  if (listing_fd < 0) return false;
  DIR* listing = fdopendir(listing_fd);
  if (listing == nullptr) {
    close(listing_fd);
    return false;
  }
  // Names are gathered before anything is removed, because it is unspecified how readdir treats
  // entries that change during the walk. errno is cleared first since null from readdir means
  // either the end or an error.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = readdir(listing)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
  }
  const int read_error = errno;
  closedir(listing);
  if (read_error != 0) {
    errno = read_error;
    return false;
  }
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // Someone else removed the entry meanwhile, which is the result wanted anyway.
      if (errno == ENOENT) continue;
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return false;
      // A folder can be removed only once it is empty, so its content goes first. One descriptor
      // stays open for each level of depth, and what was removed before an error stays removed.
      bool emptied = RemoveBelow(sub);
      int saved = errno;
      close(sub);
      errno = saved;
      if (!emptied || unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return false;
    } else if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool platform_tree_remove(const char* path) {
  if (int err = InjectedFault(kPlatformFsRemove, path)) {
    errno = err;
    return false;
  }
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return unlink(path) == 0;
  // If a link has replaced the folder since the lstat, O_NOFOLLOW makes this open fail.
  int dir = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  bool emptied = RemoveBelow(dir);
  int saved = errno;
  close(dir);
  errno = saved;
  return emptied && rmdir(path) == 0;
}

// stat follows links, so a dangling link counts as nothing there.
bool platform_path_exists(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0;
}

bool platform_path_is_file(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool platform_path_is_dir(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Either output may be null, and neither is touched when the result is false.
bool platform_file_info(const char* path, int64_t* size, int64_t* mtime_seconds) {
  struct stat st;
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = int64_t(st.st_size);
  if (mtime_seconds) *mtime_seconds = int64_t(st.st_mtime);
  return true;
}

char* platform_executable_path() {
  size_t room = 256;
  for (;;) {
    char* buffer = static_cast<char*>(malloc(room));
    if (!buffer) return nullptr;
    ssize_t n = readlink("/proc/self/exe", buffer, room);
    if (n < 0) {
      free(buffer);
      return nullptr;
    }
    // readlink cuts a long path silently and adds no terminator, so a full buffer may mean a cut
    // one. A path of 256 bytes fills the first buffer and is read again with 512; a shorter one
    // leaves room for the zero.
    if ((size_t)n < room) {
      buffer[n] = 0;
      return buffer;
    }
    free(buffer);
    room *= 2;
  }
}

bool platform_dir_for_each(const char* path, void (*visit)(const char* name, void* user), void* user) {
  DIR* dir = opendir(path);
  if (!dir) return false;
  while (const dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    // The name lives in the directory stream's own entry, so a visitor that wants to keep it must
    // copy it. Entries come in no particular order.
    visit(entry->d_name, user);
  }
  closedir(dir);
  return true;
}

bool platform_dir_create_private(const char* path) {
  if (int err = InjectedFault(kPlatformFsMkdir, path)) {
    errno = err;
    return false;
  }
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  // lstat describes a link itself, so a link is refused even when it leads to a folder of this
  // user. The check also runs after a fresh mkdir, as the name may have changed hands.
  if (lstat(path, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    errno = EPERM;
    return false;
  }
  return true;
}

int platform_dir_lock(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat held, named;
  // LOCK_NB makes a held lock fail at once instead of waiting. `held` describes the folder that
  // was locked and `named` what the path leads to now; only when device and inode agree do later
  // callers compete for the same lock.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  // Someone may have removed or replaced the folder before the lock was ours.
  if (lstat(path, &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    close(fd);
    errno = ENOENT;
    return -1;
  }
  return fd;
}

// Closing the descriptor drops the lock, provided no duplicate of it is still open. A negative
// value is ignored, so the result of a failed platform_dir_lock may be passed in.
void platform_dir_unlock(int fd) {
  if (fd >= 0) close(fd);
}

void platform_fs_set_fault_hook(PlatformFsFaultHook hook) {
  s_fault_hook.store(hook, std::memory_order_release);
}
