// The mod packages beside the game's program, as a player meets them: a
// package that cannot be used is named in one line and the game plays on
// without mods.
#include <sys/stat.h>

#include <filesystem>

#include "host/desktop_fixture.h"

namespace {

using namespace desktop_test;

// Goes into the manifest as its target. Runs with GORVASH_DEMO_ROM have to match it, so the image
// and this value must change together.
const char kDemoSha[] = "fb014c85934633c2f4cb8a484722207c4f2d013359a2142b034685d325e1c903";

// The version must stay on the third line, because a test expects that number in an error. The
// extra keys come last and so belong to the feature table.
std::string manifest(const std::string& version, const std::string& feature_keys = "") {
  return "format_version = 1\nid = \"demo.colors\"\nversion = \"" + version +
         "\"\nname = \"Colours\"\n[[target]]\ngame_id = \"gorvash-usa\"\nrom_sha256 = \"" + kDemoSha +
         "\"\n[[feature]]\nid = \"main\"\nname = \"Main\"\n" + feature_keys;
}

using ModStart = Desktop;

// Takes one package through a wrong folder name, a good state and a bad version. The game exits
// with 0 in all three runs.
TEST_F(ModStart, APackageThatCannotBeUsedIsNamedAndPlayGoesOn) {
  const std::string packages = exe_dir_ + "mods/preloaded/packages/demo.colors/";
  std::filesystem::create_directories(packages + "1.0");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // game starts.
  std::ofstream(packages + "1.0/manifest.toml") << manifest("1.0.0");
  Outcome r = run({GORVASH_DEMO_ROM});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(
      has(r.err, "mods: unavailable: package directory does not match manifest: " + packages + "1.0/manifest.toml\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, "exit: RUN_FRAMES reached after 1 frames")) << r.err;

  // Only the folder's name changes. The manifest already said 1.0.0.
  std::filesystem::rename(packages + "1.0", packages + "1.0.0");
  r = run({GORVASH_DEMO_ROM});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(has(r.err, "mods:")) << r.err;
  EXPECT_EQ(list(exe_dir_ + "mods/preloaded"), (std::vector<std::string>{"packages", "state.toml"}))
      << "the commit writes the state and leaves no temporary file";

  // The folder does not match this version either, but the field itself is refused first, as the
  // message shows.
  std::ofstream(packages + "1.0.0/manifest.toml") << manifest("../x");
  r = run({GORVASH_DEMO_ROM});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "mods: unavailable: invalid or unsupported manifest field 'version' on line 3\n")) << r.err;
}

// Here the packages are readable but the plan is not acceptable, and the game exits with 1 where
// an unusable package would let it play on.
TEST_F(ModStart, TheCommitChecksTheSelectionAndTheImage) {
  const std::string folder = exe_dir_ + "mods/preloaded/packages/demo.colors/1.0.0/";
  std::filesystem::create_directories(folder);
  // The feature is on by default and needs a package that is not installed.
  std::ofstream(folder + "manifest.toml") << manifest("1.0.0", "default_enabled = true\nrequires = \"demo.absent/x\"\n");
  Outcome r = run({GORVASH_DEMO_ROM});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(has(r.err, "mods: plan rejected: Resolve the highlighted mod conflicts before Play.\n")) << r.err;
  // A rejected plan must not leave a state file behind.
  EXPECT_FALSE(exists(exe_dir_ + "mods/preloaded/state.toml"));

  std::ofstream(folder + "manifest.toml") << manifest("1.0.0", "default_enabled = true\n");
  r = run({GORVASH_DEMO_ROM});
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string state = slurp(exe_dir_ + "mods/preloaded/state.toml");
  EXPECT_TRUE(has(state, "[[feature]]\npackage_id = \"demo.colors\"\nid = \"main\"\nenabled = true\n")) << state;

  // Any image but the target is refused before the machine starts.
  std::ofstream(cwd_ + "other.sfc", std::ios::binary) << std::string(0x8000, '\0');
  // The file holds 32768 zero bytes and is found relative to the working folder.
  r = run({"other.sfc"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(has(r.err, "mods: plan rejected: The selected ROM does not match this mod catalog target.\n")) << r.err;
  EXPECT_FALSE(has(r.err, "SnesInit")) << r.err;
}

TEST_F(ModStart, UnreadableStateAndConfigRunsUseTheirFolders) {
  // With --config the runtime lives in the working folder.
  std::filesystem::create_directories(cwd_ + "mods/preloaded/state.toml");
  // A directory now stands where the state file belongs, so the path exists but cannot be read as
  // a file. The settings file is empty, as its presence on the command line is enough to move the
  // folders.
  std::ofstream(cwd_ + "my.ini") << "";
  Outcome r = run({"--config", "my.ini", GORVASH_DEMO_ROM});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(has(r.err, "mods: unavailable: cannot read mod state\n")) << r.err;
  EXPECT_FALSE(exists(exe_dir_ + "mods"));
  EXPECT_TRUE(exists(cwd_ + "mods/preloaded/packages"));
}

}  // namespace
