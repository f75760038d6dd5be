/*
 * Computes SHA-256 digests, in one call or piece by piece. omod_sha256_init must come first, then
 * any number of omod_sha256_update calls, then omod_sha256_final, which pads the message and
 * writes the digest. Whole 64-byte blocks go through CompressBlocks, which picks the processor's
 * SHA instructions or the portable rounds; both read and leave the state as the same eight words,
 * so either can continue the other's work. Bytes that do not fill a block wait in the context
 * between calls.
 */
#include "base/sha256.h"

#include <cstring>

#include "base/be32.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr uint32_t kSha256Init[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// `n` must be 1 to 31, since a shift by 32 is undefined; the rotations below use constants in that
// range.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Compresses `count` consecutive blocks; the working state stays in registers
// between blocks, which is where the time goes when a whole ROM is digested.
void Sha256Blocks(uint32_t state[8], const uint8_t* p, uint64_t count) {
  uint32_t a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
  uint32_t e0 = state[4], f0 = state[5], g0 = state[6], h0 = state[7];
  for (; count != 0; --count, p += 64) {
    uint32_t w[16];
    // Message words are big-endian whatever the host's byte order.
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
    // a to h change in the rounds, while a0 to h0 keep the block's input state for the addition at
    // the end.
    uint32_t a = a0, b = b0, c = c0, d = d0, e = e0, f = f0, g = g0, h = h0;

// One round with the roles of the eight words rotated by the macro arguments,
// so no register shuffle is needed between rounds.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, k, x)                              \
  do {                                                                          \
    uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) +                \
                  (g ^ (e & (f ^ g))) + (k) + (x);                              \
    uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) | (c & (a | b))); \
    d += t1;                                                                    \
    h = t1 + t2;                                                                \
  } while (0)

// Each round shifts the arguments by one place, so after eight rounds every name has its first
// role again. That is why rounds are issued in groups of eight.
#define SHA256_EIGHT(base, X)                                                   \
  SHA256_ROUND(a, b, c, d, e, f, g, h, kSha256K[(base) + 0], X((base) + 0));    \
  SHA256_ROUND(h, a, b, c, d, e, f, g, kSha256K[(base) + 1], X((base) + 1));    \
  SHA256_ROUND(g, h, a, b, c, d, e, f, kSha256K[(base) + 2], X((base) + 2));    \
  SHA256_ROUND(f, g, h, a, b, c, d, e, kSha256K[(base) + 3], X((base) + 3));    \
  SHA256_ROUND(e, f, g, h, a, b, c, d, kSha256K[(base) + 4], X((base) + 4));    \
  SHA256_ROUND(d, e, f, g, h, a, b, c, kSha256K[(base) + 5], X((base) + 5));    \
  SHA256_ROUND(c, d, e, f, g, h, a, b, kSha256K[(base) + 6], X((base) + 6));    \
  SHA256_ROUND(b, c, d, e, f, g, h, a, kSha256K[(base) + 7], X((base) + 7))

#define SHA256_W_FIRST(i) w[i]
// Expands the schedule in place over a 16-word ring.
#define SHA256_W_NEXT(i)                                                        \
  (w[(i) & 15] += (Rotr(w[((i) - 2) & 15], 17) ^ Rotr(w[((i) - 2) & 15], 19) ^ \
                   (w[((i) - 2) & 15] >> 10)) +                                 \
                  w[((i) - 7) & 15] +                                           \
                  (Rotr(w[((i) - 15) & 15], 7) ^ Rotr(w[((i) - 15) & 15], 18) ^ \
                   (w[((i) - 15) & 15] >> 3)))

    SHA256_EIGHT(0, SHA256_W_FIRST);
    SHA256_EIGHT(8, SHA256_W_FIRST);
    // From round 16 on, each word is made just as its round needs it, overwriting the word 16
    // rounds older. For i = 16, w[0] still holds word 0 and takes in w[14], w[9] and w[1]. The
    // groups must run in order, and a round may evaluate its word argument only once, because the
    // expression modifies the ring.
    SHA256_EIGHT(16, SHA256_W_NEXT);
    SHA256_EIGHT(24, SHA256_W_NEXT);
    SHA256_EIGHT(32, SHA256_W_NEXT);
    SHA256_EIGHT(40, SHA256_W_NEXT);
    SHA256_EIGHT(48, SHA256_W_NEXT);
    SHA256_EIGHT(56, SHA256_W_NEXT);

#undef SHA256_W_NEXT
#undef SHA256_W_FIRST
#undef SHA256_EIGHT
#undef SHA256_ROUND

    // Adding the input state back chains this block to the ones before it.
    a0 += a; b0 += b; c0 += c; d0 += d;
    e0 += e; f0 += f; g0 += g; h0 += h;
  }
  state[0] = a0; state[1] = b0; state[2] = c0; state[3] = d0;
  state[4] = e0; state[5] = f0; state[6] = g0; state[7] = h0;
}

#if defined(__x86_64__)
// The processor's SHA-256 instructions: about six times the portable rounds,
// which is what digests of whole mod packages wait on.
__attribute__((target("sha,sse4.1"))) void Sha256BlocksShaNi(uint32_t state[8], const uint8_t* p, uint64_t count) {
  // Shuffle mask that reverses the bytes within each 32-bit lane, turning big-endian message words
  // into native ones.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The SHA instructions want the state as the pairs a b e f and c d g h. Variable names list the
  // words from the highest lane down, so cdab has b in its lowest lane.
  __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; count != 0; --count, p += 64) {
    const __m128i abef_in = abef, cdgh_in = cdgh;
    __m128i m[4];
#pragma GCC unroll 16
    // Each pass does four rounds, 16 x 4 = 64. `m` is a ring of four vectors holding the latest 16
    // schedule words; unrolling turns its indices into constants.
    for (int g = 0; g < 16; ++g) {
      if (g < 4) m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), byte_swap);
      __m128i w = _mm_add_epi32(m[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * g)));
      // Two rounds produce a new a b e f, and the old one serves as the new c d g h. The variables
      // therefore swap roles here and swap back at the second call, so no move is needed.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, w);
      if (g >= 3 && g <= 14) {  // the schedule's words for group g + 1
        // At g = 3 this builds words 16 to 19 in m[0]: the shifted pair m[3]:m[2] supplies words 9
        // to 12, the ones seven places back, and msg2 adds the part that depends on words 14
        // onwards.
        const __m128i next = _mm_add_epi32(m[(g + 1) & 3], _mm_alignr_epi8(m[g & 3], m[(g + 3) & 3], 4));
        m[(g + 1) & 3] = _mm_sha256msg2_epu32(next, m[g & 3]);
      }
      // The round instruction reads only the two low lanes, so the upper two words are moved down.
      w = _mm_shuffle_epi32(w, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, w);
      // First half of the expansion for a later group. It has to follow the step above, which
      // still reads this vector's plain words. At g = 1 it prepares m[0] for its completion at g =
      // 3.
      if (g >= 1 && g <= 12) m[(g + 3) & 3] = _mm_sha256msg1_epu32(m[(g + 3) & 3], m[g & 3]);
    }
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
  }
  // Undoes the opening shuffles, so the state is stored as a to h in memory order.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool HasShaInstructions() {
  unsigned a, b, c, d;
  // SSSE3 is tested as well because the byte shuffle and the align instruction belong to it, not
  // to SSE4.1.
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
}

// Set once during start-up. Until then it reads false, so an earlier digest takes the portable
// rounds and gives the same result.
const bool kShaInstructions = HasShaInstructions();
#endif

void CompressBlocks(uint32_t state[8], const uint8_t* p, uint64_t count) {
#if defined(__x86_64__)
  if (kShaInstructions) return Sha256BlocksShaNi(state, p, count);
#endif
  Sha256Blocks(state, p, count);
}

void sha256_block(OmodSha256Context* ctx, const uint8_t block[64]) { CompressBlocks(ctx->state, block, 1); }

}  // namespace

extern "C" {

void omod_sha256_init(OmodSha256Context* ctx) {
  memcpy(ctx->state, kSha256Init, sizeof(kSha256Init));
  ctx->total = 0;
  ctx->buffered = 0;
}

// Between calls `buffered` stays below 64. With 10 bytes waiting, a piece of 150 first gives 54 to
// complete the block, then one whole block is taken from the caller's memory, and the last 32
// bytes are kept.
void omod_sha256_update(OmodSha256Context* ctx, const void* data, uint64_t length) {
  if (length == 0) return;  // an empty piece may come with a null pointer
  const uint8_t* p = static_cast<const uint8_t*>(data);
  ctx->total += length;
  if (ctx->buffered != 0) {
    uint64_t take = 64 - ctx->buffered;
    if (take > length) take = length;
    memcpy(ctx->block + ctx->buffered, p, take);
    ctx->buffered += take;
    p += take;
    length -= take;
    // The piece was used up without filling the block, so there is nothing to compress yet.
    if (ctx->buffered < 64) return;
    sha256_block(ctx, ctx->block);
    ctx->buffered = 0;
  }
  uint64_t whole = length / 64;
  if (whole != 0) {
    CompressBlocks(ctx->state, p, whole);
    p += whole * 64;
    length -= whole * 64;
  }
  if (length != 0) memcpy(ctx->block, p, length);
  ctx->buffered = length;
}

void omod_sha256_final(OmodSha256Context* ctx, uint8_t out[32]) {
  uint8_t scratch[128] = {};
  uint64_t n = ctx->buffered;
  memcpy(scratch, ctx->block, n);
  scratch[n] = 0x80;
  // The 0x80 marker and the 8-byte length must fit after the data: 55 + 1 + 8 = 64 fills one block
  // exactly, and 56 waiting bytes need a second.
  uint64_t blocks = n < 56 ? 1 : 2;
  uint64_t bits = ctx->total * 8;
  uint8_t* len = scratch + blocks * 64 - 8;
  StoreBe32(len, (uint32_t)(bits >> 32));
  StoreBe32(len + 4, (uint32_t)bits);
  CompressBlocks(ctx->state, scratch, blocks);
  for (int i = 0; i < 8; ++i) StoreBe32(out + 4 * i, ctx->state[i]);
}

void omod_sha256_compute(const void* data, uint64_t length, uint8_t out[32]) {
  OmodSha256Context ctx;
  omod_sha256_init(&ctx);
  omod_sha256_update(&ctx, data, length);
  omod_sha256_final(&ctx, out);
}

}  // extern "C"
