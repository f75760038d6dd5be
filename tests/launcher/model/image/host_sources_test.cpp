// The host's ROM sources and system files as the model reads, checks and
// hands them on.
#include "launcher/model/image/host_sources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/model/game_image.h"
#include "support/launcher_fixture.h"

namespace {

// Plays the host's side of two callback tables, ROM sources and system files, and checks what the
// model makes of their answers. The callbacks ignore their user pointer and work on the one shared
// s_t, so a test shapes the host by editing s_t and reads set_calls to see what the model passed
// on. The fixture resets s_t before each test. Pointers placed in host_ take effect at the next
// init(), while edits to s_t are seen by later model calls without one.
struct Tables {
  int32_t source_count = 2;
  std::vector<OstrelLauncherCRomSource> sources;
  std::string set_calls;
  int32_t accept = 1;
  const char* error = nullptr;
  int32_t file_count = 0;
  std::vector<OstrelLauncherCSystemFile> files;
  std::string refusal;  // the row's message after a refused set
};
Tables s_t;

int32_t source_count(void*) { return s_t.source_count; }
int32_t source_get(void*, int32_t index, OstrelLauncherCRomSource* row) {
  // The cast turns a negative index into a huge one, so one comparison covers both ends. The bound
  // is the vector's size and not source_count, which lets a test announce more rows than can be
  // read.
  if (size_t(index) >= s_t.sources.size()) return 0;
  *row = s_t.sources[size_t(index)];
  return 1;
}
int32_t source_set(void*, int32_t index, const char* path) {
  // The call is logged before the answer is given, so refused calls show up too. Entries read as
  // index, colon, path, semicolon, for example "1:/roms/extra.bin;".
  s_t.set_calls += std::to_string(index) + ":" + path + ";";
  return s_t.accept;
}
const char* source_error(void*) { return s_t.error; }

int32_t file_count(void*) { return s_t.file_count; }
int32_t file_get(void*, int32_t index, OstrelLauncherCSystemFile* row) {
  if (size_t(index) >= s_t.files.size()) return 0;
  *row = s_t.files[size_t(index)];
  return 1;
}
int32_t file_set(void*, const char* id, const char* path) {
  s_t.set_calls += std::string(id) + ":" + path + ";";
  // A refusal leaves its reason in the row's own message, where the model looks for it afterwards.
  // With refusal empty the message is empty too, and the model falls back to its general text.
  if (!s_t.accept)
    for (auto& row : s_t.files)
      if (strcmp(row.id, id) == 0) snprintf(row.message, sizeof(row.message), "%s", s_t.refusal.c_str());
  return s_t.accept;
}

// Builds a zeroed row, so status starts as an empty string. In these tests state 0 is a source not
// yet chosen, 1 an accepted one and 2 a refused one.
OstrelLauncherCRomSource source(bool primary, int32_t state, const char* path, bool required = false) {
  OstrelLauncherCRomSource row{};
  row.primary = primary;
  row.state = state;
  row.required = required;
  snprintf(row.path, sizeof(row.path), "%s", path);
  return row;
}

OstrelLauncherCSystemFile file(const char* id, bool required, bool ready, const char* path = "/bios/a.bin") {
  OstrelLauncherCSystemFile row{};
  snprintf(row.id, sizeof(row.id), "%s", id);
  snprintf(row.path, sizeof(row.path), "%s", path);
  row.required = required;
  row.ready = ready;
  return row;
}

// The two tables are members because host_ only points at them, and they must stay alive as long
// as the model uses them. Resetting s_t in SetUp keeps rows, logs and refusals of one test out of
// the next.
class Sources : public launcher_test::ModelFixture {
 protected:
  void SetUp() override {
    ModelFixture::SetUp();
    s_t = Tables{};
  }
  OstrelLauncherCRomSources sources_{nullptr, source_count, source_get, source_set, source_error};
  OstrelLauncherCSystemFiles files_{nullptr, file_count, file_get, file_set};
};

TEST_F(Sources, APrimarySourceTheIdentificationDoesNotBearOutReadsAsRefused) {
  s_t.sources = {source(true, 1, "/roms/a.sfc"), source(false, 3, "/roms/b.sfc")};
  memset(s_t.sources[0].status, 's', sizeof(s_t.sources[0].status));  // no NUL: the model ends it
  host_.rom_sources = &sources_;
  host_.expected_crc32_valid = 1;
  // The host reports state 1, but an expected CRC-32 makes the model ask its own identification as
  // well. The image could not be opened, so the row must come back as 2 with that note in place of
  // the host's status.
  host_.expected_crc32 = 0x12345678;
  const LauncherModel& model = init();
  OstrelLauncherCRomSource row;
  ASSERT_TRUE(launcher_model_rom_source_get(&model, 0, &row));
  EXPECT_EQ(row.state, 2);
  EXPECT_STREQ(row.status, "This file could not be opened. It may have been moved or deleted.")
      << "the identification's own note";
  EXPECT_FALSE(launcher_model_rom_source_get(&model, 1, &row)) << "state 3 is no row";
  EXPECT_FALSE(launcher_model_rom_source_get(&model, 2, &row));
  EXPECT_FALSE(launcher_model_rom_sources_ready(&model));

  host_.expected_crc32_valid = 0;
  s_t.sources[0].status[0] = 0;
  ASSERT_TRUE(launcher_model_rom_source_get(&init(), 0, &row));
  EXPECT_EQ(row.state, 1) << "without a fingerprint nothing is checked";
  EXPECT_EQ(strlen(row.status), 0u);

  // Edits the model's own copy of the host settings instead of calling init(), which would
  // identify again and could refill the note. With the note empty, the general sentence has to
  // stand in.
  LauncherModel& fingerprinted = m();
  fingerprinted.host.expected_crc32_valid = 1;
  fingerprinted.identification_note[0] = 0;
  ASSERT_TRUE(launcher_model_rom_source_get(&fingerprinted, 0, &row));
  EXPECT_STREQ(row.status, "The primary game image could not be verified.");
}

TEST_F(Sources, ReadyNeedsOneAcceptedPrimaryAndEveryRequiredSource) {
  EXPECT_TRUE(launcher_model_rom_sources_ready(&init())) << "no table";
  host_.rom_sources = &sources_;
  // Each case pairs an announced count with the rows that can be read. "A row that does not read"
  // announces two but supplies one, so source_get returns 0 for index 1. Nine sources make the
  // whole table unusable, although its first row alone would do.
  const struct {
    const char* name;
    int32_t count;
    std::vector<OstrelLauncherCRomSource> rows;
    bool ready;
  } cases[] = {
      {"primary and a chosen extra", 2, {source(true, 1, "/a"), source(false, 1, "/b", true)}, true},
      {"a required extra not chosen", 2, {source(true, 1, "/a"), source(false, 0, "", true)}, false},
      {"a required extra refused", 2, {source(true, 1, "/a"), source(false, 2, "/b", true)}, false},
      {"an optional extra not chosen", 2, {source(true, 1, "/a"), source(false, 0, "")}, true},
      {"two primaries", 2, {source(true, 1, "/a"), source(true, 1, "/b")}, false},
      {"no primary", 1, {source(false, 1, "/a")}, false},
      {"a primary without a path", 1, {source(true, 1, "")}, false},
      {"a row that does not read", 2, {source(true, 1, "/a")}, false},
      {"nine sources are none", 9, {source(true, 1, "/a")}, false},
  };
  for (const auto& c : cases) {
    s_t.source_count = c.count;
    s_t.sources = c.rows;
    EXPECT_EQ(launcher_model_rom_sources_ready(&init()), c.ready) << c.name;
  }
}

TEST_F(Sources, AChosenFileGoesToItsSource) {
  s_t.sources = {source(true, 1, ""), source(false, 0, "")};
  host_.rom_sources = &sources_;
  LauncherModel& model = init();
  // Drops whatever was logged up to here, so the comparisons below see only the calls made by
  // launcher_model_set_rom_source.
  s_t.set_calls.clear();
  launcher_model_set_rom_source(&model, 0, "/roms/game.sfc");
  EXPECT_STREQ(model.image_path, "/roms/game.sfc") << "the primary source is the game image";
  EXPECT_EQ(s_t.set_calls, "0:/roms/game.sfc;");

  s_t.set_calls.clear();
  launcher_model_set_rom_source(&model, 1, "/roms/extra.bin");
  EXPECT_EQ(s_t.set_calls, "1:/roms/extra.bin;");
  launcher_model_set_rom_source(&model, 1, nullptr);
  EXPECT_EQ(s_t.set_calls, "1:/roms/extra.bin;") << "a null path is ignored";

  // With no text from source_error the model uses its general message; once the host supplies one,
  // that text replaces it.
  s_t.accept = 0;
  launcher_model_set_rom_source(&model, 1, "/roms/extra.bin");
  EXPECT_STREQ(model.error_text, "The game image was not accepted.");
  s_t.error = "Not a data pack.";
  launcher_model_set_rom_source(&model, 1, "/roms/extra.bin");
  EXPECT_STREQ(model.error_text, "Not a data pack.");
}

TEST_F(Sources, SystemFilesCountOnlyWhenTheTableIsWhole) {
  EXPECT_EQ(launcher_model_system_file_count(&init()), 0) << "no table";
  host_.system_files = &files_;
  // A count of 17 gives -1, which keeps an unusable table apart from an empty one: 0 files count
  // as ready, -1 does not.
  s_t.file_count = 17;
  EXPECT_EQ(launcher_model_system_file_count(&init()), -1);
  EXPECT_FALSE(launcher_model_system_files_ready(&m()));
  s_t.file_count = 0;
  EXPECT_EQ(launcher_model_system_file_count(&init()), 0);
  EXPECT_TRUE(launcher_model_system_files_ready(&m()));
  // The count is still 0 here, so the missing set callback alone is what turns the result into -1.
  OstrelLauncherCSystemFiles no_set{nullptr, file_count, file_get, nullptr};
  host_.system_files = &no_set;
  EXPECT_EQ(launcher_model_system_file_count(&init()), -1);
}

TEST_F(Sources, SystemFilesAreReadyWhenEveryRowIsItsOwnAndTheRequiredOnesAreReady) {
  host_.system_files = &files_;
  // An optional file may lack both path and readiness, as "keys" does. Identity faults weigh more:
  // an empty or repeated id spoils the whole table even when no row is required.
  const struct {
    const char* name;
    std::vector<OstrelLauncherCSystemFile> rows;
    bool ready;
  } cases[] = {
      {"required and ready", {file("bios", true, true), file("keys", false, false, "")}, true},
      {"required, not ready", {file("bios", true, false)}, false},
      {"required without a path", {file("bios", true, true, "")}, false},
      {"an empty id", {file("", false, false)}, false},
      {"a repeated id", {file("bios", false, true), file("bios", false, true)}, false},
  };
  for (const auto& c : cases) {
    s_t.files = c.rows;
    s_t.file_count = int32_t(c.rows.size());
    EXPECT_EQ(launcher_model_system_files_ready(&init()), c.ready) << c.name;
  }

  s_t.files = {file("bios", true, true)};
  // Fills the label to its last byte without a terminator; the model must end it before strlen()
  // can be used on the copy.
  memset(s_t.files[0].label, 'l', sizeof(s_t.files[0].label));
  s_t.file_count = 1;
  OstrelLauncherCSystemFile row;
  ASSERT_TRUE(launcher_model_system_file_get(&init(), 0, &row));
  EXPECT_EQ(strlen(row.label), sizeof(row.label) - 1) << "cut at its last byte";
}

TEST_F(Sources, ASystemFileGoesToTheOneRowOfItsId) {
  host_.system_files = &files_;
  s_t.files = {file("bios", true, false), file("keys", false, false)};
  s_t.file_count = 2;
  LauncherModel& model = init();
  EXPECT_TRUE(launcher_model_set_system_file(&model, "keys", "/k.bin"));
  EXPECT_EQ(s_t.set_calls, "keys:/k.bin;");
  EXPECT_FALSE(launcher_model_set_system_file(&model, "none", "/k.bin"));
  EXPECT_FALSE(launcher_model_set_system_file(&model, nullptr, "/k.bin"));
  EXPECT_FALSE(launcher_model_set_system_file(&model, "keys", nullptr));

  // The first refusal leaves the row's message empty and yields the general text; the second finds
  // the row's own reason and shows that.
  s_t.accept = 0;
  EXPECT_FALSE(launcher_model_set_system_file(&model, "bios", "/b.bin"));
  EXPECT_STREQ(model.system_file_message, "This system file was not accepted.");
  s_t.refusal = "This BIOS is for another region.";
  EXPECT_FALSE(launcher_model_set_system_file(&model, "bios", "/b.bin"));
  EXPECT_STREQ(model.system_file_message, "This BIOS is for another region.");

  s_t.accept = 1;
  // Emptied so that the check after both attempts proves that neither reached the host's callback.
  // Each flag is set alone, which shows that either one is enough to block the change.
  s_t.set_calls.clear();
  model.job_running = 1;
  EXPECT_FALSE(launcher_model_set_system_file(&model, "bios", "/b.bin")) << "while a job runs";
  model.job_running = 0;
  model.launch_announced = 1;
  EXPECT_FALSE(launcher_model_set_system_file(&model, "bios", "/b.bin")) << "after the launch was announced";
  EXPECT_EQ(s_t.set_calls, "");
  model.launch_announced = 0;

  // Adds a second "bios" row without a new init(), so the model has to look at the table again at
  // the time of the call. Both flags are back at 0, leaving the duplicate id as the reason for the
  // refusal.
  s_t.files.push_back(file("bios", false, false));
  s_t.file_count = 3;
  EXPECT_FALSE(launcher_model_set_system_file(&model, "bios", "/b.bin")) << "two rows claim the id";
  EXPECT_EQ(s_t.set_calls, "");
}

}  // namespace
