/*
 * Tests the registry that gives a mod's text option a file description and patterns, and the
 * function that stores a chosen path. Entries are keyed by model address, package, feature and
 * option; registering again replaces one, and a null record removes it. The registry outlives a
 * test and its room is shared by the models, so the fixture unregisters both at the end. Storing a
 * path works on a provider table alone and needs no registry entry.
 */
#include "launcher/ui/pages/mods/mod_text_paths.h"

#include <gtest/gtest.h>

#include <string>

#include "support/mod_provider_fake.h"

namespace {

// pattern_count is stored as given, but at most 8 patterns are written, so a count beyond the
// array can't write past it.
OstrelLauncherCModTextPath record(const char* description, int count) {
  OstrelLauncherCModTextPath r{};
  snprintf(r.description, sizeof(r.description), "%s", description);
  r.pattern_count = count;
  for (int i = 0; i < count && i < 8; ++i) snprintf(r.patterns[i], sizeof(r.patterns[i]), "*.p%d", i);
  return r;
}

class ModTextPaths : public testing::Test {
 protected:
  // Entries left behind would use up places in the shared registry and upset the test that fills
  // it.
  void TearDown() override {
    ostrel_launcher_unregister_mod_text_paths(&model_a);
    ostrel_launcher_unregister_mod_text_paths(&model_b);
  }
  // Plain ints will do as models here, since only their addresses serve as keys.
  int model_a = 0, model_b = 0;
};

// A second registration under the same key replaces the first instead of adding another, which the
// single removal then confirms.
TEST_F(ModTextPaths, RegistersReplacesAndRemoves) {
  OstrelLauncherCModTextPath first = record("Pictures", 1), second = record("Sounds", 2), out;
  ASSERT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "pkg", "feat", "file", &first), 1);
  ASSERT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "pkg", "feat", "file", &second), 1);
  ASSERT_EQ(ostrel_launcher_get_mod_text_path_v1(&model_a, "pkg", "feat", "file", &out), 1);
  EXPECT_STREQ(out.description, "Sounds");
  EXPECT_EQ(out.pattern_count, 2);
  EXPECT_STREQ(out.patterns[1], "*.p1");
  // One entry: removing it once leaves none.
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "pkg", "feat", "file", nullptr), 1);
  EXPECT_EQ(ostrel_launcher_get_mod_text_path_v1(&model_a, "pkg", "feat", "file", &out), 0);
  // A failed lookup also resets the record: the count was 2 from the lookup before.
  EXPECT_EQ(out.pattern_count, 0);
  // Removing an entry that isn't there counts as success.
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "pkg", "feat", "file", nullptr), 1);
  // Keys are exact; models are apart.
  ASSERT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "pkg", nullptr, "file", &first), 1);
  // A null feature on registering and an empty one on lookup are the same key. The record pointer
  // may be null when just the presence matters.
  EXPECT_EQ(ostrel_launcher_get_mod_text_path_v1(&model_a, "pkg", "", "file", nullptr), 1);
  EXPECT_EQ(ostrel_launcher_get_mod_text_path_v1(&model_a, "PKG", "", "file", nullptr), 0);
  EXPECT_EQ(ostrel_launcher_get_mod_text_path_v1(&model_b, "pkg", "", "file", nullptr), 0);
  ostrel_launcher_unregister_mod_text_paths(&model_a);
  EXPECT_EQ(ostrel_launcher_get_mod_text_path_v1(&model_a, "pkg", "", "file", nullptr), 0);
}

// An id may have 95 characters but not 96. The feature may be empty; the package and the option
// may not, and a null model or package is refused.
TEST_F(ModTextPaths, RefusesBadKeysAndRecords) {
  const std::string id95(95, 'a'), id96(96, 'a');
  OstrelLauncherCModTextPath good = record("Files", 8);
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, id95.c_str(), id95.c_str(), id95.c_str(), &good), 1);
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, id96.c_str(), "", "o", &good), 0);
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "p", id96.c_str(), "o", &good), 0);
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "p", "", "", &good), 0);
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "", "", "o", &good), 0);
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(nullptr, "p", "", "o", &good), 0);
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, nullptr, "", "o", &good), 0);

  OstrelLauncherCModTextPath bad = record("Files", 8);
  bad.pattern_count = 9;
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "p", "", "o", &bad), 0);
  bad.pattern_count = -1;
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "p", "", "o", &bad), 0);
  bad = record("Files", 2);
  // Patterns are checked up to pattern_count, so the empty second one spoils a record that claims
  // two.
  bad.patterns[1][0] = 0;  // an empty pattern among the used ones
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "p", "", "o", &bad), 0);
  bad = record("Files", 1);
  memset(bad.patterns[0], 'x', sizeof(bad.patterns[0]));  // unterminated
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "p", "", "o", &bad), 0);
  bad = record("Files", 1);
  memset(bad.description, 'd', sizeof(bad.description));
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "p", "", "o", &bad), 0);
  // None of the refused records may have left an entry behind.
  EXPECT_EQ(ostrel_launcher_get_mod_text_path_v1(&model_a, "p", "", "o", nullptr), 0);
}

// The limit holds for all models together: 128 entries of model_a leave no room for model_b.
TEST_F(ModTextPaths, HoldsAtMost128Entries) {
  OstrelLauncherCModTextPath r = record("Files", 1);
  for (int i = 0; i < 128; ++i)
    ASSERT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "p", "", std::to_string(i).c_str(), &r), 1) << i;
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_b, "p", "", "one more", &r), 0);
  OstrelLauncherCModTextPath again = record("Again", 1), out;
  // Replacing an entry takes no new place, so it works while the registry is full.
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "p", "", "7", &again), 1);
  ASSERT_EQ(ostrel_launcher_get_mod_text_path_v1(&model_a, "p", "", "7", &out), 1);
  EXPECT_STREQ(out.description, "Again");
  // Removing one entry makes room again, and the other model can use it.
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_a, "p", "", "7", nullptr), 1);
  EXPECT_EQ(ostrel_launcher_register_mod_text_path_v1(&model_b, "p", "", "one more", &r), 1);
}

// With a feature the value goes to that feature's option; with an empty or null one it is stored
// as a package option. A value may have 127 characters, which with its terminator makes 128 bytes.
TEST(ModTextPathSet, StoresThroughTheFeatureOrThePackage) {
  mod_fake::Provider fake;
  mod_fake::Feature& f = fake.add_feature("pkg", "feat", "Feature");
  fake.add_option(f, "path", "Path", 3, "");
  const std::string v127(127, 'v'), v128(128, 'v');
  EXPECT_TRUE(launcher_mod_text_path_set(fake.table(), "pkg", "feat", "path", v127.c_str()));
  EXPECT_FALSE(launcher_mod_text_path_set(fake.table(), "pkg", "feat", "path", v128.c_str()));
  EXPECT_TRUE(launcher_mod_text_path_set(fake.table(), "pkg", "", "path", "x"));
  EXPECT_TRUE(launcher_mod_text_path_set(fake.table(), "pkg", nullptr, "path", "y"));
  EXPECT_FALSE(launcher_mod_text_path_set(nullptr, "pkg", "feat", "path", "x"));
  EXPECT_FALSE(launcher_mod_text_path_set(fake.table(), "pkg", "feat", "path", nullptr));
  fake.refuse_option = "path";
  EXPECT_FALSE(launcher_mod_text_path_set(fake.table(), "pkg", "feat", "path", "x"));
  // Three stored values and the one the provider refused. The value that was too long, the null
  // value and the null provider never got as far as a call.
  ASSERT_EQ(fake.calls.size(), 4u);
  EXPECT_EQ(fake.calls[0].value, v127);
  EXPECT_EQ(fake.calls[1].what, "package_option");
  EXPECT_EQ(fake.calls[2].what, "package_option");
  // Without this callback a package option can't be stored, and the function returns false instead
  // of calling through null.
  fake.mutable_table()->set_option = nullptr;
  EXPECT_FALSE(launcher_mod_text_path_set(fake.table(), "pkg", "", "path", "x"));
}

}  // namespace
