// Digests shared by ROM identity, patches, variants, snapshot guards, program
// sources and mod packages. Safe from any thread; nothing allocates.
#pragma once
#include <cstddef>
#include <cstdint>

// Bare register step of the reflected CRC-32 (polynomial 0xEDB88320): no
// inversion before or after, so running fingerprints may start from 0.
// Null data is taken as no data: the register comes back unchanged.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length);

// Standard CRC-32 (ZIP, PNG, zlib); 0 for an empty range.
uint32_t crc32_compute(const void* data, size_t length);

// SHA-1 into 20 bytes, state words most significant byte first. Same null
// rules as sha256_compute.
void snes_sha1_compute(const void* data, size_t length, uint8_t out[20]);

// SHA-256 into 32 bytes. Leaves `out` untouched when it is null or when `data`
// is null with a non-zero length; null data with length 0 is the empty message.
void sha256_compute(const void* data, size_t length, uint8_t out[32]);

// Lower-case hex of `n` bytes into `out`, which takes 2n+1 characters (the
// last a terminator).
void digest_hex(const uint8_t* bytes, size_t n, char* out);
