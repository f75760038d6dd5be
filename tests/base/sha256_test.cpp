/*
 * Checks a SHA-256 that can be run in one call or fed in pieces through a context. The one-call
 * form is tied to fixed digests first, then serves as the reference for the streaming form. A
 * context goes through init, any number of updates and one final, which writes the 32 bytes.
 */
#include "base/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex.h"

namespace {

// The two-block FIPS 180-4 example message; its prefixes put the length field
// on either side of a block boundary.
const std::string kLong =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

std::string Digest(const void* data, uint64_t n) {
  uint8_t out[32];
  omod_sha256_compute(data, n, out);
  return Hex(out, 32);
}

}  // namespace

TEST(OmodSha256, PublishedVectorsAroundTheBlockBoundary) {
  struct Case {
    std::string msg;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {kLong.substr(0, 55), "4243974b4dd5dcbe9952db216e4e399d1d1a21d0bc15d6197aa93a12136cef55"},
      {kLong.substr(0, 56), "078c0dfc3278fd7759920f5cca94c6d55db2c694510f6e26a8fe5c5b50a4f417"},
      {kLong.substr(0, 63), "6e406c4796591ba9868fe98f1c8201e06c6d8b55d273f17fdd957d1288a31d85"},
      {kLong.substr(0, 64), "2ff100b36c386c65a1afc462ad53e25479bec9498ed00aa5a04de584bc25301b"},
      {kLong.substr(0, 65), "c9921c3698ec01ddbeff794e96e28e9d47ef23c08618553c9b345fe6c55d3562"},
      {kLong, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Digest(c.msg.data(), c.msg.size()), c.hex) << "length " << c.msg.size();
  // Null with length zero hashes as the empty message; the empty case must stay first in the table
  // for this comparison.
  EXPECT_EQ(Digest(nullptr, 0), cases[0].hex);
}

TEST(OmodSha256, PiecesOfAnySizeMatchOneCall) {
  std::vector<uint8_t> msg(1000);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = (uint8_t)(i * 131 + 7);
  const std::string whole = Digest(msg.data(), msg.size());
  // Each pattern repeats until the message is used up. 55, 0, 9 fills a block exactly with an
  // empty piece between; 63 and 65 shift the block boundary by one byte each time; 200 leaves 8
  // bytes pending before a full 64 arrive.
  const std::vector<std::vector<size_t>> patterns = {
      {1}, {0, 3}, {55, 0, 9}, {63}, {64}, {65}, {127, 1, 0}, {200, 64, 1},
  };
  for (const auto& pattern : patterns) {
    OmodSha256Context ctx;
    omod_sha256_init(&ctx);
    size_t pos = 0, k = 0;
    while (pos < msg.size()) {
      // The last piece is cut to what remains. A pattern needs at least one nonzero size, or pos
      // would stop moving and the loop would not end.
      size_t n = std::min(pattern[k++ % pattern.size()], msg.size() - pos);
      // Empty pieces come with a null pointer, which update has to accept as no data.
      omod_sha256_update(&ctx, n ? msg.data() + pos : nullptr, n);
      pos += n;
    }
    uint8_t out[32];
    omod_sha256_final(&ctx, out);
    EXPECT_EQ(Hex(out, 32), whole) << "first piece " << pattern[0];
  }
}

TEST(OmodSha256, MillionAInFileSizedPieces) {
  std::vector<uint8_t> piece(65536, 'a');
  OmodSha256Context ctx;
  omod_sha256_init(&ctx);
  uint64_t left = 1000000;
  while (left) {
    // Fifteen full pieces make 983040 bytes, and the last one carries the other 16960.
    uint64_t n = std::min<uint64_t>(left, piece.size());
    omod_sha256_update(&ctx, piece.data(), n);
    left -= n;
  }
  uint8_t out[32];
  omod_sha256_final(&ctx, out);
  EXPECT_EQ(Hex(out, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}
