// The flat interface as an embedder sees it: null contexts and arguments,
// the error text's lifetime, feature enumeration, plan binding and the
// thread's active context.
#include "modcore/interface/omod.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "modcore/interface/internal.h"
#include "modcore/interface/omod_context.h"

namespace {

using namespace omod_context;

// Each test begins with a created but uninitialised context: the ROM file and the demo package are
// already on disk, and nothing is scanned until the test calls start(). Packages a test adds must
// therefore be installed before start().
class ModFlat : public OmodContextTest {};

// Returns a copy, so the text can be compared or printed after later calls have changed the
// context's own error.
std::string error_of(OmodContext* ctx) { return omod_error(ctx); }

// The plugin takes no arguments and returns nothing, so a global is its way to report a run. Reset
// it before counting, since its value carries over between tests.
int g_runs;
void counting_plugin() { ++g_runs; }

TEST_F(ModFlat, NullContextsAndArgumentsAreRefusedWithoutHarm) {
  char buffer[8] = "keep";
  uint8_t digest[32];
  // The fill tells an untouched buffer from a cleared one: a fresh context reports an all-zero
  // identity, whereas a null context must leave the 0xEE bytes alone.
  memset(digest, 0xEE, sizeof digest);
  OmodFeatureInfo feature{};
  OmodDiagnosticInfo diagnostic{};
  EXPECT_EQ(omod_initialize(nullptr, "r", "g", rom_sha_.c_str()), 0);
  EXPECT_EQ(omod_bind_plan(nullptr, "g", rom_sha_.c_str(), rom_sha_.c_str()), 0);
  EXPECT_EQ(omod_install(nullptr, "a.omod"), 0);
  EXPECT_EQ(omod_enable(nullptr, "demo", "main", 1), 0);
  EXPECT_EQ(omod_option_set(nullptr, "demo", "main", "speed", "1"), 0);
  EXPECT_EQ(omod_resource_set(nullptr, "demo", "main", "music", "/x"), 0);
  EXPECT_EQ(omod_commit(nullptr, rom_.c_str()), 0);
  omod_identity(nullptr, digest);
  EXPECT_EQ(digest[0], 0xEE);
  EXPECT_EQ(error_of(nullptr), "Null mod context");
  EXPECT_EQ(omod_register_plugin(nullptr, "p", nullptr, counting_plugin), 0);
  EXPECT_EQ(omod_activate(nullptr), 0);
  EXPECT_EQ(omod_option_get(nullptr, "speed", buffer, sizeof buffer), 0);
  EXPECT_EQ(omod_asset_get(nullptr, "x", buffer, sizeof buffer), 0);
  EXPECT_EQ(omod_resource_get(nullptr, "music", buffer, sizeof buffer), 0);
  EXPECT_EQ(omod_feature_count(nullptr), 0u);
  EXPECT_EQ(omod_feature_at(nullptr, 0, &feature), 0);
  EXPECT_EQ(omod_diagnostic_count(nullptr), 0u);
  EXPECT_EQ(omod_diagnostic_at(nullptr, 0, &diagnostic), 0);
  EXPECT_EQ(omod_apply(nullptr, nullptr, 0, nullptr, 0, nullptr, digest), 0);
  omod_destroy(nullptr);
  // Still "keep" after the three getters above, so a refused getter writes nothing, not even an
  // empty string.
  EXPECT_STREQ(buffer, "keep");

  // On a started context: long or null ids, small capacities, a huge index.
  ASSERT_EQ(start(), 1);
  const std::string long_id(200, 'a');
  EXPECT_EQ(omod_enable(ctx_, long_id.c_str(), "main", 1), 0);
  EXPECT_EQ(error_of(ctx_), "Unknown package feature.");
  EXPECT_EQ(omod_register_plugin(ctx_, long_id.c_str(), nullptr, counting_plugin), 0);
  EXPECT_EQ(omod_register_plugin(ctx_, "p", long_id.c_str(), counting_plugin), 0);
  // Capacity 0 has no room even for a terminator and capacity 1 has room for nothing else. The
  // getters must return 0 and leave the buffer alone rather than hand back a cut or empty value.
  for (uint32_t capacity : {0u, 1u}) {
    EXPECT_EQ(omod_option_get(ctx_, "speed", buffer, capacity), 0);
    EXPECT_EQ(omod_asset_get(ctx_, "manifest.toml", buffer, capacity), 0);
    EXPECT_EQ(omod_resource_get(ctx_, "music", buffer, capacity), 0);
  }
  EXPECT_STREQ(buffer, "keep");
  // The largest index would wrap to 0 in a bounds check that adds one to it, so it has to be
  // refused by comparing it with the count directly.
  EXPECT_EQ(omod_feature_at(ctx_, UINT64_MAX, &feature), 0);
  EXPECT_EQ(omod_feature_at(ctx_, 0, nullptr), 0);
  EXPECT_EQ(omod_diagnostic_at(ctx_, UINT64_MAX, &diagnostic), 0);
  EXPECT_EQ(omod_resource_set(ctx_, "demo", "main", nullptr, "/x"), 0);
  // This is the same text the refused omod_enable left above, so a null argument returns 0 without
  // a message of its own.
  EXPECT_EQ(error_of(ctx_), "Unknown package feature.") << "null arguments store nothing";
}

TEST_F(ModFlat, TheErrorTextLastsUntilTheNextSuccessfulChange) {
  EXPECT_EQ(error_of(ctx_), "");
  uint8_t identity[32];
  // Filled first so that the zeros below must have been written by omod_identity and not merely
  // found there.
  memset(identity, 0xEE, sizeof identity);
  omod_identity(ctx_, identity);
  EXPECT_EQ(std::vector<uint8_t>(identity, identity + 32), std::vector<uint8_t>(32, 0)) << "fresh: all zero";
  EXPECT_EQ(omod_feature_count(ctx_), 0u) << "never initialised";
  OmodFeatureInfo feature{};
  EXPECT_EQ(omod_feature_at(ctx_, 0, &feature), 0);

  ASSERT_EQ(start(), 1);
  // From here the test follows one error text: a refused change sets it, a failed activation and
  // the getters keep it, and the next change that succeeds empties it.
  EXPECT_EQ(omod_resource_set(ctx_, "demo", "main", "nothing", "/x"), 0);
  EXPECT_EQ(error_of(ctx_), "Unknown feature resource");
  EXPECT_EQ(omod_activate(ctx_), 0) << "no plan";
  EXPECT_EQ(omod_feature_count(ctx_), 2u);
  EXPECT_EQ(omod_diagnostic_count(ctx_), 1u) << "plugin print is not registered";
  EXPECT_EQ(error_of(ctx_), "Unknown feature resource") << "getters leave it";
  // The path is stored without a look at the disk, so the call succeeds although no such file
  // exists. The missing file shows up as a diagnostic later.
  const std::string music = (root_ / "no-such.ogg").string();
  EXPECT_EQ(omod_resource_set(ctx_, "demo", "main", "music", music.c_str()), 1);
  EXPECT_EQ(error_of(ctx_), "");
  EXPECT_EQ(OstrelMod::runtime_of(ctx_)->selections["demo"].features["main"].resources["music"], music);
  EXPECT_EQ(omod_diagnostic_count(ctx_), 1u) << "not checked again until the next edit";
  // The option's maximum is 10, so 99 is refused. A refused change does not validate again either,
  // which is why the music diagnostic first appears after the omod_enable that follows.
  EXPECT_EQ(omod_option_set(ctx_, "demo", "main", "speed", "99"), 0);
  EXPECT_EQ(error_of(ctx_), "Speed is outside its allowed range");
  // The feature is on by default already, yet setting it again counts as a successful change: it
  // clears the text and runs the checks again.
  EXPECT_EQ(omod_enable(ctx_, "demo", "main", 1), 1);
  EXPECT_EQ(error_of(ctx_), "");
  ASSERT_EQ(omod_diagnostic_count(ctx_), 2u) << "the music file is checked now";
  OmodDiagnosticInfo d{};
  // Index 1 is the plugin because a feature's resources are reported before its plugins, which
  // puts the music file at 0. No second feature is involved, so the other package id is an empty
  // string and not null.
  ASSERT_EQ(omod_diagnostic_at(ctx_, 1, &d), 1);
  EXPECT_STREQ(d.package_id, "demo");
  EXPECT_STREQ(d.feature_id, "main");
  EXPECT_STREQ(d.other_package_id, "");
  EXPECT_STREQ(d.code, "plugin:print");
  EXPECT_STREQ(d.message, "The executable does not provide this trusted plugin.");
}

TEST_F(ModFlat, FeaturesRunThroughThePackagesInIdOrder) {
  // Passing "" as the feature's keys leaves f1 off by default, while f2 takes the helper's default
  // and is on.
  install("alpha", "2.0", feature("f1", "") + feature("f2"), rom_sha_);
  ASSERT_EQ(start(), 1);
  OstrelMod::Runtime& rt = *OstrelMod::runtime_of(ctx_);
  rt.selections.clear();  // as if nothing was ever touched
  ASSERT_EQ(omod_feature_count(ctx_), 4u);
  EXPECT_TRUE(rt.selections.empty()) << "counting creates nothing";
  // One index runs across all packages: alpha's two features take 0 and 1, so demo starts at 2.
  // Inside a package the manifest's order holds, since main comes before extra although extra
  // sorts first.
  const struct {
    uint64_t index;
    const char *package, *feature, *description;
    int32_t enabled;
  } cases[] = {{0, "alpha", "f1", "", 0}, {1, "alpha", "f2", "", 1}, {2, "demo", "main", "", 1},
               {3, "demo", "extra", "More", 0}};
  for (const auto& c : cases) {
    OmodFeatureInfo info{};
    ASSERT_EQ(omod_feature_at(ctx_, c.index, &info), 1) << c.index;
    EXPECT_STREQ(info.package_id, c.package);
    EXPECT_STREQ(info.feature_id, c.feature);
    EXPECT_STREQ(info.name, c.feature);
    EXPECT_STREQ(info.description, c.description);
    EXPECT_EQ(info.enabled, c.enabled) << c.index;
    EXPECT_FALSE(rt.selections[c.package].features[c.feature].explicit_) << "the default is reported, not chosen";
  }
  OmodFeatureInfo info{};
  EXPECT_EQ(omod_feature_at(ctx_, 4, &info), 0);
  // The selections were emptied above and counting left them empty, so this version was filled in
  // by omod_feature_at.
  EXPECT_EQ(rt.selections["alpha"].version, "2.0");
}

TEST_F(ModFlat, ABoundPlanStandsInForACommit) {
  std::string upper = rom_sha_;
  for (char& c : upper) c = char(toupper(c));
  // The cut digest has 63 digits in place of 64. Together with the upper-case one it pins the
  // accepted form to full-length lower-case hex.
  const std::string plan = sha_hex("a plan"), cut = rom_sha_.substr(1);
  // Each row spoils one argument and keeps the other two valid, so a refusal has a single possible
  // cause.
  const struct {
    const char *name, *engine, *plan;
  } refused[] = {{nullptr, rom_sha_.c_str(), plan.c_str()},
                 {"", rom_sha_.c_str(), plan.c_str()},
                 {"gorvash", nullptr, plan.c_str()},
                 {"gorvash", rom_sha_.c_str(), nullptr},
                 {"gorvash", upper.c_str(), plan.c_str()},
                 {"gorvash", rom_sha_.c_str(), cut.c_str()}};
  for (const auto& c : refused) {
    EXPECT_EQ(omod_bind_plan(ctx_, c.name, c.engine, c.plan), 0);
    EXPECT_EQ(error_of(ctx_), "Invalid resolved-plan identity");
  }
  // With the plugin registered, a run count of 0 below comes from the absence of a commit and not
  // from an unknown plugin.
  ASSERT_EQ(omod_register_plugin(ctx_, "print", nullptr, counting_plugin), 1);
  ASSERT_EQ(omod_bind_plan(ctx_, "gorvash", rom_sha_.c_str(), plan.c_str()), 1);
  EXPECT_EQ(error_of(ctx_), "");
  uint8_t identity[32];
  omod_identity(ctx_, identity);
  // The plan went in as hex and the identity comes out as 32 raw bytes, so it is compared with the
  // digest computed straight from the six bytes of the text.
  uint8_t expected[32];
  ASSERT_EQ(omod_sha256_bytes("a plan", 6, expected), 1);
  EXPECT_EQ(memcmp(identity, expected, 32), 0);
  g_runs = 0;
  EXPECT_EQ(omod_activate(ctx_), 1) << "bound, though never initialised";
  EXPECT_EQ(g_runs, 0) << "nothing runs";

  // Initialised, bound and never committed: no committed plugins either.
  ASSERT_EQ(start(), 1);
  ASSERT_EQ(omod_bind_plan(ctx_, "gorvash", rom_sha_.c_str(), plan.c_str()), 1);
  EXPECT_EQ(omod_activate(ctx_), 1);
  EXPECT_EQ(g_runs, 0);
  // The commit succeeds with the registration made before start(), so initialising keeps
  // registered plugins. Activation now has a committed plugin to run, and the count goes from 0 to
  // 1.
  ASSERT_EQ(omod_commit(ctx_, rom_.c_str()), 1) << error_of(ctx_);
  EXPECT_EQ(omod_activate(ctx_), 1);
  EXPECT_EQ(g_runs, 1);
}

TEST_F(ModFlat, HashingNeedsNoContext) {
  uint8_t out[32];
  // A null pointer is accepted while the length is 0 and gives the digest of empty input. With
  // length 1 there would be a byte to read, so the call further down returns 0.
  ASSERT_EQ(omod_sha256_bytes(nullptr, 0, out), 1);
  EXPECT_EQ(sha_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  uint8_t empty[32];
  omod_sha256_compute("", 0, empty);
  EXPECT_EQ(memcmp(out, empty, 32), 0);
  EXPECT_EQ(omod_sha256_bytes(nullptr, 1, out), 0);
  EXPECT_EQ(omod_sha256_bytes("abc", 3, nullptr), 0);
}

TEST_F(ModFlat, ContextsOnTwoThreadsShareNothing) {
  OmodContext* other = omod_create();
  ASSERT_EQ(start(), 1);
  ASSERT_EQ(omod_initialize(other, root_.c_str(), "gorvash", rom_sha_.c_str()), 1);
  // Runs on each thread with its own context and its own result flag, so the threads have no
  // variable in common and the flags can be read once both are joined.
  const auto drive = [](OmodContext* ctx, const char* speed, bool* ok) {
    *ok = true;
    // Feature index 1 is demo's extra, switched off for even i and on for odd i, and it must read
    // back as just set. The loop also requires that no call leaves a runtime active on this
    // thread, and it stops at the first failure.
    for (int i = 0; i < 1000 && *ok; ++i) {
      *ok = omod_enable(ctx, "demo", "extra", i & 1) == 1 && omod_option_set(ctx, "demo", "main", "speed", speed) == 1;
      OmodFeatureInfo info{};
      *ok = *ok && omod_feature_at(ctx, 1, &info) == 1 && info.enabled == (i & 1) && omod_error(ctx)[0] == 0;
      *ok = *ok && OstrelMod::active_runtime == nullptr;
    }
  };
  bool a = false, b = false;
  // Both speeds lie within 0..10 but differ, so a value that crossed from one context to the other
  // would show in the final comparison.
  std::thread ta(drive, ctx_, "4", &a), tb(drive, other, "6", &b);
  ta.join();
  tb.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_EQ(OstrelMod::runtime_of(ctx_)->selections["demo"].features["main"].values["speed"], "4");
  EXPECT_EQ(OstrelMod::runtime_of(other)->selections["demo"].features["main"].values["speed"], "6");
  omod_destroy(other);
}

}  // namespace
