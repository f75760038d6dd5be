// The runtime's feature switch and feature option operations of the
// launcher's table: requirements follow an enabled feature, a disabled one
// is recorded as the player's choice and takes its dependents along, bad ids
// change nothing.
#include "mods/runtime/provider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mods/runtime/catalog.h"
#include "mods/runtime/state_file.h"

namespace {

using namespace Varlune;
namespace fs = std::filesystem;

const std::string kTarget(64, 'a');

class ModProviderOps : public testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::TempDir() + "varlune_provider_" + std::to_string(getpid());
    fs::remove_all(root_);
    state() = Runtime();
    // a.pkg/top requires b.pkg/mid, which requires c.pkg/base; c.pkg/loop
    // and b.pkg/loop require each other.
    install("a.pkg",
            "[[feature]]\nid = \"top\"\nname = \"Top\"\nrequires = \"b.pkg/mid\"\n"
            "[[feature]]\nid = \"solo\"\nname = \"Solo\"\ndefault_enabled = true\n"
            "[[option]]\nfeature = \"solo\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
            "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n"
            "[[option]]\nfeature = \"solo\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\ndefault = 2\n"
            "min = 0\nmax = 8\nstep = 2\n"
            "[[option]]\nfeature = \"top\"\nid = \"flag\"\nlabel = \"Flag\"\ntype = \"boolean\"\ndefault = false\n");
    install("b.pkg",
            "[[feature]]\nid = \"mid\"\nname = \"Mid\"\nrequires = \"c.pkg/base\"\n"
            "[[feature]]\nid = \"loop\"\nname = \"Loop\"\nrequires = \"c.pkg/loop\"\n");
    install("c.pkg",
            "[[feature]]\nid = \"base\"\nname = \"Base\"\n"
            "[[feature]]\nid = \"loop\"\nname = \"Loop\"\nrequires = \"b.pkg/loop\"\n");
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root_ / "mods", "gorvash-usa", kTarget, &error)) << error;
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root_);
  }

  void install(const std::string& id, const std::string& body) {
    const fs::path path = root_ / "mods/packages" / id / "1.0.0/manifest.toml";
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        << "format_version = 1\nid = \"" << id << "\"\nversion = \"1.0.0\"\nname = \"" << id
        << "\"\n[[target]]\ngame_id = \"gorvash-usa\"\nrom_sha256 = \"" << kTarget << "\"\n"
        << body;
  }
  // The choice recorded for a feature: "on"/"off" when the player decided,
  // "-" when it still follows its default.
  static std::string choice(const std::string& package, const std::string& feature) {
    const auto p = state().selection.find(package);
    if (p == state().selection.end()) return "-";
    const auto f = p->second.features.find(feature);
    if (f == p->second.features.end() || !f->second.enabled_set) return "-";
    return f->second.enabled ? "on" : "off";
  }

  fs::path root_;
};

TEST_F(ModProviderOps, BadIdsChangeNothing) {
  const std::string long_id(200, 'a');
  const char* long_text = long_id.c_str();
  const struct {
    const char *package, *feature, *option, *value;
  } cases[] = {
      {nullptr, "solo", "mode", "b"},  {"a.pkg", nullptr, "mode", "b"}, {"a.pkg", "solo", nullptr, "b"},
      {"a.pkg", "solo", "mode", nullptr}, {"", "solo", "mode", "b"},   {"a.pkg", "", "mode", "b"},
      {"x.pkg", "solo", "mode", "b"},     {"a.pkg", "nope", "mode", "b"}, {long_text, "solo", "mode", "b"},
      {"a.pkg", long_text, "mode", "b"},  {"a.pkg", "solo", long_text, "b"}, {"a.pkg", "top", "mode", "b"},
      {"a.pkg/solo", "solo", "mode", "b"},
  };
  state().last_error = "earlier";
  const std::string before = state_text();
  for (const auto& c : cases) {
    const bool option_call_only = c.package && c.feature && std::string(c.package) == "a.pkg" &&
                                  (std::string(c.feature) == "solo" || std::string(c.feature) == "top");
    if (!option_call_only) {
      EXPECT_EQ(provider_feature_enable(nullptr, c.package, c.feature, 1), 0) << (c.package ? c.package : "null");
      EXPECT_EQ(provider_feature_enable(nullptr, c.package, c.feature, 0), 0);
    }
    EXPECT_EQ(provider_feature_set_option(nullptr, c.package, c.feature, c.option, c.value), 0)
        << (c.package ? c.package : "null") << " " << (c.feature ? c.feature : "null") << " "
        << (c.option ? c.option : "null") << " " << (c.value ? c.value : "null");
  }
  EXPECT_EQ(state_text(), before);
  EXPECT_EQ(state().last_error, "earlier") << "an unknown id is no refused value";
  // Before the start nothing is reachable.
  state().initialized = false;
  EXPECT_EQ(provider_feature_enable(nullptr, "a.pkg", "solo", 0), 0);
  EXPECT_EQ(provider_feature_set_option(nullptr, "a.pkg", "solo", "mode", "b"), 0);
  EXPECT_EQ(choice("a.pkg", "solo"), "-");
}

TEST_F(ModProviderOps, EnablingTakesRequirementsAlong) {
  state().last_error = "earlier";
  ASSERT_EQ(provider_feature_enable(nullptr, "a.pkg", "top", 1), 1);
  EXPECT_EQ(choice("a.pkg", "top"), "on");
  EXPECT_EQ(choice("b.pkg", "mid"), "on");
  EXPECT_EQ(choice("c.pkg", "base"), "on");
  EXPECT_EQ(choice("a.pkg", "solo"), "-") << "what is not required stays as it was";
  EXPECT_EQ(state().last_error, "");
  EXPECT_TRUE(state().validation.ok);
  // A requirement cycle ends.
  ASSERT_EQ(provider_feature_enable(nullptr, "b.pkg", "loop", 1), 1);
  EXPECT_EQ(choice("b.pkg", "loop"), "on");
  EXPECT_EQ(choice("c.pkg", "loop"), "on");
  EXPECT_TRUE(state().validation.ok);
}

TEST_F(ModProviderOps, LongChainsEndAndPluginsServeOneFeature) {
  // A chain of 20: the first 18 go on, the 18th then requires an off feature
  // and the orphan pass takes the whole chain off again.
  std::string chain;
  for (int i = 0; i < 20; ++i) {
    chain += "[[feature]]\nid = \"f" + std::to_string(i) + "\"\nname = \"F\"\n";
    if (i < 19) chain += "requires = \"chain.pkg/f" + std::to_string(i + 1) + "\"\n";
  }
  install("chain.pkg", chain);
  install("p.one", "[[feature]]\nid = \"x\"\nname = \"X\"\n[[plugin]]\nfeature = \"x\"\nid = \"shared.hook\"\n");
  install("p.two",
          "[[feature]]\nid = \"y\"\nname = \"Y\"\n[[feature]]\nid = \"z\"\nname = \"Z\"\n"
          "[[plugin]]\nfeature = \"y\"\nid = \"shared.hook\"\n[[plugin]]\nfeature = \"z\"\nid = \"shared.hook\"\n");
  ASSERT_TRUE(scan(nullptr));
  const Package& package = *selected_package("chain.pkg");
  enable_with_requirements(package, package.features[0], 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(choice("chain.pkg", "f" + std::to_string(i)), i < 18 ? "on" : "-") << i;
  ASSERT_EQ(provider_feature_enable(nullptr, "chain.pkg", "f0", 1), 1);
  for (int i = 0; i < 18; ++i) EXPECT_EQ(choice("chain.pkg", "f" + std::to_string(i)), "off") << i;

  ASSERT_EQ(provider_feature_enable(nullptr, "p.one", "x", 1), 1);
  ASSERT_EQ(provider_feature_enable(nullptr, "p.two", "y", 1), 1);
  EXPECT_EQ(choice("p.one", "x"), "off");
  EXPECT_EQ(choice("p.two", "y"), "on");
  EXPECT_EQ(choice("p.two", "z"), "-") << "a feature that is off stays untouched";
  ASSERT_EQ(provider_feature_enable(nullptr, "p.one", "x", 1), 1);
  EXPECT_EQ(choice("p.two", "y"), "off");
  EXPECT_EQ(choice("p.one", "x"), "on");
}

TEST_F(ModProviderOps, DisablingRecordsAnOffAndDropsDependents) {
  // A default-on feature switched off is an explicit off, written as such.
  ASSERT_EQ(provider_feature_enable(nullptr, "a.pkg", "solo", 0), 1);
  EXPECT_EQ(choice("a.pkg", "solo"), "off");
  EXPECT_NE(state_text().find("package_id = \"a.pkg\"\nid = \"solo\"\nenabled = false\n"), std::string::npos);
  // Turning off the base drops the chain above it, pass after pass.
  ASSERT_EQ(provider_feature_enable(nullptr, "a.pkg", "top", 1), 1);
  ASSERT_EQ(provider_feature_enable(nullptr, "c.pkg", "base", 0), 1);
  EXPECT_EQ(choice("c.pkg", "base"), "off");
  EXPECT_EQ(choice("b.pkg", "mid"), "off");
  EXPECT_EQ(choice("a.pkg", "top"), "off");
  EXPECT_TRUE(state().validation.ok);
  // A requirement on nothing installed is the validation's finding, not a
  // reason to drop.
  state().selection["a.pkg"].features["top"] = {true, true, {}, {}};
  state().packages.erase("b.pkg");
  ASSERT_EQ(provider_feature_enable(nullptr, "a.pkg", "solo", 1), 1);
  EXPECT_EQ(choice("a.pkg", "top"), "on");
  EXPECT_FALSE(state().validation.ok);
}

TEST_F(ModProviderOps, OptionValuesAreCheckedAndStored) {
  const struct {
    const char *feature, *option, *value;
    int result;
    const char* error;
  } cases[] = {
      {"solo", "mode", "b", 1, ""},
      {"solo", "mode", "c", 0, "Mode has an unknown choice"},
      {"solo", "level", "6", 1, ""},
      {"solo", "level", "5", 0, "Level is outside its allowed range"},
      {"solo", "level", "10", 0, "Level is outside its allowed range"},
      {"solo", "level", "-2", 0, "Level is outside its allowed range"},
      {"top", "flag", "yes", 0, "Flag must be true or false"},
      {"top", "flag", "true", 1, ""},
  };
  for (const auto& c : cases) {
    state().last_error = "earlier";
    EXPECT_EQ(provider_feature_set_option(nullptr, "a.pkg", c.feature, c.option, c.value), c.result) << c.value;
    EXPECT_EQ(state().last_error, c.error) << c.value;
  }
  const auto& features = state().selection.at("a.pkg").features;
  EXPECT_EQ(features.at("solo").values.at("mode"), "b") << "a refused value keeps the stored one";
  EXPECT_EQ(features.at("solo").values.at("level"), "6");
  EXPECT_EQ(features.at("top").values.at("flag"), "true");
  EXPECT_EQ(choice("a.pkg", "top"), "-") << "setting an option switches nothing";
  EXPECT_FALSE(features.at("top").enabled);
}

TEST_F(ModProviderOps, CoverageCaptureFollowsTheSwitch) {
  ASSERT_EQ(provider_feature_enable(nullptr, kCoveragePackageId, "capture", 1), 1);
  EXPECT_EQ(choice(kCoveragePackageId, "capture"), "on");
  ASSERT_EQ(provider_feature_enable(nullptr, kCoveragePackageId, "capture", 0), 1);
  EXPECT_EQ(choice(kCoveragePackageId, "capture"), "off");
}

}  // namespace
