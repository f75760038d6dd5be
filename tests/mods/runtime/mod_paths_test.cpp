// The mod runtime's file operations and its exception boundary.
#include "mods/runtime/mod_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "mods/mod_runtime.h"
#include "mods/runtime/runtime_state.h"
#include "platform/fs.h"

namespace {

using namespace Varlune;
namespace fs = std::filesystem;

// Gives each test an empty folder of its own, named after the process id and removed again
// afterwards.
class ModFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "varlune_paths_" + std::to_string(getpid());
    // Clears what an interrupted run with the same process id may have left, since mkfifo and the
    // symlink calls fail on existing names.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ModFiles, KindsAndListing) {
  std::ofstream(dir_ / "file") << "x";
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  // The target is never created. kind() follows the link and finds nothing, while entries() still
  // lists the link by its name.
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  std::error_code error;
  const struct {
    const char* name;
    ModPaths::Kind kind;
  } kinds[] = {{"file", ModPaths::file},     {"folder", ModPaths::directory}, {"fifo", ModPaths::device},
               {"dangling", ModPaths::none}, {"missing", ModPaths::none},     {"file/below", ModPaths::none}};
  for (const auto& k : kinds) {
    // "file/below" has a regular file as its parent. That counts as absent like a missing name,
    // and neither sets the error.
    EXPECT_EQ(ModPaths::kind(dir_ / k.name, error), k.kind) << k.name;
    EXPECT_FALSE(error) << k.name;
  }
  EXPECT_EQ(ModPaths::kind("/dev/null", error), ModPaths::device);
  std::vector<fs::path> entries = ModPaths::entries(dir_, error);
  // Directory order is up to the file system, so the list is sorted before comparing.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<fs::path>{dir_ / "dangling", dir_ / "fifo", dir_ / "file", dir_ / "folder"}));
  EXPECT_TRUE(ModPaths::entries(dir_ / "missing", error).empty());
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << "a missing folder lists as empty, with the reason";
  EXPECT_TRUE(ModPaths::entries(dir_ / "file", error).empty());
  EXPECT_EQ(error, std::errc::not_a_directory);
  // The reparse flag tells a link from what it points at.
  fs::create_directory_symlink(dir_ / "folder", dir_ / "link");
  // Starts as true so that the first check proves kind() writes false, not just that it leaves the
  // flag alone.
  bool reparse = true;
  EXPECT_EQ(ModPaths::kind(dir_ / "folder", error, &reparse), ModPaths::directory);
  EXPECT_FALSE(reparse);
  EXPECT_EQ(ModPaths::kind(dir_ / "link", error, &reparse), ModPaths::directory);
  EXPECT_TRUE(reparse);
  EXPECT_TRUE(ModPaths::remove(dir_ / "link", error)) << "the link goes";
  EXPECT_TRUE(fs::is_directory(dir_ / "folder")) << "what it pointed at stays";
}

TEST_F(ModFiles, CreatingAndRemoving) {
  std::error_code error;
  std::ofstream(dir_ / "file") << "x";
  EXPECT_TRUE(ModPaths::create_directories(dir_ / "a/b/c", error));
  EXPECT_TRUE(ModPaths::create_directories(dir_ / "a/b/c", error)) << "already there";
  // An empty path has nothing to create and counts as success.
  EXPECT_TRUE(ModPaths::create_directories("", error));
  // A file on the way: ENOTDIR in the generic category, nothing made.
  EXPECT_FALSE(ModPaths::create_directories(dir_ / "file/b/c", error));
  EXPECT_EQ(error.value(), 20);
  EXPECT_EQ(&error.category(), &std::generic_category());
  EXPECT_FALSE(fs::exists(dir_ / "file/b"));
  // Another process makes the last folder at the same moment.
  static fs::path raced;
  // Static because the hook is a plain function pointer and its lambda cannot capture. It is
  // assigned separately, since a static initializer would run only once.
  raced = dir_ / "a/b/c/raced";
  // Makes the folder itself when the mkdir for it comes up, and returns 0 to let the operation go
  // on. The caller's own mkdir then meets an existing folder, which must still count as success
  // with no error.
  platform_fs_set_fault_hook([](PlatformFsOp op, const char* path) {
    if (op == kPlatformFsMkdir && raced == path) mkdir(path, 0777);
    return 0;
  });
  EXPECT_TRUE(ModPaths::create_directories(raced, error)) << error.message();
  // The hook is global and would otherwise stay active for later tests.
  platform_fs_set_fault_hook(nullptr);
  EXPECT_FALSE(error);
  EXPECT_TRUE(fs::is_directory(raced));
  EXPECT_FALSE(ModPaths::remove(dir_ / "a", error)) << "not empty";
  EXPECT_EQ(error, std::errc::directory_not_empty);
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b"));
  // False alone does not mean failure: here the error is clear, while for the non-empty folder
  // above it is set.
  EXPECT_FALSE(ModPaths::remove(dir_ / "missing", error));
  EXPECT_FALSE(error) << "a missing path is no error";
  EXPECT_TRUE(ModPaths::remove(raced, error));
  EXPECT_TRUE(ModPaths::remove(dir_ / "file", error));
  EXPECT_EQ(ModPaths::kind(dir_ / "file", error), ModPaths::none);
}

TEST(ModLongPaths, WindowsLongForms) {
  const struct {
    const char *path, *current, *expected;
  } cases[] = {
      {"D:/Games/mods/../mods/x", "C:\\work", "\\\\?\\D:\\Games\\mods\\x"},
      {"\\\\server\\share\\a\\..\\b", "C:\\work", "\\\\?\\UNC\\server\\share\\b"},
      {"\\\\server\\share", "C:\\work", "\\\\?\\UNC\\server\\share"},
      {"\\\\?\\C:\\a\\..\\b", "C:\\work", "\\\\?\\C:\\a\\..\\b"},
      {"\\\\.\\COM1", "C:\\work", "\\\\.\\COM1"},
      {"//server/share/x", "C:\\work", "\\\\?\\UNC\\server\\share\\x"},
      {"mods", "C:\\work\\gorvash", "\\\\?\\C:\\work\\gorvash\\mods"},
      {"", "C:\\work", ""},
      {"\\\\\\share\\x", "C:\\work", "\\\\?\\UNC\\\\share\\x"},
      {"C:\\a\\.\\\\b\\..\\..\\..\\c", "D:\\", "\\\\?\\C:\\c"},
  };
  for (const auto& c : cases) EXPECT_EQ(ModPaths::windows_long_form(c.path, c.current), c.expected) << c.path;
}

TEST_F(ModFiles, ReadFileMessages) {
  // The length is given because the text contains a NUL, which must survive the reading.
  std::ofstream(dir_ / "file", std::ios::binary) << std::string("a\0b", 3);
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  std::string bytes, error;
  ASSERT_TRUE(read_file(dir_ / "file", bytes, &error));
  EXPECT_EQ(bytes, std::string("a\0b", 3));
  // The FIFO must be refused without waiting for a writer.
  for (const char* name : {"missing", "folder", "fifo"}) {
    EXPECT_FALSE(read_file(dir_ / name, bytes, &error)) << name;
    EXPECT_EQ(error, "cannot open " + (dir_ / name).string()) << name;
  }
  // Sparse files at and past the limit take no room on the disk.
  { std::ofstream(dir_ / "big") << ""; }
  // 256 MiB exactly is still read; one byte more, below, is refused.
  fs::resize_file(dir_ / "big", uint64_t(256) << 20);
  ASSERT_TRUE(read_file(dir_ / "big", bytes, &error)) << error;
  EXPECT_EQ(bytes.size(), size_t(256) << 20);
  // Assigning a new string gives up the 256 MiB buffer, which clear() would usually keep.
  bytes = std::string();
  fs::resize_file(dir_ / "big", (uint64_t(256) << 20) + 1);
  EXPECT_FALSE(read_file(dir_ / "big", bytes, &error));
  EXPECT_EQ(error, "archive is too large");
  EXPECT_FALSE(read_file(dir_ / "big", bytes, nullptr));
}

TEST(ModBoundary, AnExceptionBecomesTheLastError) {
  testing::internal::CaptureStderr();
  // Called directly, without a real exception. The function name goes to stderr only; the last
  // error has just the reason.
  mod_boundary_exception("snes_mod_runtime_commit_c", "bad_alloc");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "mods: snes_mod_runtime_commit_c failed: bad_alloc\n");
  EXPECT_STREQ(snes_mod_runtime_last_error_c(), "Mods are unavailable: bad_alloc");
}

TEST(ModRomCatalog, EachHandOverCounts) {
  // Compared as a difference, because the counter runs for the whole process.
  const uint64_t before = g_rom_catalog_generation;
  // The address only has to be non-null: with a negative count it is dropped, and null with a
  // count of 0 is stored.
  snes_mod_runtime_set_rom_catalog_c(reinterpret_cast<const SnesRomRevision*>(&before), -1);
  EXPECT_EQ(g_rom_catalog, nullptr);
  EXPECT_EQ(g_rom_catalog_count, 0);
  snes_mod_runtime_set_rom_catalog_c(nullptr, 3);
  EXPECT_EQ(g_rom_catalog_count, 0);
  // Both calls count, although neither handed over a usable catalog.
  EXPECT_EQ(g_rom_catalog_generation, before + 2);
}

}  // namespace
