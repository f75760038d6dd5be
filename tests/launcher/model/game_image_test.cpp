// Adoption of a chosen game image: what is read (and what is not), what the
// host is told, the disc the image belongs to, the primary ROM source, the
// player's choice under the host's locks, and the BIOS status.
#include "launcher/model/game_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/hashes.h"
#include "launcher/model/jobs/prepare_jobs.h"
#include "support/launcher_fixture.h"
#include "support/sha_hex.h"

namespace {

using launcher_test::pattern_bytes;

// What the host's operations were asked and answer.
struct HostCalls {
  std::vector<std::string> changed;  // "(null)" for no path
  int32_t accept_change = 1;
  // Counts the buffers that came back through free_image, so a test can see that each one handed
  // out is returned exactly once.
  int freed = 0;
  std::string read_path;
  std::string image;  // what read_image hands out
  // Makes read_image report success and a size of 100 while the data pointer is null.
  bool hand_out_null = false;
  int32_t read_ok = 1;
  std::string sources_set;
  int32_t source_state = 1;
  std::string source_path;
  // Zero makes set_source turn the path down. The model then asks source_error for the reason,
  // which may be null.
  int32_t accept_source = 1;
  const char* source_error = nullptr;
  std::string bios_asked;
  // What check_bios_ex returns, kept apart from the status it fills in: 0 means the check gave no
  // answer, whatever the status says.
  int32_t bios_answers = 1;
  OstrelLauncherCBiosStatus bios{};
  std::string merged_from;
};
// Global because image_changed and the merge callbacks get no context pointer. It outlives a
// single test, so SetUp has to reset it.
HostCalls s_host;

int32_t image_changed(const char* path) {
  s_host.changed.push_back(path ? path : "(null)");
  // The null call is accepted even when accept_change is 0. A test can thus refuse an image by its
  // path and still record the null report that follows.
  return path ? s_host.accept_change : 1;
}

int32_t read_image(void*, const char* path, uint8_t** data, uint64_t* size, char* error, int32_t capacity) {
  s_host.read_path = path;
  memset(error, 'e', size_t(capacity));  // no NUL: the model ends it
  if (s_host.hand_out_null) {
    *data = nullptr;
    *size = 100;
    return s_host.read_ok;
  }
  *data = static_cast<uint8_t*>(malloc(s_host.image.size() + 1));
  // The buffer is one byte larger than the image, so even an empty image asks malloc for a byte.
  // That keeps "size 0" apart from "no data" in the tests.
  memcpy(*data, s_host.image.data(), s_host.image.size());
  *size = s_host.image.size();
  return s_host.read_ok;
}

void free_image(void*, uint8_t* data) {
  ++s_host.freed;
  free(data);
}

int32_t one_source(void*) { return 1; }
// Describes the same single source whatever index is asked for. Only the primary flag, the state
// and the path are filled in, the last two from s_host.
int32_t get_source(void*, int32_t, OstrelLauncherCRomSource* row) {
  row->primary = 1;
  row->state = s_host.source_state;
  snprintf(row->path, sizeof(row->path), "%s", s_host.source_path.c_str());
  return 1;
}
int32_t set_source(void*, int32_t index, const char* path) {
  // Appends instead of overwriting, so repeated calls stay visible and in order: two adoptions of
  // /a read "0:/a;0:/a;".
  s_host.sources_set += std::to_string(index) + ":" + path + ";";
  return s_host.accept_source;
}
const char* source_error(void*) { return s_host.source_error; }

int32_t check_bios_ex(void*, const char* bios, const char*, OstrelLauncherCBiosStatus* status) {
  // The brackets make a probe without a file visible: an empty path is recorded as "[]".
  s_host.bios_asked += std::string("[") + bios + "]";
  *status = s_host.bios;
  return s_host.bios_answers;
}

// Returns a path that differs from both inputs, so a test can tell that the model took the merged
// result and not the disc it already had.
int32_t merge_sbi(const char* disc, const char* sbi, char* result, int32_t capacity, char*, int32_t) {
  s_host.merged_from = std::string(disc) + "+" + sbi;
  snprintf(result, size_t(capacity), "%s.merged", disc);
  return 1;
}

// Succeeds but names the .sbi file itself as the result, which would lead straight into another
// merge if the model adopted it like any other choice.
int32_t merge_into_sbi(const char*, const char* sbi, char* result, int32_t capacity, char*, int32_t) {
  snprintf(result, size_t(capacity), "%s", sbi);
  return 1;
}

class Adopt : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    s_host = HostCalls{};
  }
  // Runs init() before adopting, so host_ and settings_ must be set up before the call. Callbacks
  // made during init() land in the same records as those of the adoption, which is why some tests
  // expect two entries from one call.
  LauncherModel& adopt(const std::string& path) {
    LauncherModel& model = init();
    lm_adopt_rom(&model, path.c_str());
    return model;
  }
  // Makes these bytes the one supported image. host_ gets a pointer to the fixture's array, not a
  // copy, so a second call replaces the hash that the host offers.
  void expect_sha(const std::string& bytes) {
    sha256_compute(bytes.data(), bytes.size(), expected_[0]);
    host_.expected_sha256 = expected_;
    host_.expected_sha256_count = 1;
  }
  uint8_t expected_[1][32] = {};
};

// The file is 512 bytes longer than the ROM. Both the size and the hash must leave that header
// out: 2 MiB gives "2.00 MB", times 8 is 16 Mbit, and the hash is the one of rom alone.
TEST_F(Adopt, AFileIsMeasuredAndIdentified) {
  const std::string rom = pattern_bytes(2 * 1024 * 1024);
  expect_sha(rom);
  const std::string path = write("Game.SFC", std::string(512, 'h') + rom);
  const LauncherModel& model = adopt(path);
  EXPECT_TRUE(model.image_adopted);
  EXPECT_STREQ(model.image_file_name, "Game.SFC");
  EXPECT_STREQ(model.image_size_text, "2.00 MB (16 Mbit)");
  EXPECT_EQ(model.image_sha256, sha_hex(rom));
  EXPECT_EQ(model.verdict, kLauncherVerdictVerified);
  EXPECT_TRUE(launcher_model_rom_verified(&model));

  // A null path undoes the adoption: name, size, verdict and hash must all go back to their empty
  // values, with nothing left from the image before.
  lm_adopt_rom(&m(), nullptr);
  EXPECT_FALSE(m().image_adopted);
  EXPECT_STREQ(m().image_file_name, "(none)");
  EXPECT_STREQ(m().image_size_text, "--");
  EXPECT_EQ(m().verdict, kLauncherVerdictNone);
  EXPECT_STREQ(m().image_sha256, "");
}

// Whatever sits at the path answers at once with the verdict and note it
// deserves; nothing waits and nothing is read past what the file holds.
TEST_F(Adopt, WhateverIsPickedAnswersAtOnce) {
  // None of the files below holds these bytes, so those that can be read end as unknown or as an
  // archive, not as verified.
  expect_sha("the supported image");
  const std::string fifo = dir_ + "pipe";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The model has to turn it away without waiting.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir_ + "big.sfc";
  const int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // The cast comes before the shift because 3 << 30 does not fit a 32-bit int. The file takes up
  // almost no disk space but reports 3,221,225,472 bytes, shown as 3072.00 MB or 24576 Mbit.
  ASSERT_EQ(ftruncate(fd, off_t(3) << 30), 0) << "a 3 GiB sparse file";
  close(fd);
  const std::string past_limit = dir_ + "past.sfc";
  // 512 << 20 is 536,870,912, and one byte more is enough to be refused. The size text still
  // rounds to 512.00 MB.
  ASSERT_EQ(truncate(write("past.sfc", "").c_str(), off_t(512 << 20) + 1), 0);
  const std::string sha_of_nothing = sha_hex("");
  const struct {
    const char* name;
    std::string path;
    int32_t verdict;
    // Only the start of the note is compared, so the rest of the wording may change without
    // touching this table.
    const char* note_start;
    // Files that cannot be opened and empty files show "--". One that is merely too large to read
    // has still been measured and shows its size.
    const char* size_text;
  } cases[] = {
      {"empty", write("empty.sfc", ""), 6, "This file is empty.", "--"},
      {"one byte", write("one.sfc", "x"), 4, "This file matches no known dump", "0.00 MB (0 Mbit)"},
      {"PK alone", write("pk.zip", "PK"), 4, "This file matches no known dump", "0.00 MB (0 Mbit)"},
      {"ZIP signature", write("a.zip", std::string("PK\3\4", 4)), 5, "This is a ZIP archive", "0.00 MB (0 Mbit)"},
      {"NES header alone", write("n.nes", std::string("NES\x1A", 4) + std::string(12, '\0')), 4, "This file matches",
       "0.00 MB (0 Mbit)"},
      {"512 bytes", write("h.smc", std::string(512, 'h')), 4, "This file matches", "0.00 MB (0 Mbit)"},
      {"a folder", dir_, 6, "This file could not be opened. It may have been moved or deleted.", "--"},
      {"a FIFO", fifo, 6, "This file could not be opened.", "--"},
      {"a device", "/dev/zero", 6, "This file could not be opened.", "--"},
      {"missing", dir_ + "gone.sfc", 6, "This file could not be opened.", "--"},
      {"3 GiB", big, 6, "This file could not be read.", "3072.00 MB (24576 Mbit)"},
      {"past 512 MiB", past_limit, 6, "This file could not be read.", "512.00 MB (4096 Mbit)"},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const LauncherModel& model = adopt(c.path);
    // Generous for a slow machine, yet far too short for reading gigabytes. /dev/zero has no end
    // at all, so it must be refused before any reading starts.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
    EXPECT_TRUE(model.image_adopted) << c.name << ": the image stays adopted with its verdict";
    EXPECT_EQ(model.verdict, c.verdict) << c.name;
    // rfind with position 0 can only match at the very start, so this is a prefix test.
    EXPECT_EQ(std::string(model.identification_note).rfind(c.note_start, 0), 0u)
        << c.name << ": " << model.identification_note;
    EXPECT_STREQ(model.image_size_text, c.size_text) << c.name;
  }
  // h.smc was written by the table above. Its 512 bytes are all taken as header, which leaves zero
  // bytes to hash, but the file itself is not treated as empty.
  EXPECT_EQ(adopt(dir_ + "h.smc").image_sha256, sha_of_nothing) << "512 bytes are a header and nothing else";
}

TEST_F(Adopt, APathTooLongIsNotCut) {
  // 1,101 characters with the slash. The path is refused as a whole, because a shortened one could
  // name a different file.
  const std::string path = "/" + std::string(1100, 'p');
  const LauncherModel& model = adopt(path);
  EXPECT_FALSE(model.image_adopted);
  EXPECT_STREQ(model.image_path, "");
  EXPECT_STREQ(model.error_text, "The game image path is too long.");
  // Fills up to exactly 1,023 characters, whatever the length of dir_. The file does not exist,
  // which does not matter: an image that cannot be opened still counts as adopted.
  const std::string fits = dir_ + std::string(1023 - dir_.size(), 'f');
  EXPECT_TRUE(adopt(fits).image_adopted) << "1,023 characters fit";
}

TEST_F(Adopt, TheHostReadsImagesWhenItOffersTo) {
  // 512 header bytes and 9 of content. No expected hash is set in this test, so the image can only
  // end as not verified.
  s_host.image = std::string(512, 'h') + "ROM BYTES";
  host_.read_image = read_image;
  host_.free_image = free_image;
  const LauncherModel& model = adopt("/host/game.bin");
  EXPECT_EQ(s_host.read_path, "/host/game.bin");
  EXPECT_EQ(model.verdict, kLauncherVerdictNotVerified);
  EXPECT_STREQ(model.image_size_text, "0.00 MB (0 Mbit)");
  EXPECT_EQ(s_host.freed, 1);

  // read_image still returns 1 here. The model must look at the pointer as well as the return
  // value before it touches the 100 bytes it was promised.
  s_host.hand_out_null = true;
  const LauncherModel& none = adopt("/host/game.bin");
  EXPECT_EQ(none.verdict, kLauncherVerdictUnreadable) << "success without data";
  // read_image fills the whole error buffer with 'e' and writes no terminator. The length of 1,023
  // shows that the model closes the text itself.
  EXPECT_EQ(strlen(none.identification_note), 1023u) << "the host's unterminated text, cut";
  EXPECT_STREQ(none.image_size_text, "--");

  s_host.hand_out_null = false;
  s_host.image.clear();
  // Counts afresh, so the check below sees only the buffer of the empty image. It is a real
  // allocation and has to be freed although it holds nothing of use.
  s_host.freed = 0;
  EXPECT_EQ(adopt("/host/game.bin").verdict, kLauncherVerdictUnreadable) << "success with size 0";
  EXPECT_EQ(s_host.freed, 1) << "data that was given goes back";
}

TEST_F(Adopt, TheHostHearsOfEveryAdoption) {
  const std::string rom = pattern_bytes(1024);
  expect_sha(rom);
  host_.image_changed = image_changed;
  const std::string good = write("good.sfc", rom);
  init();
  // Starting without an image already produces one report, so the list is cleared before each of
  // the steps that follow.
  EXPECT_EQ(s_host.changed, (std::vector<std::string>{"(null)"})) << "the start without an image too";
  s_host.changed.clear();
  lm_adopt_rom(&m(), good.c_str());
  EXPECT_EQ(s_host.changed, (std::vector<std::string>{good})) << "a verified image by its path";
  s_host.changed.clear();
  lm_adopt_rom(&m(), write("other.sfc", "other").c_str());
  // An image that is not the supported one is reported as no path at all; the host never learns
  // its name.
  EXPECT_EQ(s_host.changed, (std::vector<std::string>{"(null)"}));

  s_host.changed.clear();
  // The host now refuses the path of an image that did verify. The model must withdraw its verdict
  // and then report null, so the host is not left with an image that the model gave up.
  s_host.accept_change = 0;
  LauncherModel& model = m();
  lm_adopt_rom(&model, good.c_str());
  EXPECT_EQ(model.verdict, kLauncherVerdictUnreadable);
  EXPECT_STREQ(model.identification_note, "The selected file could not be read again.");
  EXPECT_EQ(s_host.changed, (std::vector<std::string>{good, "(null)"}));
}

TEST_F(Adopt, TheMsu1PatchIsOfferedForTheMatchingImage) {
  const std::string rom = pattern_bytes(1024);
  // The offer hangs on the CRC-32 here, no SHA-256 being set. The separate valid flag is needed
  // because every 32-bit value, zero included, can be a real checksum.
  host_.expected_crc32 = crc32_compute(rom.data(), rom.size());
  host_.expected_crc32_valid = 1;
  host_.msu1_offered = 1;
  host_.msu1_patch_path = "/msu/patch.ips";
  const std::string path = write("g.sfc", rom);
  EXPECT_TRUE(adopt(path).msu1_patch_offer_shown);
  // Set by hand in place of a finished patch. The second adoption uses the same model and the same
  // file, so this flag is all that differs.
  m().msu1_patch_offer_done = 1;
  lm_adopt_rom(&m(), path.c_str());
  EXPECT_FALSE(m().msu1_patch_offer_shown) << "once done, never again";
  EXPECT_FALSE(adopt(write("h.sfc", "other")).msu1_patch_offer_shown);
}

TEST_F(Adopt, TheImageFindsItsDisc) {
  // A number of 0 means the position in the list counts: the first disc gets number 1. The third
  // one states 7, which wins over its position.
  const OstrelLauncherCDisc discs[] = {{0, nullptr, "/discs/Game (Disc 1).cue"},
                                       {0, nullptr, "/discs/Game (Disc 2).cue"},
                                       {7, nullptr, "/discs/Game (Disc 3).cue"}};
  host_.discs = discs;
  host_.disc_count = 3;
  // Starts on disc 2, so the match with disc 1 has to move both the selection and the saved
  // number.
  settings_.disc_number = 2;
  LauncherModel& model = adopt(dir_ + "GAME (disc 1).bin");
  EXPECT_EQ(model.disc_selected, 0) << "the file name without extension and case";
  EXPECT_EQ(model.settings.disc_number, 1);
  EXPECT_EQ(std::string(model.disc_path[0]), dir_ + "GAME (disc 1).bin") << "the disc is where the player found it";

  lm_adopt_rom(&model, "/discs/game (disc 3).iso");
  EXPECT_EQ(model.disc_selected, 2) << "the path without extension and case";
  EXPECT_EQ(model.settings.disc_number, 7);

  // Matches neither a path nor a file name in the list. The selection stays at index 2 and that
  // disc's path is replaced.
  lm_adopt_rom(&model, "/elsewhere/unrelated.cue");
  EXPECT_EQ(model.disc_selected, 2);
  EXPECT_STREQ(model.disc_path[2], "/elsewhere/unrelated.cue") << "an image of no disc becomes the chosen disc's";
}

TEST_F(Adopt, ASubchannelFileIsMergedIntoTheImage) {
  // No merge callback is set and no disc is adopted yet, so the file is turned away and does not
  // become the image itself.
  LauncherModel& model = adopt("/discs/game.sbi");
  EXPECT_FALSE(model.image_adopted);
  EXPECT_STREQ(model.error_text, "Select a supported disc first, then select its matching SBI file.");

  host_.merge_sbi = merge_sbi;
  // The host's callbacks changed, so the model is started again. The disc has to be adopted first,
  // because the merge takes the current image as its first input.
  lm_adopt_rom(&init(), "/discs/game.cue");
  lm_adopt_rom(&m(), "/discs/game.SBI");
  EXPECT_EQ(s_host.merged_from, "/discs/game.cue+/discs/game.SBI");
  EXPECT_STREQ(m().image_path, "/discs/game.cue.merged");

  // A host that hands the subchannel file back is not asked again and again.
  host_.merge_sbi = merge_into_sbi;
  // The result is again an .sbi file. The model must stop there, keep the disc it had and report
  // an error, or it would merge without end.
  lm_adopt_rom(&init(), "/discs/game.cue");
  lm_adopt_rom(&m(), "/discs/game.sbi");
  EXPECT_STREQ(m().image_path, "/discs/game.cue");
  EXPECT_STREQ(m().error_text, "The merged disc image could not be used.");
}

TEST_F(Adopt, ConsolesThatCheckDiscsMeasureButDoNotRead) {
  // The system name selects the disc path of the model: the file is measured (3 MiB times 8 is 24
  // Mbit) but neither hashed nor given a ROM verdict.
  host_.system_name = "PLAYSTATION";
  host_.read_image = read_image;
  host_.game_subtitle = "PAL";
  const LauncherModel& model = adopt(write("d.bin", pattern_bytes(3 << 20)));
  EXPECT_STREQ(model.image_size_text, "3.00 MB (24 Mbit)");
  EXPECT_EQ(model.verdict, kLauncherVerdictNone);
  EXPECT_STREQ(model.image_sha256, "");
  EXPECT_EQ(s_host.read_path, "") << "the host is not asked to read either";
  EXPECT_STREQ(model.disc_info.serial, "GORV-00001") << "the build's own disc";
  EXPECT_STREQ(model.disc_info.region, "PAL");
  EXPECT_EQ(model.disc_info.verdict, 1);
}

TEST_F(Adopt, ThePrimaryRomSourceTakesTheImage) {
  OstrelLauncherCRomSources sources{nullptr, one_source, get_source, set_source, source_error};
  host_.rom_sources = &sources;
  const std::string path = write("g.sfc", "game");
  adopt(path);
  EXPECT_EQ(s_host.sources_set, "0:" + path + ";") << "the start took the source's empty path as it stands";

  s_host.sources_set.clear();
  // The source now reports the image's path, so init() adopts it and adopt() adopts it once more.
  // Neither may call set_source.
  s_host.source_path = path;
  adopt(path);
  EXPECT_EQ(s_host.sources_set, "") << "a source that holds the image already is not told again";

  s_host.sources_set.clear();
  s_host.source_state = 2;
  adopt(path);
  // One entry comes from init(), which takes the path the source reports, the other from adopt().
  EXPECT_EQ(s_host.sources_set, "0:" + path + ";0:" + path + ";") << "a refused source is told again, each time";

  s_host.sources_set.clear();
  s_host.source_state = 1;
  // Without an expected hash the file "game" passed without another call. Now there is one that it
  // does not match, so the source is told on both adoptions.
  expect_sha("the supported image");
  adopt(path);
  EXPECT_EQ(s_host.sources_set, "0:" + path + ";0:" + path + ";") << "so is one that holds an unverified image";

  // With no text from source_error the model uses its own message. Once the host offers one, that
  // is shown instead.
  s_host.accept_source = 0;
  EXPECT_STREQ(adopt(path).error_text, "The game image was not accepted.");
  s_host.source_error = "The host wants a .sfc file.";
  EXPECT_STREQ(adopt(path).error_text, "The host wants a .sfc file.");
}

TEST_F(Adopt, ThePlayersChoiceKeepsToTheHostsLocks) {
  const std::string a = write("a.sfc", "a");
  const std::string b = write("b.sfc", "b");
  host_.image_locked = 1;
  LauncherModel& model = init(a.c_str());
  launcher_model_set_rom(&model, b.c_str());
  EXPECT_EQ(std::string(model.image_path), a) << "a locked image takes no other path";
  launcher_model_set_rom(&model, nullptr);
  EXPECT_EQ(std::string(model.image_path), a);
  // Planted so that the check can tell whether the call did anything: under the lock only the path
  // already held gets through, and adopting it clears the text.
  strcpy(model.error_text, "stale");
  launcher_model_set_rom(&model, a.c_str());
  EXPECT_STREQ(model.error_text, "") << "the same path is adopted again";

  host_.image_locked = 0;
  // A host that prepares images gets the choice parked in pending_image_path first. The image does
  // not count as adopted, and the old status text goes because it belonged to an earlier choice.
  host_.prepares_images = 1;
  LauncherModel& prepared = init();
  strcpy(prepared.status_text, "old status");
  launcher_model_set_rom(&prepared, b.c_str());
  EXPECT_TRUE(lm_pending_image(&prepared));
  EXPECT_EQ(std::string(prepared.pending_image_path), b);
  EXPECT_FALSE(prepared.image_adopted) << "it waits for the preparation";
  EXPECT_STREQ(prepared.status_text, "");
  // One character more than the 1,023 that fit.
  const std::string long_path(1024, 'x');
  launcher_model_set_rom(&prepared, long_path.c_str());
  EXPECT_STREQ(prepared.error_text, "The game image path is too long.");

  // Set by hand to stand for a job in progress, which relies on the waiting image. The same empty
  // choice is ignored now and takes effect once the flag is cleared.
  prepared.job_running = 1;
  launcher_model_set_rom(&prepared, "");
  EXPECT_TRUE(lm_pending_image(&prepared)) << "nothing changes while a job runs";
  prepared.job_running = 0;
  launcher_model_set_rom(&prepared, "");
  EXPECT_FALSE(lm_pending_image(&prepared)) << "an empty choice lets the waiting image go";
}

TEST_F(Adopt, BiosStatus) {
  const std::string bios = write("bios.bin", "bios");
  const struct {
    const char* name;
    // Without a check callback the model can only see whether the file is there, so an existing
    // file counts as ready.
    bool checks;
    const char* bios_path;
    int32_t answers;
    OstrelLauncherCBiosStatus status;
    const char* label;
    bool ready;
    const char* message;
  } cases[] = {
      {"no check, no file", false, "", 1, {}, nullptr, true, "Using OpenBIOS."},
      {"no check, a file there", false, bios.c_str(), 1, {}, nullptr, true, ""},
      {"no check, the file gone", false, "/gone/bios.bin", 1, {}, nullptr, false, "BIOS file not found."},
      {"the check refuses to answer", true, bios.c_str(), 0, {}, nullptr, false, "BIOS verification failed."},
      {"the probe refuses to answer", true, "", 0, {}, nullptr, false, "BIOS verification failed."},
      {"usable file", true, bios.c_str(), 1, {1, 0, "Retail BIOS.", 1, 0}, nullptr, true, "Retail BIOS."},
      {"replacement ready, silent", true, "", 1, {1, 1, "", 0, 0}, nullptr, true, "Using OpenBIOS."},
      {"replacement ready, labelled", true, "", 1, {1, 1, "", 0, 0}, "Built-in BIOS", true, ""},
      {"not needed", true, "", 1, {0, 0, "", 0, 1}, nullptr, true, "Using OpenBIOS."},
  };
  for (const auto& c : cases) {
    // Starts each case from a blank host, so no callback or label carries over from the one
    // before.
    host_ = {};
    host_.bios_required = 1;
    host_.check_bios_ex = c.checks ? check_bios_ex : nullptr;
    host_.bios_label = c.label;
    s_host.bios = c.status;
    s_host.bios_answers = c.answers;
    strcpy(settings_.bios_path, c.bios_path);
    const LauncherModel& model = init();
    EXPECT_EQ(bool(model.bios_ready), c.ready) << c.name;
    EXPECT_STREQ(model.bios_message, c.message) << c.name;
  }
  // m() is still the model of the last case in the table, the one where no BIOS is needed.
  EXPECT_TRUE(m().bios_not_needed);
  host_.bios_required = 0;
  EXPECT_TRUE(init().bios_ready) << "a console without a BIOS";
  EXPECT_STREQ(m().bios_message, "");

  // The probe without a file tells whether the replacement would do.
  host_ = {};
  host_.bios_required = 1;
  host_.check_bios_ex = check_bios_ex;
  s_host.bios = {1, 0, "", 1, 0};
  // The cases above appended their own probes. Without this the order check at the end would
  // compare against those.
  s_host.bios_asked.clear();
  strcpy(settings_.bios_path, bios.c_str());
  const LauncherModel& model = init();
  EXPECT_TRUE(model.bios_replacement_offered);
  EXPECT_TRUE(model.bios_needs_prepare);
  // Two probes without a file must come before the first check of the chosen one. Only the start
  // is compared, so further checks may follow.
  EXPECT_EQ(s_host.bios_asked.rfind("[][" + bios + "]", 0), 0u);
}

}  // namespace
