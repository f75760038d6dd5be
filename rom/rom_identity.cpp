/*
 * Identifies a ROM image by its digests and, when it is not the expected one, explains the
 * mismatch in text taken partly from the image's own header. The file check loads the whole file
 * and passes it to the image check, which drops a copier header, computes three digests, looks for
 * a catalog row, and only then compares with the expected SHA-256. Archive detection and header
 * scoring come last and serve the explanation only: they never turn a mismatch into a verified
 * ROM. Text goes through one bounded writer that empties the caller's buffer when it is
 * constructed.
 */
#include "rom/rom_identity.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hashes.h"

namespace {

bool has_text(const char* s) { return s && *s; }

// A null on either side is unequal, even to another null, so a missing digest can never count as a
// match.
bool same_text(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// Bounded message text: once a piece does not fit, nothing more is added.
class Message {
 public:
  // A null buffer counts as size 0, so add() stops at its first test and callers need no null
  // check of their own.
  Message(char* buffer, size_t size) : buffer_(buffer), size_(buffer ? size : 0) {
    if (size_) buffer_[0] = 0;
  }
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    // used_ + 1 is compared rather than size_ - 1, which would wrap around for size 0.
    if (full_ || used_ + 1 >= size_) {
      full_ = true;
      return;
    }
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer_ + used_, size_ - used_, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote. With 8 bytes free and a
    // 10-character piece, n is 10, 7 characters and the terminator are stored, and the message is
    // closed for good, so no later piece can follow a cut one.
    if (n < 0 || size_t(n) >= size_ - used_) {
      full_ = true;
      used_ = size_ - 1;
    } else {
      used_ += size_t(n);
    }
  }

 private:
  char* buffer_;
  size_t size_;
  size_t used_ = 0;
  bool full_ = false;
};

// Indexed directly by the header's region byte; the order is the code, so entries must not be
// moved. read_header bounds the index at 17.
const char* const kRegions[18] = {
    "Japan",  "North America", "Europe",      "Sweden", "Finland",       "Denmark",
    "France", "Netherlands",   "Spain",       "Germany", "Italy",        "China",
    "Indonesia", "South Korea", "International", "Canada", "Brazil",     "Australia",
};

struct Header {
  char title[22];
  unsigned version;
  const char* region;
  bool checksum_ok;
};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The 16-bit sum of the image as the console mirrors it to a power of two:
// the largest power of two not above the size, then the rest repeated over
// as many bytes again.
uint16_t image_checksum(const uint8_t* image, size_t size) {
  // Halving size instead of doubling n keeps the loop free of overflow. For 3 MiB it stops at n =
  // 2 MiB.
  size_t n = 1;
  while (n <= size / 2) n <<= 1;
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += image[i];
  if (size > n) {
    const uint8_t* rest = image + n;
    const size_t r = size - n;
    uint64_t whole = 0, part = 0;
    // The rest is summed once and multiplied instead of being read repeatedly. With 3 MiB, r is 1
    // MiB, n / r is 2 and tail is 0, so the rest counts twice. With size 7, n is 4, r is 3 and
    // tail is 1: the rest counts once and its first byte once more.
    const size_t tail = n % r;
    for (size_t i = 0; i < r; ++i) {
      whole += rest[i];
      if (i < tail) part += rest[i];
    }
    sum += whole * (n / r) + part;
  }
  // Truncating to 16 bits only at the end gives the same result as a sum that wraps at 16 bits.
  return uint16_t(sum);
}

// Scores LoROM, HiROM, ExHiROM and ExLoROM header positions; false when the
// best scores below 6.
bool read_header(const uint8_t* image, size_t size, Header* out) {
  static const size_t kPositions[4] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x407FC0};
  int best = -1;
  const uint8_t* header = nullptr;
  for (int c = 0; c < 4; ++c) {
    // All 64 header bytes must lie inside the image, which makes every fixed offset below
    // readable.
    if (!image || kPositions[c] + 64 > size) continue;
    const uint8_t* h = image + kPositions[c];
    // The checksum and its complement must differ in every bit. The other tests add up to 5 at
    // most, so without these 4 points no position can reach the required 6.
    int score = (le16(h + 28) ^ le16(h + 30)) == 0xFFFF ? 4 : 0;
    const uint8_t map = h[21];
    const bool hi = c == 1 || c == 2;
    // The mapping byte has to suit the position: 0x21 or 0x31 pass at the two HiROM positions,
    // 0x20, 0x30 or 0x23 at the two LoROM ones.
    if (map >= 0x20 && map <= 0x3F && (hi ? (map & 0x0B) == 1 : (map & 0x0D) == 0 || (map & 0x0F) == 3)) score += 2;
    int printable = 0;
    // 0xA0 to 0xDF are the half-width katakana of Japanese titles. They count here, though the
    // copied title shows them as spaces.
    for (int i = 0; i < 21; ++i) printable += (h[i] >= 0x20 && h[i] <= 0x7E) || (h[i] >= 0xA0 && h[i] <= 0xDF);
    if (printable >= 19) score += 2;
    // The high byte of the reset vector: code starts at 0x8000 or above, where bank 0 maps the
    // ROM.
    if (h[61] & 0x80) score += 1;
    // Strictly greater, so on a tie the earlier position stays.
    if (score > best) {
      best = score;
      header = h;
    }
  }
  if (best < 6) return false;
  int length = 0;
  for (int i = 0; i < 21; ++i) {
    const uint8_t b = header[i];
    // Quotes become spaces too, because the messages put the title between quotes. length ends up
    // just past the last non-space character, which trims the padding; an all-blank title becomes
    // empty.
    out->title[i] = b < 0x20 || b > 0x7E || b == '"' ? ' ' : char(b);
    if (out->title[i] != ' ') length = i + 1;
  }
  out->title[length] = 0;
  out->version = header[27];
  out->region = header[25] <= 17 ? kRegions[header[25]] : nullptr;
  // The score only shows that the stored pair agrees with itself; here the image's real sum is
  // compared as well, which reveals changed contents under an intact header.
  out->checksum_ok = (le16(header + 28) ^ le16(header + 30)) == 0xFFFF && image_checksum(image, size) == le16(header + 30);
  return true;
}

void describe_long(const Header& h, Message& m) {
  m.add("Its header reads \"%s\" v1.%u", h.title, h.version);
  if (h.region) m.add(" (%s)", h.region);
  m.add("%s", h.checksum_ok ? "." : ", but its checksum no longer matches, so it has been patched or is a bad dump.");
}

// A fragment without a full stop, since the caller sets it in parentheses inside its own sentence.
void describe_short(const Header& h, Message& m) {
  m.add("header \"%s\" v1.%u", h.title, h.version);
  if (h.region) m.add(", %s", h.region);
  if (!h.checksum_ok) m.add(", checksum mismatch");
}

// Zeroing also makes the status kSnesRomVerified, so every path that fails must set its own status
// afterwards. The index needs -1 because 0 is a valid row.
void clear(SnesRomIdentityResult* result) {
  memset(result, 0, sizeof(*result));
  result->revision_index = -1;
}

}  // namespace

const char* snes_rom_archive_kind(const uint8_t* p, size_t size) {
  if (!p) return nullptr;
  if (size >= 4 && p[0] == 'P' && p[1] == 'K' &&
      ((p[2] == 3 && p[3] == 4) || (p[2] == 5 && p[3] == 6) || (p[2] == 7 && p[3] == 8)))
    return "ZIP";
  if (size >= 6 && memcmp(p, "\x37\x7A\xBC\xAF\x27\x1C", 6) == 0) return "7-Zip";
  // Stops before the seventh byte, where RAR 4 and RAR 5 signatures differ.
  if (size >= 6 && memcmp(p, "\x52\x61\x72\x21\x1A\x07", 6) == 0) return "RAR";
  if (size >= 2 && p[0] == 0x1F && p[1] == 0x8B) return "gzip";
  return nullptr;
}

const char* snes_rom_identity_status_title(uint32_t status) {
  switch (status) {
    case kSnesRomOtherRevision: return "Wrong ROM";
    case kSnesRomNotKnown: return "ROM not recognized";
    case kSnesRomArchive: return "Archive, not a ROM";
    case kSnesRomUnreadable: return "ROM unreadable";
    default: return "ROM verified";
  }
}

size_t snes_rom_copier_header_size(size_t size) { return size % 1024 == 512 ? 512 : 0; }

SnesRomLoad snes_rom_load_file(const char* path, uint8_t** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  if (!has_text(path)) return kSnesRomCannotOpen;
  // O_NONBLOCK keeps open() from waiting for a writer on a FIFO; the type is then checked on the
  // open descriptor, so the file tested is the file read.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kSnesRomCannotOpen;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || uint64_t(st.st_size) > kSnesRomFileMax) {
    close(fd);
    return kSnesRomCannotRead;
  }
  const size_t length = size_t(st.st_size);
  // An empty file leaves bytes null and still loads. A failed malloc also leaves it null, but then
  // got stays 0 and differs from length, which reports the failure below.
  uint8_t* bytes = length ? static_cast<uint8_t*>(malloc(length)) : nullptr;
  size_t got = 0;
  while (bytes && got < length) {
    const ssize_t n = read(fd, bytes + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    // End of file before length bytes, as when the file shrinks meanwhile, ends the loop just like
    // an error.
    if (n <= 0) break;
    got += size_t(n);
  }
  close(fd);
  if (length && got != length) {
    free(bytes);
    return kSnesRomCannotRead;
  }
  *data = bytes;
  *size = length;
  return kSnesRomLoaded;
}

int snes_rom_revision_matches(const SnesRomRevision* row, const char* sha256, const char* sha1, const char* crc32) {
  if (!row) return 0;
  const char* listed[3] = {row->sha256, row->sha1, row->crc32};
  const char* image[3] = {sha256, sha1, crc32};
  // Without this flag a row that lists no digest would pass every comparison and match any image.
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    if (!has_text(listed[i])) continue;
    if (!same_text(listed[i], image[i])) return 0;
    any = true;
  }
  return any ? 1 : 0;
}

int snes_rom_revision_find_sha256(const SnesRomRevision* rows, int count, const char* sha256) {
  if (!rows || count < 1 || !sha256) return -1;
  for (int i = 0; i < count; ++i)
    if (same_text(rows[i].sha256, sha256)) return i;
  return -1;
}

int snes_rom_describe_header(const uint8_t* image, size_t size, char* buffer, size_t buffer_size) {
  Message m(buffer, buffer_size);
  if (!image) return 0;
  const size_t skip = snes_rom_copier_header_size(size);
  Header h;
  // The subtraction cannot wrap: skip is 512 only when size is at least 512.
  if (!read_header(image + skip, size - skip, &h)) return 0;
  describe_long(h, m);
  return 1;
}

uint32_t snes_rom_identity_check_image(const uint8_t* image, size_t size, const SnesRomRevision* rows, int count,
                                       const char* expected_sha256, const char* game_name, const char* hint,
                                       SnesRomIdentityResult* result, char* buffer, size_t buffer_size) {
  SnesRomIdentityResult own;
  SnesRomIdentityResult* r = result ? result : &own;
  clear(r);
  Message m(buffer, buffer_size);
  const bool long_style = game_name != nullptr;
  const char* game = has_text(game_name) ? game_name : "This game";

  // Kept from before the copier header is dropped: an archive's size may also leave 512 modulo
  // 1,024, and its signature sits in the very first bytes.
  const uint8_t* file = image;
  const size_t file_size = image ? size : 0;
  const size_t skip = snes_rom_copier_header_size(file_size);
  // A file of exactly 512 bytes is all copier header and counts as empty.
  if (!image || size - skip == 0) {
    r->status = kSnesRomUnreadable;
    m.add("%s", long_style ? "This file is empty." : "Cannot read this file (it is empty).");
    return r->status;
  }
  image += skip;
  size -= skip;

  uint8_t digest[32];
  sha256_compute(image, size, digest);
  digest_hex(digest, 32, r->sha256);
  snes_sha1_compute(image, size, digest);
  digest_hex(digest, 20, r->sha1);
  snprintf(r->crc32, sizeof(r->crc32), "%08X", crc32_compute(image, size));

  for (int i = 0; rows && i < count; ++i) {
    if (!snes_rom_revision_matches(&rows[i], r->sha256, r->sha1, r->crc32)) continue;
    const bool expected_row = has_text(expected_sha256) && same_text(rows[i].sha256, expected_sha256);
    // The first matching row wins unless a later one lists the expected SHA-256. If row 0 matches
    // by CRC-32 alone and row 2 has the expected digest, the index moves from 0 to 2 and then
    // stays.
    if (r->revision_index < 0 || (expected_row && !same_text(rows[r->revision_index].sha256, expected_sha256)))
      r->revision_index = i;
  }
  // Comes after the catalog search so that a verified result also carries its digests and row; the
  // message stays empty.
  if (!has_text(expected_sha256) || same_text(r->sha256, expected_sha256)) {
    r->status = kSnesRomVerified;
    return r->status;
  }
  // An image found in the catalog is never called an archive, whatever its first bytes are.
  if (r->revision_index < 0) {
    if (const char* kind = snes_rom_archive_kind(file, file_size)) {
      r->archive_kind = kind;
      r->status = kSnesRomArchive;
      if (long_style)
        m.add("This is a %s archive, not a ROM. Extract it first, then select the .sfc or .smc file that was inside.",
              kind);
      else
        m.add("This is a %s archive: extract the ROM from it first.", kind);
      return r->status;
    }
  }
  r->status = r->revision_index < 0 ? kSnesRomNotKnown : kSnesRomOtherRevision;
  if (!buffer || buffer_size == 0) return r->status;

  // -1 for a null or unmatched catalog, which also guards the access to rows on the next line.
  const int wanted = snes_rom_revision_find_sha256(rows, count, expected_sha256);
  const char* wanted_name = wanted >= 0 && has_text(rows[wanted].name) ? rows[wanted].name : "the original ROM";
  char requirement[512];
  snprintf(requirement, sizeof(requirement), "%s (SHA-256 %s)", wanted_name, expected_sha256);

  if (r->revision_index < 0) {
    Header h;
    const bool described = read_header(image, size, &h);
    if (long_style) {
      if (described) {
        describe_long(h, m);
        m.add(" ");
      }
      m.add("This file does not match any known dump (its SHA-256 is %s). It may be another revision or region, a "
            "hack, a translation or a bad dump. %s needs %s.",
            r->sha256, game, requirement);
    } else {
      m.add("Not a known dump");
      if (described) {
        m.add(" (");
        describe_short(h, m);
        m.add(")");
      }
      m.add(". Select %s.", requirement);
    }
  } else {
    const SnesRomRevision& row = rows[r->revision_index];
    const char* name = has_text(row.name) ? row.name : "a different ROM";
    if (long_style) {
      m.add("This is %s. %s needs %s.", name, game, requirement);
      if (has_text(row.note)) m.add(" %s", row.note);
    } else {
      m.add("Wrong ROM: this is %s. Select %s.", name, requirement);
    }
  }
  if (long_style && has_text(hint)) m.add(" %s", hint);
  return r->status;
}

uint32_t snes_rom_identity_check_file(const char* path, const SnesRomRevision* rows, int count,
                                      const char* expected_sha256, const char* game_name, const char* hint,
                                      SnesRomIdentityResult* result, char* buffer, size_t buffer_size) {
  SnesRomIdentityResult own;
  SnesRomIdentityResult* r = result ? result : &own;
  if (!has_text(expected_sha256)) {
    clear(r);
    // Constructed only to empty the caller's buffer.
    Message m(buffer, buffer_size);
    return kSnesRomVerified;
  }
  uint8_t* data = nullptr;
  size_t size = 0;
  if (snes_rom_load_file(path, &data, &size) != kSnesRomLoaded) {
    clear(r);
    Message m(buffer, buffer_size);
    r->status = kSnesRomUnreadable;
    m.add("%s", game_name ? "This file could not be read. It may have been moved or deleted." : "Cannot read this file.");
    return r->status;
  }
  const uint32_t status =
      snes_rom_identity_check_image(data, size, rows, count, expected_sha256, game_name, hint, r, buffer, buffer_size);
  // Freeing is fine here: the result holds its own copies of the digests, and archive_kind points
  // to a string literal rather than into the data.
  free(data);
  return status;
}
