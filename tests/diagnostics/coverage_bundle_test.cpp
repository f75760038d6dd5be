// Coverage proof bundles: the folder, its refusals, the copied saves, the
// summary and the environment put back.
#include "diagnostics/coverage_bundle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "diagnostics/scratch_dir.h"
#include "runtime/dispatch/tier2.h"
#include "runtime/state/saves.h"

namespace {

// Runs each test with a scratch folder as the working directory, because the bundle's folder and
// the paths it puts in the environment are relative. The variables the tests look at start from
// known values, so what a shell exported beforehand cannot change a result.
class CoverageBundle : public testing::Test {
 protected:
  void SetUp() override {
    // With a null buffer getcwd allocates the string itself, so old_ is owned here and freed in
    // TearDown.
    old_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    unsetenv("VARLUNE_COVERAGE_BUNDLE_DIR");
    unsetenv("VARLUNE_TIER2_MANIFEST");
    // This one starts with a value while the others start unset, so the tests can tell a variable
    // put back to its old value ("0") from one that is removed again.
    setenv("VARLUNE_TIER2_JOURNAL", "0", 1);
    unsetenv("VARLUNE_COVERAGE_PROOF_DIR");
  }
  void TearDown() override {
    // Finishing comes before the change of folder: a bundle still open holds relative paths, which
    // would point elsewhere afterwards. It also keeps a bundle from staying open into the next
    // test, where a second start is refused.
    SnesCoverageBundleFinish(0);
    EXPECT_EQ(chdir(old_), 0);
    free(old_);
  }
  // The bundle folders under coverage_bundles.
  std::vector<std::string> bundles() { return Exists("coverage_bundles") ? ListDir("coverage_bundles") : std::vector<std::string>{}; }

  ScratchDir dir_;
  char* old_ = nullptr;
};

TEST_F(CoverageBundle, StartNamesTheFolderAndPointsTheCaptureThere) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(SnesCoverageBundleStart("Gorvash", "gorvash_save"));
  const std::string err = testing::internal::GetCapturedStderr();
  const std::vector<std::string> names = bundles();
  ASSERT_EQ(names.size(), 1u);
  // The name is prefix, local date, local time, process id and a two-digit attempt. The scratch
  // folder starts empty, so the first attempt, 00, is free.
  EXPECT_TRUE(std::regex_match(names[0], std::regex("gorvash_save_\\d{8}_\\d{6}_p" + std::to_string(getpid()) + "_00")))
      << names[0];
  const std::string folder = "coverage_bundles/" + names[0];
  EXPECT_EQ(err, "[coverage] normal-play bundle: " + folder + "\n");
  EXPECT_EQ(std::string(getenv("VARLUNE_TIER2_MANIFEST")), folder + "/tier2_Gorvash.json");
  EXPECT_EQ(std::string(getenv("VARLUNE_TIER2_JOURNAL")), folder + "/tier2_Gorvash.jsonl");
  EXPECT_EQ(std::string(getenv("VARLUNE_COVERAGE_PROOF_DIR")), folder);
  EXPECT_TRUE(tier2_capture_enabled());

  // The refused start must leave the first bundle as it was: still one folder, and the manifest
  // variable still names the first one.
  EXPECT_FALSE(SnesCoverageBundleStart("Gorvash", "other")) << "one bundle at a time";
  EXPECT_EQ(bundles().size(), 1u);
  EXPECT_EQ(std::string(getenv("VARLUNE_TIER2_MANIFEST")), folder + "/tier2_Gorvash.json");

  // The number passed here comes back as "frames" in the summary. Finishing also ends the
  // redirection, which the environment checks below rely on.
  SnesCoverageBundleFinish(42);
  EXPECT_EQ(getenv("VARLUNE_TIER2_MANIFEST"), nullptr) << "unset before, unset after";
  EXPECT_EQ(getenv("VARLUNE_COVERAGE_PROOF_DIR"), nullptr);
  EXPECT_EQ(std::string(getenv("VARLUNE_TIER2_JOURNAL")), "0");
  EXPECT_EQ(ReadAll(folder + "/coverage_proof_summary.json"),
            "{\"schema\":\"SNES coverage proof bundle v1\",\"proof_level\":\"coverage_bundle_v1\",\"frames\":42,"
            "\"saves_copied\":0,\"manifest\":\"tier2_Gorvash.json\",\"journal\":\"tier2_Gorvash.jsonl\"}\n");
}

TEST_F(CoverageBundle, BadNamesAreRefused) {
  const char* prefixes[] = {"a b", "a.b", "", nullptr, "a/b"};
  for (const char* prefix : prefixes) EXPECT_FALSE(SnesCoverageBundleStart("Gorvash", prefix)) << (prefix ? prefix : "(null)");
  EXPECT_FALSE(SnesCoverageBundleStart("Gor vash", "save"));
  EXPECT_FALSE(SnesCoverageBundleStart(nullptr, "save"));
  // A refusal leaves no trace: neither a bundle folder nor a changed variable.
  EXPECT_TRUE(bundles().empty());
  EXPECT_EQ(getenv("VARLUNE_TIER2_MANIFEST"), nullptr);
}

TEST_F(CoverageBundle, SameSecondTakesTheNextAttemptAndAHundredAreTheEnd) {
  // Every name this process could use in the next few seconds is taken up
  // to attempt 98, so the bundle gets attempt 99; once 99 is taken too, none
  // is left.
  ASSERT_EQ(mkdir("coverage_bundles", 0777), 0);
  // Read once, so both calls of take cover the same five seconds. The spare seconds matter because
  // the clock may tick between making the folders and starting the bundle.
  const time_t now = time(nullptr);
  auto take = [&](int first, int last) {
    for (time_t t = now; t < now + 5; ++t) {
      struct tm local;
      localtime_r(&t, &local);
      char when[32];
      strftime(when, sizeof(when), "%Y%m%d_%H%M%S", &local);
      for (int attempt = first; attempt <= last; ++attempt) {
        char name[128];
        snprintf(name, sizeof(name), "coverage_bundles/p_%s_p%d_%02d", when, int(getpid()), attempt);
        // The result is ignored on purpose: when 99 is taken, the folder of the finished bundle
        // already exists and mkdir just leaves it alone.
        mkdir(name, 0777);
      }
    }
  };
  take(0, 98);
  ASSERT_TRUE(SnesCoverageBundleStart("G", "p"));
  EXPECT_EQ(setenv("VARLUNE_TIER2_MANIFEST", "", 1), 0);
  SnesCoverageBundleFinish(1);
  take(99, 99);
  EXPECT_FALSE(SnesCoverageBundleStart("G", "p")) << "attempt 99 was the last";
  // After take(99, 99) five folders end in _99, one per second covered, but four are empty. Just
  // the one made by the bundle holds a summary, so the count must be 1.
  size_t last = 0;
  for (const std::string& name : bundles())
    last += name.ends_with("_99") && Exists("coverage_bundles/" + name + "/coverage_proof_summary.json");
  EXPECT_EQ(last, 1u);
}

TEST_F(CoverageBundle, SavesThatExistAreCopied) {
  ASSERT_TRUE(RtlSetSaveBaseRoot("saves"));
  RtlEnsureSaveDir();
  char slot0[1024], slot3[1024], slot7[1024], sram[1024];
  ASSERT_TRUE(RtlSaveSlotPath(0, slot0, sizeof(slot0)));
  ASSERT_TRUE(RtlSaveSlotPath(3, slot3, sizeof(slot3)));
  ASSERT_TRUE(RtlSaveSlotPath(7, slot7, sizeof(slot7)));
  // The battery save's path is asked for but no file is written there, which is why save.srm must
  // be missing from the copies.
  ASSERT_TRUE(RtlSramFilePath(sram, sizeof(sram)));
  ASSERT_TRUE(WriteAll(slot0, "state zero"));
  ASSERT_TRUE(WriteAll(slot7, std::string(40000, 's')));
  ASSERT_EQ(mkfifo(slot3, 0600), 0);  // no save: skipped, not waited on
  ASSERT_TRUE(SnesCoverageBundleStart("Gorvash", "save"));
  const std::string folder = "coverage_bundles/" + bundles()[0];
  SnesCoverageBundleFinish(600);
  // Slots 0 and 7 make the two copies; the pipe at slot 3 is not counted.
  EXPECT_NE(ReadAll(folder + "/coverage_proof_summary.json").find("\"frames\":600,\"saves_copied\":2,"),
            std::string::npos);
  // Copies keep their file name but not their folder, so the part after the last slash is what to
  // look for under saves/.
  const std::string base0 = strrchr(slot0, '/') + 1, base7 = strrchr(slot7, '/') + 1;
  EXPECT_EQ(ReadAll(folder + "/saves/" + base0), "state zero");
  EXPECT_EQ(ReadAll(folder + "/saves/" + base7), std::string(40000, 's'));
  EXPECT_FALSE(Exists(folder + "/saves/save.srm")) << "no battery save";
}

}  // namespace
