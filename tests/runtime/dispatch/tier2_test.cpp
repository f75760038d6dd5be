/*
 * Tests the capture of dispatch misses, from the switch that enables it to the tables in memory
 * and the JSON manifest and journal on disk. A typical test configures capture, feeds it tuples
 * through tier2_discover and tier2_record, then reads global counters or parses the files.
 * Environment, guest CPU, work RAM and capture state belong to the whole process, so SetUp clears
 * them and points output at a fresh folder, and TearDown closes capture before deleting that
 * folder.
 */
#include "runtime/dispatch/tier2.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "runtime/dispatch/dispatch.h"
#include "runtime/state/guest_call.h"
#include "runtime/bridge/interp_bridge.h"
#include "runtime/machine/snes.h"

namespace {

// Binary mode keeps line ends as written. A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A final newline adds no empty last element, so the size equals the number of journal rows.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

struct Tier2Test : ::testing::Test {
  std::string dir;
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "tier2_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // Values inherited from the shell would outrank the configured setting and change the results.
    for (const char* name : {"VARLUNE_TIER2_CAPTURE", "VARLUNE_TIER2", "VARLUNE_TIER2_JOURNAL", "VARLUNE_TIER2_MANIFEST"})
      unsetenv(name);
    setenv("VARLUNE_COVERAGE_DIR", dir.c_str(), 1);
    cpu_state_init(&g_cpu, g_ram);
    memset(g_ram, 0, kWramSize);
  }
  void TearDown() override {
    // The journal may still be open, so capture is closed before its folder is removed.
    tier2_capture_close();
    std::string cmd = "rm -rf '" + dir + "'";
    (void)system(cmd.c_str());
  }
  void turn_on() {
    // Configured on, with -1 for no launch override, so that only the environment could turn it
    // off. A failed assertion below ends this helper, not the calling test.
    tier2_capture_configure(true, 1, -1);
    ASSERT_TRUE(tier2_capture_enabled());
  }
};

TEST_F(Tier2Test, SwitchRules) {
  // The configured value is on in every case, so a row whose source is "config" shows that the
  // variable was ignored.
  struct Case {
    const char* value;
    int launch;
    bool on;
    const char* source;
    const char* message;  // expected on stderr, or null for silence
  } cases[] = {
      {"TRUE", -1, true, "environment", nullptr},
      {"Off", -1, false, "environment", nullptr},
      {"maybe", -1, true, "config", "[coverage] invalid boolean 'maybe'; override ignored\n"},
      {"MAYBE", -1, true, "config", "[coverage] invalid boolean 'maybe'; override ignored\n"},
      {"00000000", -1, true, "config", nullptr},  // 8 characters: ignored without a word
      {"1", 0, false, "launch", nullptr},         // the launch value beats the environment
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("VARLUNE_TIER2_CAPTURE", c.value, 1);
    testing::internal::CaptureStderr();
    tier2_capture_configure(true, 1, c.launch);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tier2_capture_enabled(), c.on);
    EXPECT_STREQ(tier2_capture_setting_source(), c.source);
    EXPECT_EQ(err, c.message ? c.message : "");
  }
  // The second variable stands in when the first is empty.
  setenv("VARLUNE_TIER2_CAPTURE", "", 1);
  // The configured value is on, so the off result can only come from this variable.
  setenv("VARLUNE_TIER2", "no", 1);
  tier2_capture_configure(true, 1, -1);
  EXPECT_FALSE(tier2_capture_enabled());
  EXPECT_STREQ(tier2_capture_setting_source(), "environment");
  // A journal path turns capture on when nothing else overrides.
  unsetenv("VARLUNE_TIER2");
  setenv("VARLUNE_TIER2_JOURNAL", (dir + "/j.jsonl").c_str(), 1);
  // The configured value is now 0, so only the journal path can have turned capture on.
  tier2_capture_configure(true, 0, -1);
  EXPECT_TRUE(tier2_capture_enabled());
  EXPECT_STREQ(tier2_capture_setting_source(), "journal environment");
}

TEST_F(Tier2Test, TableOverflowsAfter65536Tuples) {
  turn_on();
  // Only the second argument varies, so each tuple is new and gets the next index, 0 to 65535.
  for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(tier2_discover(0x808000, i, 3, 0, 0), (int)i);
  EXPECT_EQ(tier2_discover(0x808000, 0x10000, 3, 0, 0), -1);
  EXPECT_EQ(g_tier2_cov_overflow, 1u);
  // Known tuples are still found.
  EXPECT_EQ(tier2_discover(0x808000, 1234, 3, 0, 0), 1234);
  EXPECT_EQ(g_tier2_cov_count, 65536);
}

TEST_F(Tier2Test, OffRecordsNothing) {
  tier2_capture_configure(true, 0, -1);
  EXPECT_EQ(tier2_discover(1, 2, 3, 0, -1), -1);
  // The target lies in work RAM and would create a routine row if capture were on.
  tier2_record(1, 0x7E2000, 3, 0, 1);
  EXPECT_EQ(g_tier2_cov_count, 0);
  EXPECT_EQ(g_ram_routine_count, 0);
}

TEST_F(Tier2Test, WorkRamRoutinesTurnNondeterministicByHitRule) {
  turn_on();
  // Changes between the 3rd and 4th hit: caught at once.
  for (int hit = 1; hit <= 3; ++hit) tier2_record(0x808000, 0x7E2000, 3, 0, 1);
  g_ram[0x2000 + 10] ^= 0xFF;
  tier2_record(0x808000, 0x7E2000, 3, 0, 1);
  ASSERT_EQ(g_ram_routine_count, 1);
  EXPECT_TRUE(g_ram_routines[0].nondeterministic);

  // Changes at the 100th hit: only re-checked at hit 256.
  for (int hit = 1; hit <= 99; ++hit) tier2_record(0x808000, 0x7F0100, 3, 0, 1);
  // Bank 0x7F is the second 64 KiB, so 0x7F0100 is g_ram[0x10100], the routine's first byte.
  g_ram[0x10100] ^= 0xFF;
  // These 156 hits all see the changed byte and none flags it; the comparison waits for hit 256.
  for (int hit = 100; hit <= 255; ++hit) tier2_record(0x808000, 0x7F0100, 3, 0, 1);
  ASSERT_EQ(g_ram_routine_count, 2);
  EXPECT_FALSE(g_ram_routines[1].nondeterministic);
  EXPECT_EQ(g_ram_routines[1].hits, 255u);
  tier2_record(0x808000, 0x7F0100, 3, 0, 1);
  EXPECT_TRUE(g_ram_routines[1].nondeterministic);
}

TEST_F(Tier2Test, JournalPathFollowsTheManifest) {
  // A ".json" ending is replaced and a bare name is extended, so both give cap.jsonl. The title
  // plays no part once a manifest path is set.
  for (const char* manifest : {"/cap.json", "/cap"}) {
    setenv("VARLUNE_TIER2_MANIFEST", (dir + manifest).c_str(), 1);
    tier2_capture_set_identity("abc", nullptr, nullptr, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(std::string(tier2_capture_journal_path("Game")), dir + "/cap.jsonl");
    testing::internal::GetCapturedStderr();
  }
}

// The test sets this text, and the probe returns it for any address and width.
const char* g_probe_text = nullptr;
const char* probe(uint32_t, uint8_t) { return g_probe_text; }

TEST_F(Tier2Test, ManifestAndJournalAreJson) {
  std::string manifest = dir + "/cap.json";
  setenv("VARLUNE_TIER2_MANIFEST", manifest.c_str(), 1);
  turn_on();
  tier2_capture_set_identity("00ff", "main", "prog", "lorom");
  // The reason text is cleaned and copied: later changes to the caller's buffer do not reach the row.
  char reason[] = "bad \"entry\"\\here\n";
  g_probe_text = reason;
  tier2_capture_set_entry_probe(probe);
  testing::internal::CaptureStderr();
  // The outcome -1 leaves this discovery pending. The record call for the same tuple completes it,
  // hence one completed and no pending hit below.
  ASSERT_GE(tier2_discover(0x808000, 0x7E3000, 7, 0, -1), 0);
  reason[0] = 0;
  tier2_record(0x808000, 0x7E3000, 7, 0, 1);
  tier2_record(0x808010, 0xC01234, 2, 4, 2);
  // Both calls name the same address and widths, so their cycles add up in one cost row: 3 + 5 =
  // 8.
  tier2_capture_instruction(0xC01234, 2, 0, 3);
  tier2_capture_instruction(0xC01234, 2, 0, 5);
  s_tier_hits = 5;
  Tier2CoverageWriteManifest(manifest.c_str(), "Game \"Title\"");
  tier2_capture_flush();
  testing::internal::GetCapturedStderr();

  EXPECT_FALSE(platform_path_exists((manifest + ".tmp").c_str()));
  std::string text = read_file(manifest);
  // The completion mark is the last field, so a file cut short would lack it.
  const std::string tail = "\"checkpoint_complete\":true}\n";
  ASSERT_GT(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  cJSON* root = cJSON_Parse(text.c_str());
  ASSERT_NE(root, nullptr) << text;
  EXPECT_STREQ(cJSON_GetObjectItem(root, "schema")->valuestring, "varlune tier2 coverage v2");
  EXPECT_STREQ(cJSON_GetObjectItem(root, "rom_title")->valuestring, "Game _Title_");
  EXPECT_EQ(cJSON_GetObjectItem(root, "total_tier_hits")->valueint, 5);
  EXPECT_EQ(cJSON_GetObjectItem(root, "distinct_sites")->valueint, 2);
  cJSON* rows = cJSON_GetObjectItem(root, "discoveries");
  ASSERT_EQ(cJSON_GetArraySize(rows), 2);
  cJSON* first = cJSON_GetArrayItem(rows, 0);
  // Quotes, the backslash and the newline each become an underscore. The leading "b", wiped in the
  // caller's buffer, is still there.
  EXPECT_STREQ(cJSON_GetObjectItem(first, "fallback_reason")->valuestring, "bad _entry__here_");
  // The value 7 splits into 3 for the widths, M1X1, and 4 for emulation mode. The cost row's 2
  // therefore reads M1X0.
  EXPECT_STREQ(cJSON_GetObjectItem(first, "entry_mx")->valuestring, "M1X1");
  EXPECT_EQ(cJSON_GetObjectItem(first, "emulation")->valueint, 1);
  EXPECT_EQ(cJSON_GetObjectItem(first, "completed_hits")->valueint, 1);
  EXPECT_EQ(cJSON_GetObjectItem(first, "pending_hits")->valueint, 0);
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(rows, 1), "site_kind")->valuestring, "goto_gap");
  cJSON* routines = cJSON_GetObjectItem(root, "ram_routines");
  ASSERT_EQ(cJSON_GetArraySize(routines), 1);
  EXPECT_EQ(strlen(cJSON_GetObjectItem(cJSON_GetArrayItem(routines, 0), "bytes")->valuestring), 1024u);
  cJSON* costs = cJSON_GetObjectItem(root, "costs");
  ASSERT_EQ(cJSON_GetArraySize(costs), 1);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(costs, 0), "guest_cycles")->valueint, 8);
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(costs, 0), "entry_mx")->valuestring, "M1X0");
  cJSON_Delete(root);

  // Journal: the discovery and the first of each outcome, one JSON object a line.
  std::vector<std::string> lines = lines_of(read_file(dir + "/cap.jsonl"));
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    cJSON* row = cJSON_Parse(line.c_str());
    ASSERT_NE(row, nullptr) << line;
    EXPECT_STREQ(cJSON_GetObjectItem(row, "schema")->valuestring, "varlune tier2 discovery v2");
    EXPECT_NE(cJSON_GetObjectItem(row, "row"), nullptr);
    cJSON_Delete(row);
  }
}

int g_fail_rename = 0;
// A nonzero return makes the operation fail with that error. Only the rename is hit, so the
// temporary file is still written in full.
int fail_rename(PlatformFsOp op, const char*) { return op == kPlatformFsRename && g_fail_rename ? EACCES : 0; }

TEST_F(Tier2Test, FailedCheckpointKeepsThePreviousExport) {
  std::string manifest = dir + "/cap.json";
  turn_on();
  tier2_capture_set_identity("00ff", nullptr, nullptr, nullptr);
  tier2_discover(1, 2, 3, 0, 0);
  Tier2CoverageWriteManifest(manifest.c_str(), "Game");
  std::string before = read_file(manifest);
  // This new row would change the manifest if the second write got through, which gives the
  // comparison below its meaning.
  tier2_discover(1, 3, 3, 0, 0);
  platform_fs_set_fault_hook(fail_rename);
  g_fail_rename = 1;
  testing::internal::CaptureStderr();
  Tier2CoverageWriteManifest(manifest.c_str(), "Game");
  std::string err = testing::internal::GetCapturedStderr();
  // The hook is process-wide, so it is removed before the checks and before later tests touch
  // files.
  platform_fs_set_fault_hook(nullptr);
  EXPECT_EQ(err, "[coverage] checkpoint failed; previous export retained: " + manifest + "\n");
  EXPECT_EQ(read_file(manifest), before);
  // The failed attempt also removes its own temporary file.
  EXPECT_FALSE(platform_path_exists((manifest + ".tmp").c_str()));
}

TEST_F(Tier2Test, DefaultManifestGoesUnderTheCoverageFolder) {
  turn_on();
  tier2_capture_set_identity("00ff", nullptr, nullptr, nullptr);
  testing::internal::CaptureStderr();
  std::string path = tier2_capture_manifest_path("My Game!");
  std::string err = testing::internal::GetCapturedStderr();
  // A match at position 0 is a prefix test. The space and the exclamation mark become underscores
  // in both folder and file name; the rest of the name is left open.
  EXPECT_EQ(path.rfind(dir + "/My_Game_/My_Game__", 0), 0u) << path;
  EXPECT_EQ(err, "[coverage] enabled (config); export: " + path + "\n");
  Tier2CoverageWriteDefaultManifest("My Game!");
  EXPECT_TRUE(platform_path_exists(path.c_str()));
}

}  // namespace
