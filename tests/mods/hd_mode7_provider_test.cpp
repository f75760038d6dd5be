// The built-in HD Mode 7 package appended to a parent provider, backed by
// settings the host hands over.
#include "mods/hd_mode7_provider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A parent listing one package with three features.
struct Parent {
  // The counter proves that a commit reached the parent exactly once, and commit_result lets a
  // test make the parent's commit fail.
  int commits = 0;
  int commit_result = 1;
  std::string last;
  OstrelLauncherCModProvider table{};
};

// Each slot gets the provider's user_data back as an untyped pointer, so this cast holds only
// while user_data points at a Parent.
Parent& parent(void* user) { return *static_cast<Parent*>(user); }

class HdMode7 : public testing::Test {
 protected:
  // The provider is bound to pointers into this fixture, so a change made through a slot shows up
  // directly in enabled_, scale_, supersample_ and dirty_. The parent's slots are captureless
  // lambdas because the table holds plain function pointers; their state has to travel through
  // user_data.
  void SetUp() override {
    settings_ = {&enabled_, &scale_, &supersample_, &dirty_};
    SnesHdMode7BindSettings(&settings_);
    OstrelLauncherCModProvider& t = parent_.table;
    t.user_data = &parent_;
    t.package_count = [](void*) { return 1; };
    // The row is cleared before the id is written, so the fields not set here read as zero or
    // empty strings instead of leftovers from the caller's row.
    t.package_get = [](void*, int index, OstrelLauncherCModPackage* row) {
      if (index != 0) return 0;
      memset(row, 0, sizeof *row);
      strcpy(row->id, "demo");
      return 1;
    };
    t.feature_count = [](void*) { return 3; };
    t.feature_get = [](void*, int index, OstrelLauncherCModFeature* row) {
      if (index < 0 || index > 2) return 0;
      memset(row, 0, sizeof *row);
      snprintf(row->feature_id, sizeof row->feature_id, "f%d", index);
      strcpy(row->package_id, "demo");
      return 1;
    };
    // Only the package and option names are recorded, which is enough to show that a call was
    // forwarded. The feature and value are dropped.
    t.feature_set_option = [](void* user, const char* package, const char*, const char* option, const char*) {
      parent(user).last = std::string(package) + " " + option;
      return 1;
    };
    t.commit = [](void* user, const char*) {
      ++parent(user).commits;
      return parent(user).commit_result;
    };
  }
  // The bound settings point into this fixture, which is destroyed after each test, so they have
  // to be unbound before those addresses go stale.
  void TearDown() override { SnesHdMode7BindSettings(nullptr); }

  uint8_t enabled_ = 1;
  uint32_t scale_ = 8, supersample_ = 1;
  bool dirty_ = false;
  SnesHdMode7Settings settings_;
  Parent parent_;
};

TEST_F(HdMode7, TheBuiltInPackageComesLast) {
  const OstrelLauncherCModProvider* p = SnesHdMode7Wrap(&parent_.table);
  EXPECT_EQ(p->user_data, &parent_) << "the parent's user data and slots";
  EXPECT_FALSE(SnesHdMode7Listed(&parent_.table));
  EXPECT_TRUE(SnesHdMode7Listed(p));
  EXPECT_EQ(SnesHdMode7Wrap(p), p) << "never wrapped twice";
  EXPECT_EQ(p->package_count(p->user_data), 2);
  ASSERT_EQ(p->feature_count(p->user_data), 4);
  OstrelLauncherCModFeature f;
  ASSERT_EQ(p->feature_get(p->user_data, 0, &f), 1);
  EXPECT_STREQ(f.feature_id, "f0");
  // The parent's three features keep indexes 0 to 2, so the built-in one sits at index 3, the
  // parent's own count. Index 4 is then the first one refused.
  ASSERT_EQ(p->feature_get(p->user_data, 3, &f), 1);
  EXPECT_STREQ(f.feature_id, "gpu-mode7");
  EXPECT_STREQ(f.package_id, "snes-hd-mode7");
  EXPECT_STREQ(f.feature_name, "High-resolution Mode 7");
  EXPECT_STREQ(f.author, "varlune contributors");
  EXPECT_STREQ(f.group, "Presentation");
  EXPECT_STREQ(f.status, "Enabled");
  EXPECT_EQ(f.option_count, 2);
  EXPECT_EQ(p->feature_get(p->user_data, 4, &f), 0);
  OstrelLauncherCModPackage row;
  ASSERT_EQ(p->package_get(p->user_data, 1, &row), 1);
  EXPECT_STREQ(row.id, "snes-hd-mode7");
  EXPECT_STREQ(row.version, "1");
  EXPECT_STREQ(row.status, "");
  EXPECT_EQ(row.removable, 0);
  EXPECT_EQ(row.any_feature_enabled, 1);
  ASSERT_EQ(p->package_get(p->user_data, 0, &row), 1);
  EXPECT_STREQ(row.id, "demo");

  // Disabling writes 0 through the bound pointer and raises the dirty flag. The status text read
  // afterwards follows the new value.
  ASSERT_EQ(p->feature_enable(p->user_data, "snes-hd-mode7", "gpu-mode7", 0), 1);
  EXPECT_EQ(enabled_, 0);
  EXPECT_TRUE(dirty_);
  ASSERT_EQ(p->feature_get(p->user_data, 3, &f), 1);
  EXPECT_STREQ(f.status, "Native resolution");
  // The package-level switch drives the same enabled flag as the feature-level one above.
  ASSERT_EQ(p->set_enabled(p->user_data, "snes-hd-mode7", 1), 1);
  EXPECT_EQ(enabled_, 1);

  OstrelLauncherCModOption o;
  // The host's variable is changed directly, without going through the provider, to show that an
  // option row is built from the current setting on each read: 12 comes back as the text "12"
  // while the default stays "8".
  scale_ = 12;
  // A null feature id is accepted here; the package id and option index are enough to find the
  // option.
  ASSERT_EQ(p->feature_option_get(p->user_data, "snes-hd-mode7", nullptr, 0, &o), 1);
  EXPECT_STREQ(o.id, "scale");
  EXPECT_STREQ(o.value, "12");
  EXPECT_STREQ(o.default_value, "8");
  EXPECT_EQ(o.type, 2);
  EXPECT_EQ(o.minimum, 1);
  EXPECT_EQ(o.maximum, 64);
  ASSERT_EQ(p->option_get(p->user_data, "snes-hd-mode7", 1, &o), 1);
  EXPECT_STREQ(o.id, "supersample");
  EXPECT_EQ(o.maximum, 4);
  EXPECT_EQ(p->feature_option_get(p->user_data, "snes-hd-mode7", "gpu-mode7", 2, &o), 0);
  EXPECT_EQ(p->feature_option_get(p->user_data, "snes-hd-mode7", "gpu-mode7", 0, nullptr), 0);

  // Other packages go to the parent; the commit is the parent's.
  ASSERT_EQ(p->feature_set_option(p->user_data, "demo", "f1", "x", "1"), 1);
  EXPECT_EQ(parent_.last, "demo x");
  // With the parent's commit set to fail, the 0 must come back through the wrapper unchanged.
  parent_.commit_result = 0;
  EXPECT_EQ(p->commit(p->user_data, "rom.sfc"), 0);
  EXPECT_EQ(parent_.commits, 1);
  // Wrapping null leaves the built-in package alone in the list. A call for "demo" then has
  // nowhere to go and returns 0.
  p = SnesHdMode7Wrap(nullptr);
  EXPECT_EQ(p->package_count(p->user_data), 1);
  EXPECT_EQ(p->commit(p->user_data, "rom.sfc"), 1) << "no parent: nothing to commit";
  EXPECT_EQ(p->feature_enable(p->user_data, "demo", "f1", 1), 0);
}

// The rows run in order against the same settings, so the expected numbers carry over. "065" is
// refused and leaves the initial 8, "064" is read as decimal 64, and the refusals after it still
// expect 64 until "1" is accepted.
TEST_F(HdMode7, ValuesAreDigitsUpTo64) {
  const OstrelLauncherCModProvider* p = SnesHdMode7Wrap(&parent_.table);
  // Ten thousand digits would overflow any integer type, so this value has to be refused during
  // parsing, without wrapping round to a number in range.
  const std::string many(10000, '9');
  const struct {
    const char *option, *value;
    int result;
    uint32_t scale, supersample;
  } cases[] = {
      {"scale", "065", 0, 8, 1},  {"scale", "064", 1, 64, 1},  {"scale", "0", 0, 64, 1},
      {"scale", "", 0, 64, 1},    {"scale", "8x", 0, 64, 1},   {"scale", many.c_str(), 0, 64, 1},
      {"scale", "-1", 0, 64, 1},  {"scale", " 8", 0, 64, 1},   {"scale", "1", 1, 1, 1},
      {"supersample", "5", 0, 1, 1}, {"supersample", "4", 1, 1, 4}, {"supersample", "64", 0, 1, 4},
      {"detail", "4", 0, 1, 4},   {nullptr, "4", 0, 1, 4},
  };
  // The dirty flag is lowered before each row, so it shows whether that row alone changed
  // something: an accepted value raises it and a refused one leaves it down.
  for (const auto& c : cases) {
    dirty_ = false;
    EXPECT_EQ(p->feature_set_option(p->user_data, "snes-hd-mode7", "gpu-mode7", c.option, c.value), c.result)
        << c.value;
    EXPECT_EQ(scale_, c.scale) << c.value;
    EXPECT_EQ(supersample_, c.supersample) << c.value;
    EXPECT_EQ(dirty_, c.result == 1) << c.value;
  }
  EXPECT_EQ(p->feature_set_option(p->user_data, "snes-hd-mode7", "gpu-mode7", "scale", nullptr), 0);
  // This form takes no feature id but has to reach the same scale setting.
  ASSERT_EQ(p->set_option(p->user_data, "snes-hd-mode7", "scale", "16"), 1) << "the package-level form";
  EXPECT_EQ(scale_, 16u);
}

}  // namespace
