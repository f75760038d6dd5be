// The launcher's digests: ROM identification, patch checks and gamepad
// fingerprints. They forward to the program's one digest core (game/hashes),
// whose tables are built at compile time, so any thread may call them.
#pragma once
#include <cstddef>
#include <cstdint>

// Standard CRC-32; 0 for a length of 0, without reading the data.
uint32_t ostrelui_crc32_compute(const void* data, size_t length);

// Digests in their standard byte order. Null data with a non-zero length
// leaves the destination untouched.
void ostrelui_sha256_compute(const void* data, size_t length, uint8_t out[32]);
void ostrelui_sha1_compute(const void* data, size_t length, uint8_t out[20]);

// 40 lower-case hexadecimal digits, high nibble first, and a terminating zero.
void ostrelui_sha1_hex(const uint8_t digest[20], char out[41]);
