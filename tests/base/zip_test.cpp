// Mod package archives: listing, names, our inflater and extraction, against
// zlib's streams and hand-made hostile ones.
#include "base/zip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "support/zip_builder.h"

namespace {

using namespace ostrel::mods;
using zip_builder::Archive;
using zip_builder::deflated;
using zip_builder::stored;
namespace fs = std::filesystem;

// Reduces a listing to one string, either ok or the refusal text, so a table can compare both
// outcomes alike. The entries are handed out only on success.
std::string parse_message(const std::string& bytes, std::vector<ZipEntry>* out = nullptr) {
  std::vector<ZipEntry> entries;
  std::string error;
  if (!parse_zip(bytes, entries, &error)) return error;
  if (out) *out = entries;
  return "ok";
}

// A text that zlib compresses with matches near and far and some noise.
std::string sample(size_t size, uint32_t seed = 1) {
  std::string s;
  s.reserve(size);
  uint32_t x = seed;
  while (s.size() < size) {
    // The sequence depends only on the seed, so a second call with the same arguments rebuilds the
    // expected text. About one step in three adds a line with a fixed opening, which gives the
    // compressor matches; the others add one byte of noise.
    x = x * 1103515245u + 12345u;
    if ((x >> 16) % 3 == 0) {
      s += "mod package line " + std::to_string((x >> 8) % 97) + "\n";
    } else {
      s.push_back(char(x >> 24));
    }
  }
  // The last line added can run past the requested size, so the surplus is cut.
  s.resize(size);
  return s;
}

TEST(Zip, ListingRefusalsAndLimits) {
  struct Case {
    const char* what;
    std::function<std::string()> archive;
    std::string expected;
  };
  // Builds an archive around a single entry, which the cases below alter before turning it into
  // bytes.
  const auto one = [](zip_builder::Entry e) {
    Archive a;
    a.entries.push_back(e);
    return a;
  };
  const Case cases[] = {
      {"21 bytes", [] { return std::string(21, '\0'); }, "not a ZIP archive"},
      {"22 bytes, no signature", [] { return std::string(22, '\0'); }, "ZIP end record is missing"},
      {"empty archive", [] { return Archive().bytes(); }, "ok"},
      {"65535 trailing bytes",
       [] {
         // An archive comment has a 16-bit length, so the end record can be followed by 65535
         // bytes at most. This is the furthest back it may be found; one byte more puts it out of
         // reach.
         Archive a;
         a.trailer.assign(65535, 'x');
         return a.bytes();
       },
       "ok"},
      {"65536 trailing bytes",
       [] {
         Archive a;
         a.trailer.assign(65536, 'x');
         return a.bytes();
       },
       "ZIP end record is missing"},
      {"4097 entries declared",
       [] {
         Archive a;
         // One above the 4096 entries that the listing test accepts.
         a.declared_count = 4097;
         return a.bytes();
       },
       "ZIP central directory is invalid"},
      {"directory past the end",
       [=] {
         Archive a = one(stored("a", "x"));
         a.declared_dir_size = 1000;
         return a.bytes();
       },
       "ZIP central directory is invalid"},
      {"offset plus size wraps 32 bits",
       [=] {
         Archive a = one(stored("a", "x"));
         // The sum is 0x100000010, which cut to 32 bits is 0x10 and would look like a position
         // inside this small archive. The range check has to be done in wider arithmetic or by
         // subtraction.
         a.declared_dir_offset = 0xFFFFFFF0;
         a.declared_dir_size = 0x20;
         return a.bytes();
       },
       "ZIP central directory is invalid"},
      {"more entries declared than written",
       [=] {
         Archive a = one(stored("a", "x"));
         // After the one real record only the 22-byte end record is left, less than the 46 bytes
         // of a central header, so the second read must fail.
         a.declared_count = 2;
         return a.bytes();
       },
       "ZIP entry record is invalid"},
      {"directory at a local header",
       [=] {
         Archive a = one(stored("a", "x"));
         // Offset 0 holds a local header, whose signature differs from that of a central record.
         a.declared_dir_offset = 0;
         return a.bytes();
       },
       "ZIP entry record is invalid"},
      {"encrypted",
       [=] {
         auto e = stored("a", "x");
         // Bit 0 of the flags marks an encrypted entry.
         e.flags = 1;
         return one(e).bytes();
       },
       "encrypted ZIP entries are not supported"},
      {"method 12",
       [=] {
         auto e = stored("a", "x");
         e.method = 12;
         return one(e).bytes();
       },
       "ZIP compression method is not supported"},
      {"unix symbolic link",
       [=] {
         auto e = stored("link", "target");
         // The upper half holds Unix mode bits, and a leading A in it is the file type of a
         // symbolic link.
         e.attributes = 0xA1FF0000u;
         return one(e).bytes();
       },
       "unsafe ZIP path: link"},
      {"reparse point",
       [=] {
         auto e = stored("dir/", "");
         // Here the lower half holds Windows attributes: 0x400 for a reparse point and 0x10 for a
         // folder.
         e.attributes = 0x410u;
         return one(e).bytes();
       },
       "unsafe ZIP path: dir/"},
      {"dot dot", [=] { return one(stored("a\\..\\b", "x")).bytes(); }, "unsafe ZIP path: a/../b"},
      {"case duplicate",
       [] {
         Archive a;
         // Names are compared without regard to letter case, and the message gives the later of
         // the two as it was written.
         a.entries = {stored("readme.txt", "1"), stored("Readme.TXT", "2")};
         return a.bytes();
       },
       "duplicate ZIP path: Readme.TXT"},
      {"folder and file of one name",
       [] {
         Archive a;
         // The trailing slash does not make a folder distinct from a file of the same name.
         a.entries = {stored("data/", ""), stored("DATA", "2")};
         return a.bytes();
       },
       "duplicate ZIP path: DATA"},
      {"slash runs name one path",
       [] {
         Archive a;
         a.entries = {stored("a/b", "1"), stored("a//b", "2")};
         return a.bytes();
       },
       "duplicate ZIP path: a//b"},
      {"256 MiB in total",
       [] {
         Archive a;
         auto e = stored("big", "");
         // 0x8000000 is 128 MiB, so two such entries reach the 256 MiB limit exactly and are
         // accepted. The listing adds up declared sizes only, which lets the archive carry no
         // matching data.
         e.uncompressed = 0x8000000;
         a.entries = {e, e, stored("empty/", "")};
         // The copy needs another name, or the duplicate check would refuse the archive before the
         // size is tested.
         a.entries[1].name = "big2";
         return a.bytes();
       },
       "ok"},
      {"one byte more",
       [] {
         Archive a;
         auto e = stored("big", "");
         e.uncompressed = 0x8000000;
         a.entries = {e, e, stored("one", "")};
         a.entries[1].name = "big2";
         // This single byte on top of two entries of 128 MiB crosses the limit.
         a.entries[2].uncompressed = 1;
         return a.bytes();
       },
       "expanded archive exceeds the size limit"},
      {"one entry of 4 GiB",
       [] {
         Archive a;
         auto e = stored("big", "");
         e.uncompressed = 0xFFFFFFFFu;
         a.entries = {e};
         return a.bytes();
       },
       "expanded archive exceeds the size limit"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_message(c.archive()), c.expected) << c.what;

  // A name cut by the end of the archive itself.
  Archive cut;
  cut.entries = {stored("abc", "x")};
  std::string b = cut.bytes();
  // Counting back from the end, the end record, the three-byte name and the 46-byte header lead to
  // the start of the central record, whose name length is at byte 28. The new length of 200
  // exceeds the 25 bytes that remain after the header.
  b[b.size() - 22 - 3 - 46 + 28] = char(200);  // name length runs into the end record and past the archive
  EXPECT_EQ(parse_message(b), "ZIP entry name is truncated");
}

TEST(Zip, ListingFieldsAndEntryCountLimit) {
  Archive a;
  a.entries = {stored("dir\\file.txt", "hello"), stored("sub/", ""), deflated("z.bin", std::string(100, 'z'))};
  // Mode bits alone must not cause a refusal; only the link type does.
  a.entries[0].attributes = 0x81A40000u;  // a plain file in Unix mode bits
  std::vector<ZipEntry> list;
  ASSERT_EQ(parse_message(a.bytes(), &list), "ok");
  ASSERT_EQ(list.size(), 3u);
  // Backslashes are turned into slashes in the listed name.
  EXPECT_EQ(list[0].name, "dir/file.txt");
  EXPECT_FALSE(list[0].directory);
  EXPECT_EQ(list[0].crc32, zip_builder::crc("hello"));
  EXPECT_EQ(list[0].local_header_offset, 0u);
  EXPECT_EQ(list[1].name, "sub/");
  // The entry counts as a folder because its name ends in a slash.
  EXPECT_TRUE(list[1].directory);
  EXPECT_EQ(list[2].method, 8);
  EXPECT_EQ(list[2].uncompressed_size, 100u);
  EXPECT_EQ(list[2].compressed_size, a.entries[2].payload.size());

  Archive many;
  // 4096 entries is the largest count accepted.
  for (int i = 0; i < 4096; ++i) many.entries.push_back(stored("f" + std::to_string(i), ""));
  EXPECT_EQ(parse_message(many.bytes()), "ok");
}

TEST(Zip, SafeArchiveNames) {
  const std::string tab = "a\tb";
  const std::string long_name(512, 'n');
  // Device names are matched without regard to case and up to the first dot of a component, so
  // aux.txt and dir/COM1.dat are refused while auxiliary, com0 and lpt10 pass. A component may not
  // end in a dot or a blank. An empty component is allowed inside a name, as in a//b, but a// is
  // refused. The longest accepted name has 512 bytes.
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"a/b/c.txt", true},
      {"console.txt", true},
      {"com0", true},
      {"lpt10/x", true},
      {"caf\xC3\xA9/\xE2\x82\xAC.txt", true},
      {"dir/", true},
      {"a//b", true},
      {long_name, true},
      {".hidden", true},
      {"a.b.c", true},
      {"auxiliary", true},
      {"", false},
      {"/", false},
      {"/etc/x", false},
      {"\\x", false},
      {"Z:x", false},
      {"a/../b", false},
      {"./a", false},
      {"a/b.", false},
      {"a /b", false},
      {"aux.txt", false},
      {"dir/COM1.dat", false},
      {"LPT9", false},
      {"nul", false},
      {tab, false},
      {"a*b", false},
      {"a?b", false},
      {"a|b", false},
      {"a\"b", false},
      {"a<b", false},
      {"a>b", false},
      {"a:b", false},
      {"a//", false},
      {long_name + "x", false},
      {"..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_archive_name(c.name), c.ok) << c.name;
}

TEST(Zip, HuffmanCodes) {
  const struct {
    // A code of length n takes 1/2^n of the code space. Three codes of length 1 would need 3/2 and
    // are refused, two of length 2 use a half and are accepted, and 3, 3, 2, 2, 2 add up to
    // exactly one.
    std::vector<uint8_t> lengths;
    bool ok;
  } cases[] = {
      {{1, 1}, true},
      {{2, 2}, true},           // incomplete: half the codes unused
      {{1}, true},              // a single code
      {{1, 1, 1}, false},       // over-subscribed
      {{0, 0, 0}, false},       // no code at all
      {{16, 1}, false},         // length past 15
      {{3, 3, 2, 2, 2}, true},  // complete
  };
  for (const auto& c : cases) {
    DeflateHuffman h;
    EXPECT_EQ(build_huffman(c.lengths.data(), c.lengths.size(), h), c.ok) << testing::PrintToString(c.lengths);
  }
  DeflateHuffman h;
  const uint8_t lengths[] = {3, 0, 2, 3, 2, 2};
  ASSERT_TRUE(build_huffman(lengths, 6, h));
  EXPECT_EQ(h.counts[2], 3);
  EXPECT_EQ(h.counts[3], 2);
  // Symbols are ordered by code length and then by value: 2, 4 and 5 have length 2, then 0 and 3
  // have length 3. Symbol 1 has length 0, meaning no code, and is left out.
  EXPECT_EQ(h.symbols, (std::vector<uint16_t>{2, 4, 5, 0, 3}));
}

TEST(Zip, InflatesEveryZlibLevelAndStrategy) {
  // The run of 70000 equal bytes is longer than deflate's 32 KiB window and gives long matches
  // that overlap their own output. The last part uses another seed so that it does not simply
  // repeat the first.
  const std::string data = sample(200000) + std::string(70000, 'r') + sample(3000, 7);
  // Together with the levels these make zlib vary its output: level 0 stores the data, Z_FIXED
  // keeps to the fixed codes, Z_HUFFMAN_ONLY makes no matches and Z_RLE only matches at distance
  // one.
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  std::vector<uint8_t> out(data.size());
  for (int level = 0; level <= 9; ++level) {
    for (int strategy : strategies) {
      const std::string packed = zip_builder::deflate_raw(data, level, strategy);
      size_t produced = 0;
      // Cleared so that correct bytes from the previous round cannot hide ones that were not
      // written.
      std::fill(out.begin(), out.end(), 0);
      ASSERT_TRUE(
          inflate(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), out.data(), out.size(), &produced))
          << "level " << level << " strategy " << strategy;
      ASSERT_EQ(produced, data.size());
      ASSERT_EQ(memcmp(data.data(), out.data(), data.size()), 0) << "level " << level << " strategy " << strategy;
    }
  }
}

// Deflate streams written bit by bit: the blocks zlib never makes.
class Bits {
 public:
  // Plain numbers go lowest bit first, the opposite of Huffman codes: put(1, 2) sends 1 and then
  // 0.
  Bits& put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) push((value >> i) & 1);
    return *this;
  }
  // A Huffman code, first bit the code's highest.
  Bits& code(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) push((value >> i) & 1);
    return *this;
  }
  // Writes a literal or length symbol with deflate's fixed code, whose four ranges have 8, 9, 7
  // and 8 bits. For example 'a' is 97 and becomes 0x30 + 97 = 0x91 in eight bits, while 256, the
  // end of a block, is seven zero bits. Symbols 286 and 287 have codes as well but may not appear
  // in a stream, so a test can still write them.
  Bits& fixed_symbol(int s) {
    if (s < 144) return code(0x30 + s, 8);
    if (s < 256) return code(0x190 + s - 144, 9);
    if (s < 280) return code(s - 256, 7);
    return code(0xC0 + s - 280, 8);
  }
  // Dynamic header: HLIT and HDIST as counts; every code-length symbol has
  // length 5, so symbol s is sent as the 5-bit code s. `symbols` are the
  // code-length symbols with their extra bits (value, count).
  struct Sym {
    int symbol;
    uint32_t extra = 0;
    int extra_bits = 0;
  };
  Bits& dynamic_header(int hlit, int hdist, const std::vector<Sym>& symbols) {
    // The header stores each count less its smallest value, so 257 literal lengths and one
    // distance length are both sent as 0. All 19 code-length lengths are sent.
    put(hlit - 257, 5).put(hdist - 1, 5).put(19 - 4, 4);
    // Deflate sends these lengths in a shuffled order, which does not matter while all are equal.
    // Nineteen of the 32 five-bit codes are used, so the decoder must accept an incomplete set
    // here.
    for (int i = 0; i < 19; ++i) put(5, 3);
    for (const Sym& s : symbols) code(uint32_t(s.symbol), 5).put(s.extra, s.extra_bits);
    return *this;
  }
  std::string bytes() const { return data_; }

 private:
  void push(uint32_t bit) {
    // Each byte starts as zero and fills from its lowest bit, so a partly filled last byte is
    // padded with zero bits.
    if (count_ % 8 == 0) data_.push_back('\0');
    data_.back() = char(uint8_t(data_.back()) | (bit << (count_ % 8)));
    ++count_;
  }
  std::string data_;
  size_t count_ = 0;
};

// Code-length symbols that give each of `lengths` plainly.
std::vector<Bits::Sym> plain(const std::vector<int>& lengths) {
  std::vector<Bits::Sym> out;
  // Values must stay within 0 to 15, since 16 to 18 are read as repeats and not as lengths.
  for (int l : lengths) out.push_back({l});
  return out;
}

// 'A' and end-of-block with one-bit codes ('A' is 0, 256 is 1) among `hlit`
// literal/length lengths, then `dist` distance lengths.
std::vector<int> a_and_end(int hlit, const std::vector<int>& dist) {
  // hlit must be at least 257 for the end-of-block index to exist.
  std::vector<int> lengths(size_t(hlit), 0);
  lengths['A'] = 1;
  lengths[256] = 1;
  // Deflate sends both sets of lengths as one sequence, so the distance lengths follow directly.
  lengths.insert(lengths.end(), dist.begin(), dist.end());
  return lengths;
}

TEST(Zip, InflateRefusesMalformedStreams) {
  struct Case {
    const char* what;
    std::string stream;
    // The output room that inflate is told it has.
    size_t limit;
    std::string expected;  // the output, or "fail"
  };
  // The three header bits are padded to a full byte, then come LEN 3, its complement 0xFFFC and
  // the data, all low byte first. The count of 7 is needed because the literal contains a zero
  // byte.
  const std::string stored_ok = Bits().put(1, 1).put(0, 2).bytes() + std::string(
                                                                         "\x03\x00\xFC\xFF"
                                                                         "abc",
                                                                         7);
  // Only the high byte of the complement is changed, so a check of the low byte alone would miss
  // it.
  const std::string stored_bad_nlen = Bits().put(1, 1).put(0, 2).bytes() + std::string(
                                                                               "\x03\x00\xFC\xFE"
                                                                               "abc",
                                                                               7);
  // In the overlapping copy, symbol 259 means length 5 and distance code 1 means distance 2, so ab
  // grows to abababa by reading bytes the copy has just written. Symbol 257 means length 3: after
  // one literal it makes four bytes, past a limit of 3, and distance 2 would reach before the
  // first byte. In the case of zeros past the end, two repeats of 138 make 276 lengths where 257 +
  // 1 are expected. A block without any distance code is refused even though it holds only
  // literals.
  const Case cases[] = {
      {"stored block", stored_ok, 3, "abc"},
      {"stored block past the limit", stored_ok, 2, "fail"},
      {"stored block cut", stored_ok.substr(0, 6), 3, "fail"},
      {"stored NLEN not the complement", stored_bad_nlen, 3, "fail"},
      {"block type 3", Bits().put(1, 1).put(3, 2).bytes(), 10, "fail"},
      {"fixed: literals", Bits().put(1, 1).put(1, 2).fixed_symbol('h').fixed_symbol('i').fixed_symbol(256).bytes(), 2,
       "hi"},
      {"fixed: overlapping copy",
       Bits()
           .put(1, 1)
           .put(1, 2)
           .fixed_symbol('a')
           .fixed_symbol('b')
           .fixed_symbol(259)
           .code(1, 5)
           .fixed_symbol(256)
           .bytes(),
       7, "abababa"},
      {"fixed: length symbol 286",
       Bits().put(1, 1).put(1, 2).fixed_symbol('a').fixed_symbol(286).code(0, 5).fixed_symbol(256).bytes(), 10, "fail"},
      {"fixed: distance symbol 30",
       Bits().put(1, 1).put(1, 2).fixed_symbol('a').fixed_symbol(257).code(30, 5).fixed_symbol(256).bytes(), 10,
       "fail"},
      {"fixed: distance before the first byte",
       Bits().put(1, 1).put(1, 2).fixed_symbol('a').fixed_symbol(257).code(1, 5).fixed_symbol(256).bytes(), 10, "fail"},
      {"fixed: copy past the limit",
       Bits().put(1, 1).put(1, 2).fixed_symbol('a').fixed_symbol(257).code(0, 5).fixed_symbol(256).bytes(), 3, "fail"},
      {"fixed: literal past the limit",
       Bits().put(1, 1).put(1, 2).fixed_symbol('a').fixed_symbol('b').fixed_symbol(256).bytes(), 1, "fail"},
      {"fixed: no end of block", Bits().put(1, 1).put(1, 2).fixed_symbol('a').bytes(), 10, "fail"},
      {"empty input", "", 10, "fail"},
      {"two blocks, bytes after the last ignored",
       Bits().put(0, 1)
               .put(1, 2)
               .fixed_symbol('x')
               .fixed_symbol(256)
               .put(1, 1)
               .put(1, 2)
               .fixed_symbol('y')
               .fixed_symbol(256)
               .bytes() +
           "junk",
       2, "xy"},
      {"dynamic: literals only",
       Bits().put(1, 1).put(2, 2).dynamic_header(257, 1, plain(a_and_end(257, {1}))).code(0, 1).code(1, 1).bytes(), 1,
       "A"},
      {"dynamic: HLIT 288 taken as read",
       Bits()
           .put(1, 1)
           .put(2, 2)
           .dynamic_header(288, 1, plain(a_and_end(288, {1})))
           .code(0, 1)
           .code(0, 1)
           .code(1, 1)
           .bytes(),
       2, "AA"},
      {"dynamic: no distance codes at all",
       Bits().put(1, 1).put(2, 2).dynamic_header(257, 1, plain(a_and_end(257, {0}))).code(0, 1).code(1, 1).bytes(), 1,
       "fail"},
      {"dynamic: repeat without a previous length",
       Bits().put(1, 1).put(2, 2).dynamic_header(257, 1, {{16, 0, 2}}).bytes(), 1, "fail"},
      {"dynamic: zeros past HLIT + HDIST",
       Bits().put(1, 1).put(2, 2).dynamic_header(257, 1, {{18, 127, 7}, {18, 127, 7}, {18, 0, 7}}).bytes(), 1, "fail"},
      {"dynamic: over-subscribed literals",
       [] {
         std::vector<int> l = a_and_end(257, {1});
         // 'A', 'B' and 256 now each claim half of the code space.
         l['B'] = 1;
         return Bits().put(1, 1).put(2, 2).dynamic_header(257, 1, plain(l)).bytes();
       }(),
       1, "fail"},
      {"dynamic: incomplete code still decodes",
       [] {
         std::vector<int> l = a_and_end(257, {1});
         // With two-bit lengths 'A' becomes 00 and the end of block 01, leaving half of the codes
         // without a symbol. Streams that stay within the used half still decode.
         l['A'] = 2;
         l[256] = 2;
         return Bits().put(1, 1).put(2, 2).dynamic_header(257, 1, plain(l)).code(0, 2).code(1, 2).bytes();
       }(),
       1, "A"},
      {"dynamic: unused code of an incomplete set",
       [] {
         std::vector<int> l = a_and_end(257, {1});
         l['A'] = 2;
         l[256] = 2;
         // The code 11 belongs to no symbol in this set, so decoding has to stop there.
         return Bits().put(1, 1).put(2, 2).dynamic_header(257, 1, plain(l)).code(3, 2).code(1, 2).bytes();
       }(),
       1, "fail"},
  };
  for (const Case& c : cases) {
    // One byte more than the limit passed to inflate, so a write too far lands in memory the test
    // owns and shows up as a nonzero byte.
    std::vector<uint8_t> out(c.limit + 1, 0);
    size_t produced = 0;
    const bool ok =
        inflate(reinterpret_cast<const uint8_t*>(c.stream.data()), c.stream.size(), out.data(), c.limit, &produced);
    // On failure only the guard byte is checked, not how much was written within the limit.
    EXPECT_EQ(ok ? std::string(out.begin(), out.begin() + long(produced)) : "fail", c.expected) << c.what;
    EXPECT_EQ(out[c.limit], 0) << c.what << ": wrote past the limit";
  }
}

class ZipExtract : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart; leftovers of an earlier
    // run with the same id are removed first.
    box_ = testing::TempDir() + "zip_extract_" + std::to_string(getpid());
    fs::remove_all(box_);
    fs::create_directories(box_);
    // Not created here, so extraction has to make it. It sits one level below the box so that a
    // file written beside it appears in tree().
    target_ = box_ / "staging";
  }
  void TearDown() override { fs::remove_all(box_); }

  std::string extract(const Archive& a) {
    const std::string bytes = a.bytes();
    std::vector<ZipEntry> list;
    std::string error;
    // The prefix keeps a refusal by the listing from passing for the extraction message a test
    // expects.
    if (!parse_zip(bytes, list, &error)) return "listing: " + error;
    return extract_zip(bytes, list, target_, &error) ? "ok" : error;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A missing file also reads as an empty string, so tests for empty files check separately that
    // the file exists.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every path below the box, relative to it.
  std::set<std::string> tree() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(box_)) out.insert(fs::relative(e.path(), box_).string());
    return out;
  }

  fs::path box_;
  fs::path target_;
};

TEST_F(ZipExtract, WritesFilesFoldersAndReplaces) {
  fs::create_directories(target_ / "deep");
  // The old contents are longer than the new, so a write that did not truncate would leave their
  // tail behind.
  std::ofstream(target_ / "deep" / "old.txt") << "previous contents, longer than the new";
  Archive a;
  a.entries = {stored("empty/", ""), stored("deep/sub/file.txt", "inner"), stored("zero", ""),
               deflated("deep/old.txt", "new"), deflated("big.bin", sample(100000), 9)};
  // The payload position has to come from the lengths in the local header; using the central ones
  // would start nine bytes early.
  a.entries[1].local_extra = std::string(9, 'e');  // the local copy's extra field is longer than the central one
  ASSERT_EQ(extract(a), "ok");
  EXPECT_TRUE(fs::is_directory(target_ / "empty"));
  EXPECT_TRUE(fs::is_empty(target_ / "empty"));
  EXPECT_EQ(read(target_ / "deep/sub/file.txt"), "inner");
  EXPECT_TRUE(fs::is_regular_file(target_ / "zero"));
  EXPECT_EQ(fs::file_size(target_ / "zero"), 0u);
  EXPECT_EQ(read(target_ / "deep/old.txt"), "new");
  EXPECT_EQ(read(target_ / "big.bin"), sample(100000));
}

TEST_F(ZipExtract, HostileEntriesStopWithOneMessageInsideTheTarget) {
  const std::string text = sample(5000);
  struct Case {
    const char* what;
    std::function<zip_builder::Entry()> entry;
    std::string expected;
  };
  const Case cases[] = {
      {"deflate one byte longer than declared",
       [&] {
         auto e = deflated("f", text);
         // Output room runs out one byte before the stream ends.
         e.uncompressed -= 1;
         return e;
       },
       "cannot inflate ZIP entry: f"},
      {"deflate one byte shorter than declared",
       [&] {
         auto e = deflated("f", text);
         // The stream ends normally with 5000 bytes, so the produced size must also be compared
         // with the declared 5001.
         e.uncompressed += 1;
         return e;
       },
       "cannot inflate ZIP entry: f"},
      {"declared far too high",
       [&] {
         auto e = deflated("f", text);
         // Still below the total size limit, so the listing accepts it and the mismatch is left
         // for extraction to find.
         e.uncompressed = 100000000;
         return e;
       },
       "cannot inflate ZIP entry: f"},
      {"declared zero",
       [&] {
         auto e = deflated("f", text);
         e.uncompressed = 0;
         return e;
       },
       "cannot inflate ZIP entry: f"},
      {"deflate cut short",
       [&] {
         auto e = deflated("f", text);
         e.payload.resize(e.payload.size() / 2);
         // The stored size follows the cut, so the entry ends where its data ends and the stream
         // stops in the middle.
         e.compressed = uint32_t(e.payload.size());
         return e;
       },
       "cannot inflate ZIP entry: f"},
      {"empty deflate data",
       [&] {
         auto e = deflated("f", text);
         e.payload.clear();
         e.compressed = 0;
         return e;
       },
       "cannot inflate ZIP entry: f"},
      {"deflate of a flipped stored block",
       [&] {
         // Level 0 gives stored blocks, where byte positions are known: one header byte, two of
         // LEN, two of NLEN, then the data.
         auto e = deflated("f", text, 0);
         e.payload[3] ^= 0x01;  // LEN no longer matches NLEN
         return e;
       },
       "cannot inflate ZIP entry: f"},
      {"deflate with a flipped data byte",
       [&] {
         auto e = deflated("f", text, 0);
         // This byte lies in the data, so the stream still inflates to the right length and only
         // the checksum reveals the change.
         e.payload[100] ^= 0x20;
         return e;
       },
       "ZIP entry checksum failed: f"},
      {"stored sizes differ",
       [&] {
         auto e = stored("f", text);
         // A stored entry is not compressed, so its two sizes must agree.
         e.uncompressed += 1;
         return e;
       },
       "stored ZIP entry has inconsistent size"},
      {"stored byte flipped",
       [&] {
         auto e = stored("f", text);
         e.payload[10] ^= 1;
         return e;
       },
       "ZIP entry checksum failed: f"},
      {"local signature wrong",
       [&] {
         auto e = stored("f", text);
         // Differs from the real local header signature, 0x04034B50, in one bit.
         e.local_signature = 0x04034B51u;
         return e;
       },
       "ZIP local entry is invalid"},
      {"payload past the archive",
       [&] {
         auto e = stored("f", text);
         // Only the compressed size is raised, which the total limit does not count. The two sizes
         // now differ as well, so the expected message also shows that the bounds check comes
         // first.
         e.compressed = 1u << 30;
         return e;
       },
       "ZIP entry payload is invalid"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so first.txt in the tree was written in this round.
    fs::remove_all(target_);
    Archive a;
    a.entries = {stored("first.txt", "kept"), c.entry()};
    EXPECT_EQ(extract(a), c.expected) << c.what;
    // Entries extracted before the failure stay, while the failing one leaves no file behind, not
    // even a partial one.
    EXPECT_EQ(tree(), (std::set<std::string>{"staging", "staging/first.txt"})) << c.what;
  }

  // A header offset past the end of the archive.
  fs::remove_all(target_);
  Archive a;
  a.entries = {stored("f", "x")};
  std::string bytes = a.bytes();
  std::vector<ZipEntry> list;
  ASSERT_TRUE(parse_zip(bytes, list));
  // The offset is changed after the listing, in the entry itself. Ten bytes are left there, fewer
  // than the 30 of a local header.
  list[0].local_header_offset = uint32_t(bytes.size() - 10);
  std::string error;
  EXPECT_FALSE(extract_zip(bytes, list, target_, &error));
  EXPECT_EQ(error, "ZIP local entry is invalid");
}

TEST_F(ZipExtract, FolderAndFileFailures) {
  // A file where the target folder should be.
  std::ofstream(target_) << "in the way";
  Archive a;
  a.entries = {stored("f", "x")};
  // A result of 0 means the message starts with this text; what follows it is not compared.
  EXPECT_EQ(extract(a).rfind("cannot create staging directory: ", 0), 0u);

  fs::remove(target_);
  fs::create_directories(target_);
  std::ofstream(target_ / "blocker") << "file";
  // A folder cannot be made below a regular file. The folder entry fails on its own path, and the
  // file entry after it fails on its parent, each with its own message.
  a.entries = {stored("blocker/sub/", "")};
  EXPECT_EQ(extract(a).rfind("cannot create archive directory: ", 0), 0u);
  a.entries = {stored("blocker/sub/f", "x")};
  EXPECT_EQ(extract(a).rfind("cannot create archive parent directory: ", 0), 0u);

  // A link planted at an entry's path is not written through.
  std::ofstream(box_ / "outside") << "outside";
  // Had extraction opened the path through the link, the file outside the target would now read
  // changed.
  fs::create_symlink(box_ / "outside", target_ / "f");
  a.entries = {stored("f", "changed")};
  EXPECT_EQ(extract(a), "cannot extract archive entry: f");
  EXPECT_EQ(read(box_ / "outside"), "outside");
}

TEST(Zip, Crc32OfZip) {
  // Null with length zero is the empty input, whose CRC is 0.
  EXPECT_EQ(omod_crc32_compute(nullptr, 0), 0u);
  EXPECT_EQ(omod_crc32_compute(reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
}

}  // namespace
