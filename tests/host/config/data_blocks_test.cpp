#include "host/config/data_blocks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/hashes.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void put24(Bytes& b, uint32_t v) {
  put16(b, v);
  b.push_back(uint8_t(v >> 16));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v);
  put16(b, v >> 16);
}

std::string item(MemBlk m) { return m.ptr ? std::string(reinterpret_cast<const char*>(m.ptr), m.size) : "<none>"; }

TEST(DataBlocks, IndexedBlocks) {
  // Three items "ab", "", "cde" behind a u16 offset table of 2 entries.
  Bytes plain;
  put16(plain, 2);
  put16(plain, 2);
  for (char c : std::string("abcde")) plain.push_back(uint8_t(c));
  put16(plain, 0x8000 | 2);
  const MemBlk block = {plain.data(), plain.size()};
  EXPECT_EQ(item(FindIndexInMemblk(block, 0)), "ab");
  EXPECT_EQ(item(FindIndexInMemblk(block, 1)), "");
  EXPECT_EQ(item(FindIndexInMemblk(block, 2)), "cde");
  EXPECT_EQ(item(FindIndexInMemblk(block, 3)), "<none>");

  // The same items through a remap table: index 0 -> 2, 1 -> 0.
  Bytes remapped(plain.begin(), plain.end() - 2);
  remapped.push_back(2);
  remapped.push_back(0);
  put16(remapped, 2);              // item count
  put16(remapped, 0xC000 | 1);     // u16 offsets, remap of 2 entries
  const MemBlk r = {remapped.data(), remapped.size()};
  EXPECT_EQ(item(FindIndexInMemblk(r, 0)), "cde");
  EXPECT_EQ(item(FindIndexInMemblk(r, 1)), "ab");
  EXPECT_EQ(item(FindIndexInMemblk(r, 2)), "<none>");

  // Blocks too short for what their header claims hold nothing, and are
  // never read outside themselves (the sanitizer watches the heap copies).
  const std::vector<Bytes> hostile = {
      {},                    // empty
      {0x00},                // one byte
      {0x01, 0xC0},          // remap flag in a 2-byte block: no room for the count
      {0x05, 0x00, 0xFF, 0xC0},  // remap of 256 entries in a 4-byte block
      {0xFF, 0x8F},          // 4,095 offsets in no data
      {0x10, 0x00, 0x01, 0x80},  // offset beyond the data
  };
  for (const Bytes& h : hostile) {
    uint8_t* copy = static_cast<uint8_t*>(malloc(h.size() + 1));
    std::copy(h.begin(), h.end(), copy);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(FindIndexInMemblk({copy, h.size()}, i).ptr, nullptr) << h.size();
    free(copy);
  }
}

TEST(DataBlocks, AddressBlocks) {
  Bytes b;
  put16(b, 2);
  put24(b, 0x8000);
  put24(b, 0x9000);
  put24(b, 14);  // base of key 0x8000: the first byte after this header
  put24(b, 18);
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(0xA0 + i));
  const MemBlk block = {b.data(), b.size()};
  ASSERT_EQ(b.size(), 22u);
  EXPECT_EQ(FindAddrInMemblk(block, 0x7FFF), nullptr) << "below the first key";
  EXPECT_EQ(*FindAddrInMemblk(block, 0x8000), 0xA0);
  EXPECT_EQ(*FindAddrInMemblk(block, 0x8002), 0xA2);
  EXPECT_EQ(*FindAddrInMemblk(block, 0x9003), 0xA7);
  EXPECT_EQ(FindAddrInMemblk(block, 0x9004), nullptr) << "past the block";
  EXPECT_EQ(FindAddrInMemblk({b.data(), 13}, 0x8000), nullptr) << "shorter than its table";
  EXPECT_EQ(FindAddrInMemblk({b.data(), 1}, 0x8000), nullptr);
}

void number(Bytes& b, uint64_t v) {
  for (;;) {
    const uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      b.push_back(0x80 | x);
      return;
    }
    b.push_back(x);
    --v;
  }
}

// A patch from `source` to a target of `target_size` bytes with CRC `target_crc`.
Bytes bps(const Bytes& source, uint64_t target_size, uint32_t target_crc, const Bytes& actions,
          const std::string& metadata = "") {
  Bytes p = {'B', 'P', 'S', '1'};
  number(p, source.size());
  number(p, target_size);
  number(p, metadata.size());
  p.insert(p.end(), metadata.begin(), metadata.end());
  p.insert(p.end(), actions.begin(), actions.end());
  put32(p, crc32_compute(source.data(), source.size()));
  put32(p, target_crc);
  put32(p, crc32_compute(p.data(), p.size()));
  return p;
}

Bytes apply(const Bytes& source, const Bytes& patch, bool* ok) {
  size_t size = 99;
  uint8_t* out = ApplyBps(source.data(), source.size(), patch.data(), patch.size(), &size);
  *ok = out != nullptr;
  Bytes result = out ? Bytes(out, out + size) : Bytes();
  free(out);
  return result;
}

TEST(DataBlocks, BpsPatches) {
  const Bytes source = {'h', 'e', 'l', 'l', 'o'};
  // "hel" from the source, "p" from the patch, then the "p" three more times.
  const Bytes target = {'h', 'e', 'l', 'p', 'p', 'p', 'p'};
  const uint32_t crc = crc32_compute(target.data(), target.size());
  Bytes actions;
  number(actions, (2 << 2) | 0);  // source read, 3 bytes
  number(actions, (0 << 2) | 1);  // target read, 1 byte
  actions.push_back('p');
  number(actions, (2 << 2) | 3);  // target copy, 3 bytes
  number(actions, (3 << 1));      // cursor to offset 3, one behind the output
  bool ok = false;
  EXPECT_EQ(apply(source, bps(source, target.size(), crc, actions, "meta"), &ok), target);
  EXPECT_TRUE(ok) << "metadata is skipped";

  const Bytes other = {'j', 'e', 'l', 'l', 'o'};
  apply(other, bps(source, target.size(), crc, actions), &ok);
  EXPECT_FALSE(ok) << "made for another source";
  Bytes damaged = bps(source, target.size(), crc, actions);
  damaged[6] ^= 1;
  apply(source, damaged, &ok);
  EXPECT_FALSE(ok) << "its own CRC is wrong";
  apply(source, bps(source, target.size(), crc ^ 1, actions), &ok);
  EXPECT_FALSE(ok) << "the result's CRC is wrong";
  apply(source, bps(source, target.size() + 1, crc, actions), &ok);
  EXPECT_FALSE(ok) << "fewer bytes than the target size";

  EXPECT_EQ(apply(source, bps(source, 0, 0, {}), &ok), Bytes());
  EXPECT_TRUE(ok) << "an empty target with no actions";
}

TEST(DataBlocks, HostileBpsPatchesAreRefused) {
  const Bytes source = {1, 2, 3, 4};
  const uint32_t zero_crc = 0;
  struct Case {
    const char* what;
    uint64_t target_size;
    Bytes actions;
  };
  Bytes past_source, past_patch, back_copy, forward_copy, long_number;
  number(past_source, (4 << 2) | 0);  // a source read of 5 bytes from 4
  number(past_patch, (40 << 2) | 1);  // a target read longer than the patch
  number(back_copy, (0 << 2) | 2);    // a source copy from before the source
  number(back_copy, (1 << 1) | 1);
  number(forward_copy, (0 << 2) | 3);  // a target copy from the output position
  number(forward_copy, 0);
  for (int i = 0; i < 9; ++i) long_number.push_back(0x00);  // no end within nine bytes
  long_number.push_back(0x80);
  const Case cases[] = {
      {"a 30-byte patch that asks for gigabytes", uint64_t(3) << 30, {}},
      {"one byte past the target limit", kBpsTargetMax + 1, {}},
      {"source read past the source", 5, past_source},
      {"target read past the patch", 41, past_patch},
      {"source copy before the source", 1, back_copy},
      {"target copy not behind the output", 1, forward_copy},
      {"a number of ten bytes", 1, long_number},
  };
  for (const Case& c : cases) {
    bool ok = true;
    apply(source, bps(source, c.target_size, zero_crc, c.actions), &ok);
    EXPECT_FALSE(ok) << c.what;
  }
  // A patch cut short, and ones too small for a footer.
  Bytes patch = bps(source, 0, 0, {});
  for (size_t size : {size_t(0), size_t(4), size_t(15)}) {
    EXPECT_EQ(ApplyBps(source.data(), source.size(), patch.data(), size, nullptr), nullptr) << size;
  }
}

}  // namespace
