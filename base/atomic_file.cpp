#include "base/atomic_file.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/fs.h"
#include "platform/process.h"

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
  int error_number;     // errno of that failure
  uint8_t temp_exists;  // a file of ours to delete when the handle is dropped (mode 2: the target)
  uint8_t mode;
  unsigned permissions;  // of the file created in mode 2
};

namespace {

// Keeps errno as the failure that led here set it.
void AtomicRelease(OstrelAtomicFile* f) {
  const int saved = errno;
  if (f->fd >= 0) platform_file_close(f->fd);
  if (f->temp_exists) platform_file_remove(f->temp_path);
  free(f->target_path);
  free(f->temp_path);
  free(f);
  errno = saved;
}

// The process id of a temporary name "<base>.tmp-<pid>-0x<handle>-<n>" of
// the target `base`, or 0 when `name` is no such name.
long temporary_owner(const char* name, const std::string& base) {
  const std::string prefix = base + ".tmp-";
  if (strncmp(name, prefix.c_str(), prefix.size()) != 0) return 0;
  const char* p = name + prefix.size();
  auto digits = [&p](int base_kind) {
    const char* start = p;
    while (base_kind == 16 ? isxdigit((unsigned char)*p) : isdigit((unsigned char)*p)) ++p;
    return p != start;
  };
  const char* pid_text = p;
  if (!digits(10) || *p++ != '-' || p[0] != '0' || p[1] != 'x') return 0;
  p += 2;
  if (!digits(16) || *p++ != '-' || !digits(10) || *p != 0) return 0;
  return strtol(pid_text, nullptr, 10);
}

struct StaleScan {
  std::string folder, base;
};

void remove_if_stale(const char* name, void* user) {
  const StaleScan& scan = *static_cast<const StaleScan*>(user);
  const long pid = temporary_owner(name, scan.base);
  // A live process may still be writing it, ours included.
  if (pid <= 0 || pid == platform_process_id() || platform_process_exists(pid)) return;
  platform_file_remove((scan.folder + "/" + name).c_str());
}

// A writer killed in the middle of a store leaves its temporary behind; the
// next store of the same target clears what no running process owns.
void remove_stale_temporaries(const char* target) {
  const int saved = errno;
  const char* slash = strrchr(target, '/');
  if (slash) {
    StaleScan scan{std::string(target, size_t(slash - target)), std::string(slash + 1)};
    platform_dir_for_each(scan.folder.empty() ? "/" : scan.folder.c_str(), remove_if_stale, &scan);
  }
  errno = saved;
}

// Creates the file at temp_path; errno is EEXIST when something is already
// there and EIO for every other failure.
bool atomic_open_exclusive(OstrelAtomicFile* f) {
  int fd = platform_file_create_exclusive(f->temp_path, f->permissions);
  if (fd < 0) {
    errno = errno == EEXIST ? EEXIST : EIO;
    return false;
  }
  f->fd = fd;
  // Mode 2 created the target itself: a failure later must not leave it half written.
  f->temp_exists = 1;
  return true;
}

OstrelAtomicFile* atomic_begin(const char* path, uint64_t limit, uint8_t mode, unsigned permissions = 0666) {
  if (path == nullptr || *path == 0 || !platform_path_is_utf8(path)) return nullptr;
  auto* f = static_cast<OstrelAtomicFile*>(calloc(1, sizeof(OstrelAtomicFile)));
  if (f == nullptr) return nullptr;
  f->fd = -1;
  f->limit = limit;
  f->mode = mode;
  f->permissions = permissions;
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
  remove_stale_temporaries(f->target_path);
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

int AtomicOneShot(const char* path, const void* data, size_t size, uint8_t mode, unsigned permissions = 0666) {
  if (data == nullptr && size > 0) return 0;
  OstrelAtomicFile* f = atomic_begin(path, size, mode, permissions);
  if (f == nullptr) return 0;
  if (!ostrel_atomic_file_write(f, data, size)) {
    ostrel_atomic_file_abort(f);  // keeps errno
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
    f->error_number = errno = EINVAL;
    return 0;
  }
  if (size == 0) return 1;
  if (!platform_file_write(f->fd, data, size)) {
    f->error = 1;
    f->error_number = errno;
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
  bool ok = false;
  int first_error = EBADF;
  if (f->error) {
    first_error = f->error_number;
  } else if (f->fd >= 0) {
    ok = platform_file_sync(f->fd);
    first_error = ok ? 0 : errno;
  }
  if (f->fd >= 0) {
    if (!platform_file_close(f->fd) && ok) {
      ok = false;
      first_error = errno;
    }
    f->fd = -1;
  }
  if (!ok) errno = first_error;
  if (ok) {
    if (f->mode == kAtomicExclusiveInPlace) {
      ok = platform_dir_sync(f->target_path);
      if (ok) f->temp_exists = 0;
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

int ostrel_file_create_exclusive(const char* path, const void* data, size_t size, unsigned mode) {
  return AtomicOneShot(path, data, size, kAtomicExclusiveInPlace, mode);
}
