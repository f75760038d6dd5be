/*
 * Checks how the runtime picks, reports and counts its execution mode, through its public calls
 * and the text they write to stderr. The tests capture that text, split it with lines_of and count
 * matches, while anything that ends the process runs in a death-test child. The mode banner,
 * optimization list, fallback total and registered game are process-wide and no test resets them.
 * Expectations such as registered=0 or the title "unknown" therefore need a process where no
 * earlier test has touched that state.
 */
#include "runtime/dispatch/execution_mode.h"

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "runtime/rtl.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts lines, not occurrences: a line holding the text twice still adds 1.
int count_containing(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const auto& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

const SnesGameInfo kNamed = {"gorvash"};
const SnesGameInfo kOther = {"other"};

TEST(ExecutionMode, RetiredOverridesEndTheProcess) {
  struct Case {
    const char* var;
    const char* value;
  } cases[] = {{"VARLUNE_EXECUTION_MODE", "on"}, {"VARLUNE_EXECUTION_MODE", "0"}, {"VARLUNE_FORCE_FLOOR", "1"},
               {"VARLUNE_FORCE_FLOOR", "yes"}};
  for (const Case& c : cases) {
    // Each case runs in a child process, so setenv never reaches the parent or the next case. The
    // last argument is a regular expression, hence the escaped brackets. A child that got past
    // RtlRegisterGame would fail the check.
    EXPECT_EXIT(
        {
          setenv(c.var, c.value, 1);
          RtlRegisterGame(&kNamed);
        },
        testing::ExitedWithCode(2),
        "\\[execution_mode\\] runtime execution overrides are retired; build VARLUNE_ENGINE_PATH=lle or qa-stop "
        "explicitly")
        << c.var << "=" << c.value;
  }
}

// VARLUNE_EXECUTION_MODE is refused above even as "0" but accepted when empty, while
// VARLUNE_FORCE_FLOOR accepts "0". Mode 1 is the one ModeQueries names "on".
TEST(ExecutionMode, EmptyOrZeroSwitchesAreNotOverrides) {
  setenv("VARLUNE_EXECUTION_MODE", "", 1);
  setenv("VARLUNE_FORCE_FLOOR", "0", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(varlune_execution_mode(), 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("registered=0"), std::string::npos) << err;
}

TEST(ExecutionMode, BannerListsAtMost32OptimizationsOnce) {
  static std::vector<std::string> names;
  // All 40 names exist before the first c_str() is taken, because a growing vector moves its
  // strings and would invalidate earlier pointers. Static storage keeps them valid after the test
  // returns.
  for (int i = 0; i < 40; ++i) names.push_back("opt" + std::to_string(i));
  varlune_execution_register_optimization(nullptr);
  varlune_execution_register_optimization("");
  for (const auto& n : names) varlune_execution_register_optimization(n.c_str());
  EXPECT_EQ(varlune_execution_optimization_count(), 40u);

  testing::internal::CaptureStderr();
  EXPECT_EQ(RtlRegisterGame(&kNamed), 0);
  std::vector<std::string> first = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(count_containing(first, "[execution_mode] path="), 1);
  EXPECT_EQ(count_containing(first,
                             "[execution_mode] path=hle build_profile=quick debug_rings=0 interpreter_fallback=linked "
                             "optimized=allowed publishes=optimized registered=40"),
            1);
  // The registered= total stays at 40 while the list stops after 32 entries, indices 0 to 31; the
  // next two checks pin both sides of that limit.
  EXPECT_EQ(count_containing(first, "optimization["), 32);
  EXPECT_EQ(count_containing(first, "[execution_mode]   optimization[31]=opt31"), 1);
  EXPECT_EQ(count_containing(first, "optimization[32]"), 0);

  testing::internal::CaptureStderr();
  RtlRegisterGame(&kOther);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(rtl_game_title(), "other");
}

TEST(ExecutionMode, FallbackNotesAreThinnedOut) {
  testing::internal::CaptureStderr();
  // The return value is the running total, silent calls included. Calls 1 to 8 print, then 256 and
  // 512, which makes ten lines: lines[7] is call 8 and lines[8] is already call 256. Call 3 passes
  // null to get the placeholder name.
  for (int i = 1; i <= 512; ++i) EXPECT_EQ(varlune_execution_note_fallback(i == 3 ? nullptr : "svc"), uint32_t(i));
  std::vector<std::string> lines = lines_of(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "[execution_mode] FALLBACK to floor: svc (total 1)");
  EXPECT_EQ(lines[2], "[execution_mode] FALLBACK to floor: (unnamed) (total 3)");
  EXPECT_EQ(lines[7], "[execution_mode] FALLBACK to floor: svc (total 8)");
  EXPECT_EQ(lines[8], "[execution_mode] FALLBACK to floor: svc (total 256)");
  EXPECT_EQ(lines[9], "[execution_mode] FALLBACK to floor: svc (total 512)");
  EXPECT_EQ(varlune_execution_fallback_count(), 512u);
}

TEST(ExecutionMode, ModeQueries) {
  const char* names[] = {"off", "on", "qa-stop", "verify", "auto", "off"};
  for (int m = 0; m <= 5; ++m) EXPECT_STREQ(varlune_execution_mode_name(m), names[m]);
  EXPECT_STREQ(varlune_execution_mode_name(-1), "off");
  EXPECT_FALSE(varlune_execution_optimized_allowed(0));
  EXPECT_TRUE(varlune_execution_optimized_allowed(2));
  EXPECT_TRUE(varlune_execution_publishes_floor(0));
  EXPECT_TRUE(varlune_execution_publishes_floor(3));
  EXPECT_FALSE(varlune_execution_publishes_floor(1));
  EXPECT_FALSE(varlune_execution_fallback_is_failure());
}

TEST(Registration, TitleFallsBackToUnknown) {
  EXPECT_STREQ(rtl_game_title(), "unknown");
  testing::internal::CaptureStderr();
  const SnesGameInfo nameless = {};
  RtlRegisterGame(&nameless);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_rtl_game_info, &nameless);
  EXPECT_STREQ(rtl_game_title(), "unknown");
}

TEST(ExitReport, OneRegistrationGivesValidJsonLinesAtExit) {
  // Parent and child must agree on this path, which works because the child is forked after it is
  // built; a re-executed child would compute its own pid and write elsewhere.
  const std::string path = testing::TempDir() + "exit_report_" + std::to_string(getpid()) + ".txt";
  // The child's stderr goes to a file that the parent parses afterwards. exit(0) runs the exit
  // handlers and so produces the report, while _exit(9) skips them and fails the status check if
  // the redirect fails.
  EXPECT_EXIT(
      {
        if (!freopen(path.c_str(), "w", stderr)) _exit(9);
        RtlRegisterGame(&kNamed);
        RtlRegisterGame(&kNamed);
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> json;
  for (const auto& line : lines_of(text.str()))
    if (!line.empty() && line[0] == '{') json.push_back(line);

  int execution = 0, detail = 0;
  std::vector<std::string> processors;
  for (const auto& line : json) {
    // The final 1 makes cJSON reject trailing text, so each line must be one complete JSON value.
    cJSON* root = cJSON_ParseWithOpts(line.c_str(), nullptr, 1);
    ASSERT_NE(root, nullptr) << line;
    if (cJSON* e = cJSON_GetObjectItemCaseSensitive(root, "varlune_execution")) {
      ++execution;
      EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(e, "event")), "exit");
      const char* keys[] = {"frame", "native_dispatches", "dispatch_misses", "native_bus_cycles",
                            "interpreted_bus_cycles", "interpreted_instructions", "tier_downs",
                            "native_service_fallbacks", "scpu_interpreted_cycles", "scpu_interpreted_instructions",
                            "scpu_native_cycles", "scpu_idle_replayed_cycles", "sa1_interpreted_cycles",
                            "sa1_interpreted_instructions", "native_resumes"};
      // Following next from "event" checks the order of the 15 keys as well as their presence, and
      // the null check after the loop rejects additional ones.
      cJSON* item = cJSON_GetObjectItem(e, "event")->next;
      for (const char* key : keys) {
        ASSERT_NE(item, nullptr) << key;
        EXPECT_STREQ(item->string, key);
        EXPECT_TRUE(cJSON_IsNumber(item)) << key;
        item = item->next;
      }
      EXPECT_EQ(item, nullptr);
    }
    if (cJSON* p = cJSON_GetObjectItemCaseSensitive(root, "varlune_processor")) {
      processors.push_back(cJSON_GetStringValue(cJSON_GetObjectItem(p, "processor")));
      EXPECT_TRUE(cJSON_IsBool(cJSON_GetObjectItem(p, "observed")));
      if (processors.back() == "S-CPU")
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(p, "native_basis")),
                     "physical S-CPU cycles minus S-CPU interpreted and idle-replayed cycles; not host time");
      else
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(p, "scope")),
                     "physical work including speculation/replays; native hook jobs are separate");
    }
    if (cJSON* d = cJSON_GetObjectItemCaseSensitive(root, "varlune_processor_work_detail")) {
      ++detail;
      EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(d, "spc700_primary_instructions")));
      EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(d, "spc700_port_probe_instructions")));
      EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(d, "superfx_native_hook_handled_entries")));
      EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(d, "scope")),
                   "hook entries are not guest instructions or a time share");
    }
    cJSON_Delete(root);
  }
  remove(path.c_str());
  // The checks inside the loop are skipped when no line matches, so these counts prove that they
  // ran.
  EXPECT_EQ(execution, 1);
  EXPECT_EQ(detail, 1);
  EXPECT_EQ(processors, (std::vector<std::string>{"S-CPU", "SA-1", "SPC700", "Super FX", "Cx4"}));
}

TEST(ExitReport, NothingWithoutRegistration) {
  // A fork would inherit an exit report another test arranged.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Threadsafe style re-executes the binary for the child, and "^$" accepts nothing but empty
  // stderr.
  EXPECT_EXIT(exit(0), testing::ExitedWithCode(0), "^$");
}

}  // namespace
