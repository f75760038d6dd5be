/*
 * Checks the CRC-32, SHA-256 and SHA-1 functions against standard vectors, empty ranges included,
 * and the hex writer for its letter case, zero padding and length.
 */
#include "launcher/model/util/launcher_hashes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/hex.h"

// The forwarders reach the one digest core; its block-boundary vectors are
// tested with the core.
TEST(LauncherHashes, StandardVectorsAndEmptyRanges) {
  EXPECT_EQ(ostrelui_crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(ostrelui_crc32_compute(nullptr, 0), 0u);

  uint8_t sha256[32], sha1[20];
  ostrelui_sha256_compute(nullptr, 0, sha256);
  EXPECT_EQ(Hex(sha256, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ostrelui_sha1_compute(nullptr, 0, sha1);
  EXPECT_EQ(Hex(sha1, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  ostrelui_sha1_compute("abc", 3, sha1);
  EXPECT_EQ(Hex(sha1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(LauncherHashes, Sha1HexWritesFortyLowerCaseDigitsAndAZero) {
  // Bytes below 0x10 are among them, so a writer that drops the leading zero of 0x01 or 0x0F would
  // shorten the text.
  const uint8_t digest[20] = {0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE,
                              0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0xF0, 0x0F, 0xFF};
  // One byte longer than 40 digits and the NUL, so an overrun shows.
  char text[42];
  memset(text, 'X', sizeof(text));
  ostrelui_sha1_hex(digest, text);
  EXPECT_STREQ(text, "000123456789abcdeffedcba9876543210f00fff");
  EXPECT_EQ(text[41], 'X');  // nothing past the 41 bytes
}
