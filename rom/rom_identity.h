// ROM identity: whether an image is the game's supported dump, another known
// revision, an unknown dump, an archive or an unreadable file, and the
// explanation the player reads. The expected digests always come from the
// caller. A file whose size modulo 1,024 is 512 carries a copier header,
// which every function here drops before digests and header are read.
#pragma once
#include <cstddef>
#include <cstdint>

// One known revision of the game's ROM; every text may be null or empty.
struct SnesRomRevision {
  const char* name;    // empty: "a different ROM"
  const char* sha256;  // 64 hex digits
  const char* sha1;    // 40 hex digits
  const char* crc32;   // 8 hex digits
  const char* note;    // appended to the long message when this revision is found
};

// What a chosen ROM must be; an empty expected SHA-256 turns the check off.
// A null game name gives the short messages, an empty one the long messages
// for "This game".
struct SnesRomIdentity {
  const char* expected_sha256;
  const SnesRomRevision* revisions;
  int revision_count;
  const char* game_name;
  const char* hint;
};

enum : uint32_t {
  kSnesRomVerified = 0,
  kSnesRomOtherRevision = 1,
  kSnesRomNotKnown = 2,
  kSnesRomArchive = 3,
  kSnesRomUnreadable = 4,
};

struct SnesRomIdentityResult {
  uint32_t status;
  const char* archive_kind;  // "ZIP", "7-Zip", "RAR", "gzip" or null
  int32_t revision_index;    // -1 when no catalog row matched
  char sha256[65];           // lower-case hex
  char sha1[41];             // lower-case hex
  char crc32[9];             // upper-case hex
};

// Files past a signed 32-bit file position are not read.
constexpr uint64_t kSnesRomFileMax = 0x7FFFFFFF;

// The caption of a status: "Wrong ROM", "ROM not recognized", "Archive, not
// a ROM", "ROM unreadable", or "ROM verified" for any other value.
const char* snes_rom_identity_status_title(uint32_t status);

// 512 when a file of `size` bytes carries a copier header, else 0.
size_t snes_rom_copier_header_size(size_t size);

enum SnesRomLoad { kSnesRomLoaded, kSnesRomCannotOpen, kSnesRomCannotRead };
// Reads a whole regular file into a malloc'ed buffer (null for an empty
// file). Opening never waits (a FIFO is refused); folders, devices, files
// past kSnesRomFileMax, failed allocations and short reads cannot be read.
SnesRomLoad snes_rom_load_file(const char* path, uint8_t** data, size_t* size);

// "ZIP", "7-Zip", "RAR" or "gzip" when the file's first bytes are that
// archive's signature, else null.
const char* snes_rom_archive_kind(const uint8_t* data, size_t size);

// Whether a catalog row names this image: every digest the row lists must
// equal the image's (ignoring case); a row without a CRC-32 must list a
// SHA-256 or a SHA-1. A null or empty row never matches.
int snes_rom_revision_matches(const SnesRomRevision* row, const char* sha256, const char* sha1, const char* crc32);

// Index of the first row whose SHA-256 equals `sha256` ignoring case; -1
// when none, for a null list, a count below 1 or a null text.
int snes_rom_revision_find_sha256(const SnesRomRevision* rows, int count, const char* sha256);

// 1 with one sentence on the internal header ("Its header reads ..."); 0
// with an empty buffer when no header position scores high enough.
int snes_rom_describe_header(const uint8_t* image, size_t size, char* buffer, size_t buffer_size);

// Identifies an image against the catalog and the expected SHA-256 and
// returns the status. `result` and `buffer` may be null; the message is
// written into `buffer`, cut silently when it does not fit.
uint32_t snes_rom_identity_check_image(const uint8_t* image, size_t size, const SnesRomRevision* rows, int count,
                                       const char* expected_sha256, const char* game_name, const char* hint,
                                       SnesRomIdentityResult* result, char* buffer, size_t buffer_size);

// The same for a file, read whole. Without an expected SHA-256 it returns 0
// at once and never touches the file.
uint32_t snes_rom_identity_check_file(const char* path, const SnesRomRevision* rows, int count,
                                      const char* expected_sha256, const char* game_name, const char* hint,
                                      SnesRomIdentityResult* result, char* buffer, size_t buffer_size);
