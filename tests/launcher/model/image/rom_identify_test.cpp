// Identification of a game image's bytes: the header rules, the digests, the
// verdicts with their notes, the requirement text and the two reports.
#include "launcher/model/image/rom_identify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/hashes.h"
#include "support/launcher_fixture.h"
#include "support/sha_hex.h"

namespace {

using launcher_test::pattern_bytes;

// Feeds byte strings to lm_identify_rom and checks the digests, verdict, name and note it leaves
// in the model, then the texts built from them. A test first sets up host_, with expect_image() or
// a catalog, and then calls identify(), which runs init() so that the settings reach the model.
// The host structures hold plain pointers, so the strings and arrays behind them must outlive the
// calls that use them. The headline and report tests also set model fields directly, to reach
// states that bytes alone do not give.
std::string crc_text(const std::string& bytes) {
  // Eight hex digits and the terminator; the zero padding keeps a CRC with a small value at full
  // width.
  char text[9];
  snprintf(text, sizeof(text), "%08X", crc32_compute(bytes.data(), bytes.size()));
  return text;
}

void digest_of(const std::string& bytes, uint8_t out[32]) { sha256_compute(bytes.data(), bytes.size(), out); }

class Identify : public launcher_test::ModelFixture {
 protected:
  // Starting with init() makes edits to host_ count and clears the way for a new result. Read what
  // you need from the returned model before calling this again.
  LauncherModel& identify(const std::string& bytes) {
    LauncherModel& model = init();
    lm_identify_rom(&model, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return model;
  }
  // The host expects `bytes` by CRC-32 and SHA-256, as the SNES host does.
  void expect_image(const std::string& bytes) {
    // The digest goes into a member because host_ keeps only a pointer to it. A local array would
    // be gone by the time identify() runs.
    digest_of(bytes, expected_[0]);
    host_.expected_sha256 = expected_;
    host_.expected_sha256_count = 1;
    host_.expected_crc32 = crc32_compute(bytes.data(), bytes.size());
    host_.expected_crc32_valid = 1;
  }
  uint8_t expected_[1][32] = {};
};

TEST_F(Identify, HeadersAreLeftOutOfTheDigests) {
  const std::string rom = pattern_bytes(2 * 1024 * 1024);
  EXPECT_EQ(identify(rom).image_sha256, sha_hex(rom)) << "2,097,152 bytes are hashed whole";
  // The 512 bytes in front bring the size to 2,097,664, which is 512 over a multiple of 1024. The
  // digest must equal that of the bare ROM, and the CRC-32 on the next line must skip the same
  // bytes.
  EXPECT_EQ(identify(std::string(512, 'h') + rom).image_sha256, sha_hex(rom)) << "a copier header is dropped";
  EXPECT_EQ(m().image_crc32, crc_text(rom));

  // A 16-byte header, four bytes of magic and twelve more, followed by 100 bytes of content. Only
  // those 100 may enter the digest.
  const std::string ines = std::string("NES\x1A", 4) + pattern_bytes(12) + pattern_bytes(100, 7);
  EXPECT_EQ(identify(ines).image_sha256, sha_hex(ines.substr(16)));
  const std::string sixteen = ines.substr(0, 16);
  EXPECT_EQ(identify(sixteen).image_sha256, sha_hex(sixteen)) << "16 bytes alone are no iNES header";
  // The system name switches off both header rules, so the same two inputs that lost their headers
  // above are now hashed from the first byte.
  host_.system_name = "NINTENDO 3DS";
  EXPECT_EQ(identify(ines).image_sha256, sha_hex(ines)) << "3DS images keep every byte";
  EXPECT_EQ(identify(std::string(512, 'h') + rom).image_sha256, sha_hex(std::string(512, 'h') + rom));
}

TEST_F(Identify, TheExpectedIdentityVerifiesOnlyWhenEveryCheckMatches) {
  const std::string rom = pattern_bytes(4096);
  expect_image(rom);
  const LauncherModel& good = identify(rom);
  EXPECT_EQ(good.verdict, kLauncherVerdictVerified);
  EXPECT_TRUE(good.crc32_matched && good.sha256_matched);
  EXPECT_STREQ(good.identification_note, "");

  // The CRC-32 alone does not verify: the SHA-256 is stated too.
  digest_of("another image", expected_[0]);
  const LauncherModel& half = identify(rom);
  EXPECT_TRUE(half.crc32_matched);
  EXPECT_FALSE(half.sha256_matched);
  EXPECT_EQ(half.verdict, kLauncherVerdictNotRecognised);

  // Accepted SHA-1 texts compare without regard to case; empty ones are skipped.
  host_ = {};
  uint8_t sha1[20];
  snes_sha1_compute(rom.data(), rom.size(), sha1);
  char hex[41];
  digest_hex(sha1, 20, hex);
  // The model's digests are compared with upper-case text here. The loop also visits the
  // terminating zero, which toupper() leaves as it is.
  for (char& c : hex) c = char(toupper(c));
  const char* accepted[] = {"", hex};
  host_.accepted_sha1 = accepted;
  host_.accepted_sha1_count = 2;
  EXPECT_EQ(identify(rom).verdict, kLauncherVerdictVerified);
}

TEST_F(Identify, AKnownRevisionThatIsNotRequiredIsTheWrongDump) {
  const std::string rom = pattern_bytes(4096);
  // The expected identity belongs to other bytes, so the match has to come from the catalog below.
  expect_image("the supported image");
  const std::string sha = sha_hex(rom);
  // A row holds name, SHA-256, SHA-1, CRC32, the required flag and a remark. The bytes match the
  // European row, which is not required. The note then joins three parts: what the file is, which
  // required row the game needs, and the matched row's remark. Digests may be null or empty when
  // unknown.
  const OstrelLauncherCRomEntry catalog[] = {
      {"Gorvash (Europe)", sha.c_str(), nullptr, nullptr, 0, "The European release runs at 50 Hz."},
      {"Gorvash (USA)", "", "", "", 1, nullptr}};
  host_.rom_catalog = catalog;
  host_.rom_catalog_count = 2;
  host_.game_name = "Gorvash";
  const LauncherModel& model = identify(rom);
  EXPECT_EQ(model.verdict, kLauncherVerdictWrongDump);
  EXPECT_STREQ(model.identified_as, "Gorvash (Europe)");
  EXPECT_STREQ(model.identification_note,
               "This is Gorvash (Europe). Gorvash needs Gorvash (USA). The European release runs at 50 Hz.");
}

TEST_F(Identify, ARequiredRowVerifiesAloneAndWinsOverAnEarlierMatch) {
  const std::string rom = pattern_bytes(4096);
  const std::string sha = sha_hex(rom);
  const std::string crc = crc_text(rom);
  // Both rows match by CRC32, and the first would win by order. The second is required, so it must
  // supply the name and the verdict, although the host states no expected identity of its own.
  const OstrelLauncherCRomEntry catalog[] = {{"Any dump", nullptr, nullptr, crc.c_str(), 0, nullptr},
                                             {"The dump", sha.c_str(), nullptr, crc.c_str(), 1, nullptr}};
  host_.rom_catalog = catalog;
  host_.rom_catalog_count = 2;
  const LauncherModel& model = identify(rom);
  EXPECT_EQ(model.verdict, kLauncherVerdictVerified);
  EXPECT_STREQ(model.identified_as, "The dump");
}

TEST_F(Identify, WithoutAnIdentityOrARequiredRowNothingIsVerified) {
  const LauncherModel& model = identify(pattern_bytes(4096));
  EXPECT_EQ(model.verdict, kLauncherVerdictNotVerified);
  EXPECT_STREQ(model.identification_note, "");
  EXPECT_EQ(identify(std::string("PK\3\4", 4) + pattern_bytes(60)).verdict, kLauncherVerdictArchive)
      << "an archive is told before any identity rule";
}

TEST_F(Identify, ArchivesAreNamed) {
  // With an identity set, bytes that do not match would otherwise be called not recognised, so the
  // archive verdict has to come first. The media noun must also replace "ROM" in the note.
  expect_image("the supported image");
  host_.media_noun = "Disc";
  const struct {
    const char* name;
    std::string start;
  } cases[] = {
      {"ZIP", std::string("PK\3\4", 4)},           {"ZIP", std::string("PK\5\6", 4)},
      {"ZIP", std::string("PK\7\x08", 4)},         {"7-Zip", std::string("\x37\x7A\xBC\xAF\x27\x1C", 6)},
      {"RAR", std::string("\x52\x61\x72\x21\x1A\x07", 6)}, {"gzip", std::string("\x1F\x8B", 2)},
  };
  for (const auto& c : cases) {
    const LauncherModel& model = identify(c.start + pattern_bytes(100));
    EXPECT_EQ(model.verdict, kLauncherVerdictArchive) << c.name;
    EXPECT_EQ(std::string(model.identification_note),
              std::string("This is a ") + c.name +
                  " archive, not a Disc. Extract it first, then select the Disc file that was inside.");
  }
  // Two bytes are too few for the ZIP test and fall through to the identity check, while the
  // four-byte signature is enough with nothing behind it.
  EXPECT_EQ(identify("PK").verdict, kLauncherVerdictNotRecognised) << "\"PK\" alone is no ZIP";
  EXPECT_EQ(identify(std::string("PK\3\4", 4)).verdict, kLauncherVerdictArchive);
}

int32_t describe(void* user, const uint8_t* bytes, uint64_t size, char* text, int32_t capacity) {
  *static_cast<uint64_t*>(user) = size;
  EXPECT_EQ(bytes[0], 'r') << "the description sees the bytes without their header";
  // The text is 24 characters with its terminator at index 24, and the rest of the buffer stays
  // filled with x. Anything copied from beyond the terminator would therefore show in the note.
  memset(text, 'x', size_t(capacity));  // no NUL: the model ends it
  memcpy(text, "Its header reads \"TEST\".", 24);
  text[24] = 0;
  return 1;
}

TEST_F(Identify, TheNotRecognisedNoteCarriesTheDescriptionAndTheHint) {
  expect_image("the supported image");
  host_.game_name = "Gorvash";
  host_.rom_hint = "Dump your own cartridge.";
  uint64_t described = 0;
  host_.describe_rom = describe;
  host_.describe_rom_user = &described;
  // 512 header bytes and 2048 content bytes. The callback must receive 2048 as the size and an 'r'
  // as its first byte, which it checks itself.
  const std::string rom = std::string(512, 'h') + std::string(2048, 'r');
  char sha[65];
  digest_hex(expected_[0], 32, sha);
  EXPECT_EQ(std::string(identify(rom).identification_note),
            std::string("This file matches no known dump. Its header reads \"TEST\". Gorvash needs the ROM it was "
                        "built from (SHA-256 ") +
                sha + "). Dump your own cartridge.");
  EXPECT_EQ(described, 2048u);

  // Without a description the note lists the usual causes instead, and an empty game name becomes
  // "This game". The requirement and the hint stay the same.
  host_.describe_rom = nullptr;
  host_.game_name = "";
  EXPECT_EQ(std::string(identify(rom).identification_note),
            std::string("This file matches no known dump: it may be another revision or region, a hack, a translation "
                        "or a bad dump. This game needs the ROM it was built from (SHA-256 ") +
                sha + "). Dump your own cartridge.");
}

TEST_F(Identify, TheRequirementNamesRequiredRowsElseTheExpectedIdentity) {
  char text[kLmRequirementSize];
  // One digest is named per required row, the strongest present: SHA-256, then SHA-1, then CRC32.
  // The first row has all three and shows only "AB". The second has no name and becomes "the
  // supported ROM". Europe is not required and is left out.
  const OstrelLauncherCRomEntry rows[] = {{"USA", "AB", "cd", "EF", 1, nullptr},
                                          {"", "", "cd", "EF", 1, nullptr},
                                          {"Japan", "", "", "EF", 1, nullptr},
                                          {"Europe", "12", "", "", 0, nullptr}};
  host_.rom_catalog = rows;
  host_.rom_catalog_count = 4;
  lm_rom_requirement(&init(), text);
  EXPECT_STREQ(text, "USA (SHA-256 AB) or the supported ROM (SHA-1 cd) or Japan (CRC32 EF)");

  host_ = {};
  host_.expected_crc32 = 0x1234ABCD;
  host_.expected_crc32_valid = 1;
  lm_rom_requirement(&init(), text);
  EXPECT_STREQ(text, "the ROM it was built from (CRC32 1234ABCD)");
  // The CRC-32 from the step above is still set, so this also shows that an accepted SHA-1 is
  // named in its place.
  const char* sha1[] = {"0123456789abcdef0123456789abcdef01234567"};
  host_.accepted_sha1 = sha1;
  host_.accepted_sha1_count = 1;
  lm_rom_requirement(&init(), text);
  EXPECT_STREQ(text, "the ROM it was built from (SHA-1 0123456789abcdef0123456789abcdef01234567)");
  host_ = {};
  lm_rom_requirement(&init(), text);
  EXPECT_STREQ(text, "");

  // Many rows stop at the text's size, never past it.
  const std::string name(300, 'n');
  // The three names alone come to 900 characters, more than the buffer takes. The text must fill
  // it up to the terminator and no further.
  const OstrelLauncherCRomEntry big[] = {{name.c_str(), "", "", "", 1, nullptr},
                                         {name.c_str(), "", "", "", 1, nullptr},
                                         {name.c_str(), "", "", "", 1, nullptr}};
  host_.rom_catalog = big;
  host_.rom_catalog_count = 3;
  lm_rom_requirement(&init(), text);
  EXPECT_EQ(strlen(text), kLmRequirementSize - 1);
}

TEST(LmAppendf, AppendsWhileThereIsRoom) {
  char text[8] = "ab";
  // The buffer has room for five more characters and the terminator, so "cdefg" is added. The
  // result is still 8, the full length of "cdefghij"; a result larger than the room left therefore
  // means that the text was cut.
  EXPECT_EQ(lm_appendf(text, sizeof(text), "%s", "cdefghij"), 8) << "the printf result";
  EXPECT_STREQ(text, "abcdefg");
  EXPECT_EQ(lm_appendf(text, sizeof(text), "%s", "x"), 7) << "full: the current length";
  EXPECT_STREQ(text, "abcdefg");
  // A null buffer is accepted and gives 0.
  EXPECT_EQ(lm_appendf(nullptr, 8, "x"), 0);
}

TEST_F(Identify, HeadlinesAndReports) {
  host_.media_noun = "Disc";
  host_.game_name = "Gorvash";
  LauncherModel& model = init();
  // Verdict 0 has two readings, told apart by whether an image was adopted: nothing loaded, or
  // loaded but not recognised. The unknown verdict 9 without an image reads as nothing loaded. The
  // return value is the headline's length.
  const struct {
    int32_t verdict;
    bool adopted;
    const char* headline;
  } cases[] = {
      {0, false, "No Disc loaded"},         {0, true, "Disc not recognized"}, {1, true, "Disc verified"},
      {2, true, "Disc not verified"},       {3, true, "Wrong Disc"},          {4, true, "Disc not recognized"},
      {5, true, "Archive, not a Disc"},     {6, true, "Disc unreadable"},     {9, false, "No Disc loaded"},
  };
  char text[64];
  for (const auto& c : cases) {
    model.verdict = c.verdict;
    model.image_adopted = c.adopted;
    EXPECT_EQ(launcher_model_rom_headline(&model, text, sizeof(text)), int(strlen(c.headline)));
    EXPECT_STREQ(text, c.headline) << c.verdict;
  }

  char report[1024];
  // The loop above left its last case, verdict 9, in the model.
  model.verdict = 0;
  model.image_adopted = 0;
  const size_t length = launcher_model_rom_report(&model, report, sizeof(report));
  EXPECT_EQ(length, strlen(report));
  EXPECT_STREQ(report, "Gorvash: No Disc loaded\nFile: (none)\n");

  // A null media noun gives the default "ROM". The change reaches the model through the init()
  // inside identify().
  host_.media_noun = nullptr;
  const std::string rom = pattern_bytes(100);
  const std::string sha = sha_hex(rom);
  const OstrelLauncherCRomEntry catalog[] = {{"Gorvash (USA)", sha.c_str(), nullptr, nullptr, 1, nullptr}};
  host_.rom_catalog = catalog;
  host_.rom_catalog_count = 1;
  LauncherModel& found = identify(rom);
  // identify() hands over bytes only, so the adopted flag and the path that the report prints are
  // set by hand.
  found.image_adopted = 1;
  strcpy(found.image_path, "/roms/g.sfc");
  launcher_model_rom_report(&found, report, sizeof(report));
  EXPECT_EQ(std::string(report), "Gorvash: ROM verified\nFile: /roms/g.sfc\nSHA-256: " + sha + "\nSHA-1: " +
                                     found.image_sha1 + "\nCRC32: " + found.image_crc32 +
                                     "\nIdentified as: Gorvash (USA)\nRequired: Gorvash (USA) (SHA-256 " + sha +
                                     ")\n");
  found.verdict = kLauncherVerdictUnreadable;
  strcpy(found.identification_note, "This file could not be read.");
  // Only the SHA-256 is cleared, yet the report must drop the SHA-1 and CRC32 lines with it: an
  // empty SHA-256 stands for having no digests at all. The note now appears as the last line.
  found.image_sha256[0] = 0;
  found.identified_as[0] = 0;
  launcher_model_rom_report(&found, report, sizeof(report));
  EXPECT_EQ(std::string(report), "Gorvash: ROM unreadable\nFile: /roms/g.sfc\nRequired: Gorvash (USA) (SHA-256 " +
                                     sha + ")\nThis file could not be read.\n");
  // Ten bytes hold nine characters and the terminator, and the result counts what was stored, not
  // what the full report would need.
  EXPECT_EQ(launcher_model_rom_report(&found, report, 10), 9u) << "cut to the buffer";
}

}  // namespace
