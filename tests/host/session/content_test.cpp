#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "host/session/content_helper.h"
#include "host/session/content_prep.h"

namespace {

std::string scratch(const std::string& name) {
  return testing::TempDir() + "content_" + std::to_string(getpid()) + "_" + name;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ContentHelper, RunsTheHelperIntoItsLogAndSeesASplitMarker) {
  const std::string log = scratch("helper.log");
  int started = 0;
  // The marker straddles two 4,096-byte reads of the log.
  int code = varlune::RunContentHelper(
      "/bin/sh", {"-c", "printf '%4080s[snes-content] work-started\\n' '' >&2; echo done; exit 3"},
      testing::TempDir(), log, [&] { ++started; });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(slurp(log), std::string(4080, ' ') + "[snes-content] work-started\ndone\n");

  started = 0;
  EXPECT_EQ(varlune::RunContentHelper("/bin/sh", {"-c", "echo no marker"}, "", log, [&] { ++started; }), 0);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(varlune::RunContentHelper("/bin/sh", {"-c", "pwd"}, "/", log, nullptr), 0);
  EXPECT_EQ(slurp(log), "/\n") << "runs in the given folder; the log starts new";
}

TEST(ContentHelper, FailuresThrowTheirMessages) {
  try {
    varlune::RunContentHelper("/bin/sh", {}, "", scratch("missing/dir/helper.log"), nullptr);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot create the content preparation log.");
  }
  try {
    varlune::RunContentHelper(scratch("no-such-helper"), {}, "", scratch("helper.log"), nullptr);
    FAIL() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot start content preparation. Extract the complete download and try again.");
  }
}

int g_runs = 0;

TEST(ContentPreparation, WorkThatWaitsForItsStartShowsNoWindow) {
  EXPECT_EQ(SnesHostPrepareContent("Title", "arg", nullptr, 0), 1) << "nothing to do";
  testing::internal::CaptureStderr();
  int r = SnesHostPrepareContent(
      "", "rom.sfc",
      [](const char* argument) {
        EXPECT_STREQ(argument, "rom.sfc");
        ++g_runs;
      },
      1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[content] preparation completed without a window\n");
  EXPECT_EQ(r, 1);
  EXPECT_EQ(g_runs, 1);
  SnesHostContentPreparationWorkStarted();  // off the worker: no effect
}

}  // namespace
