/*
 * Computes CRC-32, SHA-1 and SHA-256 digests of byte buffers. The CRC takes eight bytes a step
 * through tables built at compile time, then the rest singly; SHA-1 runs over whole 64-byte blocks
 * in place and then over a padded copy of the tail. SHA-256 is passed to the shared routine once
 * the arguments are checked. Nothing is kept between calls, so a caller hashing in pieces carries
 * the CRC register itself.
 */
#include "game/hashes.h"

#include <array>
#include <bit>
#include <cstring>

#include "mods/be32.h"
#include "mods/sha256.h"

namespace {

// Slicing-by-8 tables, built at compile time so they sit in read-only data and
// need no first-use set-up or lock. Table 0 is the ordinary byte table; table
// k advances a byte through k further zero bytes.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

consteval Crc32Tables MakeCrc32Tables() {
  Crc32Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // The mask 0 - (c & 1) is all ones for a set low bit and zero otherwise, which folds in the
    // reflected polynomial without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    t[0][i] = c;
  }
  // Each table is derived from the one before it and from any entry of table 0, so table 0 has to
  // be complete first.
  for (uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Crc32Tables kCrc32Tables = MakeCrc32Tables();

// The copy allows any alignment of `p`; the swap keeps the first byte lowest, as the table order
// in crc32_update expects.
inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Sha1Blocks(uint32_t state[5], const uint8_t* p, size_t count) {
  uint32_t h0 = state[0], h1 = state[1], h2 = state[2], h3 = state[3], h4 = state[4];
  for (; count != 0; --count, p += 64) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBe32(p + 4 * i);
    uint32_t a = h0, b = h1, c = h2, d = h3, e = h4;

// Rotating the roles of a..e through the macro arguments saves the moves.
#define SHA1_W(i) \
  ((i) < 16 ? w[i] \
            : (w[(i) & 15] = Rotl(w[((i) - 3) & 15] ^ w[((i) - 8) & 15] ^ w[((i) - 14) & 15] ^ w[(i) & 15], 1)))
// SHA1_W(i) overwrites its ring entry from round 16 on, so it may be expanded just once per round.
#define SHA1_ROUND(a, b, c, d, e, f, k, i) \
  do {                                     \
    e += Rotl(a, 5) + (f) + (k) + SHA1_W(i); \
    b = Rotl(b, 30);                       \
  } while (0)
#define SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_F2(b, c, d) (b ^ c ^ d)
#define SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))
// Five rounds bring a..e back to their own names, so the groups can follow one another unchanged.
#define SHA1_FIVE(F, k, i)                                  \
  SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, (i) + 0);        \
  SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, (i) + 1);        \
  SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, (i) + 2);        \
  SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, (i) + 3);        \
  SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, (i) + 4)

    SHA1_FIVE(SHA1_F1, 0x5A827999u, 0);
    SHA1_FIVE(SHA1_F1, 0x5A827999u, 5);
    SHA1_FIVE(SHA1_F1, 0x5A827999u, 10);
    SHA1_FIVE(SHA1_F1, 0x5A827999u, 15);
    SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 20);
    SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 25);
    SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 30);
    SHA1_FIVE(SHA1_F2, 0x6ED9EBA1u, 35);
    SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 40);
    SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 45);
    SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 50);
    SHA1_FIVE(SHA1_F3, 0x8F1BBCDCu, 55);
    SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 60);
    SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 65);
    SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 70);
    SHA1_FIVE(SHA1_F2, 0xCA62C1D6u, 75);

#undef SHA1_FIVE
#undef SHA1_F3
#undef SHA1_F2
#undef SHA1_F1
#undef SHA1_ROUND
#undef SHA1_W

    h0 += a; h1 += b; h2 += c; h3 += d; h4 += e;
  }
  state[0] = h0; state[1] = h1; state[2] = h2; state[3] = h3; state[4] = h4;
}

}  // namespace

// Works on the raw register with no inversion: start at 0xFFFFFFFF, feed the pieces in order,
// invert at the end. Null data leaves the register as it was.
uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
  if (data == nullptr) return crc;
  const auto& t = kCrc32Tables;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (; length >= 8; length -= 8, p += 8) {
    // The first byte has seven bytes after it and so uses table 7; the last has none and uses
    // table 0.
    uint32_t lo = crc ^ LoadLe32(p);
    uint32_t hi = LoadLe32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; length != 0; --length, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
  return crc;
}

uint32_t crc32_compute(const void* data, size_t length) {
  if (length == 0) return 0;
  return ~crc32_update(0xFFFFFFFFu, data, length);
}

void snes_sha1_compute(const void* data, size_t length, uint8_t out[20]) {
  if (out == nullptr || (data == nullptr && length != 0)) return;
  uint32_t state[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  size_t whole = length / 64;
  if (whole != 0) Sha1Blocks(state, p, whole);
  size_t rest = length - whole * 64;
  uint8_t tail[128] = {};
  if (rest != 0) memcpy(tail, p + whole * 64, rest);
  tail[rest] = 0x80;
  // The 0x80 mark and the 8-byte length need 9 bytes: a rest of 55 still fits one block, 56 takes
  // two.
  size_t blocks = rest < 56 ? 1 : 2;
  uint64_t bits = (uint64_t)length * 8;
  StoreBe32(tail + blocks * 64 - 8, (uint32_t)(bits >> 32));
  StoreBe32(tail + blocks * 64 - 4, (uint32_t)bits);
  Sha1Blocks(state, tail, blocks);
  for (int i = 0; i < 5; ++i) StoreBe32(out + 4 * i, state[i]);
}

void sha256_compute(const void* data, size_t length, uint8_t out[32]) {
  if (out == nullptr || (data == nullptr && length != 0)) return;
  omod_sha256_compute(data, length, out);
}
