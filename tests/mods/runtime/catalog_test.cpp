// The mod runtime's start: the catalog scan, state.toml, the check of the
// selection and the variants it publishes, through the flat entries where
// the host uses them.
#include "mods/runtime/catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/variant_registry.h"
#include "mods/mod_runtime.h"
#include "runtime/dispatch/tier2.h"

namespace {

using namespace Varlune;
namespace fs = std::filesystem;

// The accepted form is 64 lowercase hexadecimal digits. The second digest differs in its first
// digit alone, so a target that carries it is well formed but does not match.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kOtherSha = "f123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

void plugin_a() {}
void plugin_b() {}

// Gives each test an empty mods folder and a fresh runtime. The runtime state, the registered
// plugins and the declared variants are global to the process, so whatever one test leaves there
// would reach the next without the resets in SetUp.
class ModCatalog : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder;
    // tests within one process share the path, hence the removal that follows.
    root_ = testing::TempDir() + "varlune_catalog_" + std::to_string(getpid());
    fs::remove_all(root_);
    state() = Runtime();
    registered_plugins().clear();
    snes_variant_clear_declared();
  }
  void TearDown() override {
    // A failed test keeps its folder for a look at the files, until the next test of the same
    // process clears it.
    if (!HasFailure()) fs::remove_all(root_);
  }

  // A manifest whose head names the package; `body` follows its one target.
  static std::string manifest(const std::string& id, const std::string& version, const std::string& body,
                              const std::string& sha = kSha) {
    // The body comes right after the target table, so it has to open with a table header of its
    // own; a bare key there would belong to the target. The display name is the id plus " name",
    // which is what the finding messages show.
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           " name\"\n[[target]]\ngame_id = \"gorvash-usa\"\nrom_sha256 = \"" + sha + "\"\n" + body;
  }
  // The keys must end with a newline, because callers append further tables directly behind them.
  static std::string feature(const std::string& id, const std::string& keys = "default_enabled = true\n") {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + " feature\"\n" + keys;
  }

  // The stream is a temporary, closed at the end of its statement, so the text is on disk when the
  // path is returned. An existing file is replaced.
  fs::path write(const std::string& relative, const std::string& text) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Folder names and manifest are made from the same id and version, since the scan refuses a
  // package whose folders disagree with its manifest. Tests for that refusal call write directly.
  void install(const std::string& id, const std::string& version, const std::string& body) {
    write("packages/" + id + "/" + version + "/manifest.toml", manifest(id, version, body));
  }

  bool start(std::string* error = nullptr) { return mod_runtime_initialize(root_, "gorvash-usa", kSha, error); }

  // Lists each id once, however many versions of it are installed, because the versions sit in an
  // inner map.
  std::vector<std::string> package_ids() const {
    std::vector<std::string> ids;
    for (const auto& entry : state().packages) ids.push_back(entry.first);
    return ids;
  }

  fs::path root_;
};

TEST_F(ModCatalog, TargetIdentityIsCheckedFirst) {
  std::string upper = kSha;
  // The three refusals are an uppercase digit in a digest of the right length, an empty game id,
  // and a digest of 63 digits.
  upper[0] = 'A';
  for (const auto& [game, sha] : std::vector<std::pair<std::string, std::string>>{
           {"gorvash-usa", upper}, {"", kSha}, {"gorvash-usa", kSha.substr(1)}}) {
    std::string error;
    EXPECT_FALSE(mod_runtime_initialize(root_, game, sha, &error));
    EXPECT_EQ(error, "invalid SNES mod target identity");
    EXPECT_EQ(state().last_error, "") << "the caller's text only";
  }
  EXPECT_FALSE(fs::exists(root_)) << "nothing written for a refused identity";
  // The flat entry has no error parameter, so its text has to be kept for the last error call,
  // where the C++ entry above left it empty.
  EXPECT_EQ(snes_mod_runtime_initialize_c(root_.c_str(), "gorvash-usa", upper.c_str()), 0);
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "invalid SNES mod target identity");
}

TEST_F(ModCatalog, EmptyFolderHoldsTheCoveragePackageOnly) {
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "") << "works before the start";
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c(kCoveragePackageId, "capture"), 0);
  ASSERT_EQ(snes_mod_runtime_initialize_c(root_.c_str(), "gorvash-usa", kSha.c_str()), 1);
  EXPECT_EQ(package_ids(), std::vector<std::string>{kCoveragePackageId});
  // There is no manifest for this package on disk, as the folder listing below confirms; the
  // runtime adds it by itself.
  const Package& coverage = state().packages.at(kCoveragePackageId).at("1.0.0");
  EXPECT_TRUE(coverage.engine_owned);
  EXPECT_EQ(coverage.features.at(0).name, "Coverage Capture");
  EXPECT_TRUE(state().validation.ok);
  // The scan wrote the packages folder and nothing else.
  std::vector<std::string> written;
  // The walk goes into subfolders, so one entry also means that packages is empty and that a start
  // alone writes no state.toml.
  for (const auto& entry : fs::recursive_directory_iterator(root_)) written.push_back(entry.path().string());
  EXPECT_EQ(written, std::vector<std::string>{(root_ / "packages").string()});
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c(kCoveragePackageId, "capture"), 0);
  // The answer changes with no new start and no edit of the selection, so this feature is read
  // from the live capture setting.
  tier2_capture_configure(true, 1, -1);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c(kCoveragePackageId, "capture"), 1) << "follows coverage capture";
  tier2_capture_configure(false, -1, -1);  // as a new process has it, for the tests after this one
}

TEST_F(ModCatalog, FirstBadPackageStopsTheScan) {
  // The folder cases show that the version is compared as text: "1.0" does not stand for "1.0.0".
  // Every case expects its full message, with the manifest path where there is one.
  const struct {
    const char* what;
    std::string relative, text, message;
  } cases[] = {
      {"version folder", "packages/demo.colors/1.0/manifest.toml", manifest("demo.colors", "1.0.0", feature("main")),
       "package directory does not match manifest: " + (root_ / "packages/demo.colors/1.0/manifest.toml").string()},
      {"package folder", "packages/demo.other/1.0.0/manifest.toml", manifest("demo.colors", "1.0.0", feature("main")),
       "package directory does not match manifest: " + (root_ / "packages/demo.other/1.0.0/manifest.toml").string()},
      {"reserved id", "packages/varlune.diagnostics.coverage/1.0.0/manifest.toml",
       manifest(kCoveragePackageId, "1.0.0", feature("capture")),
       "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
      {"manifest", "packages/demo.bad/1/manifest.toml", "[package]\n", "invalid manifest line 1"},
  };
  for (const auto& c : cases) {
    // Each case needs an empty folder, because a bad package left from the case before could be
    // met first and reported instead.
    fs::remove_all(root_);
    write(c.relative, c.text);
    std::string error;
    EXPECT_FALSE(start(&error)) << c.what;
    EXPECT_EQ(error, c.message) << c.what;
    // Unlike a refused identity, a failed scan leaves its text with the runtime as well as with
    // the caller.
    EXPECT_EQ(state().last_error, c.message) << c.what;
    EXPECT_FALSE(state().initialized) << c.what;
    EXPECT_EQ(snes_mod_runtime_feature_enabled_c(kCoveragePackageId, "capture"), 0) << c.what;
  }
  // Nothing can make the packages folder.
  fs::remove_all(root_);
  // A regular file already has the name, so the folder cannot be created.
  write("packages", "a file");
  std::string error;
  EXPECT_FALSE(start(&error));
  // Only the beginning is compared, which leaves the detail after it free to differ.
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}

// An entry without a regular manifest file is skipped in silence, while a manifest that exists but
// does not parse stops the scan, as the test above shows. One good package among the odd entries
// proves that the scan goes on past them.
TEST_F(ModCatalog, WhatIsNoPackageIsPassedOver) {
  install("demo.good", "1.0.0", feature("main"));
  write("packages/stray.txt", "x");
  write("packages/demo.files/1.0.0", "a file for a version");
  // Here a folder has the manifest's name, so the name alone is not enough.
  fs::create_directories(root_ / "packages/demo.folder/1.0.0/manifest.toml");
  fs::create_directories(root_ / "packages/demo.fifo/1.0.0");
  // Opening a FIFO for reading waits for a writer, and none ever comes here; a scan that opened it
  // without checking its type would hang.
  ASSERT_EQ(mkfifo((root_ / "packages/demo.fifo/1.0.0/manifest.toml").c_str(), 0644), 0);
  fs::create_directories(root_ / "packages/demo.empty/1.0.0");
  std::string error;
  ASSERT_TRUE(start(&error)) << error;
  EXPECT_EQ(package_ids(), (std::vector<std::string>{"demo.good", kCoveragePackageId}));
  // The root is the version folder, and the file names in a manifest are resolved against it.
  EXPECT_EQ(state().packages.at("demo.good").at("1.0.0").root, root_ / "packages/demo.good/1.0.0");
}

TEST_F(ModCatalog, HighestVersionTextUnlessSelected) {
  install("demo.pkg", "1.10", feature("main"));
  install("demo.pkg", "1.9", feature("main"));
  ASSERT_TRUE(start());
  // The third characters decide: '9' is greater than '1', so "1.9" sorts above "1.10" although its
  // number is lower.
  EXPECT_EQ(selected_package("demo.pkg")->version, "1.9") << "byte order";
  state().selection["demo.pkg"].version = "1.10";
  EXPECT_EQ(selected_package("demo.pkg")->version, "1.10");
  state().selection["demo.pkg"].version = "2.0";
  EXPECT_EQ(selected_package("demo.pkg")->version, "1.9") << "a version no longer installed";
  // An unknown package gives null, while a known package with an unusable version still gives its
  // highest one; callers have to be ready for the null.
  EXPECT_EQ(selected_package("demo.none"), nullptr);
}

TEST_F(ModCatalog, StateFileReadsWhatItCanUse) {
  // The ROM is written behind the first feature but names the second as its owner. The old
  // resource entry in the state file, which names no feature, depends on this.
  install(
      "demo.pkg", "1.0.0",
      feature("first", "[[external_rom]]\nfeature = \"second\"\nid = \"rom\"\nlabel = \"ROM\"\nrequired = false\n") +
          feature("second") +
          "[[option]]\nfeature = \"first\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmax = 9\n"
          "default = 1\n");
  // The higher version is there so that finding 1.0.0 selected can only come from the state file.
  install("demo.pkg", "2.0.0", feature("first"));
  // Good entries are mixed with unknown keys, entries that lack an id, an unclosed quote and a
  // last line cut off in the middle. Each bad part is dropped by itself and the start still
  // succeeds.
  write("state.toml",
        "format_version = 1\n"
        "stray = \"outside\"\n"
        "[[shared_resource]]\nid = \"msu\"\npath = \"/packs/a.msu\"\n"
        "[[package]]\nid = \"demo.pkg\"\nversion = \"1.0.0\"\ncolour = \"red\"\n"
        "[[package]]\nversion = \"9\"\n"  // no package id: ignored
        "[[feature]]\npackage_id = \"demo.pkg\"\nid = \"first\"\nenabled = false\n"
        "[feature.values]\nspeed = \"7\"\nenabled = \"a value\"\nbroken = \"open\n"
        "[[feature]]\npackage_id = \"demo.pkg\"\nid = \"second\"\nenabled = \"true\"\n"        // quoted: ignored
        "[[resource]]\npackage_id = \"demo.pkg\"\nid = \"rom\"\npath = \"/roms/other.sfc\"\n"  // legacy: no feature_id
        "[[resource]]\npackage_id = \"demo.pkg\"\nid = \"nowhere\"\npath = \"/x\"\n"
        "[[feature]]\npackage_id = \"demo.pkg\"\nid = \"cut\"\nenabled = tr");
  ASSERT_TRUE(start());
  const Runtime& rt = state();
  EXPECT_EQ(rt.shared_resources.at("msu"), "/packs/a.msu");
  const PackageSelection& pkg = rt.selection.at("demo.pkg");
  EXPECT_EQ(pkg.version, "1.0.0");
  EXPECT_EQ(selected_package("demo.pkg")->version, "1.0.0");
  const FeatureSelection& first = pkg.features.at("first");
  EXPECT_TRUE(first.enabled_set);
  EXPECT_FALSE(first.enabled);
  // Inside the values table a key called enabled is an option like the others and leaves the
  // feature's switch alone. The unclosed string is missing from the map, and the number stays
  // text.
  EXPECT_EQ(first.values, (std::map<std::string, std::string>{{"speed", "7"}, {"enabled", "a value"}}));
  const FeatureSelection& second = pkg.features.at("second");
  // A quoted "true" is a string and not a boolean, so no choice is recorded and the feature
  // follows its default, which the last checks find to be on.
  EXPECT_FALSE(second.enabled_set);
  // The entry without a feature went to the one whose manifest declares "rom"; the path for
  // "nowhere", which no feature declares, is gone.
  EXPECT_EQ(second.resources, (std::map<std::string, std::string>{{"rom", "/roms/other.sfc"}}));
  // The feature has an entry because its id was complete, but the value cut to "tr" counts as no
  // choice.
  EXPECT_FALSE(pkg.features.at("cut").enabled_set);
  char buffer[4];
  // Four bytes hold three characters and the terminator, so "7" fits whole.
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo.pkg", "first", "speed", buffer, sizeof(buffer)), 1);
  EXPECT_STREQ(buffer, "7");
  state().selection["demo.pkg"].features["first"].values["speed"] = "12345";
  // The result is 1 for a shortened value too, so it does not tell a caller that text was lost.
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo.pkg", "first", "speed", buffer, 4), 1);
  EXPECT_STREQ(buffer, "123") << "cut to size - 1";
  // A value that is not there, a buffer of size 0 and a null buffer all give 0.
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo.pkg", "first", "gone", buffer, 4), 0);
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo.pkg", "first", "speed", buffer, 0), 0);
  EXPECT_EQ(snes_mod_runtime_feature_option_value_c("demo.pkg", "first", "speed", nullptr, 4), 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("demo.pkg", "first"), 0);
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("demo.pkg", "second"), 1) << "its default";
  EXPECT_EQ(snes_mod_runtime_feature_enabled_c("demo.pkg", nullptr), 0);
}

TEST_F(ModCatalog, StateThatCannotBeReadStopsTheStart) {
  install("demo.pkg", "1.0.0", feature("main"));
  // No state.toml at all is fine, as the other tests start without one; something at that path
  // that is not a regular file is an error and must not pass for an empty selection.
  fs::create_directories(root_ / "state.toml");
  std::string error;
  EXPECT_FALSE(start(&error));
  EXPECT_EQ(error, "cannot read mod state");
  EXPECT_EQ(state().last_error, "cannot read mod state");
  EXPECT_FALSE(state().initialized);
  // The folder is empty, so a plain remove is enough to free the name for the FIFO.
  fs::remove(root_ / "state.toml");
  ASSERT_EQ(mkfifo((root_ / "state.toml").c_str(), 0644), 0);
  EXPECT_FALSE(start(&error)) << "a FIFO is refused at once";
  EXPECT_EQ(error, "cannot read mod state");
}

TEST_F(ModCatalog, ValidationFindings) {
  // Each record pairs the function to activate with the presentation flag. The id demo.missing,
  // used by one manifest below, is left unregistered.
  registered_plugins()["demo.shared"] = {plugin_a, false};
  registered_plugins()["demo.alpha"] = {plugin_b, false};
  const std::string sides =
      "[[option.choice]]\nvalue = \"left\"\nlabel = \"Left\"\n[[option.choice]]\nvalue = \"right\"\nlabel = "
      "\"Right\"\n";
  // Builds one option of the "pads" feature. The two choices come directly after the option
  // because a choice belongs to the option before it.
  auto choice = [&](const std::string& id, const std::string& label, const std::string& value) {
    return "[[option]]\nfeature = \"pads\"\nid = \"" + id + "\"\nlabel = \"" + label +
           "\"\ntype = \"choice\"\ndefault = \"" + value + "\"\n" + sides;
  };
  // This feature also lacks its requirement and its plugin, yet only the target finding is
  // expected for it.
  write("packages/demo.wrong/1.0.0/manifest.toml",
        manifest("demo.wrong", "1.0.0",
                 feature("main", "default_enabled = true\nrequires = \"demo.none/x\"\n") +
                     "[[plugin]]\nfeature = \"main\"\nid = \"demo.missing\"\n",
                 kOtherSha));
  // Two features against one in the next package: the message adds the feature's name only where
  // the package has more than one.
  install("demo.base", "1.0.0", feature("on") + feature("off", "default_enabled = false\n"));
  install("demo.solo", "1.0.0", feature("only", "default_enabled = false\n"));
  // Of the four requirements the last is met, which leaves three findings. The options hold left,
  // right, left, so the third repeats the first and the finding's key names the later of the two,
  // p3.
  install("demo.pkg", "1.0.0",
          feature("needs",
                  "default_enabled = true\nrequires = \"demo.base/off, demo.solo/only, demo.gone/x, "
                  "demo.base/on\"\n") +
              feature("pads", "default_enabled = true\ndistinct_options = \"p1, p2, p3\"\n") +
              choice("p1", "Player 1", "left") + choice("p2", "Player 2", "right") + choice("p3", "Player 3", "left") +
              "[[resource]]\nfeature = \"pads\"\nid = \"rom\"\nlabel = \"ROM\"\n" +
              "[[plugin]]\nfeature = \"pads\"\nid = \"demo.shared\"\n[[plugin]]\nfeature = \"pads\"\nid = "
              "\"demo.alpha\"\n" +
              "[[plugin]]\nfeature = \"needs\"\nid = \"demo.shared\"\n");
  ASSERT_TRUE(start());
  const Validation& v = state().validation;
  EXPECT_FALSE(v.ok);
  struct Row {
    std::string package, feature, other_package, other_feature, key, message;
  };
  std::vector<Row> rows;
  for (const Diagnostic& d : v.diagnostics)
    rows.push_back({d.package_id, d.feature_id, d.other_package_id, d.other_feature_id, d.key, d.message});
  // The order counts. Packages come in id order and features in manifest order, each with its
  // requirements, its equal options and its files. A plugin clash is found at the second claimant,
  // "pads", and is reported for both sides, that one first.
  const std::vector<Row> expected = {
      {"demo.pkg", "needs", "demo.base", "off", "requires:demo.base/off",
       "Requires demo.base name (off feature), which is turned off."},
      {"demo.pkg", "needs", "demo.solo", "only", "requires:demo.solo/only",
       "Requires demo.solo name, which is turned off."},
      {"demo.pkg", "needs", "", "", "requires:demo.gone/x", "Requires demo.gone/x, which is not installed."},
      {"demo.pkg", "pads", "", "", "distinct-options:p3",
       "Player 1 and Player 3 use the same choice. Select a different position or assignment."},
      {"demo.pkg", "pads", "", "", "resource:rom", "Required: select a file"},
      {"demo.pkg", "pads", "demo.pkg", "needs", "plugin:demo.shared",
       "Two enabled features claim the same trusted plugin."},
      {"demo.pkg", "needs", "demo.pkg", "pads", "plugin:demo.shared",
       "Two enabled features claim the same trusted plugin."},
      {"demo.wrong", "main", "", "", "target:gorvash-usa", "This feature does not support the selected stock ROM."},
  };
  // The sizes have to agree before the loop, which indexes both lists with one counter.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].package, expected[i].package) << i;
    EXPECT_EQ(rows[i].feature, expected[i].feature) << i;
    EXPECT_EQ(rows[i].other_package, expected[i].other_package) << i;
    EXPECT_EQ(rows[i].other_feature, expected[i].other_feature) << i;
    EXPECT_EQ(rows[i].key, expected[i].key) << i;
    EXPECT_EQ(rows[i].message, expected[i].message) << i;
  }
  // The manifest names demo.shared before demo.alpha, so the order comes from the ids. The list is
  // filled even though the validation failed.
  ASSERT_EQ(v.plugins.size(), 2u) << "each plugin once, in id order";
  EXPECT_EQ(v.plugins[0].id, "demo.alpha");
  EXPECT_EQ(v.plugins[1].id, "demo.shared");
  EXPECT_EQ(v.plugins[1].feature_id, "needs") << "the first claimant";
  EXPECT_EQ(v.plugins[1].activate, &plugin_a);
  EXPECT_EQ(requirement_label("demo.none/x"), "demo.none/x") << "not found: the text";

  // Turning the second claimant off and the unmet needs on clears the plugin
  // findings; a selected file that exists passes.
  Runtime& rt = state();
  // The first flag is the choice and the second says that a choice was made; without the second
  // the feature would fall back to its default, which is on.
  rt.selection["demo.pkg"].features["needs"] = {false, true, {}, {}};
  // With this and the next line the options hold left, left, right, so the clash moves from the
  // third option to the second.
  rt.selection["demo.pkg"].features["pads"].values["p3"] = "right";
  rt.selection["demo.pkg"].features["pads"].values["p2"] = "left";
  // The file only has to exist: it is created empty on the next line, and its content plays no
  // part in the check.
  rt.selection["demo.pkg"].features["pads"].resources["rom"] = (root_ / "state.toml").string();
  write("state.toml", "");
  rt.selection["demo.wrong"].features["main"] = {false, true, {}, {}};
  // Edits of the selection do not reach the findings by themselves; they stay as they were until
  // this call.
  refresh_validation();
  ASSERT_EQ(rt.validation.diagnostics.size(), 1u);
  EXPECT_EQ(rt.validation.diagnostics[0].message,
            "Player 1 and Player 2 use the same choice. Select a different position or assignment.");
}

// Three resources in three features share the key "pack". A path chosen for one of them counts for
// the key, and so for the others.
TEST_F(ModCatalog, ResourcesSharingAKeyAreJudgedByItsOnePath) {
  const auto shared = [](const std::string& feature, const std::string& id) {
    return "[[resource]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"L\"\nshared_key = \"pack\"\n";
  };
  install("demo.pkg", "1.0.0", feature("one") + feature("two") + shared("one", "a") + shared("two", "b"));
  // The third resource belongs to a feature that is off, so it adds no finding of its own: two are
  // expected and not three.
  install("demo.other", "1.0.0", feature("off", "default_enabled = false\n") + shared("off", "c"));
  ASSERT_TRUE(start());
  ASSERT_EQ(state().validation.diagnostics.size(), 2u) << "each unselected resource is named";
  EXPECT_EQ(state().validation.diagnostics[1].key, "resource:b");
  EXPECT_EQ(state().validation.diagnostics[1].message, "Required: select a file");
  // A path chosen for the key through a feature that is off serves them all.
  write("pack.msu", "");
  state().selection["demo.other"].features["off"].resources["c"] = (root_ / "pack.msu").string();
  // The refresh also copies the path to the shared resources under the key, which is how "a" and
  // "b" pass with no path of their own.
  refresh_validation();
  EXPECT_TRUE(state().validation.diagnostics.empty());
  EXPECT_EQ(state().shared_resources.at("pack"), (root_ / "pack.msu").string());
}

// The feature has an unknown requirement, an unselected file and an unregistered plugin. None of
// them is reported, because a feature without a matching target is not examined further.
TEST_F(ModCatalog, NoTargetMeansOnlyTheTargetFinding) {
  write("packages/demo.pkg/1.0.0/manifest.toml",
        manifest("demo.pkg", "1.0.0",
                 feature("main", "default_enabled = true\nrequires = \"demo.none/x\"\n") +
                     "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\n"
                     "[[plugin]]\nfeature = \"main\"\nid = \"demo.missing\"\n",
                 kOtherSha));
  ASSERT_TRUE(start());
  ASSERT_EQ(state().validation.diagnostics.size(), 1u);
  EXPECT_EQ(state().validation.diagnostics[0].key, "target:gorvash-usa");
  // A feature that does not support the ROM adds no plugin to the list either.
  EXPECT_TRUE(state().validation.plugins.empty());
}

TEST_F(ModCatalog, VariantsArePublishedWhole) {
  const std::string digest(64, 'a');
  std::string bad_digest = digest;
  // The length stays right, so only the character that is not a hexadecimal digit can make this
  // digest unusable.
  bad_digest[40] = 'x';
  // 64 characters are already too many, both for an id and for a save namespace.
  const std::string long_id(64, 'v');
  // The feature is off by default and its variants are published all the same. Each variant covers
  // one outcome: complete, with an unusable digest, with a long id, and with a short id but a long
  // save namespace.
  install("demo.pkg", "1.0.0",
          feature("main", "default_enabled = false\n") +
              "[[external_rom]]\nfeature = \"main\"\nid = \"good\"\nlabel = \"G\"\nsha256 = \"" + digest + "\"\n" +
              "[[external_rom]]\nfeature = \"main\"\nid = \"odd\"\nlabel = \"O\"\n" +
              "[[patch]]\nfeature = \"main\"\nid = \"fix\"\nfile = \"p/fix.bps\"\ntarget_sha256 = \"" + digest +
              "\"\n" +
              "[[variant]]\nfeature = \"main\"\nid = \"alt\"\nmodule = \"m\"\nsource_rom = \"good\"\npatch = \"fix\"\n"
              "selector_wram = \"0x100=3\"\nboot_pokes = \"0x7E0000=1,2=3\"\nboot_entry = 0x8000\n"
              "selector_order = 99999999999\n"
              "[[variant]]\nfeature = \"main\"\nid = \"odd\"\nmodule = \"m\"\nsource_rom = \"odd\"\n" +
              "[[variant]]\nfeature = \"main\"\nid = \"" + long_id + "\"\nmodule = \"m\"\n" +
              "[[variant]]\nfeature = \"main\"\nid = \"ns\"\nmodule = \"m\"\nsave_namespace = \"" + long_id + "\"\n");
  // A resource digest that is not hex cannot be written in a manifest; the
  // record can still hold one.
  ASSERT_TRUE(start());
  // A reference into the live state, so the edit reaches the record that is published. Index 1 is
  // "odd", the second ROM of the manifest.
  Package& package = state().packages.at("demo.pkg").at("1.0.0");
  package.resources[1].sha256 = bad_digest;
  testing::internal::CaptureStderr();
  // Needed again after the edit, because publishing copies what the records hold at the time of
  // the call.
  publish_variants();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[variant] " + long_id + ": id too long to publish"), std::string::npos) << err;
  EXPECT_NE(err.find("[variant] ns: id too long to publish"), std::string::npos) << err;
  // Two of the four remain, in manifest order. A text that is too long drops the whole variant and
  // is never cut, since a shortened id could name something else.
  ASSERT_EQ(snes_variant_count(), 2u);
  const SnesVariant* alt = snes_variant_at(0);
  EXPECT_STREQ(alt->id, "alt");
  // The manifest gives neither a display name nor a save namespace, so both take the id.
  EXPECT_STREQ(alt->display_name, "alt");
  EXPECT_STREQ(alt->save_namespace, "alt");
  EXPECT_STREQ(alt->package_id, "demo.pkg");
  EXPECT_STREQ(alt->feature_id, "main");
  EXPECT_STREQ(alt->source_rom_resource, "good");
  EXPECT_EQ(alt->has_source_digest, 1u);
  // Two digits make one byte, "aa" giving 0xAA; the last of the 32 bytes shows that the whole
  // digest was converted.
  EXPECT_EQ(alt->source_sha256[31], 0xAA);
  EXPECT_EQ(alt->has_patch_digest, 1u);
  // The manifest holds a relative path, which is joined to the version folder. No such file was
  // written, so publishing does not need it to exist.
  EXPECT_EQ(std::string(alt->patch_path), (root_ / "packages/demo.pkg/1.0.0/p/fix.bps").string());
  // "0x100=3" splits at the equals sign into an address and the value expected there.
  EXPECT_EQ(alt->has_wram_predicate, 1u);
  EXPECT_EQ(alt->wram_address, 0x100u);
  EXPECT_EQ(alt->wram_value, 3);
  // 99999999999 is more than 32 bits can hold, so it is held at the upper limit and does not wrap
  // round.
  EXPECT_EQ(alt->selector_order, INT32_MAX);
  // "0x7E0000=1,2=3" is split at the comma into two pokes, the first at 0x7E0000 and the second at
  // 2.
  EXPECT_EQ(alt->boot.poke_count, 2u);
  EXPECT_EQ(alt->boot.pokes[0].address, 0x7E0000u);
  EXPECT_EQ(alt->boot.entry, 0x8000u);
  // Unlike a long id, an unusable digest does not drop the variant.
  const SnesVariant* odd = snes_variant_at(1);
  EXPECT_STREQ(odd->id, "odd");
  EXPECT_EQ(odd->has_source_digest, 0u) << "published with its flag clear";
}

}  // namespace
