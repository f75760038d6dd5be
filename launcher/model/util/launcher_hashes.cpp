/*
 * Passes each digest call straight to the shared hash functions, keeping nothing between calls;
 * the hexadecimal form fixes the digest length at 20 bytes.
 */
#include "launcher/model/util/launcher_hashes.h"

#include "base/hashes.h"

uint32_t ostrelui_crc32_compute(const void* data, size_t length) { return crc32_compute(data, length); }

void ostrelui_sha256_compute(const void* data, size_t length, uint8_t out[32]) { sha256_compute(data, length, out); }

void ostrelui_sha1_compute(const void* data, size_t length, uint8_t out[20]) { snes_sha1_compute(data, length, out); }

void ostrelui_sha1_hex(const uint8_t digest[20], char out[41]) { digest_hex(digest, 20, out); }
