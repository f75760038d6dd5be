/*
 * Writes user-named outputs either in one piece or through a descriptor, choosing the route by
 * what platform_output_kind finds at the path. The usability check only looks and creates nothing.
 * The whole-file route hands regular and absent paths to the atomic store, while the stream route
 * opens the file itself and then checks the descriptor it got, since the path can change after the
 * look. Callers read errno after a refusal, so cleanup on the way out must not disturb it.
 */
#include "diagnostics/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/atomic_file.h"
#include "platform/file_access.h"
#include "platform/fs.h"

bool output_file_usable(const char* path) {
  switch (platform_output_kind(path)) {
    case kPlatformOutputOther:
      errno = platform_path_is_dir(path) ? EISDIR : ENODEV;
      return false;
    case kPlatformOutputFile:
      // Replacing by rename would get past a file the user may not write.
      return access(path, W_OK) == 0;
    default:
      return true;
  }
}

bool output_file_write(const char* path, const void* data, size_t size) {
  switch (platform_output_kind(path)) {
    case kPlatformOutputOther:
      return output_file_usable(path);
    case kPlatformOutputNull: {
      const int fd = platform_null_open(path);
      if (fd < 0) return false;
      const bool ok = platform_file_write(fd, data, size);
      // close may set errno itself, so the reason for a failed write is held across it.
      const int err = errno;
      close(fd);
      errno = err;
      return ok;
    }
    case kPlatformOutputFile: {
      if (!output_file_usable(path)) return false;
      // The store puts a new file in place of the name; a link stays a link.
      char* target = realpath(path, nullptr);
      if (!target) return false;
      const bool ok = ostrel_atomic_file_store(target, data, size) == 1;
      const int err = errno;
      free(target);
      errno = err;
      return ok;
    }
    case kPlatformOutputAbsent:
      break;
  }
  return ostrel_atomic_file_store(path, data, size) == 1;
}

int output_file_open_stream(const char* path, bool* null_device) {
  *null_device = false;
  switch (platform_output_kind(path)) {
    case kPlatformOutputOther:
      output_file_usable(path);
      return -1;
    case kPlatformOutputNull:
      *null_device = true;
      return platform_null_open(path);
    default:
      break;
  }
  // Without waiting: a FIFO put there since the look fails the open.
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  struct stat st;
  int err = 0;
  // The present flags are fetched so that only O_NONBLOCK is cleared below; the caller gets a
  // blocking descriptor.
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || flags < 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    err = ENODEV;
  } else if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    err = errno;
  }
  if (err) {
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}
