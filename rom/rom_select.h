// ROM selection: the image named on the command line, else the one cached in
// rom.cfg beside the executable, else the one picked in the open dialog,
// each checked before it is taken. The last image that passed is cached.
//
// The resolvers search argv[1..argc-1] for the first non-empty argument that
// does not begin with '-'. Such a command-line ROM is made absolute (a path
// that does not fit `size` is unreadable) and checked once: it passes as the
// check says, or with a warning for a dump that is merely not the expected
// one; a failure leaves its path in the buffer. Without one, a failing cached
// or picked file brings the dialog back until the player cancels. Each
// resolver returns 1 with the chosen path in `buffer`.
#pragma once
#include <cstddef>
#include <cstdint>

#include "rom/rom_identity.h"

// Checks the CRC-32 (0: none).
int varlune_launcher_resolve_rom(int argc, const char* const* argv, uint32_t expected_crc32, char* buffer,
                                 size_t size);
// Checks the identity with only this SHA-256 (null: none) and short messages.
int varlune_launcher_resolve_rom_sha256(int argc, const char* const* argv, const uint8_t* expected_sha256,
                                        char* buffer, size_t size);
// Checks the identity (null: no check).
int varlune_launcher_resolve_rom_identity(int argc, const char* const* argv, const SnesRomIdentity* identity,
                                          char* buffer, size_t size);
// Accepts any readable file, warning when its SHA-256 is none of `digests`.
int varlune_launcher_resolve_rom_sha256_multi(int argc, const char* const* argv, const uint8_t (*digests)[32],
                                              int count, char* buffer, size_t size);

// The first line of the regular file at `path`, without the carriage
// returns and the line feed that end it; the one reader of every one-line
// path file (rom.cfg, disc.cfg). Never waits: a FIFO or a device at the path
// is refused. 0 with an empty buffer when nothing readable is there, or when
// the line is empty, holds a NUL or does not fit `size` with its NUL (a path
// cut to fit could name another file).
int varlune_read_first_line(const char* path, char* buffer, size_t size);

// The ROM path cached in rom.cfg beside the executable (or in the working
// folder when that is unknown): its first line as varlune_read_first_line
// reads it, refused when it names something that is not a regular file.
int varlune_rom_cache_read(char* buffer, size_t size);
// Writes `path` and a newline to rom.cfg; 1 when written and closed.
int varlune_rom_cache_write(const char* path);

// 1 when the player chose a file in the open dialog "Select SNES ROM".
int varlune_pick_rom_file(char* buffer, size_t size);

// 1 when `path` is a regular file that can be opened for reading.
int varlune_rom_is_readable(const char* path);

// 1 when the expected value is 0 (or null) or equals the image's (copier
// header dropped); 0 when the file cannot be loaded or the value differs,
// after the mismatch message and box.
int varlune_rom_verify_crc32(const char* path, uint32_t expected);
int varlune_rom_verify_sha256(const char* path, const uint8_t* expected);
// Index of the first digest equal to the image's SHA-256, or -1.
int varlune_rom_match_sha256(const char* path, const uint8_t (*digests)[32], int count);
