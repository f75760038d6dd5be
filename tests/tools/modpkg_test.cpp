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

Outcome modpkg(const std::vector<std::string>& args) { return romrun_child::run_program(GORVASH_MODPKG_PATH, args); }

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

TEST(Modpkg, InstallExportAndRemoveAsAModderMeetsThem) {
  const std::string base = scratch("modpkg");
  fs::remove_all(base);
  fs::create_directories(base);
  const std::string r = base + "/r", hand = base + "/hand";
  // The folder a modder made by hand, and the same folder zipped with deflate.
  fs::create_directories(hand + "/packages/demo.colors/1.0.0");
  std::ofstream(hand + "/packages/demo.colors/1.0.0/manifest.toml", std::ios::binary) << kManifest;
  std::ofstream(hand + "/packages/demo.colors/1.0.0/colors.txt", std::ios::binary) << "palette\n";
  zip_builder::Archive zipped;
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
  ASSERT_EQ(o.out.size(), 65u) << o.out;
  const Outcome by_hand = modpkg({"--root", hand, "export", "demo.colors", "1.0.0", base + "/b.rirudur"});
  EXPECT_EQ(by_hand.out, o.out) << "the same contents give the same digest";
  EXPECT_EQ(slurp(base + "/a.rirudur"), slurp(base + "/b.rirudur"));

  o = modpkg({"--root", r, "set"});
  EXPECT_EQ(o.out, "demo.colors@1.0.0/main\n");
  o = modpkg({"--root", r, "remove", "demo.colors", ".."});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "Cannot remove package version.\n");
  EXPECT_EQ(slurp(r + "/packages/demo.colors/1.0.0/colors.txt"), "palette\n");
  EXPECT_TRUE(fs::exists(r + "/packages"));

  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {}, {"--root"}, {"--root", "", "set"}, {"export", "demo.colors"}, {"install"}, {"set", "x"}, {"pack"}}) {
    o = modpkg(bad);
    EXPECT_EQ(o.code, 2) << testing::PrintToString(bad);
    EXPECT_EQ(o.err.rfind("usage: modpkg", 0), 0u) << o.err;
  }
  fs::remove_all(base);
}

}  // namespace
