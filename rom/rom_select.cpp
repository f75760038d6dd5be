/*
 * Chooses the ROM to run and verifies it. The public resolvers each build a check and hand it to
 * resolve, which takes a path from the command line, the cache or the dialog and caches it once
 * the check accepts it; the SHA-256 resolver goes through the identity one. The verifiers load the
 * whole file, hash it without its copier header and free it before they report. Messages go to
 * stderr, and refusals may also open a message box.
 */
#include "rom/rom_select.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hashes.h"
#include "base/paths.h"
#include "platform/dialog.h"
#include "platform/file_access.h"

namespace {

// Tells a check what a refusal leads to. On the command line it ends the search, so a check may
// warn and accept instead; in interactive mode it brings up the dialog.
enum class Mode { kCommandLine, kInteractive };

bool has_text(const char* s) { return s && *s; }

// The result points into argv and is not a copy. A null argv gives null.
const char* first_rom_argument(int argc, const char* const* argv) {
  for (int i = 1; argv && i < argc; ++i)
    if (has_text(argv[i]) && argv[i][0] != '-') return argv[i];
  return nullptr;
}

void rom_cfg_path(char* buffer, size_t size) {
  if (!varlune_exe_dir_path("rom.cfg", buffer, size)) snprintf(buffer, size, "rom.cfg");
}

// The image without its copier header, for the single-value verifiers; false
// when it cannot be loaded (saying so when it cannot even be opened).
bool load_image(const char* path, uint8_t** data, const uint8_t** image, size_t* size) {
  // On success the caller frees *data, and *image points inside that same block, so it is dead
  // after the free. On failure the block is already freed and nulled, so the callers just return.
  size_t length = 0;
  const SnesRomLoad load = snes_rom_load_file(path, data, &length);
  if (load == kSnesRomCannotOpen) fprintf(stderr, "[Launcher] Cannot open '%s'\n", path ? path : "");
  if (load != kSnesRomLoaded || length == 0) {
    free(*data);
    *data = nullptr;
    return false;
  }
  // Worked out from the file length alone.
  const size_t skip = snes_rom_copier_header_size(length);
  *image = *data + skip;
  *size = length - skip;
  return true;
}

void wrong_rom(const char* message) {
  // Written and flushed first, so the text is out before the box opens.
  fprintf(stderr, "[Launcher] %s\n", message);
  fflush(stderr);
  platform_message_box(kPlatformBoxWarning, "Wrong ROM", message);
}

// Finds and checks the ROM; `check(path, mode)` says whether it passes.
template <typename Check>
int resolve(int argc, const char* const* argv, Check check, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (const char* given = first_rom_argument(argc, argv)) {
    // If no absolute path can be made, the argument is used as typed, provided it fits with its
    // NUL: a buffer of 8 takes 7 characters.
    if (!varlune_abspath(given, buffer, size)) {
      const size_t length = strlen(given);
      if (length >= size) {
        // Cut to fit, the path could name another file.
        buffer[0] = 0;
        fprintf(stderr, "[Launcher] %s: '%s'\n[Launcher] %s\n", snes_rom_identity_status_title(kSnesRomUnreadable),
                given, "This file could not be read. It may have been moved or deleted.");
        return 0;
      }
      memcpy(buffer, given, length + 1);
    }
    if (!check(buffer, Mode::kCommandLine)) return 0;
    // The result is ignored, since a ROM that passed is used whether or not it could be cached.
    // Dumps accepted with only a warning are cached too.
    varlune_rom_cache_write(buffer);
    printf("[Launcher] ROM: %s\n", buffer);
    return 1;
  }
  // True only for the first round, when the cached path stands in for a choice in the dialog.
  bool have = varlune_rom_cache_read(buffer, size) != 0;
  for (;;) {
    if (!have && !varlune_pick_rom_file(buffer, size)) {
      fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
      buffer[0] = 0;
      return 0;
    }
    // The cached path gets one try. If this stayed true, a refused one would never lead to the
    // dialog.
    have = false;
    if (check(buffer, Mode::kInteractive)) {
      varlune_rom_cache_write(buffer);
      printf("[Launcher] ROM: %s\n", buffer);
      return 1;
    }
    // Drops the refused path before the dialog is given the buffer.
    buffer[0] = 0;
  }
}

// Returns true for a verified file, and on the command line also for one that is merely another
// revision or unknown. Other refusals open a box, except the case below.
bool identity_check(const SnesRomIdentity& id, const char* path, Mode mode) {
  char message[1536];
  const uint32_t status = snes_rom_identity_check_file(path, id.revisions, id.revision_count, id.expected_sha256,
                                                       id.game_name, id.hint, nullptr, message, sizeof(message));
  if (status == kSnesRomVerified) return true;
  const char* title = snes_rom_identity_status_title(status);
  fprintf(stderr, "[Launcher] %s: '%s'\n[Launcher] %s\n", title, path, message);
  // The file can no longer be opened, for example a cached path whose ROM was moved. The dialog
  // comes back at once, without a box in between.
  if (mode == Mode::kInteractive && status == kSnesRomUnreadable && !varlune_rom_is_readable(path)) return false;
  // Only a dump that may be the game goes on; an archive or an unreadable
  // file would fail as a ROM.
  if (mode == Mode::kCommandLine && (status == kSnesRomOtherRevision || status == kSnesRomNotKnown)) {
    fprintf(stderr, "[Launcher] Warning: continuing anyway with an unverified ROM\n");
    return true;
  }
  fflush(stderr);
  const std::string box = std::string(message) + "\n\nPlease select the correct ROM file.";
  platform_message_box(kPlatformBoxWarning, title, box.c_str());
  return false;
}

}  // namespace

int varlune_launcher_resolve_rom(int argc, const char* const* argv, uint32_t expected_crc32, char* buffer,
                                 size_t size) {
  // varlune_rom_verify_crc32 reports a mismatch itself, so only the command-line warning is added
  // here.
  auto check = [expected_crc32](const char* path, Mode mode) {
    if (varlune_rom_verify_crc32(path, expected_crc32)) return true;
    if (mode == Mode::kInteractive) return false;
    fprintf(stderr, "[Launcher] Warning: CRC mismatch for '%s' - continuing anyway\n", path);
    return true;
  };
  return resolve(argc, argv, check, buffer, size);
}

int varlune_launcher_resolve_rom_sha256(int argc, const char* const* argv, const uint8_t* expected_sha256,
                                        char* buffer, size_t size) {
  // 64 digits and a NUL. The identity only points at this array, which is sound because the
  // resolver finishes before this function returns.
  char hex[65] = "";
  if (expected_sha256) digest_hex(expected_sha256, 32, hex);
  const SnesRomIdentity identity = {hex, nullptr, 0, nullptr, nullptr};
  return varlune_launcher_resolve_rom_identity(argc, argv, &identity, buffer, size);
}

int varlune_launcher_resolve_rom_identity(int argc, const char* const* argv, const SnesRomIdentity* identity,
                                          char* buffer, size_t size) {
  // A copy of the struct, but the strings and revisions it points to stay the caller's and must
  // last for the call. Null gives an identity with every field zeroed.
  const SnesRomIdentity id = identity ? *identity : SnesRomIdentity{};
  auto check = [&id](const char* path, Mode mode) { return identity_check(id, path, mode); };
  return resolve(argc, argv, check, buffer, size);
}

int varlune_launcher_resolve_rom_sha256_multi(int argc, const char* const* argv, const uint8_t (*digests)[32],
                                              int count, char* buffer, size_t size) {
  // Captures the digests pointer, not the digests, so the table must outlive the call.
  auto check = [digests, count](const char* path, Mode mode) {
    if (mode == Mode::kInteractive && !varlune_rom_is_readable(path)) {
      fprintf(stderr, "[Launcher] '%s' is not readable - pick again.\n", path);
      return false;
    }
    // Without digests the file is not hashed at all. A match below 0 only warns, and the file is
    // accepted.
    if (digests && count > 0 && varlune_rom_match_sha256(path, digests, count) < 0)
      fprintf(stderr,
              "[Launcher] Warning: '%s' is not a recognized ROM for this build - loading anyway; the game may "
              "misbehave.\n",
              path);
    return true;
  };
  return resolve(argc, argv, check, buffer, size);
}

int varlune_read_first_line(const char* path, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  const int fd = platform_file_open_regular(path);
  if (fd < 0) return 0;
  // One byte past what fits, or a line end, is enough to tell.
  std::string text;
  char chunk[512];
  // The text can pass `size` by up to one chunk; the tests after the loop sort that out.
  while (text.size() <= size && text.find('\n') == std::string::npos) {
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    // A signal interrupted the read before any byte arrived, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, size_t(n));
  }
  close(fd);
  // Cut at the line feed first, so that the carriage returns just before it become the end and can
  // be dropped. "a.sfc\r\nx" becomes "a.sfc", which fits a size of 6 but not 5.
  const size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  while (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty() || text.size() >= size || text.find('\0') != std::string::npos) return 0;
  memcpy(buffer, text.c_str(), text.size() + 1);
  return 1;
}

int varlune_rom_cache_read(char* buffer, size_t size) {
  char file[kHostExePathMax + 1];
  rom_cfg_path(file, sizeof(file));
  if (!varlune_read_first_line(file, buffer, size)) return 0;
  // What is there must be a file: a folder or a FIFO is no ROM.
  struct stat st;
  // A path that stat cannot reach is still returned as found; the resolver's check then decides
  // about it.
  if (stat(buffer, &st) == 0 && !S_ISREG(st.st_mode)) {
    buffer[0] = 0;
    return 0;
  }
  return 1;
}

int varlune_rom_cache_write(const char* path) {
  if (!has_text(path)) return 0;
  char file[kHostExePathMax + 1];
  rom_cfg_path(file, sizeof(file));
  // O_NONBLOCK makes opening a FIFO without a reader fail instead of waiting. The old content is
  // cut at once, so a failed write does not bring the earlier path back.
  const int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  struct stat st;
  const std::string line = std::string(path) + "\n";
  // Nothing is written when rom.cfg turns out to be a device or a FIFO.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  for (size_t done = 0; ok && done < line.size();) {
    const ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // write may take only part of the line, so the loop goes on from `done`. A result of 0 counts
    // as failure; otherwise the loop could spin without progress.
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  // close can report a write error that came late, so it counts toward the result.
  if (close(fd) != 0) ok = false;
  return ok ? 1 : 0;
}

int varlune_pick_rom_file(char* buffer, size_t size) {
  static const PlatformFileFilter kFilters[] = {
      {"SNES ROMs (*.sfc;*.smc)", "*.sfc;*.smc"},
      {"All Files (*.*)", "*.*"},
  };
  // The 2 must equal the number of entries in kFilters.
  return platform_pick_file("Select SNES ROM", kFilters, 2, buffer, size);
}

// The answer holds only for the moment of the call, as the file is closed again at once.
int varlune_rom_is_readable(const char* path) {
  const int fd = platform_file_open_regular(path);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

int varlune_rom_verify_crc32(const char* path, uint32_t expected) {
  // With nothing expected, the file is not even opened.
  if (expected == 0) return 1;
  uint8_t* data = nullptr;
  const uint8_t* image = nullptr;
  size_t size = 0;
  if (!load_image(path, &data, &image, &size)) return 0;
  const uint32_t got = crc32_compute(image, size);
  free(data);
  if (got == expected) return 1;
  char message[256];
  snprintf(message, sizeof(message),
           "ROM CRC32 mismatch.\n\nExpected: %08X\nGot:      %08X\n\nPlease select the correct ROM file.", expected, got);
  wrong_rom(message);
  return 0;
}

int varlune_rom_verify_sha256(const char* path, const uint8_t* expected) {
  if (!expected) return 1;
  uint8_t* data = nullptr;
  const uint8_t* image = nullptr;
  size_t size = 0;
  if (!load_image(path, &data, &image, &size)) return 0;
  // The raw digests are compared; the hex forms are made only for the message.
  uint8_t got[32];
  sha256_compute(image, size, got);
  free(data);
  if (memcmp(got, expected, 32) == 0) return 1;
  char want_hex[65], got_hex[65], message[512];
  digest_hex(expected, 32, want_hex);
  digest_hex(got, 32, got_hex);
  snprintf(message, sizeof(message),
           "ROM SHA-256 mismatch.\n\nExpected:\n%s\n\nGot:\n%s\n\nPlease select the correct ROM file.", want_hex,
           got_hex);
  wrong_rom(message);
  return 0;
}

int varlune_rom_match_sha256(const char* path, const uint8_t (*digests)[32], int count) {
  uint8_t* data = nullptr;
  const uint8_t* image = nullptr;
  size_t size = 0;
  // A file that cannot be loaded gives the same -1 as one that matches nothing.
  if (!load_image(path, &data, &image, &size)) return -1;
  uint8_t got[32];
  sha256_compute(image, size, got);
  free(data);
  // Null digests skip the loop, so the hash is printed and -1 returned.
  for (int i = 0; digests && i < count; ++i)
    if (memcmp(got, digests[i], 32) == 0) return i;
  char hex[65];
  digest_hex(got, 32, hex);
  fprintf(stderr, "[Launcher] ROM SHA-256 %s matches no known hash.\n", hex);
  return -1;
}
