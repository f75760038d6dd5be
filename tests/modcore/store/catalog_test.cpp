// The catalog scan over the folder layout, its link refusals, and the check
// of enabled features against target, requirements, resources and plugins.
#include "modcore/store/catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "modcore/store/mod_root.h"

namespace {

using namespace OstrelMod;
using namespace mod_root;

// Their bodies do not matter here: validation hands back the registered pointer, and the tests
// compare it without calling it.
void plugin_a() {}
void plugin_b() {}

// Tests fill in the fixture's runtime directly (selections, registered plugins), then scan and
// validate it, without going through the flat interface.
class ModCatalog : public ModRoot {
 protected:
  // Folds the scan's result into one string that a test can compare, and checks on the way that
  // success and an empty error text go together.
  std::string scan_text() {
    rt_.root = root_;
    std::string error;
    const bool ok = scan(rt_, &error);
    EXPECT_EQ(ok, error.empty()) << error;
    return ok ? "ok" : error;
  }
  // Points the runtime at the running game and validates.
  Validation check(const std::string& sha = kSha) {
    // The game id and ROM digest must be set before validate, which compares them with each
    // package's target. The scan is repeated on every call, so packages written since the last one
    // are found, while selections made beforehand stay in force.
    rt_.root = root_;
    rt_.game_id = "gorvash";
    rt_.rom_sha256 = sha;
    EXPECT_EQ(scan_text(), "ok");
    return validate(rt_);
  }
  // Keeps the order in which the diagnostics were reported, so comparisons against this list pin
  // the order as well as the content.
  static std::vector<std::string> codes(const Validation& v) {
    std::vector<std::string> out;
    for (const Diagnostic& d : v.diagnostics) out.push_back(d.package_id + "/" + d.feature_id + " " + d.code);
    return out;
  }
};

TEST_F(ModCatalog, InsideAndIsLinkResolveTheRealFolders) {
  fs::create_directories(root_ / "a/b");
  fs::create_symlink(root_ / "a", root_ / "to_a");
  // A relative link is resolved from the folder that holds it, so a/up leads to the root, one
  // level above a.
  fs::create_symlink("..", root_ / "a/up");
  // A folder does not count as inside itself, however the path is spelled: "a/." is a again, and
  // "a/b/../.." climbs past it to the root. A base that does not exist contains nothing, even when
  // the candidate's text begins with it.
  const struct {
    fs::path base, candidate;
    bool inside;
  } cases[] = {
      {root_ / "a", root_ / "a/b", true},
      {root_ / "a", root_ / "a/missing/deeper", true},  // the candidate need not exist
      {root_ / "a", root_ / "to_a/b", true},            // through a link that stays within
      {root_ / "a", root_ / "a", false},
      {root_ / "a", root_ / "a/.", false},
      {root_ / "a", root_ / "a/b/../..", false},
      {root_ / "a", root_ / "a/up/x", false},  // a link leading out
      {root_ / "missing", root_ / "missing/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(inside(c.base, c.candidate), c.inside) << c.candidate;
  EXPECT_TRUE(is_link(root_ / "to_a"));
  EXPECT_TRUE(is_link(root_ / "a/up"));
  // The target is absent, so this holds only if the link itself is examined and not what it points
  // to.
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  EXPECT_TRUE(is_link(root_ / "dangling"));
  EXPECT_FALSE(is_link(root_ / "a"));
  EXPECT_FALSE(is_link(root_ / "nothing"));
}

TEST_F(ModCatalog, ScanReadsTheLayoutAndIgnoresStrays) {
  install("demo", "1.0", feature("main"));
  install("demo", "2.0", feature("main"));
  write("packages/stray.txt", "not a package");
  fs::create_directories(root_ / "packages/demo/3.0");  // no manifest
  write("packages/demo/notes.txt", "");
  fs::create_directories(root_ / "packages/demo/4.0/manifest.toml");  // not a regular file
  ASSERT_EQ(scan_text(), "ok");
  // The stray file beside demo adds no package. Of demo's four version folders two count, because
  // 3.0 has no manifest and the manifest.toml of 4.0 is a directory.
  ASSERT_EQ(rt_.catalog.size(), 1u);
  ASSERT_EQ(rt_.catalog["demo"].size(), 2u);
  EXPECT_EQ(rt_.catalog["demo"]["2.0"].directory, root_ / "packages/demo/2.0");

  // A fresh root is made with its catalog folder.
  rt_.root = root_ / "new/mods";
  // The runtime still holds demo from the scan above, so an empty catalog also shows that a scan
  // replaces the earlier result. The error pointer may be null.
  ASSERT_TRUE(scan(rt_, nullptr));
  EXPECT_TRUE(rt_.catalog.empty());
  EXPECT_TRUE(fs::is_directory(root_ / "new/mods/packages"));
}

TEST_F(ModCatalog, ScanRefusesMisplacedPackagesAndLinks) {
  // A sibling of the root, so that clearing the root between cases leaves it in place. It has to
  // be removed separately at the end.
  const std::string outside = root_.string() + "_outside";
  fs::create_directories(outside);
  // The arrange steps are lambdas without captures, since they are stored as plain function
  // pointers. That is why both paths are passed in as arguments.
  const struct {
    const char* what;
    void (*arrange)(const fs::path& root, const std::string& outside);
    std::string error;
  } cases[] = {
      {"catalog a link out",
       [](const fs::path& root, const std::string& outside) { fs::create_directory_symlink(outside, root / "packages"); },
       "package catalog must be inside the mods directory"},
      {"catalog a link within",
       [](const fs::path& root, const std::string&) {
         // The target lies within the mods root and the catalog is still refused: where the link
         // leads makes no difference.
         fs::create_directories(root / "real");
         fs::create_directory_symlink(root / "real", root / "packages");
       },
       "package catalog must be inside the mods directory"},
      {"package folder a link",
       [](const fs::path& root, const std::string& outside) {
         fs::create_directories(root / "packages");
         fs::create_directory_symlink(outside, root / "packages/demo");
       },
       "package directories cannot be links"},
      {"a link to a file at the package level",
       [](const fs::path& root, const std::string& outside) {
         fs::create_directories(root / "packages");
         // The target file is not created, so the link dangles. An ordinary file at this level is
         // skipped as a stray, whereas a link stops the scan.
         fs::create_symlink(outside + "/file", root / "packages/file");
       },
       "package directories cannot be links"},
      {"version folder a link",
       [](const fs::path& root, const std::string& outside) {
         fs::create_directories(root / "packages/demo");
         fs::create_directory_symlink(outside, root / "packages/demo/1.0");
       },
       "package versions cannot be links"},
      {"manifest a link",
       [](const fs::path& root, const std::string& outside) {
         fs::create_directories(root / "packages/demo/1.0");
         // This link dangles as well. It must be refused as a link, and not be passed over like a
         // version folder without a manifest.
         fs::create_symlink(outside + "/manifest.toml", root / "packages/demo/1.0/manifest.toml");
       },
       "manifest cannot be a link"},
  };
  for (const auto& c : cases) {
    // Removing the root deletes the links of the previous case and not what they point to, so each
    // case meets a single cause of refusal.
    fs::remove_all(root_);
    fs::create_directories(root_);
    c.arrange(root_, outside);
    EXPECT_EQ(scan_text(), c.error) << c.what;
  }
  fs::remove_all(outside);
}

TEST_F(ModCatalog, FolderNamesMustMatchTheManifest) {
  // Here the version agrees and the id differs; the second manifest below has the right id in a
  // folder with the wrong version. The first folder is removed in between, or its mismatch could
  // be reported again.
  const fs::path foo = write("packages/foo/1.0/manifest.toml", manifest("bar", "1.0", feature("main")));
  EXPECT_EQ(scan_text(), "package directory does not match manifest: " + foo.string());
  fs::remove_all(root_ / "packages/foo");
  const fs::path version = write("packages/bar/1.1/manifest.toml", manifest("bar", "1.0", feature("main")));
  EXPECT_EQ(scan_text(), "package directory does not match manifest: " + version.string());
  fs::remove_all(root_ / "packages/bar");
  // The capital letter makes the feature id invalid. The scan passes the manifest reader's message
  // on without adding the path.
  install("bar", "1.0", feature("Main"));
  EXPECT_EQ(scan_text(), "manifest has an invalid or duplicate feature") << "the reader's own message";
}

TEST_F(ModCatalog, AForeignTargetGivesOneDiagnosticOnly) {
  install("demo", "1.0",
          feature("main", "default_enabled = true\nrequires = \"other/x\"\n") + plugin("main", "missing") +
              "[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\n",
          kOtherSha);
  // The package targets kOtherSha and the check runs with kSha. The feature also lacks its
  // requirement, its resource and its plugin, yet a wrong target ends the examination before any
  // of those is reported.
  const Validation v = check();
  EXPECT_FALSE(v.ok);
  ASSERT_EQ(v.diagnostics.size(), 1u);
  EXPECT_EQ(v.diagnostics[0].code, "target:gorvash");
  EXPECT_EQ(v.diagnostics[0].message, "This feature does not support the selected stock ROM.");
  EXPECT_EQ(v.diagnostics[0].package_id, "demo");
  EXPECT_EQ(v.diagnostics[0].feature_id, "main");
  EXPECT_EQ(codes(check(kOtherSha)),
            (std::vector<std::string>{"demo/main requires:other/x", "demo/main resource:rom", "demo/main plugin:missing"}))
      << "the target matches; the rest is examined";
}

TEST_F(ModCatalog, RequirementsFollowDefaultsUntilSetAndDisabledFeaturesAreNotExamined) {
  // Both features are off by default. The requirement of g names a package that does not exist,
  // and its absence from the results shows that a disabled feature is not examined.
  install("p", "1.0", feature("f", "") + feature("g", "requires = \"x/y\"\n"));
  // The list covers a feature that is off, a feature its package does not have, and a package that
  // is not installed. All three give the same kind of diagnostic, in the order listed.
  install("q", "1.0", feature("main", "default_enabled = true\nrequires = \"p/f, p/none, none/f\"\n"));
  Validation v = check();
  EXPECT_EQ(codes(v), (std::vector<std::string>{"q/main requires:p/f", "q/main requires:p/none",
                                                 "q/main requires:none/f"}));
  EXPECT_EQ(v.diagnostics[0].message, "Required feature is not enabled.");
  EXPECT_FALSE(rt_.selections["p"].features["f"].explicit_);
  EXPECT_EQ(rt_.selections["p"].version, "1.0") << "the selection was completed";

  FeatureSelection& f = rt_.selections["p"].features["f"];
  // Both flags are set because the manifest's default applies until a choice is marked explicit.
  // Validating again without a scan then drops p/f and keeps the other two requirements.
  f.enabled = true;
  f.explicit_ = true;
  v = validate(rt_);
  EXPECT_EQ(codes(v), (std::vector<std::string>{"q/main requires:p/none", "q/main requires:none/f"}));
}

TEST_F(ModCatalog, ResourcesAreCheckedForKindSizeAndDigest) {
  write("data/file.bin", "abc");  // SHA-256 below
  fs::create_directories(root_ / "data/folder");
  // Opening a FIFO for reading normally blocks until a writer appears, so the check has to look at
  // the kind of file before opening it, or this test would hang.
  ASSERT_EQ(mkfifo((root_ / "data/fifo").c_str(), 0600), 0);
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  // The sized resource asks for exactly three bytes with the digest of "abc". The optional one is
  // left unchosen in every case and must not produce a diagnostic.
  install("demo", "1.0",
          feature("main") +
              "[[resource]]\nfeature = \"main\"\nid = \"file\"\nlabel = \"F\"\n"
              "[[resource]]\nfeature = \"main\"\nid = \"folder\"\nlabel = \"D\"\nformat = \"folder\"\n"
              "[[resource]]\nfeature = \"main\"\nid = \"sized\"\nlabel = \"S\"\nsize = 3\nsha256 = \"" + abc + "\"\n"
              "[[resource]]\nfeature = \"main\"\nid = \"optional\"\nlabel = \"O\"\nrequired = false\n");
  const std::string file = (root_ / "data/file.bin").string(), folder = (root_ / "data/folder").string();
  // Messages are expected in the manifest's order. A path of the wrong kind reads as not found,
  // and a size that differs is reported alone, with no digest message after it.
  const struct {
    const char* what;
    std::string file, folder, sized;
    std::vector<std::string> messages;
  } cases[] = {
      {"nothing chosen", "", "", "", {"Required: select a file", "Required: select a folder", "Required: select a file"}},
      {"all fine", file, folder, file, {}},
      {"swapped", folder, file, file, {"File not found", "Folder not found"}},
      {"missing and a FIFO", file + ".gone", folder, (root_ / "data/fifo").string(), {"File not found", "File not found"}},
      {"wrong size", file, folder, (root_ / "packages/demo/1.0/manifest.toml").string(), {"File size does not match"}},
  };
  for (const auto& c : cases) {
    // Choices can be stored before the package is first scanned; the scan and the completion of
    // the selection leave them in place.
    auto& chosen = rt_.selections["demo"].features["main"].resources;
    chosen["file"] = c.file;
    chosen["folder"] = c.folder;
    chosen["sized"] = c.sized;
    const Validation v = check();
    std::vector<std::string> messages;
    for (const Diagnostic& d : v.diagnostics) messages.push_back(d.message);
    EXPECT_EQ(messages, c.messages) << c.what;
    EXPECT_EQ(v.ok, c.messages.empty()) << c.what;
  }
  // Also three bytes long, so it passes the size test and fails on the digest alone. The other
  // choices are still the good ones from the last case.
  write("data/xyz.bin", "xyz");
  rt_.selections["demo"].features["main"].resources["sized"] = (root_ / "data/xyz.bin").string();
  const Validation v = check();
  ASSERT_EQ(v.diagnostics.size(), 1u);
  EXPECT_EQ(v.diagnostics[0].code, "resource:sized");
  EXPECT_EQ(v.diagnostics[0].message, "Resource SHA-256 does not match");
}

TEST_F(ModCatalog, PluginClaimsResolveOnceAndConflictsNameBothSides) {
  // Each entry pairs the function with the name of a resource it needs for itself, empty for none.
  // The two views differ as plugins but share "screen". An entry with a null function is treated
  // like a plugin that was not registered.
  rt_.registered_plugins["shared"] = {plugin_a, ""};
  rt_.registered_plugins["view.a"] = {plugin_a, "screen"};
  rt_.registered_plugins["view.b"] = {plugin_b, "screen"};
  rt_.registered_plugins["hollow"] = {nullptr, ""};
  install("a", "1.0",
          feature("one") + plugin("one", "shared") + plugin("one", "view.a") +
              "[[option]]\nfeature = \"one\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmax = 9\n"
              "default = 4\n");
  install("b", "1.0", feature("two") + plugin("two", "shared") + plugin("two", "view.b") + plugin("two", "hollow") +
                          plugin("two", "unknown"));
  const Validation v = check();
  // Package a is examined first, so a clash comes to light at b's claim: b's side is recorded,
  // then a's. The last two diagnostics have one side, as nobody else claims those plugins.
  EXPECT_EQ(codes(v), (std::vector<std::string>{"b/two plugin:shared", "a/one plugin:shared", "b/two exclusive:screen",
                                                 "a/one exclusive:screen", "b/two plugin:hollow",
                                                 "b/two plugin:unknown"}));
  EXPECT_EQ(v.diagnostics[0].other_package_id, "a");
  EXPECT_EQ(v.diagnostics[0].other_feature_id, "one");
  EXPECT_EQ(v.diagnostics[1].other_package_id, "b");
  EXPECT_EQ(v.diagnostics[1].other_feature_id, "two");
  EXPECT_EQ(v.diagnostics[0].message, "Two enabled features claim the same plugin or exclusive resource.");
  EXPECT_EQ(v.diagnostics[4].message, "The executable does not provide this trusted plugin.");
  // The usable claims are collected even though validation fails. Both belong to a, because b's
  // claims on the same keys came second.
  ASSERT_EQ(v.plugins.size(), 2u) << "the first claim of each key, in key order";
  EXPECT_EQ(v.plugins[0].id, "view.a");  // "exclusive:screen" sorts before "plugin:shared"
  EXPECT_EQ(v.plugins[1].id, "shared");
  EXPECT_EQ(v.plugins[1].package_id, "a");
  EXPECT_EQ(v.plugins[1].activate, plugin_a);
  // No selection was made, so the plugin receives the option's default as text.
  EXPECT_EQ(v.plugins[1].options, (std::map<std::string, std::string>{{"speed", "4"}}));
  EXPECT_EQ(v.plugins[1].directory, root_ / "packages/a/1.0");
}

TEST_F(ModCatalog, ValidationNeedsAnActiveContext) {
  install("demo", "1.0", feature("main"));
  ASSERT_EQ(scan_text(), "ok");
  // The runtime is passed as an argument and has a scanned catalog, so the exception is due to the
  // missing active runtime alone.
  ActiveRuntimeScope none(nullptr);
  EXPECT_THROW(validate(rt_), std::logic_error);
}

}  // namespace
