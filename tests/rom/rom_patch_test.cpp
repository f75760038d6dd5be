/*
 * Checks the patch applier, the format detector and the status texts against patches built byte by
 * byte in memory. Small builders write IPS records and BPS numbers, and ips() and bps() wrap them
 * into whole patches. bps() adds its checksums last, so a deliberately wrong field can still sit
 * in a patch whose own CRC holds. patched() then runs the applier, copies and frees the buffer,
 * and checks that a failure clears the size. The tests share no changing state, so their order
 * does not matter.
 */
#include "rom/rom_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/hashes.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kLimit = 1 << 20;

struct Applied {
  int status;
  Bytes result;
  bool returned;  // a buffer came back
};

// Runs one patch and takes ownership of the returned buffer. The default SIZE_MAX for patch_size
// means the whole patch; a smaller value shows the applier only that many leading bytes. The
// outputs start as a non-null pointer and 99, so an applier that leaves them untouched on failure
// is noticed.
Applied patched(const Bytes& source, const Bytes& patch, size_t limit = kLimit, size_t patch_size = SIZE_MAX) {
  uint8_t* out = reinterpret_cast<uint8_t*>(1);
  size_t size = 99;
  // data() of an empty vector may be null, and a null source is refused as invalid, so an empty
  // source is passed as a real address with size 0.
  static const uint8_t kEmpty = 0;
  Applied a;
  a.status = snes_rom_patch_apply(source.empty() ? &kEmpty : source.data(), source.size(), patch.data(),
                                  patch_size == SIZE_MAX ? patch.size() : patch_size, limit, &out, &size);
  a.returned = out != nullptr;
  if (out) a.result.assign(out, out + size);
  free(out);
  if (a.status != kSnesPatchOk) {
    EXPECT_EQ(size, 0u) << "outputs are cleared on failure";
  }
  return a;
}

// IPS records.
void be(Bytes& b, uint32_t v, int n) {
  // Highest byte first, as IPS stores its numbers: be(b, 0x20000, 3) appends 02 00 00.
  for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
// The data must hold 1 to 65535 bytes, because a length of 0 marks a run instead. ips_data(1,
// {'O', 'U'}) gives 00 00 01, 00 02, 4F 55.
Bytes ips_data(uint32_t offset, const Bytes& data) {
  Bytes r;
  be(r, offset, 3);
  be(r, uint32_t(data.size()), 2);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}
// The zero where a data record has its length tells the reader that a two-byte run length and one
// fill byte follow: ips_run(10, 3, 'z') gives 00 00 0A, 00 00, 00 03, 7A.
Bytes ips_run(uint32_t offset, uint32_t run, uint8_t fill) {
  Bytes r;
  be(r, offset, 3);
  be(r, 0, 2);
  be(r, run, 2);
  r.push_back(fill);
  return r;
}
Bytes ips(const std::vector<Bytes>& records, const Bytes& tail = {}) {
  Bytes p = {'P', 'A', 'T', 'C', 'H'};
  for (const Bytes& r : records) p.insert(p.end(), r.begin(), r.end());
  p.insert(p.end(), {'E', 'O', 'F'});
  p.insert(p.end(), tail.begin(), tail.end());
  return p;
}

// BPS numbers and files.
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
// Lowest byte first, the reverse of be().
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Takes sizes and CRCs as given, so a test can state false ones. The patch CRC covers everything
// before it, the other two CRCs included, and must therefore be appended last.
Bytes bps(uint64_t source_size, uint32_t source_crc, uint64_t target_size, uint32_t target_crc, const Bytes& actions) {
  Bytes p = {'B', 'P', 'S', '1'};
  number(p, source_size);
  number(p, target_size);
  number(p, 2);
  p.insert(p.end(), {'m', 'd'});
  p.insert(p.end(), actions.begin(), actions.end());
  put32(p, source_crc);
  put32(p, target_crc);
  put32(p, crc32_compute(p.data(), p.size()));
  return p;
}
// The honest form: sizes and CRCs come from the real source and target, leaving only the actions
// to the caller.
Bytes bps(const Bytes& source, const Bytes& target, const Bytes& actions) {
  return bps(source.size(), crc32_compute(source.data(), source.size()), target.size(),
             crc32_compute(target.data(), target.size()), actions);
}
// The low two bits hold the command, the rest length - 1, so length must be at least 1: action(6,
// 1) is 5 * 4 + 1 = 21. Command 0 reads the source at the output position, 1 takes bytes from the
// patch, 2 copies from the source and 3 from the target.
uint64_t action(uint64_t length, int command) { return (length - 1) << 2 | uint64_t(command); }
// Bit 0 is the sign and the distance sits above it: offset(6) is 12, offset(-1) is 3. The distance
// moves a copy cursor that starts at 0, one for the source and another for the target.
uint64_t offset(int64_t delta) { return uint64_t(delta < 0 ? -delta : delta) << 1 | (delta < 0 ? 1 : 0); }

const Bytes kSource = {'s', 'o', 'u', 'r', 'c', 'e', '!', '!'};

}  // namespace

TEST(RomPatch, DetectNeedsTheWholeSmallestFile) {
  Bytes p = ips({});
  EXPECT_EQ(snes_rom_patch_detect(p.data(), 8), 1);
  EXPECT_EQ(snes_rom_patch_detect(p.data(), 7), 0);
  Bytes b = bps(kSource, kSource, {});
  // The magic and three CRCs alone take 4 + 12 = 16 bytes. This patch is longer, so its first 16
  // bytes do not end in a valid patch CRC, and detection still answers 2.
  EXPECT_EQ(snes_rom_patch_detect(b.data(), 16), 2);
  EXPECT_EQ(snes_rom_patch_detect(b.data(), 15), 0);
  EXPECT_EQ(snes_rom_patch_detect(nullptr, 100), 0);
  EXPECT_EQ(patched(kSource, Bytes(7, 'P'), kLimit).status, kSnesPatchInvalid);
}

TEST(RomPatch, StatusTexts) {
  const char* texts[] = {"ok",
                         "patch is not a valid IPS or BPS file",
                         "patch was made for a different source ROM",
                         "patched result failed its own checksum",
                         "patched result exceeds the size limit",
                         "out of memory",
                         "unknown patch error"};
  // The index is the status value itself, so the order of the texts is part of the check. 6 lies
  // just past the last real status and must reach the fallback, as -1 does.
  for (int s = 0; s < 7; ++s) EXPECT_STREQ(snes_rom_patch_status_text(s), texts[s]) << s;
  EXPECT_STREQ(snes_rom_patch_status_text(-1), "unknown patch error");
}

TEST(RomPatch, NullArgumentsAndAZeroLimit) {
  const Bytes p = ips({});
  uint8_t* out = nullptr;
  size_t size = 0;
  EXPECT_EQ(snes_rom_patch_apply(nullptr, 0, p.data(), p.size(), kLimit, &out, &size), kSnesPatchInvalid);
  EXPECT_EQ(snes_rom_patch_apply(kSource.data(), kSource.size(), nullptr, 0, kLimit, &out, &size), kSnesPatchInvalid);
  EXPECT_EQ(snes_rom_patch_apply(kSource.data(), kSource.size(), p.data(), p.size(), kLimit, nullptr, &size),
            kSnesPatchInvalid);
  EXPECT_EQ(snes_rom_patch_apply(kSource.data(), kSource.size(), p.data(), p.size(), 0, &out, &size),
            kSnesPatchInvalid);
  EXPECT_EQ(out, nullptr);
}

TEST(RomPatch, IpsRecords) {
  EXPECT_EQ(patched(kSource, ips({})).result, kSource) << "PATCH EOF copies the source";

  // Data and run records; one past the end leaves a zero gap.
  Applied a = patched(kSource, ips({ips_data(1, {'O', 'U'}), ips_run(10, 3, 'z')}));
  EXPECT_EQ(a.status, kSnesPatchOk);
  // The source ends at 8 and the run starts at 10, so bytes 8 and 9 are the gap and the size is 10
  // + 3 = 13.
  EXPECT_EQ(a.result, (Bytes{'s', 'O', 'U', 'r', 'c', 'e', '!', '!', 0, 0, 'z', 'z', 'z'}));

  // A record far past the first 32 KiB grows the result, zeros in between.
  a = patched(kSource, ips({ips_data(0x20000, {7})}));
  // Must stop the test on failure, since the lines below index up to 0x20000.
  ASSERT_EQ(a.result.size(), 0x20001u);
  EXPECT_EQ(a.result[0x20000], 7);
  for (size_t i = kSource.size(); i < 0x20000; ++i) ASSERT_EQ(a.result[i], 0) << i;

  // Three bytes after EOF cut the result and never lengthen it; any other tail is refused.
  EXPECT_EQ(patched(kSource, ips({}, {0, 0, 3})).result, (Bytes{'s', 'o', 'u'}));
  // The cut comes after the records: the one at offset 9 grows the result to 10 bytes, then the
  // tail reduces it to 4.
  EXPECT_EQ(patched(kSource, ips({ips_data(9, {1})}, {0, 0, 4})).result, (Bytes{'s', 'o', 'u', 'r'}));
  // The tail reads as 256, more than the 8 bytes there are, so nothing changes.
  EXPECT_EQ(patched(kSource, ips({}, {0, 1, 0})).result, kSource);
  EXPECT_EQ(patched(kSource, ips({}, {0, 0, 0})).result, Bytes());
  const Bytes tails[] = {{0}, {0, 0}, {0, 0, 0, 0}, {'E', 'O', 'F', 0, 0}};
  for (const Bytes& tail : tails)
    EXPECT_EQ(patched(kSource, ips({}, tail)).status, kSnesPatchInvalid) << tail.size();

  EXPECT_EQ(patched(kSource, ips({ips_run(0, 0, 'z')})).status, kSnesPatchInvalid) << "run length 0";
}

TEST(RomPatch, IpsLimit) {
  const size_t limit = 100;
  // What counts is where a record ends, offset plus length: 98 + 2 = 100 is allowed, 99 + 2 = 101
  // is not. Runs follow the same sum.
  EXPECT_EQ(patched(kSource, ips({ips_data(98, {1, 2})}), limit).result.size(), 100u) << "ending at the limit";
  EXPECT_EQ(patched(kSource, ips({ips_data(99, {1, 2})}), limit).status, kSnesPatchTooLarge);
  EXPECT_EQ(patched(kSource, ips({ips_run(50, 50, 1)}), limit).result.size(), 100u);
  EXPECT_EQ(patched(kSource, ips({ips_run(50, 51, 1)}), limit).status, kSnesPatchTooLarge);
  EXPECT_EQ(patched(Bytes(101, 1), ips({}), limit).status, kSnesPatchTooLarge) << "the source itself";
  EXPECT_EQ(patched(Bytes(), ips({}), 1).result, Bytes()) << "an empty source counts as one byte";
  // The largest record an IPS file can hold, against a small limit.
  EXPECT_EQ(patched(kSource, ips({ips_run(0xFFFFFF, 0xFFFF, 1)}), 1 << 16).status, kSnesPatchTooLarge);
}

TEST(RomPatch, EveryCutOfAValidPatchFails) {
  const Bytes target = {'t', 'a', 'r', 'g', 'e', 't', '!', '!', '!', '!'};
  Bytes actions;
  number(actions, action(6, 1));  // "target" from the patch
  actions.insert(actions.end(), {'t', 'a', 'r', 'g', 'e', 't'});
  // Six bytes are out by now. The source cursor moves from 0 to 6 and yields bytes 6 and 7, which
  // brings the output to 8.
  number(actions, action(2, 2));  // "!!" from offset 6 of the source
  number(actions, offset(6));
  // The target cursor is separate and still at 0, so it also moves by 6. It repeats the two bytes
  // just written and completes the ten.
  number(actions, action(2, 3));  // "!!" from offset 6 of the target
  number(actions, offset(6));
  const Bytes patches[] = {ips({ips_data(0, {'t', 'a', 'r', 'g', 'e', 't'}), ips_run(6, 4, '!')}),
                           bps(kSource, target, actions)};
  for (const Bytes& p : patches) {
    // The whole patch has to work first; otherwise the failures below could come from a badly
    // built patch instead of the cut.
    Applied whole = patched(kSource, p);
    ASSERT_EQ(whole.status, kSnesPatchOk);
    ASSERT_EQ(whole.result, target);
    // The IPS patch has no tail, so even a cut of one byte breaks its EOF marker. In the BPS patch
    // the last four bytes left are no longer the patch CRC.
    for (size_t size = 0; size < p.size(); ++size) {
      Applied cut = patched(kSource, p, kLimit, size);
      EXPECT_EQ(cut.status, kSnesPatchInvalid) << size;
      EXPECT_FALSE(cut.returned) << size;
    }
  }
}

TEST(RomPatch, BpsChecks) {
  const Bytes target = {'s', 'o', 'a', 'a', 'a', 'a', 'a'};
  Bytes actions;
  number(actions, action(2, 0));  // "so" from the source
  number(actions, action(1, 1));  // "a" from the patch
  actions.push_back('a');
  // Source and destination overlap: with three bytes out, the copy reads from 2 while writing from
  // 3, so each byte must be written before the next is read. A block copy would not repeat the
  // 'a'. The total is 2 + 1 + 4 = 7.
  number(actions, action(4, 3));  // four more from one byte behind the output
  number(actions, offset(2));
  EXPECT_EQ(patched(kSource, bps(kSource, target, actions)).result, target);

  // Another source, by size or by content: refused before any output.
  Bytes other = kSource;
  other[0] = 'S';
  EXPECT_EQ(patched(other, bps(kSource, target, actions)).status, kSnesPatchWrongSource);
  EXPECT_EQ(patched(Bytes(kSource.begin(), kSource.end() - 1), bps(kSource, target, actions)).status,
            kSnesPatchWrongSource);
  Bytes damaged = bps(kSource, target, actions);
  // Byte 5 is the target size, after four magic bytes and the one-byte source size. The patch CRC
  // is not recomputed, so the damage shows there.
  damaged[5] ^= 1;
  EXPECT_EQ(patched(kSource, damaged).status, kSnesPatchInvalid);
  const uint32_t source_crc = crc32_compute(kSource.data(), kSource.size());
  const uint32_t target_crc = crc32_compute(target.data(), target.size());
  // Here bps() seals the false target CRC under a correct patch CRC, so the error only appears
  // once the output is compared.
  EXPECT_EQ(patched(kSource, bps(kSource.size(), source_crc, target.size(), target_crc ^ 1, actions)).status,
            kSnesPatchBadResult);
  EXPECT_EQ(patched(kSource, bps(kSource.size(), source_crc, target.size() + 1, target_crc, actions)).status,
            kSnesPatchInvalid)
      << "fewer bytes than the target";
  // The CRC-32 of no bytes is 0, so the stated target CRC is correct.
  EXPECT_EQ(patched(kSource, bps(kSource.size(), source_crc, 0, 0, {})).result, Bytes()) << "no actions, no target";
  EXPECT_EQ(patched(kSource, bps(kSource.size(), source_crc, 1, 0, {})).status, kSnesPatchInvalid);
}

TEST(RomPatch, HostileBpsFields) {
  const uint32_t source_crc = crc32_compute(kSource.data(), kSource.size());
  // Each case is sealed with a correct patch CRC, so its status comes from the one bad field and
  // not from a damaged file.
  struct Case {
    const char* what;
    uint64_t source_size;
    uint64_t target_size;
    Bytes actions;
    size_t limit;
    int status;
  };
  Bytes past_source, source_back, source_ahead, target_back, target_at_output, target_ahead, past_patch, long_number;
  // Nine bytes fit the stated target of 9 but not the 8-byte source.
  number(past_source, action(9, 0));
  number(source_back, action(1, 2));
  number(source_back, offset(-1));
  number(source_ahead, action(1, 2));
  number(source_ahead, offset(8));  // the cursor at the end, no room for a byte
  // One byte is written first, so there is output behind the cursor and only the step to -1 is
  // wrong.
  number(target_back, action(1, 1));
  target_back.push_back('x');
  number(target_back, action(1, 3));
  number(target_back, offset(-1));
  number(target_at_output, action(1, 1));
  target_at_output.push_back('x');
  number(target_at_output, action(1, 3));
  // The cursor lands on 1, the position about to be written, which holds no byte yet.
  number(target_at_output, offset(1));
  number(target_ahead, action(1, 3));
  number(target_ahead, offset(0));
  // The target has room for 40 bytes, but only the 12 bytes of CRCs follow this action in the
  // patch.
  number(past_patch, action(40, 1));
  for (int i = 0; i < 9; ++i) long_number.push_back(0x00);  // no last byte within nine
  long_number.push_back(0x80);
  const Case cases[] = {
      {"target of 2^56 bytes", kSource.size(), uint64_t(1) << 56, {}, kLimit, kSnesPatchTooLarge},
      {"source of 2^56 bytes", uint64_t(1) << 56, 1, {}, kLimit, kSnesPatchWrongSource},
      {"one byte past the limit", kSource.size(), kLimit + 1, {}, kLimit, kSnesPatchTooLarge},
      {"source read past the source", kSource.size(), 9, past_source, kLimit, kSnesPatchInvalid},
      {"source copy before 0", kSource.size(), 1, source_back, kLimit, kSnesPatchInvalid},
      {"source copy past the source", kSource.size(), 1, source_ahead, kLimit, kSnesPatchInvalid},
      {"target copy before 0", kSource.size(), 2, target_back, kLimit, kSnesPatchInvalid},
      {"target copy at the output", kSource.size(), 2, target_at_output, kLimit, kSnesPatchInvalid},
      {"target copy with nothing behind", kSource.size(), 1, target_ahead, kLimit, kSnesPatchInvalid},
      {"target read past the patch", kSource.size(), 40, past_patch, kLimit, kSnesPatchInvalid},
      {"a number of ten bytes", kSource.size(), 1, long_number, kLimit, kSnesPatchInvalid},
  };
  for (const Case& c : cases) {
    Applied a = patched(kSource, bps(c.source_size, source_crc, c.target_size, 0, c.actions), c.limit);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_FALSE(a.returned) << c.what;
  }
  // The largest number nine bytes hold is read, then found too large.
  Bytes nine(8, 0x7F);
  // Nine groups of seven set bits make 2^63 - 1, and the steps between lengths add a little over
  // 2^56, which still fits in 64 bits.
  nine.push_back(0xFF);
  Bytes p = {'B', 'P', 'S', '1'};
  number(p, kSource.size());
  p.insert(p.end(), nine.begin(), nine.end());
  number(p, 0);
  put32(p, source_crc);
  put32(p, 0);
  put32(p, crc32_compute(p.data(), p.size()));
  EXPECT_EQ(patched(kSource, p).status, kSnesPatchTooLarge);
}
