#include "diagnostics/atomic_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/fs.h"

namespace {

enum AtomicMode : uint8_t {
  kAtomicReplace = 0,
  kAtomicCreate = 1,
  kAtomicExclusiveInPlace = 2,
};

constexpr unsigned kTempAttempts = 16;

}  // namespace

struct OstrelAtomicFile {
  int fd;             // descriptor of the file being written, -1 once closed
  char* target_path;  // absolute, UTF-8
  char* temp_path;    // the target itself in mode 2
  uint64_t limit;
  uint64_t written;
  uint8_t error;        // first failed write or flush spoils the handle
  uint8_t temp_exists;  // a temporary file to delete when the handle is dropped
  uint8_t mode;
};

namespace {

void AtomicRelease(OstrelAtomicFile* f) {
  if (f->fd >= 0) platform_file_close(f->fd);
  if (f->temp_exists) platform_file_remove(f->temp_path);
  free(f->target_path);
  free(f->temp_path);
  free(f);
}

// Creates the file at temp_path; errno is EEXIST when something is already
// there and EIO for every other failure.
bool atomic_open_exclusive(OstrelAtomicFile* f) {
  int fd = platform_file_create_exclusive(f->temp_path);
  if (fd < 0) {
    errno = errno == EEXIST ? EEXIST : EIO;
    return false;
  }
  f->fd = fd;
  if (f->mode != kAtomicExclusiveInPlace) f->temp_exists = 1;
  return true;
}

OstrelAtomicFile* atomic_begin(const char* path, uint64_t limit, uint8_t mode) {
  if (path == nullptr || *path == 0 || !platform_path_is_utf8(path)) return nullptr;
  auto* f = static_cast<OstrelAtomicFile*>(calloc(1, sizeof(OstrelAtomicFile)));
  if (f == nullptr) return nullptr;
  f->fd = -1;
  f->limit = limit;
  f->mode = mode;
  f->target_path = platform_full_path(path);
  if (f->target_path == nullptr) {
    AtomicRelease(f);
    return nullptr;
  }
  if (mode == kAtomicExclusiveInPlace) {
    f->temp_path = strdup(f->target_path);
    if (f->temp_path == nullptr || !atomic_open_exclusive(f)) {
      AtomicRelease(f);
      return nullptr;
    }
    return f;
  }
  size_t capacity = strlen(f->target_path) + 64;
  f->temp_path = static_cast<char*>(malloc(capacity));
  if (f->temp_path == nullptr) {
    AtomicRelease(f);
    return nullptr;
  }
  // Process id and handle address keep two writers of one target apart; the
  // index only steps past leftovers of a crashed run.
  for (unsigned attempt = 0; attempt < kTempAttempts; ++attempt) {
    int n = snprintf(f->temp_path, capacity, "%s.tmp-%lu-%p-%u", f->target_path, (unsigned long)getpid(),
                     static_cast<void*>(f), attempt);
    if (n < 0 || (size_t)n >= capacity) break;
    if (atomic_open_exclusive(f)) return f;
    if (errno != EEXIST) break;
  }
  AtomicRelease(f);
  return nullptr;
}

int AtomicOneShot(const char* path, const void* data, size_t size, uint8_t mode) {
  if (data == nullptr && size > 0) return 0;
  OstrelAtomicFile* f = atomic_begin(path, size, mode);
  if (f == nullptr) return 0;
  if (!ostrel_atomic_file_write(f, data, size)) {
    ostrel_atomic_file_abort(f);
    return 0;
  }
  return ostrel_atomic_file_commit(f);
}

}  // namespace

OstrelAtomicFile* ostrel_atomic_file_begin(const char* path, uint64_t byte_limit) {
  return atomic_begin(path, byte_limit, kAtomicReplace);
}

OstrelAtomicFile* ostrel_atomic_file_begin_create(const char* path, uint64_t byte_limit) {
  return atomic_begin(path, byte_limit, kAtomicCreate);
}

int ostrel_atomic_file_write(OstrelAtomicFile* f, const void* data, size_t size) {
  if (f == nullptr || f->error || f->fd < 0) return 0;
  if ((data == nullptr && size > 0) || size > f->limit - f->written) {
    f->error = 1;
    return 0;
  }
  if (size == 0) return 1;
  if (!platform_file_write(f->fd, data, size)) {
    f->error = 1;
    return 0;
  }
  f->written += size;
  return 1;
}

// Writes go straight to the descriptor, so there is no user-space buffer to
// push; a spoiled handle still reports its failure.
int ostrel_atomic_file_flush(OstrelAtomicFile* f) {
  if (f == nullptr || f->error || f->fd < 0) return 0;
  return 1;
}

int ostrel_atomic_file_commit(OstrelAtomicFile* f) {
  if (f == nullptr) return 0;
  bool ok = !f->error && f->fd >= 0 && platform_file_sync(f->fd);
  if (f->fd >= 0) {
    if (!platform_file_close(f->fd)) ok = false;
    f->fd = -1;
  }
  if (ok) {
    if (f->mode == kAtomicExclusiveInPlace) {
      ok = platform_dir_sync(f->target_path);
    } else if (platform_file_rename(f->temp_path, f->target_path, f->mode == kAtomicReplace)) {
      f->temp_exists = 0;
    } else {
      // When the move went through but the folder flush failed, the remove
      // in the release finds nothing; the store still reports the failure.
      ok = false;
    }
  }
  AtomicRelease(f);
  return ok ? 1 : 0;
}

void ostrel_atomic_file_abort(OstrelAtomicFile* f) {
  if (f != nullptr) AtomicRelease(f);
}

int ostrel_atomic_file_store(const char* path, const void* data, size_t size) {
  return AtomicOneShot(path, data, size, kAtomicReplace);
}

int ostrel_atomic_file_create(const char* path, const void* data, size_t size) {
  return AtomicOneShot(path, data, size, kAtomicCreate);
}

int ostrel_file_create_exclusive(const char* path, const void* data, size_t size) {
  return AtomicOneShot(path, data, size, kAtomicExclusiveInPlace);
}
