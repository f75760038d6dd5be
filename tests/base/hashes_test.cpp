/*
 * Checks the CRC-32, SHA-1 and SHA-256 entry points against fixed digests and against a slow CRC
 * built here from the polynomial alone. The CRC cases cover two layers: crc32_update takes and
 * returns the raw register, while crc32_compute starts it at all ones and inverts the result, so
 * the reference is inverted only when compared with compute. The digest cases choose message
 * lengths around the point where padding spills into another 64-byte block. The remaining cases
 * fix how null pointers and zero lengths are treated.
 */
#include "base/hashes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/hex.h"

namespace {

// Bit-at-a-time register step, independent of the tables.
uint32_t CrcBitwise(uint32_t crc, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // Bits leave at the low end, so the polynomial is in its reflected form. The bit about to be
    // shifted out decides whether it is folded in: a register of 1 becomes 0xEDB88320, a register
    // of 2 becomes 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return crc;
}

// 112 bytes long. Padding adds at least one marker byte and an eight-byte length, so a 55-byte
// prefix just fills one block (55 + 9 = 64) and a 56-byte prefix already needs a second.
const std::string kLong =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

}  // namespace

TEST(Crc32, CheckValueAndEmptyInput) {
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  // With no data the all-ones register is inverted unchanged, which gives 0.
  EXPECT_EQ(crc32_compute("x", 0), 0u);
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
  EXPECT_EQ(crc32_update(0x12345678u, "x", 0), 0x12345678u);
  EXPECT_EQ(~crc32_update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
  // A caller's null pointer is read as no data rather than dereferenced.
  EXPECT_EQ(crc32_update(0x12345678u, nullptr, 16), 0x12345678u);
}

TEST(Crc32, EveryLengthAndAlignmentMatchesBitwiseReference) {
  // The eight spare bytes leave room for the longest read: offset 7 plus length 64 ends at 71 of
  // 72.
  std::vector<uint8_t> buf(64 + 8);
  // An odd multiplier makes all 72 bytes differ, so a byte taken from the wrong position changes
  // the input.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = (uint8_t)(i * 37 + 11);
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t n = 1; n <= 64; ++n) {
      const uint8_t* p = buf.data() + offset;
      ASSERT_EQ(crc32_compute(p, n), ~CrcBitwise(0xFFFFFFFFu, p, n)) << "offset " << offset << " length " << n;
      ASSERT_EQ(crc32_update(0, p, n), CrcBitwise(0, p, n)) << "offset " << offset << " length " << n;
    }
  }
  // Chained updates over any split give the one-call register.
  uint32_t r = crc32_update(0xFFFFFFFFu, buf.data(), 13);
  r = crc32_update(r, buf.data() + 13, 50);
  EXPECT_EQ(r, crc32_update(0xFFFFFFFFu, buf.data(), 63));
}

// Inputs of 64 bytes and more take the carry-less multiply path where the
// processor has one: every start alignment, lengths around the 16- and 64-byte
// steps, and any register entering, must give the bit-at-a-time register.
TEST(Crc32, LongInputsMatchBitwiseReferenceAtEveryAlignment) {
  // Large enough for the longest run below, which ends at 3 + 65536 + 13 = 65552.
  std::vector<uint8_t> buf(70000);
  uint32_t x = 0x9E3779B9u;
  for (auto& b : buf) {
    // The product wraps at 32 bits by design. The top byte is used because the low bits of such a
    // generator repeat after short periods.
    x = x * 1664525u + 1013904223u;
    b = (uint8_t)(x >> 24);
  }
  const size_t lengths[] = {64, 65, 79, 80, 95, 127, 128, 129, 143, 191, 192, 255, 256, 1000, 4099};
  const uint32_t registers[] = {0, 0xFFFFFFFFu, 0x80000001u};
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t n : lengths)
      for (uint32_t r : registers)
        ASSERT_EQ(crc32_update(r, buf.data() + offset, n), CrcBitwise(r, buf.data() + offset, n))
            << "offset " << offset << " length " << n << " register " << r;
  // A snapshot-sized run, and all ones and all zeros where folding carries
  // the most and the least.
  EXPECT_EQ(crc32_compute(buf.data() + 3, 65536 + 13), ~CrcBitwise(0xFFFFFFFFu, buf.data() + 3, 65536 + 13));
  // 333 is 5 * 64 + 13, so both the wide steps and a tail shorter than 16 bytes are run for each
  // fill.
  for (uint8_t fill : {uint8_t(0x00), uint8_t(0xFF)}) {
    std::vector<uint8_t> same(333, fill);
    EXPECT_EQ(crc32_compute(same.data(), same.size()), ~CrcBitwise(0xFFFFFFFFu, same.data(), same.size()));
  }
}

TEST(Sha1, PublishedVectorsAroundTheBlockBoundary) {
  struct Case {
    std::string msg;
    const char* hex;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {kLong.substr(0, 55), "d1f25eb768b9ad5948d40e7b0f4bdec072c71921"},
      {kLong.substr(0, 56), "c01fbfbc822046b03c598e28d43d56a4906e22ad"},
      {kLong.substr(0, 63), "4033d44aa30ac265e16fb2c8807ea510b33e19ec"},
      {kLong.substr(0, 64), "b85d6468bd3a73794bceaf812239cc1fe460ab95"},
      {kLong.substr(0, 65), "0e4bd71c2a1153f088e517aaecd04e984be48464"},
      {kLong, "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // The message of a million bytes is exactly 15625 blocks, so its padding takes a block of its
  // own.
  for (const Case& c : cases) {
    uint8_t out[20];
    snes_sha1_compute(c.msg.data(), c.msg.size(), out);
    EXPECT_EQ(Hex(out, 20), c.hex) << "length " << c.msg.size();
  }
}

TEST(Sha256, GuardedEntryNullRules) {
  uint8_t out[32];
  // The fill is a marker: a null message with a nonzero length must leave the output untouched,
  // not write a digest of nothing.
  memset(out, 0xAA, sizeof(out));
  sha256_compute(nullptr, 5, out);
  for (uint8_t b : out) ASSERT_EQ(b, 0xAA);
  sha256_compute("abc", 3, nullptr);  // nothing to write into, nothing happens
  // Null with length zero is a valid empty message and does produce a digest, so the guard has to
  // look at pointer and length together.
  sha256_compute(nullptr, 0, out);
  EXPECT_EQ(Hex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  sha256_compute(kLong.data(), 56, out);
  EXPECT_EQ(Hex(out, 32), "078c0dfc3278fd7759920f5cca94c6d55db2c694510f6e26a8fe5c5b50a4f417");

  // SHA-1 takes the same guard instead of reading through a null pointer.
  uint8_t out1[20];
  // The marker is set up again for SHA-1, which must tell the same two null cases apart.
  memset(out1, 0xAA, sizeof(out1));
  snes_sha1_compute(nullptr, 5, out1);
  for (uint8_t b : out1) ASSERT_EQ(b, 0xAA);
  snes_sha1_compute("abc", 3, nullptr);
  snes_sha1_compute(nullptr, 0, out1);
  EXPECT_EQ(Hex(out1, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha256, PublishedVectorsAroundTheBlockBoundary) {
  struct Case {
    std::string msg;
    const char* hex;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {kLong.substr(0, 55), "4243974b4dd5dcbe9952db216e4e399d1d1a21d0bc15d6197aa93a12136cef55"},
      {kLong.substr(0, 56), "078c0dfc3278fd7759920f5cca94c6d55db2c694510f6e26a8fe5c5b50a4f417"},
      {kLong.substr(0, 63), "6e406c4796591ba9868fe98f1c8201e06c6d8b55d273f17fdd957d1288a31d85"},
      {kLong.substr(0, 64), "2ff100b36c386c65a1afc462ad53e25479bec9498ed00aa5a04de584bc25301b"},
      {kLong.substr(0, 65), "c9921c3698ec01ddbeff794e96e28e9d47ef23c08618553c9b345fe6c55d3562"},
      {kLong, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    sha256_compute(c.msg.data(), c.msg.size(), out);
    EXPECT_EQ(Hex(out, 32), c.hex) << "length " << c.msg.size();
  }
}
