// The program's one SHA-256 (FIPS 180-4). Unmangled so that the mod core's
// flat interface and the runtime share the same symbols.
#pragma once
#include <cstdint>

extern "C" {

// Streaming context; lives on the caller's stack, nothing to free.
struct OmodSha256Context {
  uint32_t state[8];
  uint64_t total;     // bytes fed so far
  uint64_t buffered;  // bytes waiting in `block` (0..63)
  uint8_t block[64];
};

void omod_sha256_init(OmodSha256Context* ctx);
void omod_sha256_update(OmodSha256Context* ctx, const void* data, uint64_t length);
// Writes the digest; the context must be initialised again before reuse.
void omod_sha256_final(OmodSha256Context* ctx, uint8_t out[32]);
// One-shot digest. No argument checks: callers guard null pointers.
void omod_sha256_compute(const void* data, uint64_t length, uint8_t out[32]);

}  // extern "C"
