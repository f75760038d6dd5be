#include "base/hashes.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "base/be32.h"
#include "base/sha256.h"

namespace {

// Slicing-by-8 tables, built at compile time so they sit in read-only data and
// need no first-use set-up or lock. Table 0 is the ordinary byte table; table
// k advances a byte through k further zero bytes.
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

consteval Crc32Tables MakeCrc32Tables() {
  Crc32Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}

constexpr Crc32Tables kCrc32Tables = MakeCrc32Tables();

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
#define SHA1_ROUND(a, b, c, d, e, f, k, i) \
  do {                                     \
    e += Rotl(a, 5) + (f) + (k) + SHA1_W(i); \
    b = Rotl(b, 30);                       \
  } while (0)
#define SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_F2(b, c, d) (b ^ c ^ d)
#define SHA1_F3(b, c, d) ((b & c) | (d & (b | c)))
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

uint32_t Crc32Slicing(uint32_t crc, const uint8_t* p, size_t length) {
  const auto& t = kCrc32Tables;
  for (; length >= 8; length -= 8, p += 8) {
    uint32_t lo = crc ^ LoadLe32(p);
    uint32_t hi = LoadLe32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; length != 0; --length, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
  return crc;
}

#if defined(__x86_64__) && defined(__GNUC__)

// Carry-less multiply folding. A 128-bit block loaded little-endian holds the
// message polynomial reflected: bit i is the coefficient of x^(127-i) within
// the block. Moving a block T bits further down the message multiplies it by
// x^T; splitting it into its high-degree qword H (the low one in the
// register) and its low-degree qword L, H*x^(T+64) + L*x^T mod P is two
// multiplies by 32-bit remainders and fits in 128 bits. On reflected operands
// PCLMULQDQ yields the product divided by x, so each remainder is taken one
// degree lower: x^(e-1) mod P, stored reflected in the top half of a qword.
consteval uint64_t Crc32FoldConstant(int e) {
  uint64_t r = 1;  // x^0, normal bit order
  for (int i = 0; i < e - 1; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= 0x104C11DB7ull;
  }
  uint64_t reflected = 0;
  for (int k = 0; k < 32; ++k)
    if (r & (1ull << k)) reflected |= 1ull << (63 - k);
  return reflected;
}

// Folding distances: four blocks (512 bits) in the main loop, one block (128).
constexpr uint64_t kFold512Hi = Crc32FoldConstant(512 + 64);
constexpr uint64_t kFold512Lo = Crc32FoldConstant(512);
constexpr uint64_t kFold128Hi = Crc32FoldConstant(128 + 64);
constexpr uint64_t kFold128Lo = Crc32FoldConstant(128);

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i acc, __m128i k, __m128i next) {
  // k holds the high-qword constant in its low half and the low-qword one in
  // its high half, matching acc's halves.
  const __m128i h = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i l = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(h, l), next);
}

// Register step over at least 64 bytes; the last bytes go through the tables.
__attribute__((target("pclmul,sse2"))) uint32_t Crc32Folded(uint32_t crc, const uint8_t* p, size_t length) {
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  const __m128i k512 = _mm_set_epi64x(int64_t(kFold512Lo), int64_t(kFold512Hi));
  const __m128i k128 = _mm_set_epi64x(int64_t(kFold128Lo), int64_t(kFold128Hi));
  // The register enters as the first four message bytes' mask.
  __m128i a0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(int(crc)));
  __m128i a1 = load(p + 16), a2 = load(p + 32), a3 = load(p + 48);
  p += 64;
  length -= 64;
  for (; length >= 64; length -= 64, p += 64) {
    a0 = Fold(a0, k512, load(p));
    a1 = Fold(a1, k512, load(p + 16));
    a2 = Fold(a2, k512, load(p + 32));
    a3 = Fold(a3, k512, load(p + 48));
  }
  __m128i acc = Fold(Fold(Fold(a0, k128, a1), k128, a2), k128, a3);
  for (; length >= 16; length -= 16, p += 16) acc = Fold(acc, k128, load(p));
  // acc now stands for every byte before p: its own CRC from a zero register,
  // carried on through the tail.
  alignas(16) uint8_t block[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(block), acc);
  return Crc32Slicing(Crc32Slicing(0, block, 16), p, length);
}

const bool s_crc32_clmul = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
}();

#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
  if (data == nullptr) return crc;
  const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__) && defined(__GNUC__)
  if (length >= 64 && s_crc32_clmul) return Crc32Folded(crc, p, length);
#endif
  return Crc32Slicing(crc, p, length);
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

void digest_hex(const uint8_t* bytes, size_t n, char* out) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  out[2 * n] = 0;
}
