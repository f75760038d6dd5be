/*
 * Opens and reads a path only when it names a regular file, and classifies output paths before
 * they are written. The readers all get their descriptor from platform_file_open_regular, which
 * checks the file type both before and after the open; the malloc variant is built on the one that
 * takes a reserve callback. Errors travel through errno, so it is saved around close and free, or
 * set after them. Nothing is shared between calls.
 */
#include "platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// errno for a path that is there but is not a regular file.
int kind_error(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENODEV; }

// Compares device numbers, not names, so a link to the null device or another node for it counts
// as well. When /dev/null itself cannot be looked at, nothing counts.
bool is_null_device(const struct stat& st) {
  struct stat null_st;
  return S_ISCHR(st.st_mode) && stat("/dev/null", &null_st) == 0 && S_ISCHR(null_st.st_mode) &&
         st.st_rdev == null_st.st_rdev;
}

}  // namespace

int platform_file_open_regular(const char* path) {
  if (path == nullptr || *path == 0) {
    errno = ENOENT;
    return -1;
  }
  // A look before opening keeps devices from ever being opened (some act on
  // open); the check on the descriptor covers a swap in between.
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = kind_error(st.st_mode);
    return -1;
  }
  int fd;
  do {
    // Should a FIFO have taken the file's place since the stat, O_NONBLOCK keeps this open from
    // waiting for a writer. O_NOCTTY keeps a terminal from becoming the controlling one.
    fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = kind_error(st.st_mode);
  }
  if (err) {
    close(fd);
    errno = err;
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool platform_file_read_regular_to(const char* path, size_t limit, void* (*reserve)(size_t size, void* user),
                                   void* user, size_t* size) {
  if (size) *size = 0;
  const int fd = platform_file_open_regular(path);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return false;
  }
  // A file of exactly `limit` bytes passes: with a limit of 100, 100 bytes are read and 101 give
  // EFBIG. Refusing SIZE_MAX keeps the `want + 1` in platform_file_read_regular from wrapping to
  // 0.
  if (st.st_size < 0 || uint64_t(st.st_size) > limit || uint64_t(st.st_size) >= SIZE_MAX) {
    close(fd);
    errno = EFBIG;
    return false;
  }
  // A file that changes meanwhile gives what it held up to its size at the look.
  const size_t want = size_t(st.st_size);
  // Also called for an empty file, with 0, and null counts as failure even then. The memory stays
  // the caller's when a later read fails.
  char* buffer = static_cast<char*>(reserve(want, user));
  if (buffer == nullptr) {
    close(fd);
    errno = ENOMEM;
    return false;
  }
  size_t done = 0;
  while (done < want) {
    const ssize_t n = read(fd, buffer + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  close(fd);
  if (size) *size = done;
  return true;
}

char* platform_file_read_regular(const char* path, size_t limit, size_t* size) {
  char* buffer = nullptr;
  // Stores the block through `user`, so that the function below can still free it when reading
  // fails after the allocation.
  const auto reserve = [](size_t want, void* user) -> void* {
    char*& out = *static_cast<char**>(user);
    out = static_cast<char*>(malloc(want + 1));
    return out;
  };
  size_t done = 0;
  if (!platform_file_read_regular_to(path, limit, reserve, &buffer, &done)) {
    const int err = errno;
    free(buffer);
    errno = err;
    if (size) *size = 0;
    return nullptr;
  }
  // `done` is at most `want`, so the terminator fits the block even when the file did not shrink.
  buffer[done] = 0;
  if (size) *size = done;
  return buffer;
}

// A read may return less than asked, hence the loop up to `size` or the end of the file. A `size`
// of 0 still opens and checks the file, then returns 0.
long platform_file_read_head(const char* path, void* buffer, size_t size) {
  const int fd = platform_file_open_regular(path);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  close(fd);
  return long(done);
}

PlatformOutputKind platform_output_kind(const char* path) {
  struct stat st;
  if (path == nullptr || *path == 0) return kPlatformOutputOther;
  if (stat(path, &st) == 0) {
    if (S_ISREG(st.st_mode)) return kPlatformOutputFile;
    return is_null_device(st) ? kPlatformOutputNull : kPlatformOutputOther;
  }
  // Nothing behind the name, but a dangling link would send the write
  // elsewhere. A name that cannot be reached at all is left to the write,
  // which says why.
  return lstat(path, &st) == 0 ? kPlatformOutputOther : kPlatformOutputAbsent;
}

int platform_null_open(const char* path) {
  int fd;
  do {
    fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  // Checked on the descriptor, so the answer holds for what was really opened. Without O_CREAT and
  // O_TRUNC in the open, a wrong target is neither created nor emptied.
  if (fstat(fd, &st) != 0 || !is_null_device(st)) {
    close(fd);
    errno = ENODEV;
    return -1;
  }
  return fd;
}

// The text from strerror may be overwritten by a later call, so use or copy it at once.
const char* platform_file_error_text(int err) {
  if (err == EISDIR || err == ENODEV) return "not a regular file";
  return strerror(err);
}
