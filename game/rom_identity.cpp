/*
 * Picks the ROM path from the command line, makes it absolute where it can, and accepts it if it
 * opens as a regular file; a separate lookup matches a digest against a list of known revisions.
 */
#include "game/rom_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "host/session/host_paths.h"

namespace {

bool readable_regular_file(const char* path) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer, and fstat then judges the
  // very file that was opened.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  close(fd);
  return ok;
}

}  // namespace

int varlune_launcher_resolve_rom_identity(int argc, const char* const* argv, const SnesRomIdentity* identity,
                                          char* buffer, size_t size) {
  (void)identity;
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  const char* given = nullptr;
  // Empty arguments and those starting with '-' are passed over: "-v a.sfc b.sfc" gives a.sfc.
  for (int i = 1; i < argc && argv; ++i) {
    if (argv[i] && argv[i][0] && argv[i][0] != '-') {
      given = argv[i];
      break;
    }
  }
  if (!given) {
    // No cached ROM and no file dialog yet.
    fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
    return 0;
  }
  if (!varlune_abspath(given, buffer, size)) snprintf(buffer, size, "%s", given);
  if (!readable_regular_file(buffer)) {
    fprintf(stderr,
            "[Launcher] ROM unreadable: '%s'\n"
            "[Launcher] This file could not be read. It may have been moved or deleted.\n",
            buffer);
    // The buffer still holds the path here, so callers must go by the return value.
    return 0;
  }
  printf("[Launcher] ROM: %s\n", buffer);
  return 1;
}

int varlune_rom_cache_read(char* buffer, size_t size) {
  if (buffer && size) buffer[0] = 0;
  return 0;
}

int snes_rom_revision_find_sha256(const SnesRomRevision* rows, int count, const char* sha256) {
  if (!rows || count < 1 || !sha256) return -1;
  for (int i = 0; i < count; ++i)
    if (rows[i].sha256 && strcasecmp(rows[i].sha256, sha256) == 0) return i;
  return -1;
}
