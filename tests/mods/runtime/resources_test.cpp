// Files and folders a feature needs from the player: the status each
// selection gets, digests kept while a file stays the same, shared paths and
// the three entries that report them.
#include "mods/runtime/resources.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/hashes.h"
#include "mods/mod_runtime.h"
#include "mods/runtime/catalog.h"
#include "rom/rom_identity.h"

namespace {

using namespace Varlune;
namespace fs = std::filesystem;

// Judges player-selected paths against Resource records, then follows such selections through an
// installed package. The fixture gives a test an empty folder and a fresh Runtime; write puts
// files there, and judge runs validate_resource_file on them. The hex helper supplies the digests
// that a Resource and the catalog declare. The last test instead writes a manifest, initializes
// the runtime from it and calls the C entries, which read the same process-wide state() that the
// test edits directly.
std::string digest_of(const std::string& bytes) {
  uint8_t sum[32];
  sha256_compute(bytes.data(), bytes.size(), sum);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : sum) text += std::string{kHex[b >> 4], kHex[b & 15]};
  return text;
}

class ModResources : public testing::Test {
 protected:
  void SetUp() override {
    root_ = testing::TempDir() + "varlune_resources_" + std::to_string(getpid());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The runtime is process-wide, so a package or selection left by an earlier test would
    // otherwise still count here.
    state() = Runtime();
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root_);
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = root_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // The prefix carries the return value and the rest the status, so one comparison also catches a
  // right text that comes with the wrong verdict.
  static std::string judge(const Resource& resource, const std::string& path) {
    std::string status;
    const bool usable = validate_resource_file(resource, path, &status);
    return (usable ? "yes: " : "no: ") + status;
  }

  fs::path root_;
};

TEST_F(ModResources, EachSelectionItsStatus) {
  Resource file, folder, optional, msu, sized, sha1;
  folder.format = "folder";
  optional.required = false;
  msu.format = "file-or-directory";
  msu.identity = "snes.msu1.pack";
  sized.size = 4;
  sha1.normalized_sha1 = std::string(40, 'a');
  const std::string text = write("data.bin", "12345");
  // Both files are empty, so their rows can only turn on the extension; .MSU passes, so letter
  // case does not matter.
  const std::string upper = write("pack.MSU", "");
  const std::string pcm = write("track.pcm", "");
  const std::string fifo = (root_ / "fifo").string();
  // Opening a FIFO for reading blocks until a writer comes, so the check has to turn it away by
  // its type; a plain open would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string dangling = (root_ / "dangling").string();
  // The target is relative to the link's own folder, where no "gone" exists: the link is there,
  // but following it fails.
  ASSERT_EQ(symlink("gone", dangling.c_str()), 0);
  // The rows refer to the Resource objects above without copying them, so those must live as long
  // as the table. In the sized row 5 bytes meet a declared 4. In the sha1 row the digest is not
  // compared yet, so forty a's still pass.
  const struct {
    const Resource& resource;
    std::string path, result;
  } cases[] = {
      {file, "", "no: Required: select a file"},
      {folder, "", "no: Required: select a folder"},
      {optional, "", "yes: Not selected"},
      {file, text, "yes: Selected"},
      {file, root_.string(), "no: File not found"},
      {file, fifo, "no: File not found"},
      {file, dangling, "no: File not found"},
      {folder, text, "no: Folder not found"},
      {folder, root_.string(), "yes: Selected"},
      {msu, upper, "yes: Selected"},
      {msu, pcm, "no: Select an .msu file"},
      {msu, root_.string(), "yes: Selected"},
      {sized, text, "no: File size does not match"},
      {sha1, text, "yes: Selected; identity verified at launch"},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.resource, c.path), c.result) << c.path;
}

TEST_F(ModResources, RomDigestsAreKeptWhileTheFileStays) {
  const std::string good(0x8000, 'g');
  Resource rom;
  rom.normalized_sha256 = digest_of(good);
  rom.size = 0;
  const std::string path = write("rom.sfc", good);
  EXPECT_EQ(judge(rom, path), "yes: ROM verified");
  // Same size and time: the kept digest answers, though the bytes changed.
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  write("rom.sfc", std::string(0x8000, 'b'));
  // Writing moves the modification time, so the old one is put back only afterwards. The inode's
  // change time cannot be set this way, so the kept digest must not depend on it.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  EXPECT_EQ(judge(rom, path), "yes: ROM verified");
  // A new time: hashed again, and not the ROM.
  const struct timespec later[2] = {before.st_atim, {before.st_mtim.tv_sec + 5, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  EXPECT_EQ(judge(rom, path), "no: Not a known dump. Select the original ROM (SHA-256 " +
                                 rom.normalized_sha256 + ").")
      << "the identity check's short message";
  // Another known revision: the identity check names it, once the host's
  // catalog (a new generation) replaces the text kept for the old one.
  const std::string other_digest = digest_of(std::string(0x8000, 'b'));
  const SnesRomRevision catalog[] = {{"Rev A", other_digest.c_str(), nullptr, nullptr, nullptr}};
  snes_mod_runtime_set_rom_catalog_c(catalog, 1);
  EXPECT_EQ(judge(rom, path), "no: Wrong ROM: this is Rev A. Select the original ROM (SHA-256 " +
                                 rom.normalized_sha256 + ").");
  snes_mod_runtime_set_rom_catalog_c(nullptr, 0);
  // Past 64 MiB nothing is read.
  const std::string big = (root_ / "big.sfc").string();
  // truncate stretches the empty file to 73,400,320 bytes, past the limit of 67,108,864, without
  // writing them.
  ASSERT_EQ(truncate(write("big.sfc", "").c_str(), 70 << 20), 0);
  EXPECT_EQ(judge(rom, big), "no: ROM size is invalid");
  Resource sized = rom;
  sized.size = 5;
  EXPECT_EQ(judge(sized, big), "no: File size does not match") << "the size is judged before any hashing";
}

TEST_F(ModResources, SharedKeysAndTheEntries) {
  const std::string sha(64, '0');
  const fs::path manifest = root_ / "mods/packages/demo.pkg/1.0.0/manifest.toml";
  fs::create_directories(manifest.parent_path());
  // alpha and beta each declare a pack under one key, beta also needs a ROM that has no key, and
  // gamma needs nothing, so it must not appear among the missing.
  std::ofstream(manifest) << "format_version = 1\nid = \"demo.pkg\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
                             "[[target]]\ngame_id = \"g\"\nrom_sha256 = \"" + sha + "\"\n"
                             "[[feature]]\nid = \"alpha\"\nname = \"A\"\n[[feature]]\nid = \"beta\"\nname = \"B\"\n"
                             "[[feature]]\nid = \"gamma\"\nname = \"C\"\n"
                             "[[resource]]\nfeature = \"alpha\"\nid = \"pack\"\nlabel = \"P\"\nshared_key = \"music\"\n"
                             "[[resource]]\nfeature = \"beta\"\nid = \"pack\"\nlabel = \"P\"\nshared_key = \"music\"\n"
                             "[[resource]]\nfeature = \"beta\"\nid = \"rom\"\nlabel = \"R\"\n";
  // Eight bytes hold "alpha" and its zero, but not a separator and "beta" as well. The count still
  // covers both features, and beta counts once although two of its resources are missing.
  char buffer[8];
  EXPECT_EQ(snes_mod_runtime_missing_files_c("demo.pkg", buffer, sizeof(buffer)), 0) << "nothing installed yet";
  std::string error;
  ASSERT_TRUE(mod_runtime_initialize(root_ / "mods", "g", sha, &error)) << error;
  EXPECT_EQ(snes_mod_runtime_missing_files_c("demo.pkg", buffer, sizeof(buffer)), 2);
  EXPECT_STREQ(buffer, "alpha") << "beta does not fit behind it";
  EXPECT_EQ(snes_mod_runtime_missing_files_c(nullptr, buffer, sizeof(buffer)), 0);
  // A path chosen for alpha's pack serves beta's through the key.
  const std::string pack = write("a.msu", "");
  state().selection["demo.pkg"].features["alpha"].resources["pack"] = pack;
  char path[256];
  EXPECT_EQ(snes_mod_runtime_resource_path_c("demo.pkg", "beta", "pack", path, sizeof(path)), 1);
  EXPECT_EQ(path, pack);
  EXPECT_EQ(snes_mod_runtime_resource_path_c("demo.pkg", "beta", "pack", path, 4), 0) << "too long: nothing";
  EXPECT_STREQ(path, "");
  EXPECT_EQ(snes_mod_runtime_resource_path_c("demo.pkg", "beta", "rom", path, sizeof(path)), 0) << "none selected";
  EXPECT_EQ(snes_mod_runtime_resource_path_c("demo.pkg", "none", "pack", path, sizeof(path)), 0);
  // alpha is complete now; beta lacks only its ROM, which has no key to get a path through.
  char longer[16];
  EXPECT_EQ(snes_mod_runtime_missing_files_c("demo.pkg", longer, sizeof(longer)), 1);
  EXPECT_STREQ(longer, "beta");
  const std::string folder = manifest.parent_path().string();
  EXPECT_EQ(snes_mod_runtime_package_root_c("demo.pkg", "", path, sizeof(path)), 1);
  EXPECT_EQ(path, folder);
  EXPECT_EQ(snes_mod_runtime_package_root_c("demo.pkg", "1.0.0", path, sizeof(path)), 1);
  EXPECT_EQ(snes_mod_runtime_package_root_c("demo.pkg", "2.0", path, sizeof(path)), 0);
  // The text needs folder.size() + 1 bytes. One byte short gives an empty string, not a cut path
  // that could name another folder.
  EXPECT_EQ(snes_mod_runtime_package_root_c("demo.pkg", "", path, folder.size()), 0) << "no room for the zero";
  EXPECT_STREQ(path, "");
}

}  // namespace
