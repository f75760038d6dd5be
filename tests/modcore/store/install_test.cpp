// Installing a package from its .omod archive: staged, checked, published
// with one rename, the new version selected; every refusal leaves the
// catalog as it was and no staging folder behind.
#include "modcore/store/install.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "modcore/store/catalog.h"
#include "modcore/store/mod_root.h"
#include "modcore/store/state.h"
#include "platform/fs.h"
#include "support/zip_builder.h"

namespace {

using namespace OstrelMod;
using namespace mod_root;

// A manifest that is valid for demo at the given version, so an archive built from it is refused
// for the one thing a test changes.
std::string hello(const std::string& version, const std::string& keys = "") {
  return manifest("demo", version, feature("main") + keys);
}

// Starts from an initialised runtime with an empty catalog. Archives are kept outside the mods
// root, so a listing of the root shows what an installation did and nothing else.
class ModInstall : public ModRoot {
 protected:
  void SetUp() override {
    ModRoot::SetUp();
    ASSERT_TRUE(mod_runtime_initialize(root_, "gorvash", kSha, nullptr)) << rt_.error;
  }
  // Writes an archive beside the mods root (never inside it).
  std::string archive(const std::string& name, const std::vector<zip_builder::Entry>& entries) {
    zip_builder::Archive a;
    a.entries = entries;
    const fs::path path = root_.string() + "_" + name;
    // The stream is a temporary that closes at the end of the statement, so the whole archive is
    // on disk before its path is returned.
    std::ofstream(path, std::ios::binary) << a.bytes();
    made_.push_back(path);
    return path.string();
  }
  void TearDown() override {
    // The list can hold folders and FIFOs as well as files, hence remove_all.
    for (const fs::path& p : made_) fs::remove_all(p);
    ModRoot::TearDown();
  }
  // Hides the base fixture's install, which takes an id, a version and a manifest body; tests here
  // place ready-made packages with write() instead. It also checks that an error text is present
  // exactly when the call fails.
  std::string install(const std::string& path) {
    const int ok = internal_mod_install_archive(path.c_str());
    EXPECT_EQ(ok == 1, rt_.error.empty()) << rt_.error;
    return ok ? "ok" : rt_.error;
  }
  // Every path below the root, for before-and-after comparisons.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) out.push_back(e.path().lexically_relative(root_));
    // Directory iteration has no fixed order, so two listings can be compared only once sorted.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<fs::path> made_;
};

TEST_F(ModInstall, InstallsStagesAndSelectsTheNewVersion) {
  // 1.0.0 from a folder, chosen and committed in state.toml.
  write("packages/demo/1.0.0/manifest.toml", hello("1.0.0"));
  write("state.toml", "format_version = 1\n[[package]]\nid = \"demo\"\nversion = \"1.0.0\"\n");
  // SetUp initialised the runtime while the root was still empty. It is initialised again to take
  // in the package and the state file written since.
  ASSERT_TRUE(mod_runtime_initialize(root_, "gorvash", kSha, nullptr)) << rt_.error;
  rt_.identity[0] = 7;  // stands for a commit in force
  // A successful installation must clear this old text; the install helper checks that it is gone.
  rt_.error = "an earlier failure";
  const std::string state = read(root_ / "state.toml");

  // Covers a stored file, a compressed one and an entry for an empty folder, which must exist
  // after installation although no file needs it.
  const std::string path = archive("two.omod", {zip_builder::stored("manifest.toml", hello("2.0.0")),
                                                zip_builder::deflated("data/level.bin", std::string(5000, 'L')),
                                                zip_builder::stored("empty/", "")});
  ASSERT_EQ(install(path), "ok");
  const fs::path dir = root_ / "packages/demo/2.0.0";
  EXPECT_EQ(read(dir / "data/level.bin"), std::string(5000, 'L'));
  EXPECT_TRUE(fs::is_directory(dir / "empty"));
  ASSERT_EQ(rt_.catalog["demo"].size(), 2u);
  EXPECT_EQ(rt_.catalog["demo"]["2.0.0"].directory, dir);
  // The selection moves to 2.0.0 in memory alone. The state file and the identity still describe
  // the earlier commit.
  EXPECT_EQ(rt_.selections["demo"].version, "2.0.0");
  EXPECT_EQ(selected_package(rt_, "demo")->version, "2.0.0");
  EXPECT_EQ(read(root_ / "state.toml"), state) << "the file changes at the next commit";
  EXPECT_EQ(rt_.identity[0], 7) << "the commit in force stays";
  EXPECT_FALSE(rt_.plan_bound);
  for (const std::string& name : tree()) EXPECT_EQ(name.find(".staging-"), std::string::npos) << name;
}

TEST_F(ModInstall, RefusalsLeaveTheCatalogAsItWas) {
  write("packages/demo/1.0.0/manifest.toml", hello("1.0.0"));
  ASSERT_TRUE(mod_runtime_initialize(root_, "gorvash", kSha, nullptr)) << rt_.error;
  const std::string folder = root_.string() + "_folder.omod", fifo = root_.string() + "_fifo.omod";
  fs::create_directories(folder);
  made_.push_back(folder);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  made_.push_back(fifo);
  zip_builder::Entry bad_crc = zip_builder::stored("data.bin", "abc");
  // One flipped bit in the recorded checksum leaves the content readable, so the refusal comes
  // from the comparison after reading.
  bad_crc.crc ^= 1;
  const std::string missing = root_.string() + "_missing.omod";
  const std::string text = root_.string() + "_text.omod";
  std::ofstream(text) << "just text, long enough to look for an end record";
  made_.push_back(text);
  // The first three cases fail on the name alone. A folder and a FIFO share the message for
  // oversized archives, so that text also covers anything that is not a regular file. The later
  // archives are well formed up to the point each one is meant to fail.
  const struct {
    const char* what;
    std::string path, error;
  } cases[] = {
      {"upper-case extension, never opened", missing.substr(0, missing.size() - 4) + "OMOD",
       "Ostrel mod archives must use the .omod extension"},
      {"a .zip", root_.string() + "_x.zip", "Ostrel mod archives must use the .omod extension"},
      {"a name that is only the extension", (root_.parent_path() / ".omod").string(),
       "Ostrel mod archives must use the .omod extension"},
      {"missing", missing, "cannot open " + missing},
      {"a folder", folder, "archive is too large"},
      {"a FIFO", fifo, "archive is too large"},
      {"not a ZIP", text, "ZIP end record is missing"},
      {"an unsafe name", archive("unsafe.omod", {zip_builder::stored("manifest.toml", hello("1.1.0")),
                                                 zip_builder::stored("../escape", "x")}),
       "unsafe ZIP path: ../escape"},
      {"manifest only in a folder", archive("nested.omod", {zip_builder::stored("demo/manifest.toml", hello("1.1.0"))}),
       "archive has no root manifest.toml"},
      {"manifest a folder entry", archive("entry.omod", {zip_builder::stored("manifest.toml/", "")}),
       "archive has no root manifest.toml"},
      {"a checksum that fails", archive("crc.omod", {zip_builder::stored("manifest.toml", hello("1.1.0")), bad_crc}),
       "ZIP entry checksum failed: data.bin"},
      {"a manifest refused", archive("refused.omod", {zip_builder::stored("manifest.toml", "format_version = 2\n")}),
       "invalid or unsupported manifest field 'format_version' on line 1"},
      {"installed already", archive("again.omod", {zip_builder::stored("manifest.toml", hello("1.0.0"))}),
       "demo 1.0.0 is already installed"},
  };
  const std::vector<std::string> before = tree();
  for (const auto& c : cases) {
    EXPECT_EQ(install(c.path), c.error) << c.what;
    // Compared after each case and not once at the end, so a leftover is blamed on the archive
    // that caused it.
    EXPECT_EQ(tree(), before) << c.what;
    EXPECT_EQ(rt_.selections["demo"].version, "1.0.0") << c.what;
  }
}

TEST_F(ModInstall, ArchivesUpTo256MiBAreRead) {
  const std::string path = root_.string() + "_sparse.omod";
  made_.push_back(path);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // 268435456 is 256 * 1024 * 1024, exactly the limit. Growing the file with ftruncate writes no
  // data, and the zeros it reads as contain no end record, so the error comes from the ZIP reader.
  ASSERT_EQ(ftruncate(fd, off_t(268435456)), 0);
  EXPECT_EQ(install(path), "ZIP end record is missing") << "passes the size test";
  // One byte over the limit is refused by size, before the ZIP reader gets to report the missing
  // end record.
  ASSERT_EQ(ftruncate(fd, off_t(268435457)), 0);
  close(fd);
  EXPECT_EQ(install(path), "archive is too large");
}

TEST_F(ModInstall, TheDestinationMustStayInTheCatalog) {
  const std::string path = archive("demo.omod", {zip_builder::stored("manifest.toml", hello("1.0.0"))});
  fs::create_directories(root_ / "elsewhere");
  // fs::remove deletes a directory only when it is empty, which the catalog is here, so the link
  // can take its place.
  fs::remove(root_ / "packages");
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "packages");
  EXPECT_EQ(install(path), "package destination escapes the catalog");
  fs::remove(root_ / "packages");
  fs::create_directories(root_ / "packages");
  // Now the catalog is a real folder and the package folder is the link. Both targets lie inside
  // the mods root, yet writing through either one is refused.
  fs::create_directory_symlink(root_ / "elsewhere", root_ / "packages/demo");
  EXPECT_EQ(install(path), "package destination escapes the catalog");
  EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
  for (const std::string& name : tree()) EXPECT_EQ(name.find(".staging-"), std::string::npos) << name;
}

// The destination appears, empty, between the check and the rename.
int g_hook_calls;
// The hook is a plain function without user data, so the path it waits for is kept in a global
// that the test sets first.
fs::path g_appearing;
// Acts on a rename whose path is the awaited destination and returns 0 in every case, so it adds
// no failure of its own: what follows is the real rename meeting a folder.
int make_destination(PlatformFsOp op, const char* path) {
  if (op == kPlatformFsRename && g_appearing == path) {
    ++g_hook_calls;
    fs::create_directories(g_appearing);
  }
  return 0;
}

// The folder is left empty on purpose: a plain POSIX rename of a directory silently replaces an
// empty one, so the installer has to use a form that refuses an existing destination.
TEST_F(ModInstall, PublishingNeverReplacesAFolderMadeMeanwhile) {
  const std::string path = archive("demo.omod", {zip_builder::stored("manifest.toml", hello("1.0.0"))});
  g_appearing = root_ / "packages/demo/1.0.0";
  g_hook_calls = 0;
  platform_fs_set_fault_hook(make_destination);
  const std::string result = install(path);
  // Taken out before the checks, so that the hook does not act on later file operations or other
  // tests.
  platform_fs_set_fault_hook(nullptr);
  // Shows that the rename was really reached; without it the same message could come from the
  // earlier check for an installed version.
  EXPECT_EQ(g_hook_calls, 1);
  EXPECT_EQ(result, "demo 1.0.0 is already installed");
  EXPECT_TRUE(fs::is_empty(g_appearing));
  for (const std::string& name : tree()) EXPECT_EQ(name.find(".staging-"), std::string::npos) << name;
}

TEST_F(ModInstall, NeedsAnInitialisedContext) {
  const std::string path = archive("demo.omod", {zip_builder::stored("manifest.toml", hello("1.0.0"))});
  // A null path on an initialised context returns 0 and sets no text, so callers cannot rely on a
  // message for each refusal. The helper expects one, which is why this test calls the function
  // directly.
  EXPECT_EQ(internal_mod_install_archive(nullptr), 0);
  EXPECT_EQ(rt_.error, "");
  Runtime fresh;
  // From here the call works on the fresh runtime and not on the fixture's, which was initialised
  // in SetUp.
  ActiveRuntimeScope other(&fresh);
  EXPECT_EQ(internal_mod_install_archive(path.c_str()), 0);
  EXPECT_EQ(fresh.error, "") << "no text when never initialised";
  EXPECT_FALSE(fs::exists(root_ / "packages/demo"));
  ActiveRuntimeScope none(nullptr);
  // With no active runtime there is nowhere to store an error, and the call throws instead of
  // returning 0.
  EXPECT_THROW(internal_mod_install_archive(path.c_str()), std::logic_error);
}

}  // namespace
