/*
 * Lists the entries of a ZIP archive held in memory and unpacks them to a folder. parse_zip reads
 * the central directory, checks names, sizes and duplicates, and fills the entry list; extract_zip
 * must be given that list with the same bytes, because it does not check names again. Compressed
 * entries go through inflate, where a BitReader feeds the Huffman decoding and the bytes already
 * written serve as the history for copies. Both report failure as false, with a text if the caller
 * supplied a string.
 */
#include "base/zip.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/hashes.h"
#include "platform/fs.h"

namespace ostrel::mods {

namespace {

constexpr uint32_t kEndSignature = 0x06054B50u;
constexpr uint32_t kCentralSignature = 0x02014B50u;
constexpr uint32_t kLocalSignature = 0x04034B50u;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 65535;
constexpr uint32_t kMaxEntries = 4096;
// 256 MiB, summed over the sizes the directory declares for the archive's entries.
constexpr uint64_t kMaxExpanded = uint64_t(256) << 20;
constexpr size_t kMaxName = 512;

// Assembled from single bytes, so the value may sit at any address and the host's byte order does
// not matter.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Returns false, so a caller can report and leave in one statement; `error` may be null.
bool Fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

std::string SystemText(int err) { return std::error_code(err, std::generic_category()).message(); }

bool IsReservedStem(std::string_view component) {
  // Only the part before the first dot counts: "con.txt" and "LPT1.log" are reserved,
  // "console.txt" is not.
  std::string_view stem = component.substr(0, component.find('.'));
  char low[5] = {};
  if (stem.size() < 3 || stem.size() > 4) return false;
  for (size_t i = 0; i < stem.size(); ++i) {
    char c = stem[i];
    low[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  }
  std::string_view s(low, stem.size());
  if (s.size() == 3) return s == "con" || s == "prn" || s == "aux" || s == "nul";
  return (s.substr(0, 3) == "com" || s.substr(0, 3) == "lpt") && s[3] >= '1' && s[3] <= '9';
}

// Paths as a disk tells them apart: ASCII letters folded, a run of slashes
// read as one.
char FoldedAt(std::string_view s, size_t& i) {
  // Moves `i` past the character and, for a slash, past the rest of its run, so callers must not
  // step it themselves.
  const char c = s[i++];
  if (c == '/') {
    while (i < s.size() && s[i] == '/') ++i;
  }
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Folds exactly as SamePathKey does. If the two differed, equal paths could land in different
// slots and a duplicate would go unnoticed.
uint64_t PathKeyHash(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < s.size();) h = (h ^ uint8_t(FoldedAt(s, i))) * 1099511628211ull;
  return h;
}

bool SamePathKey(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (FoldedAt(a, i) != FoldedAt(b, j)) return false;
  // Both must end together: "a//B" matches "A/b", but "a" does not match "a/b".
  return i == a.size() && j == b.size();
}

// A view into the entry's own string, without the slash that marks a folder; it is valid only
// while that string is unchanged.
std::string_view BareName(const ZipEntry& entry) {
  return std::string_view(entry.name.data(), entry.name.size() - (entry.directory ? 1 : 0));
}

// Creates `path` and its missing parents.
bool CreateFolders(const std::string& path) {
  if (platform_dir_create(path.c_str())) return true;
  // ENOENT points to a missing parent, which can be created; other errors would not be cured by
  // that.
  if (errno != ENOENT) return false;
  // Finds the end of the parent and skips repeated slashes: for "/a//b" the parent is "/a". When
  // nothing precedes the slashes there is no parent left to create, and the recursion ends.
  const size_t slash = path.find_last_not_of('/', path.rfind('/'));
  if (path.rfind('/') == std::string::npos || slash == std::string::npos) return false;
  if (!CreateFolders(path.substr(0, slash + 1))) return false;
  return platform_dir_create(path.c_str());
}

// Bits of one entry's data, least significant first. Bits past the data read
// as zero but are never counted as available.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  void refill() {
    // With 8 bytes left, one load fills the buffer. At count_ = 10 there is room for 6 whole
    // bytes, so p_ moves by (63 - 10) >> 3 = 6 and the count becomes 10 | 56 = 58. Bits above the
    // count may already be in the buffer; the next refill ORs the same values over them.
    if (end_ - p_ >= 8) {
      uint64_t word;
      memcpy(&word, p_, 8);
      buffer_ |= word << count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56 && p_ < end_) {
      buffer_ |= uint64_t(*p_++) << count_;
      count_ += 8;
    }
  }
  // Takes `n` (0..32) bits; false when the data has fewer left.
  bool take(int n, uint32_t& value) {
    if (count_ < n) refill();
    if (count_ < n) return false;
    // The mask is built in 64 bits so that n = 32 works too.
    value = uint32_t(buffer_ & ((uint64_t(1) << n) - 1));
    buffer_ >>= n;
    count_ -= n;
    return true;
  }
  bool decode(const DeflateHuffman& code, uint32_t& symbol) {
    // No code is longer than 15 bits, so one refill is enough for a whole symbol.
    if (count_ < 15) refill();
    // An entry holds the symbol above its 4-bit code length; length 0 means that no short code
    // matches.
    const uint32_t e = code.fast[buffer_ & ((1u << DeflateHuffman::kFastBits) - 1)];
    const int length = int(e & 15);
    if (length != 0) {
      // Near the end of the data the zero bits past it could complete a code, so a match longer
      // than the real bits is refused.
      if (length > count_) return false;
      symbol = e >> 4;
      buffer_ >>= length;
      count_ -= length;
      return true;
    }
    // Codes longer than the fast table, or none: the canonical walk.
    int code_bits = 0, first = 0, index = 0;
    for (int len = 1; len <= 15 && len <= count_; ++len) {
      code_bits |= int((buffer_ >> (len - 1)) & 1);
      const int n = code.counts[len];
      // `first` is the lowest code of this length and `index` the number of symbols with shorter
      // codes. With codes 0, 10, 110 and 111, the bits 1, 1, 0 reach length 3 with code_bits = 6,
      // first = 6 and index = 2, which selects symbols[2].
      if (code_bits - first < n) {
        if (size_t(index + code_bits - first) >= code.symbols.size()) return false;
        symbol = code.symbols[size_t(index + code_bits - first)];
        buffer_ >>= len;
        count_ -= len;
        return true;
      }
      index += n;
      first = (first + n) << 1;
      code_bits <<= 1;
    }
    return false;
  }
  // Drops the bits up to the next byte boundary and gives the unread rest.
  void align(const uint8_t*& at, size_t& left) {
    // p_ lies on a byte boundary, so count_ & 7 is what remains of the current byte. With 21 bits
    // buffered, 5 are dropped and `at` steps back over the 2 whole bytes still held.
    const int drop = count_ & 7;
    buffer_ >>= drop;
    count_ -= drop;
    at = p_ - count_ / 8;
    left = size_t(end_ - at);
  }
  void restart_at(const uint8_t* at) {
    p_ = at;
    // Must be cleared completely: refill ORs new data in, and stale bits above the count would
    // corrupt it.
    buffer_ = 0;
    count_ = 0;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t buffer_ = 0;
  int count_ = 0;
};

// Indexed by symbol - 257. Symbol 266 has base 13 and one extra bit, so it stands for a length of
// 13 or 14.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol: symbol 4 has base 5 and one extra bit, giving 5 or 6.
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block sends the lengths of its code-length code. Those at the end
// may be left out and then count as 0.
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct FixedCodes {
  DeflateHuffman literal;
  DeflateHuffman distance;
  FixedCodes() {
    uint8_t lengths[288];
    // Symbols 286 and 287 are needed to complete the code, although InflateBlock refuses them; the
    // same goes for distances 30 and 31.
    for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    build_huffman(lengths, 288, literal);
    uint8_t dist[32];
    memset(dist, 5, sizeof dist);
    build_huffman(dist, 32, distance);
  }
};

const FixedCodes& Fixed() {
  // Built once, on first use; the language makes this initialisation thread-safe.
  static const FixedCodes codes;
  return codes;
}

bool ReadDynamicCodes(BitReader& in, DeflateHuffman& literal, DeflateHuffman& distance) {
  uint32_t hlit, hdist, hclen;
  if (!in.take(5, hlit) || !in.take(5, hdist) || !in.take(4, hclen)) return false;
  // The stored fields are offsets, giving 257 to 288 literal lengths, 1 to 32 distance lengths and
  // 4 to 19 code-length lengths. The arrays below are sized for those maxima.
  hlit += 257;
  hdist += 1;
  hclen += 4;
  uint8_t code_lengths[19] = {};
  for (uint32_t i = 0; i < hclen; ++i) {
    uint32_t v;
    if (!in.take(3, v)) return false;
    code_lengths[kCodeLengthOrder[i]] = uint8_t(v);
  }
  DeflateHuffman length_code;
  if (!build_huffman(code_lengths, 19, length_code)) return false;
  uint8_t lengths[288 + 32] = {};
  const uint32_t total = hlit + hdist;
  uint32_t n = 0;
  // Both sets of lengths form one sequence, so a repeat may run from the literal part into the
  // distance part.
  while (n < total) {
    uint32_t symbol;
    if (!in.decode(length_code, symbol)) return false;
    if (symbol < 16) {
      lengths[n++] = uint8_t(symbol);
      continue;
    }
    uint32_t extra, repeat;
    uint8_t value = 0;
    if (symbol == 16) {
      // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first.
      if (n == 0 || !in.take(2, extra)) return false;
      value = lengths[n - 1];
      repeat = 3 + extra;
    } else if (symbol == 17) {
      if (!in.take(3, extra)) return false;
      repeat = 3 + extra;
    } else {
      if (!in.take(7, extra)) return false;
      repeat = 11 + extra;
    }
    // A run past the declared total is refused before memset could write beyond it.
    if (repeat > total - n) return false;
    memset(lengths + n, value, repeat);
    n += repeat;
  }
  return build_huffman(lengths, hlit, literal) && build_huffman(lengths + hlit, hdist, distance);
}

// Decodes until the end-of-block symbol. `pos` counts the whole output, not this block's share, so
// a copy may reach back into earlier blocks.
bool InflateBlock(BitReader& in, const DeflateHuffman& literal, const DeflateHuffman& distance, uint8_t* out,
                  size_t limit, size_t& pos) {
  for (;;) {
    uint32_t symbol;
    if (!in.decode(literal, symbol)) return false;
    if (symbol < 256) {
      if (pos >= limit) return false;
      out[pos++] = uint8_t(symbol);
      continue;
    }
    if (symbol == 256) return true;
    if (symbol > 285) return false;
    uint32_t extra, dist_symbol, dist_extra;
    if (!in.take(kLengthExtra[symbol - 257], extra)) return false;
    const size_t length = kLengthBase[symbol - 257] + extra;
    if (!in.decode(distance, dist_symbol) || dist_symbol > 29) return false;
    if (!in.take(kDistExtra[dist_symbol], dist_extra)) return false;
    const size_t dist = kDistBase[dist_symbol] + dist_extra;
    // A copy may neither start before the first output byte nor pass the limit. pos never exceeds
    // limit, so the subtraction cannot wrap.
    if (dist > pos || length > limit - pos) return false;
    uint8_t* to = out + pos;
    const uint8_t* from = to - dist;
    // Source and target are apart only when the distance covers the length. With distance 1 and
    // length 5 they overlap, and the byte loop repeats the last byte five times.
    if (dist >= length) {
      memcpy(to, from, length);
    } else {
      for (size_t i = 0; i < length; ++i) to[i] = from[i];  // overlap repeats recent output
    }
    pos += length;
  }
}

}  // namespace

// Turns code lengths (0 for an unused symbol) into canonical decoding tables. An incomplete code
// is accepted, and decode fails if the data uses an unassigned pattern.
bool build_huffman(const uint8_t* lengths, size_t count, DeflateHuffman& table) {
  memset(table.counts, 0, sizeof table.counts);
  memset(table.fast, 0, sizeof table.fast);
  table.symbols.clear();
  for (size_t i = 0; i < count; ++i) {
    if (lengths[i] > 15) return false;
    ++table.counts[lengths[i]];
  }
  if (table.counts[0] == count) return false;
  int available = 1;
  for (int len = 1; len <= 15; ++len) {
    // Counts the codes still free at each length. Three symbols of length 1 give 1 x 2 - 3 = -1:
    // more codes than exist.
    available = available * 2 - table.counts[len];
    if (available < 0) return false;
  }
  uint16_t offset[16] = {};
  for (int len = 1; len < 15; ++len) offset[len + 1] = uint16_t(offset[len] + table.counts[len]);
  table.symbols.resize(count - table.counts[0]);
  // Sorts symbols by code length and, within a length, by value. Both the table below and the
  // bitwise walk in decode depend on that order.
  for (size_t i = 0; i < count; ++i) {
    if (lengths[i] != 0) table.symbols[offset[lengths[i]]++] = uint16_t(i);
  }
  // Codes short enough for the look-up table, filled at their bit-reversed
  // positions because the stream gives a code's first bit lowest.
  uint32_t code = 0;
  size_t index = 0;
  for (int len = 1; len <= 15; ++len) {
    for (int k = 0; k < table.counts[len]; ++k, ++code, ++index) {
      // Longer codes get no table entry, but the loop still advances `code` and `index` for them
      // to keep the numbering right.
      if (len > DeflateHuffman::kFastBits) continue;
      uint32_t reversed = 0;
      for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
      const uint32_t entry = uint32_t(table.symbols[index]) << 4 | uint32_t(len);
      // The entry goes to every position whose low `len` bits are the code, as the bits above
      // belong to what follows. Code 110 reverses to 3 and fills 3, 11, 19 and so on.
      for (uint32_t at = reversed; at < (1u << DeflateHuffman::kFastBits); at += 1u << len) table.fast[at] = entry;
    }
    code <<= 1;
  }
  return true;
}

// Writes at most `limit` bytes. `produced` is updated after each complete block, so after a
// failure it tells how far the last good block reached.
bool inflate(const uint8_t* in, size_t in_size, uint8_t* out, size_t limit, size_t* produced) {
  BitReader bits(in, in_size);
  size_t pos = 0;
  if (produced) *produced = 0;
  // The pair of tables is allocated once and refilled by each dynamic block.
  auto dynamic = std::make_unique<DeflateHuffman[]>(2);
  for (;;) {
    uint32_t final_block, type;
    if (!bits.take(1, final_block) || !bits.take(2, type)) return false;
    if (type == 0) {
      const uint8_t* at;
      size_t left;
      // A stored block starts on a byte boundary with its length and that length's complement: 5
      // is followed by 0xFFFA.
      bits.align(at, left);
      if (left < 4) return false;
      const uint16_t len = Le16(at), nlen = Le16(at + 2);
      if (uint16_t(~nlen) != len || len > left - 4 || len > limit - pos) return false;
      memcpy(out + pos, at + 4, len);
      pos += len;
      // The bit reader has buffered bytes the copy has now consumed, so it starts afresh behind
      // them.
      bits.restart_at(at + 4 + len);
    } else if (type == 1) {
      if (!InflateBlock(bits, Fixed().literal, Fixed().distance, out, limit, pos)) return false;
    } else if (type == 2) {
      if (!ReadDynamicCodes(bits, dynamic[0], dynamic[1])) return false;
      if (!InflateBlock(bits, dynamic[0], dynamic[1], out, limit, pos)) return false;
    } else {
      return false;
    }
    if (produced) *produced = pos;
    if (final_block) return true;
  }
}

// Accepts a relative path that can be created under the same name on common systems. "a//b" and
// "a/b/" pass; "a/../b", "/a" and "docs/nul.txt" do not.
bool safe_archive_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  if (name[0] == '/' || name[0] == '\\') return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 2 && letter(name[0]) && name[1] == ':') return false;
  // Built at compile time. It contains the backslash, so parse_zip has to turn backslashes into
  // slashes before it asks.
  static constexpr auto kForbidden = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[size_t(c)] = true;
    for (unsigned char c : std::string_view("\"*:<>?\\|")) table[c] = true;
    return table;
  }();
  for (unsigned char c : name) {
    if (kForbidden[c]) return false;
  }
  // One closing slash is allowed, as folder entries carry it.
  if (name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string_view component =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (component.empty() || component.back() == '.' || component.back() == ' ' || IsReservedStem(component)) {
      return false;  // "." and ".." end with a dot too
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
    while (start < name.size() && name[start] == '/') ++start;  // a run of slashes is one separator
    if (start == name.size()) return false;                     // a slash left at the very end
  }
}

// Appends to `entries`. After a failure the records accepted so far are still in the list, so the
// caller must not use it.
bool parse_zip(std::string_view bytes, std::vector<ZipEntry>& entries, std::string* error) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  if (size < kEndSize) return Fail(error, "not a ZIP archive");
  // A comment of up to 65,535 bytes may follow the end record, so the backward search covers that
  // much and no more.
  const size_t lowest = size - kEndSize > kMaxComment ? size - kEndSize - kMaxComment : 0;
  size_t end = size - kEndSize;
  for (;; --end) {
    if (Le32(data + end) == kEndSignature) break;
    // Tested before the decrement, which at 0 would wrap around.
    if (end == lowest) return Fail(error, "ZIP end record is missing");
  }
  const uint32_t count = Le16(data + end + 10);
  const uint64_t dir_size = Le32(data + end + 12);
  const uint64_t dir_offset = Le32(data + end + 16);
  // Both values come from 32-bit fields, so their 64-bit sum cannot overflow.
  if (count > kMaxEntries || dir_offset + dir_size > size) return Fail(error, "ZIP central directory is invalid");
  entries.reserve(entries.size() + count);
  const size_t first = entries.size();
  // Open addressing over the entries' own names: no key is copied.
  size_t slots = 16;
  while (slots < size_t(count) * 2) slots *= 2;
  // The slot count is a power of two, so a mask replaces the remainder, and at least twice the
  // entry count: 100 entries get 256 slots. Free slots, marked UINT32_MAX, therefore remain and
  // every probe ends.
  std::vector<uint32_t> table(slots, UINT32_MAX);
  uint64_t expanded = 0;
  uint64_t at = dir_offset;
  for (uint32_t i = 0; i < count; ++i) {
    if (at + kCentralSize > size || Le32(data + at) != kCentralSignature)
      return Fail(error, "ZIP entry record is invalid");
    const uint8_t* h = data + at;
    if (Le16(h + 8) & 1) return Fail(error, "encrypted ZIP entries are not supported");
    const uint16_t method = Le16(h + 10);
    if (method != 0 && method != 8) return Fail(error, "ZIP compression method is not supported");
    const uint64_t name_len = Le16(h + 28), extra_len = Le16(h + 30), comment_len = Le16(h + 32);
    // Covers the name, the extra field and the comment together, so the step to the next record
    // stays within the archive too.
    if (at + kCentralSize + name_len + extra_len + comment_len > size)
      return Fail(error, "ZIP entry name is truncated");
    ZipEntry entry;
    entry.name.assign(reinterpret_cast<const char*>(h + kCentralSize), size_t(name_len));
    for (char& c : entry.name) {
      if (c == '\\') c = '/';
    }
    entry.directory = !entry.name.empty() && entry.name.back() == '/';
    const std::string_view bare = BareName(entry);
    const uint32_t attributes = Le32(h + 38);
    // Links are refused along with bad names: 0x400 is the Windows reparse-point attribute, and
    // the top four bits hold the Unix file type, where 0xA is a symbolic link.
    if ((attributes & 0x400u) != 0 || (attributes >> 28) == 0xAu || !safe_archive_name(bare)) {
      return Fail(error, "unsafe ZIP path: " + entry.name);
    }
    // Letter case and runs of slashes do not tell two paths apart on disk.
    size_t slot = size_t(PathKeyHash(bare)) & (slots - 1);
    for (; table[slot] != UINT32_MAX; slot = (slot + 1) & (slots - 1)) {
      if (SamePathKey(BareName(entries[table[slot]]), bare))
        return Fail(error, "duplicate ZIP path: " + std::string(bare));
    }
    // first + i is the index the entry will have after push_back. Entries that were in the list
    // before this call are not compared.
    table[slot] = uint32_t(first + i);
    entry.method = method;
    entry.crc32 = Le32(h + 16);
    entry.compressed_size = Le32(h + 20);
    entry.uncompressed_size = Le32(h + 24);
    entry.local_header_offset = Le32(h + 42);
    expanded += entry.uncompressed_size;
    // Checked after each addition, before extract_zip allocates anything from these sizes.
    if (expanded > kMaxExpanded) return Fail(error, "expanded archive exceeds the size limit");
    entries.push_back(std::move(entry));
    at += kCentralSize + name_len + extra_len + comment_len;
  }
  return true;
}

// Works through the entries in order and stops at the first failure; files written up to then stay
// in `target`.
bool extract_zip(std::string_view bytes, const std::vector<ZipEntry>& entries, const std::filesystem::path& target,
                 std::string* error) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint64_t size = bytes.size();
  std::string base = target.string();
  if (!CreateFolders(base)) return Fail(error, "cannot create staging directory: " + SystemText(errno));
  if (!base.empty() && base.back() != '/') base.push_back('/');
  for (const ZipEntry& entry : entries) {
    const std::string path = base + entry.name;
    if (entry.directory) {
      if (!CreateFolders(path)) return Fail(error, "cannot create archive directory: " + SystemText(errno));
      continue;
    }
    const uint64_t local = entry.local_header_offset;
    if (local + kLocalSize > size || Le32(data + local) != kLocalSignature)
      return Fail(error, "ZIP local entry is invalid");
    // The name and extra lengths are taken from the local header, because its extra field may
    // differ from the one in the central directory.
    const uint64_t start = local + kLocalSize + Le16(data + local + 26) + Le16(data + local + 28);
    if (start + entry.compressed_size > size) return Fail(error, "ZIP entry payload is invalid");
    const uint8_t* contents = data + start;
    std::unique_ptr<uint8_t[]> inflated;
    if (entry.method == 8) {
      inflated.reset(new uint8_t[entry.uncompressed_size ? entry.uncompressed_size : 1]);
      size_t produced = 0;
      // Both less and more output than the directory declares count as failure; the declared size
      // is also the buffer's limit.
      if (!inflate(contents, entry.compressed_size, inflated.get(), entry.uncompressed_size, &produced) ||
          produced != entry.uncompressed_size) {
        return Fail(error, "cannot inflate ZIP entry: " + entry.name);
      }
      contents = inflated.get();
    } else if (entry.compressed_size != entry.uncompressed_size) {
      return Fail(error, "stored ZIP entry has inconsistent size");
    }
    // Checked before the file is created, so damaged contents never reach the disk.
    if (omod_crc32_compute(contents, entry.uncompressed_size) != entry.crc32) {
      return Fail(error, "ZIP entry checksum failed: " + entry.name);
    }
    const size_t slash = path.rfind('/');
    // An archive need not list its folders, so a file's parents are created here as well.
    if (!CreateFolders(path.substr(0, slash))) {
      return Fail(error, "cannot create archive parent directory: " + SystemText(errno));
    }
    const int fd = platform_file_create_replace(path.c_str());
    if (fd < 0) return Fail(error, "cannot extract archive entry: " + entry.name);
    const bool written = platform_file_write(fd, contents, entry.uncompressed_size);
    // The file is closed even when writing failed, to release the descriptor, and a failed close
    // counts as a failed write.
    if (!platform_file_close(fd) || !written) return Fail(error, "cannot extract archive entry: " + entry.name);
  }
  return true;
}

}  // namespace ostrel::mods

// Gives archive code a byte-pointer, 64-bit-length form of the shared CRC-32.
uint32_t omod_crc32_compute(const uint8_t* data, uint64_t length) { return crc32_compute(data, size_t(length)); }
