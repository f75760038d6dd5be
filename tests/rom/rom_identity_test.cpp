/*
 * Checks how a ROM image is told apart by its digests, its internal header and its first bytes,
 * and what the player is told about it. Most tests build a small image, work out its digests with
 * the base hash functions and pass it with a list of known revisions through check(), which
 * collects status, result and message. The cases fix an order of decisions: the expected SHA-256
 * comes first, then the listed revisions, then archive signatures, and what is left is not known.
 * A null game name selects the short message style, any other name the long one. File tests go
 * through the path-based entry point and remove what they create.
 */
#include "rom/rom_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/hashes.h"
#include "support/hex.h"
#include "support/rom_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string sha256_of(const uint8_t* p, size_t n) {
  uint8_t d[32];
  sha256_compute(p, n, d);
  return Hex(d, 32);
}

std::string sha1_of(const uint8_t* p, size_t n) {
  uint8_t d[20];
  snes_sha1_compute(p, n, d);
  return Hex(d, 20);
}

std::string crc_of(const uint8_t* p, size_t n) {
  // Eight digits and the terminator need nine bytes. The padding keeps leading zeros, so the text
  // always has the full length a catalog row lists.
  char b[9];
  snprintf(b, sizeof(b), "%08X", crc32_compute(p, n));
  return b;
}

const std::string kExpected(64, 'e');  // a dump no test image is

struct Check {
  uint32_t status;
  SnesRomIdentityResult result;
  std::string message;
};

Check check(const Bytes& image, const std::vector<SnesRomRevision>& rows, const char* game = "Gorvash",
            const char* hint = nullptr, const char* expected = kExpected.c_str()) {
  Check c;
  char buffer[1536];
  // Fills the result with a pattern first, so an empty digest or an index of -1 afterwards must
  // have been written by the call, even when it fails.
  memset(&c.result, 0x5A, sizeof(c.result));
  // An empty image is passed as a null pointer with size 0, which the call has to accept.
  c.status = snes_rom_identity_check_image(image.empty() ? nullptr : image.data(), image.size(), rows.data(),
                                           int(rows.size()), expected, game, hint, &c.result, buffer, sizeof(buffer));
  c.message = buffer;
  return c;
}

// The code is one endless loop at 0x8000, where the reset vector points. The title, region and
// version go into the header, so images with different titles also differ in their digests.
Bytes titled(const char* title, uint8_t region = 1, uint8_t version = 0) {
  Asm code(0x008000);
  code.label("spin").bra("spin");
  return RomBuilder().title(title).region(region).version(version).reset(0x8000).code(code).build();
}

// The process id keeps test processes running at the same time from using each other's files. The
// caller has to delete what it creates under this path.
std::string scratch(const std::string& name) {
  return testing::TempDir() + "romid_" + std::to_string(getpid()) + "_" + name;
}

}  // namespace

TEST(RomIdentity, CopierHeaderIsDroppedBeforeTheDigests) {
  const Bytes plain = titled("HEADERED");
  Bytes headered(512, 0xCC);
  headered.insert(headered.end(), plain.begin(), plain.end());
  // A copier header shows as 512 bytes beyond a multiple of 1,024. If the built image had another
  // size, the rest of the test would check nothing.
  ASSERT_EQ(headered.size() % 1024, 512u);
  const std::string sha = sha256_of(plain.data(), plain.size());
  Check c = check(headered, {}, "Gorvash", nullptr, sha.c_str());
  EXPECT_EQ(c.status, kSnesRomVerified);
  EXPECT_EQ(c.message, "");
  EXPECT_EQ(c.result.sha256, sha);
  // The digests are those of the image without the 512 bytes, so the same dump matches with and
  // without a copier header.
  EXPECT_EQ(c.result.sha1, sha1_of(plain.data(), plain.size()));
  EXPECT_EQ(c.result.crc32, crc_of(plain.data(), plain.size()));
  // The expected digest alone verifies the image. With no rows given there is no index to report.
  EXPECT_EQ(c.result.revision_index, -1);
  // Digests are in upper case in a catalog as often as in lower case.
  std::string upper = sha;
  for (char& ch : upper) ch = char(toupper(ch));
  EXPECT_EQ(check(headered, {}, "Gorvash", nullptr, upper.c_str()).status, kSnesRomVerified);

  // A 512-byte file is a header with nothing behind it.
  for (const char* game : {"Gorvash", (const char*)nullptr}) {
    Check empty = check(Bytes(512, 0xCC), {}, game);
    EXPECT_EQ(empty.status, kSnesRomUnreadable);
    EXPECT_EQ(empty.message, game ? "This file is empty." : "Cannot read this file (it is empty).");
    EXPECT_EQ(empty.result.sha256, std::string());
    EXPECT_EQ(empty.result.archive_kind, nullptr);
    EXPECT_EQ(empty.result.revision_index, -1);
  }
  EXPECT_EQ(check(Bytes(), {}).status, kSnesRomUnreadable);
  // Without an expected digest every image passes, digests still filled.
  Check open = check(plain, {}, "Gorvash", nullptr, "");
  EXPECT_EQ(open.status, kSnesRomVerified);
  EXPECT_EQ(open.result.sha256, sha);
}

TEST(RomIdentity, ArchivesAreNamedOnlyWhenNoRevisionMatches) {
  struct Case {
    Bytes head;
    const char* kind;
  };
  // Each signature must match in full. The five-byte start of the 7-Zip one is padded with zeros,
  // so its sixth byte is 0 instead of 0x1C and the file is merely unknown. "PK" needs one of three
  // byte pairs after it.
  const Case cases[] = {
      {{'P', 'K', 3, 4}, "ZIP"},
      {{'P', 'K', 5, 6}, "ZIP"},
      {{'P', 'K', 7, 8}, "ZIP"},
      {{'P', 'K', 3}, nullptr},
      {{'P', 'K', 1, 2}, nullptr},
      {{0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, "7-Zip"},
      {{0x37, 0x7A, 0xBC, 0xAF, 0x27}, nullptr},
      {{0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00}, "RAR"},
      {{0x1F, 0x8B}, "gzip"},
      {{0x1F}, nullptr},
  };
  for (const Case& c : cases) {
    Bytes file = c.head;
    // Longer starts are padded to 100 bytes, but those under four bytes are cut back to their own
    // length. That gives files that end inside a signature, such as a single 0x1F, and a gzip file
    // of just two bytes.
    file.resize(std::max<size_t>(file.size(), 100), 0);
    if (c.head.size() < 4) file.resize(c.head.size());
    Check r = check(file, {});
    if (!c.kind) {
      EXPECT_EQ(r.status, kSnesRomNotKnown) << file.size();
      continue;
    }
    EXPECT_EQ(r.status, kSnesRomArchive) << c.kind;
    EXPECT_STREQ(r.result.archive_kind, c.kind);
    EXPECT_EQ(r.message, std::string("This is a ") + c.kind +
                             " archive, not a ROM. Extract it first, then select the .sfc or .smc file that was inside.");
    EXPECT_EQ(check(file, {}, nullptr, "a hint").message,
              std::string("This is a ") + c.kind + " archive: extract the ROM from it first.");
  }
  // A listed archive is that revision (the hint is kept out of archive messages only).
  Bytes zip = {'P', 'K', 3, 4, 9, 9, 9, 9};
  const std::string sha = sha256_of(zip.data(), zip.size());
  // These bytes begin like a ZIP file, but the row lists their SHA-256. The revision is looked up
  // first, so the archive kind stays null.
  Check listed = check(zip, {{"Gorvash (zipped)", sha.c_str(), nullptr, nullptr, nullptr}});
  EXPECT_EQ(listed.status, kSnesRomOtherRevision);
  EXPECT_EQ(listed.result.archive_kind, nullptr);
  EXPECT_EQ(listed.result.revision_index, 0);
}

TEST(RomIdentity, RevisionRowsMatchOnEveryDigestTheyList) {
  const Bytes image = titled("ROWS");
  const std::string sha = sha256_of(image.data(), image.size()), sha1 = sha1_of(image.data(), image.size()),
                    crc = crc_of(image.data(), image.size());
  std::string crc_lower = crc;
  for (char& ch : crc_lower) ch = char(tolower(ch));
  const std::string other(40, '0');
  struct Case {
    SnesRomRevision row;
    int matches;
  };
  // Every digest a row lists has to match, so a wrong SHA-1 rules out a right CRC. Null and empty
  // entries are passed over, and a row that lists none never matches. The rows only point at the
  // strings above, which must stay unchanged while the rows are in use.
  const Case cases[] = {
      {{"crc", nullptr, nullptr, crc.c_str(), nullptr}, 1},
      {{"crc lower case", "", "", crc_lower.c_str(), nullptr}, 1},
      {{"sha-1 and crc", nullptr, sha1.c_str(), crc.c_str(), nullptr}, 1},
      {{"wrong sha-1, right crc", nullptr, other.c_str(), crc.c_str(), nullptr}, 0},
      {{"sha-256 only", sha.c_str(), nullptr, nullptr, nullptr}, 1},
      {{"sha-1 only", nullptr, sha1.c_str(), nullptr, nullptr}, 1},
      {{"wrong crc", nullptr, nullptr, "00000000", nullptr}, 0},
      {{"nothing listed", nullptr, "", nullptr, "a note"}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(snes_rom_revision_matches(&c.row, sha.c_str(), sha1.c_str(), crc.c_str()), c.matches) << c.row.name;
  EXPECT_EQ(snes_rom_revision_matches(nullptr, sha.c_str(), sha1.c_str(), crc.c_str()), 0);
  // The row lists a SHA-1 but the caller has none to compare. That counts as a mismatch, not as an
  // entry to skip.
  EXPECT_EQ(snes_rom_revision_matches(&cases[2].row, sha.c_str(), nullptr, crc.c_str()), 0) << "missing counterpart";

  // The first matching row counts, unless a later one is the expected dump.
  std::vector<SnesRomRevision> rows = {cases[0].row, cases[4].row};
  EXPECT_EQ(check(image, rows).result.revision_index, 0);
  // Both rows match the image, by CRC and by SHA-256. Once its SHA-256 is the expected one, the
  // row that lists it wins and the index becomes 1.
  Check expected = check(image, rows, "Gorvash", nullptr, sha.c_str());
  EXPECT_EQ(expected.status, kSnesRomVerified);
  EXPECT_EQ(expected.result.revision_index, 1);

  EXPECT_EQ(snes_rom_revision_find_sha256(rows.data(), 2, "ABC"), -1);
  std::string upper = sha;
  for (char& ch : upper) ch = char(toupper(ch));
  EXPECT_EQ(snes_rom_revision_find_sha256(rows.data(), 2, upper.c_str()), 1);
  EXPECT_EQ(snes_rom_revision_find_sha256(rows.data(), 0, sha.c_str()), -1);
  EXPECT_EQ(snes_rom_revision_find_sha256(nullptr, 2, sha.c_str()), -1);
  EXPECT_EQ(snes_rom_revision_find_sha256(rows.data(), 2, nullptr), -1);
}

TEST(RomIdentity, MessagesInBothStyles) {
  // Quotes in the title would clash with those of the message, so each is shown as a space. The
  // first leaves two spaces before PROTO, the last is trimmed off the end. Version byte 2 reads as
  // v1.2.
  const Bytes image = titled("GORVASH \"PROTO\"", 1, 2);
  const std::string sha = sha256_of(image.data(), image.size());
  const std::string crc = crc_of(image.data(), image.size());
  const SnesRomRevision wanted = {"Gorvash (USA)", kExpected.c_str(), nullptr, nullptr, nullptr};
  const SnesRomRevision proto = {"the prototype", nullptr, nullptr, crc.c_str(), "Prototypes lack the last level."};
  // The name comes from the row whose SHA-256 is the expected one, followed by the full digest.
  const std::string need = "Gorvash (USA) (SHA-256 " + kExpected + ")";

  Check unknown = check(image, {wanted}, "Gorvash", "Rename nothing.");
  EXPECT_EQ(unknown.status, kSnesRomNotKnown);
  EXPECT_EQ(unknown.message, "Its header reads \"GORVASH  PROTO\" v1.2 (North America). This file does not match any "
                             "known dump (its SHA-256 is " + sha + "). It may be another revision or region, a hack, "
                             "a translation or a bad dump. Gorvash needs " + need + ". Rename nothing.");
  // The short style leaves out the hint, and further down the row's note as well.
  EXPECT_EQ(check(image, {wanted}, nullptr, "Rename nothing.").message,
            "Not a known dump (header \"GORVASH  PROTO\" v1.2, North America). Select " + need + ".");

  // An empty game name still selects the long style, with "This game" in place of the name. The
  // row's note comes before the caller's hint.
  Check other = check(image, {wanted, proto}, "", "Rename nothing.");
  EXPECT_EQ(other.status, kSnesRomOtherRevision);
  EXPECT_EQ(other.result.revision_index, 1);
  EXPECT_EQ(other.message,
            "This is the prototype. This game needs " + need + ". Prototypes lack the last level. Rename nothing.");
  EXPECT_EQ(check(image, {wanted, proto}, nullptr).message, "Wrong ROM: this is the prototype. Select " + need + ".");

  // Unnamed rows, and no row for the expected dump.
  const SnesRomRevision unnamed = {"", nullptr, nullptr, crc.c_str(), nullptr};
  // An empty name becomes "a different ROM". As no row lists the expected digest, the wanted dump
  // is called "the original ROM".
  EXPECT_EQ(check(image, {unnamed}, nullptr).message,
            "Wrong ROM: this is a different ROM. Select the original ROM (SHA-256 " + kExpected + ").");

  // Without a message buffer only the status is worked out.
  EXPECT_EQ(snes_rom_identity_check_image(image.data(), image.size(), &proto, 1, kExpected.c_str(), "Gorvash",
                                          nullptr, nullptr, nullptr, 0),
            kSnesRomOtherRevision);
  // A short buffer holds what fits.
  char small[24];
  // The fill shows whether the text is terminated: 24 bytes hold 23 characters and the zero, and a
  // missing zero would let the string run on.
  memset(small, 'x', sizeof(small));
  snes_rom_identity_check_image(image.data(), image.size(), &wanted, 1, kExpected.c_str(), "Gorvash", nullptr,
                                nullptr, small, sizeof(small));
  EXPECT_EQ(std::string(small), "Its header reads \"GORVA");
}

TEST(RomIdentity, HeaderDescriptions) {
  char text[512];
  // A header whose checksum pair holds but whose image was changed afterwards.
  Bytes patched = titled("PATCHED GAME", 0, 3);
  // The stored checksum and its complement still fit each other, so the header is accepted, but
  // the sum over the image no longer equals the checksum.
  patched[0x100] ^= 0x55;
  ASSERT_EQ(snes_rom_describe_header(patched.data(), patched.size(), text, sizeof(text)), 1);
  EXPECT_STREQ(text,
               "Its header reads \"PATCHED GAME\" v1.3 (Japan), but its checksum no longer matches, so it has been "
               "patched or is a bad dump.");

  // A wrong complement leaves map mode, title and reset vector: 5 points,
  // short of the 6 a description needs.
  Asm code(0x008000);
  code.label("spin").bra("spin");
  const Bytes bad = RomBuilder().title("BAD PAIR").reset(0x8000).code(code).bad_checksum().build();
  EXPECT_EQ(snes_rom_describe_header(bad.data(), bad.size(), text, sizeof(text)), 0);
  EXPECT_STREQ(text, "");

  // HiROM with a copier header in front, an unknown region, a title with a byte past ASCII.
  Bytes hi = RomBuilder(RomMap::kHiRom).title("HI\x01GH").region(42).reset(0x8000).code(code).copier_header().build();
  ASSERT_EQ(snes_rom_describe_header(hi.data(), hi.size(), text, sizeof(text)), 1);
  EXPECT_STREQ(text, "Its header reads \"HI GH\" v1.0.");
  // The header at 0x7FC0 takes 64 bytes, so 63 bytes from there are one too few.
  EXPECT_EQ(snes_rom_describe_header(hi.data(), 0x7FC0 + 63, text, sizeof(text)), 0) << "no header fits";
  EXPECT_EQ(snes_rom_describe_header(nullptr, 0, text, sizeof(text)), 0);
}

TEST(RomIdentity, ChecksumMirrorsTheTailOfAnOddSizedImage) {
  // 1.5 MiB: the first 1 MiB, then the last 0.5 MiB twice.
  Bytes image(0x180000, 0);
  uint8_t* h = image.data() + 0x7FC0;
  // The header is written by hand: 21 title characters padded with spaces, map mode at 21, region
  // 2 (Europe) at 25. Byte 61 is the high half of the reset vector, which gives 0x8000.
  memcpy(h, "ODD SIZE             ", 21);
  h[21] = 0x20;
  h[25] = 2;
  h[61] = 0x80;
  image[0x150000] = 7;  // counted twice
  // A byte and its complement add up to 0xFF, so the two pairs always add 0x1FE. The sum taken
  // with this placeholder therefore stays right once the real values are written.
  h[28] = 0xFF;
  h[29] = 0xFF;  // with checksum 0 the pair adds 0x1FE, as any valid pair does
  uint32_t sum = 0;
  for (size_t i = 0; i < 0x100000; ++i) sum += image[i];
  // The last 0.5 MiB holds nothing but the 7, and it is counted twice to fill up to 2 MiB.
  sum += 2 * 7;
  const uint16_t checksum = uint16_t(sum);
  h[28] = uint8_t(~checksum);
  h[29] = uint8_t(~checksum >> 8);
  h[30] = uint8_t(checksum);
  h[31] = uint8_t(checksum >> 8);
  char text[256];
  ASSERT_EQ(snes_rom_describe_header(image.data(), image.size(), text, sizeof(text)), 1);
  EXPECT_STREQ(text, "Its header reads \"ODD SIZE\" v1.0 (Europe).");
  image[0x150000] = 0;
  // The tail read once now adds 14, the same as 7 read twice, so a sum without mirroring would
  // match the stored checksum. With mirroring the tail adds 28 and the mismatch must be reported.
  image[0x150001] = 14;  // the same plain sum, but not the mirrored one
  snes_rom_describe_header(image.data(), image.size(), text, sizeof(text));
  EXPECT_TRUE(strstr(text, "checksum no longer matches")) << text;
}

TEST(RomIdentity, FilesThatCannotBeRead) {
  const std::string folder = scratch("folder.sfc"), fifo = scratch("fifo.sfc"), big = scratch("big.sfc");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  // Opening a FIFO for reading blocks until a writer appears. The check must therefore refuse it
  // by its type, or this test would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A sparse file past 2 GiB costs no disk and must not be read.
  int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // One byte more than the limit, so the size alone has to rule the file out.
  ASSERT_EQ(ftruncate(fd, off_t(kSnesRomFileMax) + 1), 0);
  close(fd);
  for (const std::string& path : {folder, fifo, big, scratch("missing.sfc")}) {
    SnesRomIdentityResult r;
    char message[256];
    EXPECT_EQ(snes_rom_identity_check_file(path.c_str(), nullptr, 0, kExpected.c_str(), "Gorvash", "hint", &r,
                                           message, sizeof(message)),
              kSnesRomUnreadable)
        << path;
    EXPECT_STREQ(message, "This file could not be read. It may have been moved or deleted.");
    // The digest must be an empty string after a failure, since r is not initialized before the
    // call.
    EXPECT_EQ(r.sha256[0], 0);
    snes_rom_identity_check_file(path.c_str(), nullptr, 0, kExpected.c_str(), nullptr, nullptr, &r, message,
                                 sizeof(message));
    EXPECT_STREQ(message, "Cannot read this file.");
  }
  // Without an expected digest the file is never looked at.
  char message[16] = "stale";
  EXPECT_EQ(snes_rom_identity_check_file(scratch("missing.sfc").c_str(), nullptr, 0, "", "Gorvash", nullptr, nullptr,
                                         message, sizeof(message)),
            kSnesRomVerified);
  EXPECT_STREQ(message, "");

  // An empty file can be read, so it gets its own message instead of the one for files that could
  // not be opened.
  const std::string empty = scratch("empty.sfc");
  std::ofstream(empty).close();
  EXPECT_EQ(snes_rom_identity_check_file(empty.c_str(), nullptr, 0, kExpected.c_str(), "Gorvash", nullptr, nullptr,
                                         message, sizeof(message)),
            kSnesRomUnreadable);
  EXPECT_STREQ(message, "This file is em");  // cut to the buffer
  unlink(big.c_str());
  unlink(fifo.c_str());
  unlink(empty.c_str());
  // A folder cannot be removed with unlink, so it needs its own call.
  rmdir(folder.c_str());
}

TEST(RomIdentity, StatusTitles) {
  // The array index is the status value. Value 5 gets the same title as 0.
  const char* titles[] = {"ROM verified", "Wrong ROM", "ROM not recognized", "Archive, not a ROM", "ROM unreadable",
                          "ROM verified"};
  for (uint32_t s = 0; s < 6; ++s) EXPECT_STREQ(snes_rom_identity_status_title(s), titles[s]) << s;
}
