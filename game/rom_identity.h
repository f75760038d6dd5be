// ROM identity and selection: which file is the game's image and whether it
// is the supported dump.
#pragma once
#include <cstddef>
#include <cstdint>

// One known revision of the game's ROM; every text may be null or empty.
struct SnesRomRevision {
  const char* name;
  const char* sha256;  // 64 hex digits
  const char* sha1;    // 40 hex digits
  const char* crc32;   // 8 hex digits
  const char* note;
};

// What a chosen ROM must be; an empty expected SHA-256 turns the check off.
struct SnesRomIdentity {
  const char* expected_sha256;
  const SnesRomRevision* revisions;
  int revision_count;
  const char* game_name;
  const char* hint;
};

// Finds the ROM named by the first non-option argument of argv[1..argc-1]
// and checks it; 1 with its full path in `buffer`. Until images are
// identified by their digests, any readable regular file passes.
int varlune_launcher_resolve_rom_identity(int argc, const char* const* argv, const SnesRomIdentity* identity,
                                          char* buffer, size_t size);

// The ROM path cached in rom.cfg beside the executable; 0 with an empty
// buffer when there is none. Not kept yet: always 0.
int varlune_rom_cache_read(char* buffer, size_t size);

// Index of the first row whose SHA-256 equals `sha256` ignoring case; -1
// when none, for a null list, a count below 1 or a null text.
int snes_rom_revision_find_sha256(const SnesRomRevision* rows, int count, const char* sha256);
