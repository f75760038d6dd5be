/*
 * Checks path validation and the file system calls that must not touch anything beyond the path
 * they are given. The UTF-8 test is a plain table. The others work in a scratch folder whose
 * "outside" part holds a file that must survive: links are pointed at it, then trees are removed,
 * folders renamed and files created, and the tests look at whether it is still there.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

// Overlong forms matter because they hide a slash: C0 AF decodes to 0x2F, the same as "/". The
// upper limit is tested from both sides, with F4 8F BF BF as U+10FFFF and F4 90 80 80 as U+110000,
// one above it.
TEST(PlatformFs, StrictUtf8Paths) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"saves/save.srm", true},
      {"saves/\xC3\xA9t\xC3\xA9.srm", true},       // U+00E9
      {"\xE2\x82\xAC", true},                       // U+20AC
      {"\xF0\x9F\x8E\xAE", true},                   // U+1F3AE
      {"\xF4\x8F\xBF\xBF", true},                   // U+10FFFF
      {"\xC3", false},                              // cut short at the end
      {"\xC3(", false},                             // bad continuation
      {"\x80", false},                              // lone continuation
      {"\xC0\xAF", false},                          // overlong '/'
      {"\xE0\x80\xAF", false},                      // overlong '/'
      {"\xF0\x80\x80\xAF", false},                  // overlong '/'
      {"\xED\xA0\x80", false},                      // surrogate half
      {"\xF4\x90\x80\x80", false},                  // above U+10FFFF
      {"\xFF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform_path_is_utf8(c.path), c.ok) << c.path;
}

namespace {

namespace fs = std::filesystem;

// Fixture with a folder per process. SetUp clears it first, in case an earlier run with the same
// process number left one behind.
class PlatformTree : public testing::Test {
 protected:
  void SetUp() override {
    box_ = testing::TempDir() + "platform_tree_" + std::to_string(getpid());
    fs::remove_all(box_);
    fs::create_directories(box_ / "outside");
    std::ofstream(box_ / "outside" / "keep.txt") << "keep";
  }
  void TearDown() override { fs::remove_all(box_); }
  fs::path box_;
};

TEST_F(PlatformTree, RemovalNeverFollowsLinks) {
  const fs::path tree = box_ / "tree";
  fs::create_directories(tree / "a" / "b");
  std::ofstream(tree / "a" / "b" / "f") << "x";
  // A removal that walked through this link would delete keep.txt, which the check after it looks
  // for.
  fs::create_symlink(box_ / "outside", tree / "a" / "dir_link");
  fs::create_symlink(box_ / "outside" / "keep.txt", tree / "file_link");
  fs::create_symlink(box_ / "missing", tree / "dangling");
  ASSERT_TRUE(platform_tree_remove(tree.c_str()));
  // symlink_status looks at the path itself. Plain exists follows links and would report a
  // leftover dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(fs::exists(box_ / "outside" / "keep.txt"));

  // A link named as the tree is itself removed, its target kept.
  fs::create_symlink(box_ / "outside", box_ / "top_link");
  ASSERT_TRUE(platform_tree_remove((box_ / "top_link").c_str()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(box_ / "top_link")));
  EXPECT_TRUE(fs::exists(box_ / "outside" / "keep.txt"));

  errno = 0;
  EXPECT_FALSE(platform_tree_remove((box_ / "nothing").c_str()));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformTree, FolderRenameAndCreationNeverReplace) {
  const fs::path from = box_ / "from", to = box_ / "outside";
  ASSERT_TRUE(platform_dir_create_exclusive(from.c_str()));
  errno = 0;
  EXPECT_FALSE(platform_dir_create_exclusive(from.c_str()));
  EXPECT_EQ(errno, EEXIST);
  errno = 0;
  // The target holds keep.txt. The call must fail with EEXIST and leave both folders as they were,
  // which the successful rename of the same source below also confirms.
  EXPECT_FALSE(platform_dir_rename(from.c_str(), to.c_str()));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(fs::exists(to / "keep.txt"));
  ASSERT_TRUE(platform_dir_rename(from.c_str(), (box_ / "moved").c_str()));
  EXPECT_TRUE(fs::is_directory(box_ / "moved"));
  EXPECT_FALSE(fs::exists(from));

  // Writing replaces a file but never writes through a link.
  fs::create_symlink(to / "keep.txt", box_ / "link");
  errno = 0;
  // The link leads to an existing, writable file, so the refusal is due to the link itself. The
  // same file opened by its own name succeeds next.
  EXPECT_LT(platform_file_create_replace((box_ / "link").c_str()), 0);
  EXPECT_EQ(errno, ELOOP);
  int fd = platform_file_create_replace((to / "keep.txt").c_str());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(platform_file_close(fd));
  // The file held "keep", so a size of 0 shows that opening it emptied it.
  EXPECT_EQ(fs::file_size(to / "keep.txt"), 0u);
}

}  // namespace
