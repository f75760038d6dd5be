/*
 * Checks the mod data model's lookups, fallbacks and defaults, then the text rules for ids and
 * digests. A Runtime keeps installed packages by id and version in its catalog and saved choices
 * in its selections; selected_package combines the two, while option_value and resource_path read
 * a choice, fall back when there is none, and leave selection entries behind. Each test builds its
 * own objects, so no test depends on another.
 */
#include "modcore/text/model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modcore/text/ids.h"

namespace {

using namespace OstrelMod;

// Fields not set here keep their struct defaults; ValuesAndPathsCreateTheSelectionsOnTheirWay
// relies on the option's default_value staying "false".
Package make_package(const std::string& version) {
  Package p;
  p.id = "demo";
  p.version = version;
  p.features.push_back(Feature{});
  p.features[0].id = "main";
  p.options.push_back(Option{});
  p.options[0].feature = "main";
  p.options[0].id = "speed";
  p.resources.push_back(Resource{});
  p.resources[0].feature = "main";
  p.resources[0].id = "rom";
  return p;
}

TEST(ModModel, SelectedPackageTakesTheChosenVersionOrTheGreatestText) {
  Runtime rt;
  EXPECT_EQ(selected_package(rt, "demo"), nullptr);
  rt.catalog["demo"];  // an id without versions
  EXPECT_EQ(selected_package(rt, "demo"), nullptr);
  rt.catalog["demo"]["1.9.0"] = make_package("1.9.0");
  rt.catalog["demo"]["1.10.0"] = make_package("1.10.0");
  ASSERT_NE(selected_package(rt, "demo"), nullptr);
  EXPECT_EQ(selected_package(rt, "demo")->version, "1.9.0") << "byte order: '9' > '1'";
  rt.selections["demo"].version = "1.10.0";
  EXPECT_EQ(selected_package(rt, "demo")->version, "1.10.0");
  rt.selections["demo"].version = "2.0.0";  // saved, no longer installed
  EXPECT_EQ(selected_package(rt, "demo")->version, "1.9.0");
  EXPECT_EQ(selected_package(rt, "other"), nullptr);
  // The single entry is the "demo" one written above, so neither the null results nor the lookup
  // of "other" inserted anything.
  EXPECT_EQ(rt.selections.size(), 1u) << "looking up creates nothing";
}

TEST(ModModel, LookupsFindTheFirstMatch) {
  Package p = make_package("1.0.0");
  // Two features now share the id "main" and differ in name alone, so the address comparison below
  // shows which one was found.
  p.features.push_back(p.features[0]);
  p.features[1].name = "second";
  ASSERT_EQ(find_feature(p, "main"), &p.features[0]);
  EXPECT_EQ(find_feature(p, "none"), nullptr);
  EXPECT_EQ(find_resource(p, "main", "rom"), &p.resources[0]);
  EXPECT_EQ(find_resource(p, "other", "rom"), nullptr);
  EXPECT_EQ(find_resource(p, "main", "main"), nullptr);
}

TEST(ModModel, ValuesAndPathsCreateTheSelectionsOnTheirWay) {
  Runtime rt;
  const Package p = make_package("1.0.0");
  const Feature& f = p.features[0];
  EXPECT_EQ(option_value(rt, p, f, p.options[0]), "false") << "declared without a default";
  // Only this copy carries "7"; p's own option still says "false", so the value must come from the
  // option passed in.
  Option with_default = p.options[0];
  with_default.default_value = "7";
  EXPECT_EQ(option_value(rt, p, f, with_default), "7");

  EXPECT_EQ(resource_path(rt, p, f, p.resources[0]), "");
  // Counted before the operator[] below, which would insert the entry itself and hide a missing
  // one.
  ASSERT_EQ(rt.selections.count("demo"), 1u);
  const PackageSelection& ps = rt.selections["demo"];
  EXPECT_EQ(ps.version, "1.0.0");
  ASSERT_EQ(ps.features.count("main"), 1u);
  const FeatureSelection& fs = ps.features.at("main");
  EXPECT_FALSE(fs.enabled);
  EXPECT_FALSE(fs.explicit_);
  EXPECT_TRUE(fs.values.empty());
  EXPECT_TRUE(fs.resources.empty());

  rt.selections["demo"].version = "0.9.0";  // a chosen version stays
  rt.selections["demo"].features["main"].values["speed"] = "3";
  rt.selections["demo"].features["main"].resources["rom"] = "/roms/a.sfc";
  EXPECT_EQ(option_value(rt, p, f, with_default), "3");
  EXPECT_EQ(resource_path(rt, p, f, p.resources[0]), "/roms/a.sfc");
  EXPECT_EQ(rt.selections["demo"].version, "0.9.0");
}

TEST(ModModel, FreshObjectsHoldTheirDefaults) {
  const Runtime rt;
  EXPECT_TRUE(rt.validation.ok && rt.committed.ok);
  EXPECT_FALSE(rt.initialized || rt.plan_bound);
  EXPECT_EQ(rt.activating, nullptr);
  for (uint8_t b : rt.identity) EXPECT_EQ(b, 0);
  // A const object without an initializer compiles only if its scalar fields have initializers or
  // the type supplies a constructor, so a new bare field can break this test.
  const Option o;
  EXPECT_EQ(o.type, OptionType::boolean);
  EXPECT_EQ(o.default_value, "false");
  EXPECT_EQ(o.min, 0);
  EXPECT_EQ(o.max, 1);
  EXPECT_EQ(o.step, 1);
  const Feature f;
  EXPECT_EQ(f.group, "General");
  EXPECT_EQ(f.channel, "stable");
  EXPECT_FALSE(f.default_enabled);
  EXPECT_TRUE(Resource{}.required);
}

TEST(ModModel, CopiedValidationOwnsItsMaps) {
  Validation v;
  v.plugins.push_back(ResolvedPlugin{});
  v.plugins[0].options["speed"] = "3";
  v.plugins[0].resources["rom"] = "/a";
  Validation copy = v;
  v.plugins[0].options["speed"] = "4";
  v.plugins[0].resources.clear();
  EXPECT_EQ(copy.plugins[0].options.at("speed"), "3");
  EXPECT_EQ(copy.plugins[0].resources.at("rom"), "/a");
}

// Windows device names are refused by the part before the first dot: "com9.txt" fails as "com9",
// while "com0", "console" and "nul_" are no device names and pass.
TEST(ModIds, IdentifierRule) {
  for (const char* id : {"a", "a.b-c_d", "com0", "console", "lpt0.x", "comx", "nul_", "9", "a..b"})
    EXPECT_TRUE(valid_id(id)) << id;
  const std::string longest(96, 'a');
  EXPECT_TRUE(valid_id(longest));
  // The explicit length 3 keeps the NUL inside the id; without it the string would end at "a",
  // which is valid. The last entry has 97 characters, one over the limit.
  for (const std::string& id : std::vector<std::string>{"", ".a", "a.", "A", "con", "con.x", "prn", "aux.y.z", "nul", "lpt1", "com9.txt",
                               "a b", "a/b", "\xC3\xA9", std::string("a\0b", 3), longest + "a"})
    EXPECT_FALSE(valid_id(id)) << id;
}

TEST(ModIds, DigestRuleRefusesUpperCaseAndShortDigests) {
  const std::string d = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_TRUE(valid_sha256(d));
  EXPECT_FALSE(valid_sha256("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"));
  EXPECT_FALSE(valid_sha256(d.substr(0, 63)));
}

}  // namespace
