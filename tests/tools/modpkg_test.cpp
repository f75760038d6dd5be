// Runs the built modpkg program as a modder would: a package folder zipped
// into an archive, installed, exported and compared, removed by mistake.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/zip_builder.h"
#include "tools/romrun_child.h"

namespace {

namespace fs = std::filesystem;
using romrun_child::Outcome;
using romrun_child::scratch;
using romrun_child::slurp;

// Each call is a new process, so what one call leaves for the next has to lie on disk under the
// root.
Outcome modpkg(const std::vector<std::string>& args) { return romrun_child::run_program(GORVASH_MODPKG_PATH, args); }

// The id and version must agree with the folders packages/demo.colors/1.0.0 that the tests write
// this to. The text ends inside the feature table, so further tables can be appended, and
// default_enabled makes `main` part of the set without an enable step.
const char kManifest[] =
    "format_version = 1\n"
    "id = \"demo.colors\"\n"
    "version = \"1.0.0\"\n"
    "name = \"Colours\"\n"
    "[[target]]\n"
    "game_id = \"gorvash-usa\"\n"
    "rom_sha256 = \"fb014c85934633c2f4cb8a484722207c4f2d013359a2142b034685d325e1c903\"\n"
    "[[feature]]\n"
    "id = \"main\"\n"
    "name = \"Main\"\n"
    "default_enabled = true\n";

// Two roots end up with the same package, one through install and one written by hand, and their
// exports must agree. The later steps rely on the install made first.
TEST(Modpkg, InstallExportAndRemoveAsAModderMeetsThem) {
  const std::string base = scratch("modpkg");
  // Leftovers of an aborted run would make the first install fail as already installed.
  fs::remove_all(base);
  fs::create_directories(base);
  const std::string r = base + "/r", hand = base + "/hand";
  // The folder a modder made by hand, and the same folder zipped with deflate.
  fs::create_directories(hand + "/packages/demo.colors/1.0.0");
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // child process reads it.
  std::ofstream(hand + "/packages/demo.colors/1.0.0/manifest.toml", std::ios::binary) << kManifest;
  std::ofstream(hand + "/packages/demo.colors/1.0.0/colors.txt", std::ios::binary) << "palette\n";
  zip_builder::Archive zipped;
  // One entry is stored and one deflated, so both ways of reading are used. The names have no
  // package folder in front: the installer has to take id and version from the manifest.
  zipped.entries = {zip_builder::stored("colors.txt", "palette\n"), zip_builder::deflated("manifest.toml", kManifest)};
  const std::string archive = base + "/x.rirudur";
  std::ofstream(archive, std::ios::binary) << zipped.bytes();

  Outcome o = modpkg({"--root", r, "install", archive});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "installed demo.colors 1.0.0\n");
  o = modpkg({"--root", r, "install", archive});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "demo.colors 1.0.0 is already installed\n");

  o = modpkg({"--root", r, "export", "demo.colors", "1.0.0", base + "/a.rirudur"});
  EXPECT_EQ(o.code, 0) << o.err;
  // 64 characters of digest and the newline.
  ASSERT_EQ(o.out.size(), 65u) << o.out;
  const Outcome by_hand = modpkg({"--root", hand, "export", "demo.colors", "1.0.0", base + "/b.rirudur"});
  EXPECT_EQ(by_hand.out, o.out) << "the same contents give the same digest";
  // Byte for byte equal, so the export must not let file times or the way the package got there
  // into the archive.
  EXPECT_EQ(slurp(base + "/a.rirudur"), slurp(base + "/b.rirudur"));

  o = modpkg({"--root", r, "set"});
  EXPECT_EQ(o.out, "demo.colors@1.0.0/main\n");
  // Joined to the path unchecked, `..` would lead from packages/demo.colors back to packages and
  // take every package with it. The two checks on the disk below show that nothing went.
  o = modpkg({"--root", r, "remove", "demo.colors", ".."});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "Cannot remove package version.\n");
  EXPECT_EQ(slurp(r + "/packages/demo.colors/1.0.0/colors.txt"), "palette\n");
  EXPECT_TRUE(fs::exists(r + "/packages"));

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {}, {"--root"}, {"--root", "", "set"}, {"export", "demo.colors"}, {"install"}, {"set", "x"}, {"pack"}}) {
    o = modpkg(bad);
    EXPECT_EQ(o.code, 2) << testing::PrintToString(bad);
    // rfind with position 0 tests for a prefix: it gives 0 when the text starts with the usage
    // line and npos otherwise.
    EXPECT_EQ(o.err.rfind("usage: modpkg", 0), 0u) << o.err;
  }
  fs::remove_all(base);
}

// Several steps on one command line share one pending selection; it reaches state.toml only
// through a commit that succeeds.
TEST(Modpkg, StepsShowSwitchAndCommitTheSelection) {
  const std::string base = scratch("modpkg_steps");
  fs::remove_all(base);
  const std::string r = base + "/r";
  fs::create_directories(r + "/packages/demo.colors/1.0.0");
  // `extra` has no default_enabled, so it starts disabled, and it requires a package that is not
  // there, so switching it on must lead to a conflict.
  std::ofstream(r + "/packages/demo.colors/1.0.0/manifest.toml", std::ios::binary)
      << kManifest
      << "[[feature]]\nid = \"extra\"\nname = \"Extra\"\nrequires = \"demo.absent/main\"\n"
         "[[option]]\nfeature = \"extra\"\nid = \"tint\"\nlabel = \"Tint\"\ntype = \"choice\"\ndefault = \"red\"\n"
         "[[option.choice]]\nvalue = \"red\"\nlabel = \"Red\"\n[[option.choice]]\nvalue = \"blue\"\nlabel = \"Blue\"\n"
         "[[resource]]\nfeature = \"extra\"\nid = \"pal\"\nlabel = \"Palette\"\nrequired = false\n";
  Outcome o = modpkg({"--root", r, "rows"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("package demo.colors 1.0.0 \"Colours\": Enabled\n  version 1.0.0, selected\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("feature demo.colors/extra \"Extra\": Disabled\n  description: Requires demo.absent/main.\n"
                       "  option tint = \"red\" (choice, default \"red\"): red \"Red\", blue \"Blue\"\n"
                       "  resource pal \"Palette\" = \"\": Not selected (optional, ready)\n"),
            std::string::npos)
      << o.out;

  // Steps run from left to right, so the rows already show the switched feature and its diagnostic
  // before the commit is refused.
  o = modpkg({"--root", r, "enable", "demo.colors", "extra", "on", "rows", "commit", GORVASH_DEMO_ROM});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("feature demo.colors/extra \"Extra\": Needs attention\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("  diagnostic requires:demo.absent/main: Requires demo.absent/main, which is not installed.\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.err, "Resolve the highlighted mod conflicts before Play.\n");
  EXPECT_FALSE(fs::exists(r + "/state.toml")) << "a refused commit writes nothing";

  // The refused run saved nothing, so this one starts from the manifest's defaults again. With
  // `extra` off its missing requirement no longer blocks the commit.
  o = modpkg({"--root", r, "enable", "demo.colors", "extra", "off", "commit", GORVASH_DEMO_ROM});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "committed\n");
  // The disabled feature is written out as false, not left out.
  EXPECT_NE(slurp(r + "/state.toml").find("id = \"extra\"\nenabled = false\n"), std::string::npos);

  o = modpkg({"--root", r, "enable", "demo.colors", "nope", "on", "rows"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "no installed package demo.colors has a feature nope\n");
  EXPECT_EQ(o.out, "") << "the steps stop at the first refusal";
  // Some of these lines begin with a valid `rows`, and the fault comes after it, such as a commit
  // without its ROM. Empty output shows that the first step did not run.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"rows", "x"}, {"enable", "demo.colors", "extra"}, {"enable", "demo.colors", "extra", "yes"},
           {"commit"}, {"rows", "commit"}, {"rows", "set"}}) {
    o = modpkg(bad);
    EXPECT_EQ(o.code, 2) << testing::PrintToString(bad);
    EXPECT_EQ(o.out, "") << "nothing runs before the whole line is read";
  }
  fs::remove_all(base);
}

}  // namespace
