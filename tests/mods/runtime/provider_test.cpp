// The runtime's feature switch and feature option operations of the
// launcher's table: requirements follow an enabled feature, a disabled one
// is recorded as the player's choice and takes its dependents along, bad ids
// change nothing.
#include "mods/runtime/provider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <string>

#include "mods/exchange/package_archive.h"
#include "mods/mod_provider.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/catalog.h"
#include "mods/runtime/state_file.h"
#include "runtime/dispatch/tier2.h"

namespace {

using namespace Varlune;
namespace fs = std::filesystem;

// Runs the mod runtime against real manifests in a temporary folder and calls the launcher's
// operations on it, either directly or through the function table. Each test begins with three
// packages on disk, a fresh global state and a full initialisation. Operations change that shared
// state, and the tests read it back as recorded choices, as state file text or as the rows the
// launcher would show. A package written later in a test has to be picked up with a scan before it
// can be used.
const std::string kTarget(64, 'a');

// The runtime under test is a global reached through state(), not a member, so isolation between
// tests rests on SetUp replacing it.
class ModProviderOps : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart. Tests within one process share the path,
    // so it has to be emptied first.
    root_ = testing::TempDir() + "varlune_provider_" + std::to_string(getpid());
    fs::remove_all(root_);
    // Must come before the initialisation below, or choices recorded by the previous test would
    // still be in force.
    state() = Runtime();
    // Capture has its own setters, called here beside the state reset. The package and feature
    // counts further down rely on capture being neither exposed nor on.
    tier2_capture_configure(false, -1, -1);
    tier2_capture_set_selection(false);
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
    // The manifests have to be on disk by now, and the game id and hash passed here are the ones
    // install() writes into each of them.
    ASSERT_TRUE(mod_runtime_initialize(root_ / "mods", "gorvash-usa", kTarget, &error)) << error;
  }
  void TearDown() override {
    // A failing test leaves its tree on disk; the next SetUp in the same process removes it.
    if (!HasFailure()) fs::remove_all(root_);
  }

  // Writes the manifest only and tells the runtime nothing. A second version of the same id gets
  // its own folder beside the first. The body follows the [[target]] table, so it has to open with
  // a table header of its own, or its keys would belong to the target.
  void install(const std::string& id, const std::string& body, const std::string& version = "1.0.0") {
    const fs::path path = root_ / "mods/packages" / id / version / "manifest.toml";
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a scan can read it.
    std::ofstream(path, std::ios::binary)
        << "format_version = 1\nid = \"" << id << "\"\nversion = \"" << version << "\"\nname = \"" << id
        << "\"\n[[target]]\ngame_id = \"gorvash-usa\"\nrom_sha256 = \"" << kTarget << "\"\n"
        << body;
  }
  // The choice recorded for a feature: "on"/"off" when the player decided,
  // "-" when it still follows its default.
  static std::string choice(const std::string& package, const std::string& feature) {
    const auto p = state().selection.find(package);
    if (p == state().selection.end()) return "-";
    const auto f = p->second.features.find(feature);
    // An entry can exist without a decision, for example when only an option value was stored, so
    // finding the feature is not enough to report on or off.
    if (f == p->second.features.end() || !f->second.enabled_set) return "-";
    return f->second.enabled ? "on" : "off";
  }

  fs::path root_;
};

TEST_F(ModProviderOps, BadIdsChangeNothing) {
  // At 200 characters this is well above the 96 that valid_id accepts.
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
  // A marker that must survive the loop: it shows that these refusals neither set a message nor
  // clear an old one.
  state().last_error = "earlier";
  const std::string before = state_text();
  for (const auto& c : cases) {
    // True for rows whose package and feature are both real and whose fault lies in the option or
    // value. Switching such a feature would succeed and change the state, so those rows skip the
    // enable calls. The null checks come first because std::string cannot be built from a null
    // pointer.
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
  // These ids are valid and would work after the start, so only the cleared flag can explain the
  // refusal.
  EXPECT_EQ(provider_feature_enable(nullptr, "a.pkg", "solo", 0), 0);
  EXPECT_EQ(provider_feature_set_option(nullptr, "a.pkg", "solo", "mode", "b"), 0);
  EXPECT_EQ(choice("a.pkg", "solo"), "-");
}

TEST_F(ModProviderOps, EnablingTakesRequirementsAlong) {
  state().last_error = "earlier";
  // One call has to reach three packages: top pulls in mid, and mid pulls in base.
  ASSERT_EQ(provider_feature_enable(nullptr, "a.pkg", "top", 1), 1);
  EXPECT_EQ(choice("a.pkg", "top"), "on");
  EXPECT_EQ(choice("b.pkg", "mid"), "on");
  EXPECT_EQ(choice("c.pkg", "base"), "on");
  EXPECT_EQ(choice("a.pkg", "solo"), "-") << "what is not required stays as it was";
  // A successful call clears the earlier message.
  EXPECT_EQ(state().last_error, "");
  EXPECT_TRUE(state().validation.ok);
  // A requirement cycle ends.
  ASSERT_EQ(provider_feature_enable(nullptr, "b.pkg", "loop", 1), 1);
  EXPECT_EQ(choice("b.pkg", "loop"), "on");
  EXPECT_EQ(choice("c.pkg", "loop"), "on");
  EXPECT_TRUE(state().validation.ok);
}

TEST_F(ModProviderOps, LongChainsEndAndPluginsServeOneFeature) {
  // Chains of 20 and 1,000 go on whole; a chain closed into a cycle ends.
  for (const int length : {20, 1000}) {
    std::string chain;
    const std::string id = "chain" + std::to_string(length);
    for (int i = 0; i < length; ++i) {
      chain += "[[feature]]\nid = \"f" + std::to_string(i) + "\"\nname = \"F\"\n";
      // Feature i requires feature i + 1, and the modulo makes the last one point back to f0: for
      // 1,000 features, f999 requires f0.
      chain += "requires = \"" + id + "/f" + std::to_string((i + 1) % length) + "\"\n";
    }
    // Cuts the last requirement away, so f19 requires nothing and the short chain stays open; the
    // long one remains a cycle.
    if (length == 20) chain.erase(chain.rfind("requires"));
    install(id, chain);
  }
  // Three features, x here and y and z in p.two, carry the same plugin id, so enabling one has to
  // switch off another that is on.
  install("p.one", "[[feature]]\nid = \"x\"\nname = \"X\"\n[[plugin]]\nfeature = \"x\"\nid = \"shared.hook\"\n");
  install("p.two",
          "[[feature]]\nid = \"y\"\nname = \"Y\"\n[[feature]]\nid = \"z\"\nname = \"Z\"\n"
          "[[plugin]]\nfeature = \"y\"\nid = \"shared.hook\"\n[[plugin]]\nfeature = \"z\"\nid = \"shared.hook\"\n");
  ASSERT_TRUE(scan(nullptr));
  for (const int length : {20, 1000}) {
    const std::string id = "chain" + std::to_string(length);
    ASSERT_EQ(provider_feature_enable(nullptr, id.c_str(), "f0", 1), 1);
    for (int i = 0; i < length; ++i) ASSERT_EQ(choice(id, "f" + std::to_string(i)), "on") << length << " " << i;
  }
  EXPECT_TRUE(state().validation.ok);
  // Off at the far end of the cycle: the orphans go off all the way round.
  ASSERT_EQ(provider_feature_enable(nullptr, "chain1000", "f999", 0), 1);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(choice("chain1000", "f" + std::to_string(i)), "off") << i;

  ASSERT_EQ(provider_feature_enable(nullptr, "p.one", "x", 1), 1);
  // Both x and y claim shared.hook, and the later request wins: x goes off. Enabling x again
  // further down turns the result round.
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
  // Mid goes because it requires base, and only then does top lose its own requirement.
  ASSERT_EQ(provider_feature_enable(nullptr, "c.pkg", "base", 0), 1);
  EXPECT_EQ(choice("c.pkg", "base"), "off");
  EXPECT_EQ(choice("b.pkg", "mid"), "off");
  EXPECT_EQ(choice("a.pkg", "top"), "off");
  EXPECT_TRUE(state().validation.ok);
  // A requirement on nothing installed is the validation's finding, not a
  // reason to drop.
  state().selection["a.pkg"].features["top"] = {true, true, {}, {}};
  // Removes the package from the loaded catalog only, which leaves top requiring something that no
  // longer exists. The next call is on another feature and shows that top keeps its on while the
  // validation fails.
  state().packages.erase("b.pkg");
  ASSERT_EQ(provider_feature_enable(nullptr, "a.pkg", "solo", 1), 1);
  EXPECT_EQ(choice("a.pkg", "top"), "on");
  EXPECT_FALSE(state().validation.ok);
}

TEST_F(ModProviderOps, OptionValuesAreCheckedAndStored) {
  // Level runs from 0 to 8 in steps of 2: 6 is taken, 5 misses the step, 10 is above the maximum
  // and -2 below the minimum.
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
    // Set again for each row, so an accepted value has to clear the message and a refused one has
    // to replace it.
    state().last_error = "earlier";
    EXPECT_EQ(provider_feature_set_option(nullptr, "a.pkg", c.feature, c.option, c.value), c.result) << c.value;
    EXPECT_EQ(state().last_error, c.error) << c.value;
  }
  const auto& features = state().selection.at("a.pkg").features;
  // The refused "c" came after the accepted "b", so finding "b" here proves that a refusal does
  // not overwrite.
  EXPECT_EQ(features.at("solo").values.at("mode"), "b") << "a refused value keeps the stored one";
  EXPECT_EQ(features.at("solo").values.at("level"), "6");
  EXPECT_EQ(features.at("top").values.at("flag"), "true");
  EXPECT_EQ(choice("a.pkg", "top"), "-") << "setting an option switches nothing";
  // Storing a value creates the feature's entry, yet the entry must read neither as switched on
  // nor as a decision by the player.
  EXPECT_FALSE(features.at("top").enabled);
}

TEST_F(ModProviderOps, CoverageCaptureFollowsTheSwitch) {
  // No manifest for this package is written by SetUp; it is available after initialisation all the
  // same and is switched like an installed one.
  ASSERT_EQ(provider_feature_enable(nullptr, kCoveragePackageId, "capture", 1), 1);
  EXPECT_EQ(choice(kCoveragePackageId, "capture"), "on");
  ASSERT_EQ(provider_feature_enable(nullptr, kCoveragePackageId, "capture", 0), 1);
  EXPECT_EQ(choice(kCoveragePackageId, "capture"), "off");
}

TEST_F(ModProviderOps, TheTableShowsPackagesAndVersions) {
  const OstrelLauncherCModProvider* table = snes_mod_runtime_launcher_provider_c();
  // The getter hands out the very object that other tests call as provider, so both ways lead to
  // the same functions.
  ASSERT_EQ(table, &provider);
  EXPECT_STREQ(table->archive_extension, ".rirudur");
  EXPECT_STREQ(table->archive_type_name, "Varlune mod package (.rirudur)");
  EXPECT_EQ(table->install_archive, &provider_install);
  EXPECT_EQ(table->remove_package, &provider_remove);
  // These two slots are null, so a caller has to test them before calling.
  EXPECT_EQ(table->commit_netplay, nullptr);
  EXPECT_EQ(table->catalog_diagnostic_count, nullptr);
  // Two versions: with no choice remembered the last in byte order is in
  // force; rows come in byte order.
  install("v.pkg", "[[feature]]\nid = \"f\"\nname = \"F\"\n", "1.10.0");
  install("v.pkg", "[[feature]]\nid = \"f\"\nname = \"F\"\n", "1.9.0");
  ASSERT_TRUE(scan(nullptr));
  refresh_validation();
  // a, b, c, v: the coverage package is hidden while capture is neither
  // exposed nor on, but its feature is listed.
  EXPECT_EQ(table->package_count(nullptr), 4);
  // Two features each in a, b and c, one in v and the coverage feature make 8; the second version
  // of v.pkg adds nothing.
  EXPECT_EQ(table->feature_count(nullptr), 2 + 2 + 2 + 1 + 1);
  OstrelLauncherCModPackage row;
  ASSERT_EQ(table->package_get(nullptr, 0, &row), 1);
  EXPECT_STREQ(row.id, "a.pkg");
  EXPECT_STREQ(row.status, "Enabled") << "solo is on by default";
  // Options are counted over the whole package: mode and level of solo, plus flag of top.
  EXPECT_EQ(row.option_count, 3);
  EXPECT_EQ(row.removable, 1);
  ASSERT_EQ(table->package_get(nullptr, 3, &row), 1);
  EXPECT_STREQ(row.id, "v.pkg");
  EXPECT_STREQ(row.version, "1.9.0");
  EXPECT_STREQ(row.status, "Installed");
  EXPECT_EQ(table->version_count(nullptr, "v.pkg"), 2);
  OstrelLauncherCModVersion version;
  ASSERT_EQ(table->version_get(nullptr, "v.pkg", 0, &version), 1);
  EXPECT_STREQ(version.version, "1.10.0");
  EXPECT_EQ(version.selected, 0);
  ASSERT_EQ(table->version_get(nullptr, "v.pkg", 1, &version), 1);
  EXPECT_STREQ(version.version, "1.9.0");
  EXPECT_EQ(version.selected, 1);
  EXPECT_EQ(version.removable, 1);
  // Index 1 is 1.9.0, the version in force. It was removable a moment ago, and only the enabled
  // feature changes that.
  ASSERT_EQ(table->feature_enable(nullptr, "v.pkg", "f", 1), 1);
  ASSERT_EQ(table->version_get(nullptr, "v.pkg", 1, &version), 1);
  EXPECT_EQ(version.removable, 0) << "the version in force with a feature on stays";
  ASSERT_EQ(table->select_version(nullptr, "v.pkg", "1.10.0"), 1);
  ASSERT_EQ(table->package_get(nullptr, 3, &row), 1);
  EXPECT_STREQ(row.version, "1.10.0");
  // An unknown version is refused with a message, unlike the unknown feature ids, which leave the
  // message alone.
  EXPECT_EQ(table->select_version(nullptr, "v.pkg", "2.0.0"), 0);
  EXPECT_STREQ(table->last_error(nullptr), "Unknown package version.");
  EXPECT_EQ(table->set_option(nullptr, "a.pkg", "mode", "b"), 0);
  EXPECT_STREQ(table->last_error(nullptr), "Package-level options are not used; edit the feature.");
  // Switching a package off and on.
  ASSERT_EQ(table->set_enabled(nullptr, "a.pkg", 0), 1);
  EXPECT_EQ(choice("a.pkg", "solo"), "off");
  // Switching the package on turns on top, which had no recorded choice, and its requirements
  // follow into the other packages.
  ASSERT_EQ(table->set_enabled(nullptr, "a.pkg", 1), 1);
  EXPECT_EQ(choice("a.pkg", "top"), "on");
  EXPECT_EQ(choice("c.pkg", "base"), "on");
  EXPECT_EQ(table->set_enabled(nullptr, "x.pkg", 1), 0);
  // Before the start the table is not handed out.
  state().initialized = false;
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
}

TEST_F(ModProviderOps, FeatureRowsOptionsAndDiagnostics) {
  // One requirement can be met and the other names a package that is not installed, so a single
  // row shows both cases.
  install("d.pkg",
          "[[feature]]\nid = \"needy\"\nname = \"Needy\"\nrequires = \"b.pkg/mid, z.pkg/gone\"\n"
          "experimental = true\n");
  ASSERT_TRUE(scan(nullptr));
  // The missing requirement does not block the switch; it shows up in the status and the
  // diagnostics instead.
  ASSERT_EQ(provider.feature_enable(nullptr, "d.pkg", "needy", 1), 1);
  const int count = provider.feature_count(nullptr);
  OstrelLauncherCModFeature row;
  int needy = -1, coverage = -1;
  // Rows are found by id, as their index depends on which packages are installed. The row is
  // overwritten on each pass and so has to be fetched again afterwards.
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(provider.feature_get(nullptr, i, &row), 1);
    if (std::string(row.feature_id) == "needy") needy = i;
    if (std::string(row.package_id) == kCoveragePackageId) coverage = i;
  }
  ASSERT_GE(needy, 0);
  ASSERT_EQ(provider.feature_get(nullptr, needy, &row), 1);
  // An installed requirement is shown with its package name and, as b.pkg has two features, the
  // feature name; a missing one can only be shown by its raw id.
  EXPECT_STREQ(row.description, "Requires b.pkg (Mid). Requires z.pkg/gone.");
  EXPECT_STREQ(row.status, "Needs attention");
  EXPECT_EQ(row.enabled, 1);
  EXPECT_EQ(row.experimental, 1);
  // Only the missing requirement counts as a finding; the one on b.pkg/mid was switched on along
  // with needy.
  ASSERT_EQ(provider.diagnostic_count(nullptr, "d.pkg", "needy"), 1);
  OstrelLauncherCModDiagnostic diagnostic;
  ASSERT_EQ(provider.diagnostic_get(nullptr, "d.pkg", "needy", 0, &diagnostic), 1);
  EXPECT_EQ(diagnostic.severity, 2);
  EXPECT_STREQ(diagnostic.key, "requires:z.pkg/gone");
  EXPECT_STREQ(diagnostic.message, "Requires z.pkg/gone, which is not installed.");
  OstrelLauncherCModPackage package_row;
  // Ends at the first index the getter refuses. The row would then still hold the last package, so
  // the id is asserted before anything else is read.
  for (int i = 0; provider.package_get(nullptr, i, &package_row); ++i)
    if (std::string(package_row.id) == "d.pkg") break;
  ASSERT_STREQ(package_row.id, "d.pkg");
  EXPECT_STREQ(package_row.status, "Needs attention") << "over Enabled";
  EXPECT_EQ(package_row.any_feature_enabled, 1);
  EXPECT_EQ(package_row.needs_attention, 1);
  ASSERT_GE(coverage, 0);
  ASSERT_EQ(provider.feature_get(nullptr, coverage, &row), 1);
  // The source is asked for at run time, so the test does not depend on where the capture setting
  // comes from.
  EXPECT_EQ(std::string(row.status), std::string("Disabled (") + tier2_capture_setting_source() + ")");
  EXPECT_EQ(row.coverage_not_exposed, 1);
  ASSERT_EQ(provider.feature_enable(nullptr, kCoveragePackageId, "capture", 1), 1);
  ASSERT_EQ(provider.feature_get(nullptr, coverage, &row), 1);
  EXPECT_EQ(std::string(row.status), std::string("Capturing (") + tier2_capture_setting_source() + ")");
  EXPECT_EQ(row.enabled, 1);

  ASSERT_EQ(provider.feature_set_option(nullptr, "a.pkg", "solo", "level", "4"), 1);
  OstrelLauncherCModOption option;
  // Options keep the manifest's order, so index 1 is level, after mode. The row carries the stored
  // value 4 next to the default 2.
  ASSERT_EQ(provider.feature_option_get(nullptr, "a.pkg", "solo", 1, &option), 1);
  EXPECT_STREQ(option.id, "level");
  EXPECT_STREQ(option.value, "4");
  EXPECT_STREQ(option.default_value, "2");
  EXPECT_EQ(option.type, 2);
  EXPECT_EQ(option.maximum, 8);
  OstrelLauncherCModChoice choice_row;
  ASSERT_EQ(provider.feature_choice_get(nullptr, "a.pkg", "solo", "mode", 1, &choice_row), 1);
  EXPECT_STREQ(choice_row.value, "b");
  EXPECT_STREQ(choice_row.label, "B");
}

TEST_F(ModProviderOps, RowGettersRefuseBadIdsAndIndexes) {
  const std::string long_id(200, 'a');
  // The four kinds of bad id: null, empty, well formed but not installed, and too long.
  const char* ids[] = {nullptr, "", "x.pkg", long_id.c_str()};
  OstrelLauncherCModPackage package;
  OstrelLauncherCModFeature feature;
  OstrelLauncherCModOption option;
  OstrelLauncherCModChoice choice_row;
  OstrelLauncherCModVersion version;
  OstrelLauncherCModDiagnostic diagnostic;
  OstrelLauncherCModResource resource;
  const std::string before = state_text();
  // Below the range, far past the end, and the largest int, where adding one to the index would
  // overflow.
  for (const int index : {-1, 100000, 2147483647}) {
    EXPECT_EQ(provider.package_get(nullptr, index, &package), 0) << index;
    EXPECT_EQ(provider.feature_get(nullptr, index, &feature), 0);
    EXPECT_EQ(provider.version_get(nullptr, "a.pkg", index, &version), 0);
    EXPECT_EQ(provider.feature_option_get(nullptr, "a.pkg", "solo", index, &option), 0);
    EXPECT_EQ(provider.feature_choice_get(nullptr, "a.pkg", "solo", "mode", index, &choice_row), 0);
    EXPECT_EQ(provider.diagnostic_get(nullptr, "a.pkg", "solo", index, &diagnostic), 0);
    EXPECT_EQ(provider.resource_get(nullptr, "e.pkg", "f", index, &resource), 0);
  }
  // Index 0 is valid here, so the refusal comes from the null row alone.
  EXPECT_EQ(provider.package_get(nullptr, 0, nullptr), 0);
  EXPECT_EQ(provider.feature_get(nullptr, 0, nullptr), 0);
  for (const char* id : ids) {
    EXPECT_EQ(provider.version_count(nullptr, id), 0);
    EXPECT_EQ(provider.version_get(nullptr, id, 0, &version), 0);
    EXPECT_EQ(provider.option_get(nullptr, id, 0, &option), 0);
    EXPECT_EQ(provider.choice_get(nullptr, id, "mode", 0, &choice_row), 0);
    EXPECT_EQ(provider.set_enabled(nullptr, id, 1), 0);
    EXPECT_EQ(provider.feature_option_get(nullptr, id, "solo", 0, &option), 0);
    EXPECT_EQ(provider.feature_option_get(nullptr, "a.pkg", id, 0, &option), 0);
    EXPECT_EQ(provider.feature_choice_get(nullptr, "a.pkg", "solo", id, 0, &choice_row), 0);
    EXPECT_EQ(provider.diagnostic_count(nullptr, id, "solo"), 0);
    EXPECT_EQ(provider.resource_count(nullptr, id, "solo"), 0);
    EXPECT_EQ(provider.resource_count(nullptr, "a.pkg", id), 0);
    EXPECT_EQ(provider.resource_set_path(nullptr, id, "solo", "rom", "/x"), 0);
    EXPECT_EQ(provider.resource_set_path(nullptr, "a.pkg", "solo", id, "/x"), 0);
  }
  // The loop also called functions that write, such as set_enabled and resource_set_path; a
  // refused call must leave no trace in the state.
  EXPECT_EQ(state_text(), before);
}

TEST_F(ModProviderOps, ResourcePathsAndSharedKeys) {
  // rom leaves out "required" and comes back as required, while pack says false. pack and the
  // songs of g.pkg share the key "music".
  install("e.pkg",
          "[[feature]]\nid = \"f\"\nname = \"F\"\n"
          "[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"ROM\"\n"
          "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nshared_key = \"music\"\n"
          "required = false\nformat = \"folder\"\n");
  install("g.pkg",
          "[[feature]]\nid = \"h\"\nname = \"H\"\n"
          "[[resource]]\nfeature = \"h\"\nid = \"songs\"\nlabel = \"Songs\"\nshared_key = \"music\"\n"
          "required = false\nformat = \"folder\"\n");
  ASSERT_TRUE(scan(nullptr));
  EXPECT_EQ(provider.resource_count(nullptr, "e.pkg", "f"), 2);
  OstrelLauncherCModResource row;
  ASSERT_EQ(provider.resource_get(nullptr, "e.pkg", "f", 0, &row), 1);
  EXPECT_STREQ(row.id, "rom");
  EXPECT_STREQ(row.status, "Required: select a file");
  EXPECT_EQ(row.required, 1);
  EXPECT_EQ(row.ready, 0);
  ASSERT_EQ(provider.resource_get(nullptr, "e.pkg", "f", 1, &row), 1);
  EXPECT_STREQ(row.status, "Not selected");
  // An optional resource without a path does not hold the feature back, so it is ready although
  // nothing is selected.
  EXPECT_EQ(row.ready, 1);
  EXPECT_EQ(provider.resource_get(nullptr, "e.pkg", "f", 2, &row), 0);
  // The fixture's own root serves as the folder because it is sure to exist, which the status
  // "Selected" needs.
  const std::string folder = root_.string();
  ASSERT_EQ(provider.resource_set_path(nullptr, "e.pkg", "f", "pack", folder.c_str()), 1);
  ASSERT_EQ(provider.resource_get(nullptr, "g.pkg", "h", 0, &row), 1);
  EXPECT_EQ(row.path, folder) << "one path for one shared key";
  EXPECT_STREQ(row.status, "Selected");
  EXPECT_EQ(row.ready, 1);
  // Setting a path succeeds even though the file does not exist; that is noticed when the row is
  // read. With no shared key, the path is stored under the feature itself.
  ASSERT_EQ(provider.resource_set_path(nullptr, "e.pkg", "f", "rom", "/roms/x.sfc"), 1);
  EXPECT_EQ(state().selection.at("e.pkg").features.at("f").resources.at("rom"), "/roms/x.sfc");
  ASSERT_EQ(provider.resource_get(nullptr, "e.pkg", "f", 0, &row), 1);
  EXPECT_STREQ(row.status, "File not found");
}

}  // namespace

namespace {

TEST_F(ModProviderOps, CoverageAloneShowsNoPackageButItsFeature) {
  // Deleting the files leaves the loaded catalog as it was, so the runtime has to be initialised
  // again to see the empty folder.
  fs::remove_all(root_ / "mods/packages");
  std::string error;
  ASSERT_TRUE(mod_runtime_initialize(root_ / "mods", "gorvash-usa", kTarget, &error)) << error;
  EXPECT_EQ(provider.package_count(nullptr), 0);
  ASSERT_EQ(provider.feature_count(nullptr), 1);
  OstrelLauncherCModFeature row;
  ASSERT_EQ(provider.feature_get(nullptr, 0, &row), 1);
  EXPECT_STREQ(row.package_id, kCoveragePackageId);
  OstrelLauncherCModPackage package;
  EXPECT_EQ(provider.package_get(nullptr, 0, &package), 0);
}

TEST_F(ModProviderOps, ARequirementWithoutASlashNamesPackageAndFeature) {
  install("same.id", "[[feature]]\nid = \"same.id\"\nname = \"Same\"\n");
  ASSERT_TRUE(scan(nullptr));
  // The manifest reader wants a slash; the requirement is set as another
  // reader would leave it.
  state().packages.at("a.pkg").at("1.0.0").features[0].requires_ = {"same.id"};
  ASSERT_EQ(provider_feature_enable(nullptr, "a.pkg", "top", 1), 1);
  EXPECT_EQ(choice("same.id", "same.id"), "on");
  EXPECT_TRUE(state().validation.ok);
  OstrelLauncherCModFeature row;
  // Rows start with a.pkg in byte order and keep the manifest's feature order, which puts top at
  // index 0.
  ASSERT_EQ(provider.feature_get(nullptr, 0, &row), 1);
  EXPECT_STREQ(row.feature_id, "top");
  EXPECT_STREQ(row.description, "Requires same.id.") << "the package name alone: it has one feature";
}

TEST_F(ModProviderOps, LongTextsAreCutBeforeAWholeCharacter) {
  std::string description;
  // 200 signs make 600 bytes, too long for the row. The cut lands at 510 bytes, a multiple of 3,
  // so no sign is split.
  for (int i = 0; i < 200; ++i) description += "\xE2\x82\xAC";  // the euro sign, 3 bytes
  install("long.pkg", "[[feature]]\nid = \"f\"\nname = \"F\"\ndescription = \"" + description + "\"\n");
  ASSERT_TRUE(scan(nullptr));
  OstrelLauncherCModFeature row;
  int index = 0;
  while (provider.feature_get(nullptr, index, &row) && std::string(row.package_id) != "long.pkg") ++index;
  ASSERT_STREQ(row.package_id, "long.pkg");
  EXPECT_EQ(std::string(row.description), description.substr(0, 510)) << "170 whole signs";
  char field[5];
  // The text has 1 + 2 + 2 = 5 bytes and the field keeps one for the terminator. Four bytes would
  // split the second letter, so the copy stops after three.
  snes_mod_row_text(field, "a\xC3\xA9\xC3\xA9", 5);
  EXPECT_STREQ(field, "a\xC3\xA9");
  // A null text gives an empty string, replacing what the field held before.
  snes_mod_row_text(field, sizeof field, nullptr);
  EXPECT_STREQ(field, "");
}

TEST_F(ModProviderOps, AThrowingEntryReportsAndFails) {
  // Capturing has to begin before the throwing call, or its report would go to the real stderr.
  testing::internal::CaptureStderr();
  const int result =
      guarded_entry("provider_package_get", 7, []() -> int { throw std::runtime_error("disk on fire"); });
  // The second argument is what the caller gets back when the body throws.
  EXPECT_EQ(result, 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mods: provider_package_get failed: disk on fire\n");
  // The launcher's message leaves out the entry's name, which appears only on stderr.
  EXPECT_STREQ(provider.last_error(nullptr), "Mods are unavailable: disk on fire");
  // An int has no what(), so this goes past a handler for std::exception and needs the catch-all
  // with its fixed text.
  guarded_entry("provider_feature_get", 0, []() -> int { throw 5; });
  EXPECT_STREQ(provider.last_error(nullptr), "Mods are unavailable: unknown exception");
}

TEST_F(ModProviderOps, AFeatureOnlyInAnotherVersionHasNoResources) {
  // Both versions have f, but only 1.10.0 has old. In byte order 1.9.0 comes last and is in force,
  // so old is out of reach at first.
  install("v.pkg", "[[feature]]\nid = \"f\"\nname = \"F\"\n", "1.9.0");
  install("v.pkg",
          "[[feature]]\nid = \"f\"\nname = \"F\"\n[[feature]]\nid = \"old\"\nname = \"Old\"\n"
          "[[resource]]\nfeature = \"old\"\nid = \"rom\"\nlabel = \"ROM\"\n",
          "1.10.0");
  ASSERT_TRUE(scan(nullptr));
  EXPECT_EQ(provider.resource_count(nullptr, "v.pkg", "old"), 0) << "1.9.0 is in force";
  ASSERT_EQ(provider.select_version(nullptr, "v.pkg", "1.10.0"), 1);
  // The count follows the selected version at once, with no new scan.
  EXPECT_EQ(provider.resource_count(nullptr, "v.pkg", "old"), 1);
}

}  // namespace
