/*
 * Checks file reading that accepts regular files only, and the sorting of output paths into kinds.
 * A fixture lays out one of each sort of path: a file, an empty file, a pipe, a folder, a good
 * link and a broken one. The reading test sends them through the whole-file, first-bytes and
 * plain-open calls and compares results and errno. The output test maps similar paths to their
 * kinds and then tries the null device. An alarm guards both, since opening a pipe can wait for
 * ever.
 */
#include "platform/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Fixture with one path of each sort in a folder named after the process, so parallel runs don't
// collide.
class FileAccess : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::TempDir() + "file_access_" + std::to_string(getpid()) + "/";
    ASSERT_EQ(system(("rm -rf '" + dir_ + "' && mkdir -p '" + dir_ + "'").c_str()), 0);
    std::ofstream(dir_ + "file") << "hello";
    std::ofstream(dir_ + "empty");
    // A plain open of a pipe for reading blocks until a writer comes, and none ever does here.
    ASSERT_EQ(mkfifo((dir_ + "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir_ + "folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink((dir_ + "nowhere").c_str(), (dir_ + "dangling").c_str()), 0);
    ASSERT_EQ(symlink((dir_ + "file").c_str(), (dir_ + "link").c_str()), 0);
    // Nothing handles SIGALRM, so its default action ends the process after ten seconds. TearDown
    // cancels it before the cleanup.
    alarm(10);  // an open that waits ends the test instead of the suite's time
  }
  void TearDown() override {
    alarm(0);
    if (!HasFailure()) system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string dir_;
};

// Anything but a regular file is answered at once, without waiting.
TEST_F(FileAccess, OnlyRegularFilesAreRead) {
  struct Case {
    std::string path;
    const char* text;  // null: read
    int err;
  };
  const Case cases[] = {
      {dir_ + "file", nullptr, 0},
      {dir_ + "link", nullptr, 0},
      {dir_ + "empty", nullptr, 0},
      {dir_ + "fifo", "not a regular file", ENODEV},
      {dir_ + "folder", "not a regular file", EISDIR},
      {"/dev/zero", "not a regular file", ENODEV},
      {"/dev/full", "not a regular file", ENODEV},
      {dir_ + "dangling", nullptr, ENOENT},
      {dir_ + "missing", nullptr, ENOENT},
      {"", nullptr, ENOENT},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so an errno left by the row before can't pass for this one's.
    errno = 0;
    // Starting at 99 shows that a failed read sets the size to 0 and doesn't leave it alone.
    size_t size = 99;
    char* text = platform_file_read_regular(c.path.c_str(), 1024, &size);
    if (c.err == 0) {
      ASSERT_NE(text, nullptr) << c.path;
      EXPECT_EQ(std::string(text), c.path.find("empty") != std::string::npos ? "" : "hello") << c.path;
      // The size leaves out the terminator that makes the result usable as a string. The caller
      // owns the memory and frees it.
      EXPECT_EQ(size, strlen(text));
      free(text);
      continue;
    }
    EXPECT_EQ(text, nullptr) << c.path;
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(errno, c.err) << c.path;
    // The rows for absent paths give no text, so for them errno alone is compared.
    if (c.text) {
      EXPECT_STREQ(platform_file_error_text(errno), c.text) << c.path;
    }
    EXPECT_EQ(platform_file_open_regular(c.path.c_str()), -1) << c.path;
  }

  char head[8] = "";
  EXPECT_EQ(platform_file_read_head((dir_ + "file").c_str(), head, 3), 3) << "the first bytes of a larger file";
  EXPECT_EQ(std::string(head, 3), "hel");
  EXPECT_EQ(platform_file_read_head((dir_ + "link").c_str(), head, sizeof(head)), 5);
  errno = 0;
  EXPECT_EQ(platform_file_read_head((dir_ + "fifo").c_str(), head, sizeof(head)), -1);
  EXPECT_EQ(errno, ENODEV);

  errno = 0;
  EXPECT_EQ(platform_file_read_regular((dir_ + "file").c_str(), 4, nullptr), nullptr) << "five bytes over a limit of 4";
  EXPECT_EQ(errno, EFBIG);
  // The limit is inclusive: five bytes pass a limit of 5 and fail one of 4.
  char* exact = platform_file_read_regular((dir_ + "file").c_str(), 5, nullptr);
  EXPECT_NE(exact, nullptr);
  free(exact);

  const int fd = platform_file_open_regular((dir_ + "file").c_str());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again once it is known to be a file";
  close(fd);
}

// Links count as what they lead to, but a dangling one is Other and not Absent, so a caller
// doesn't take it for a free name. A path below a plain file is Absent.
TEST_F(FileAccess, OutputKinds) {
  const std::pair<std::string, PlatformOutputKind> cases[] = {
      {dir_ + "missing", kPlatformOutputAbsent}, {dir_ + "file", kPlatformOutputFile},
      {dir_ + "link", kPlatformOutputFile},      {"/dev/null", kPlatformOutputNull},
      {dir_ + "fifo", kPlatformOutputOther},     {dir_ + "folder", kPlatformOutputOther},
      {dir_ + "dangling", kPlatformOutputOther}, {"/dev/full", kPlatformOutputOther},
      {"/dev/zero", kPlatformOutputOther},       {dir_ + "file/below", kPlatformOutputAbsent},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(platform_output_kind(path.c_str()), kind) << path;
  const int fd = platform_null_open("/dev/null");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "x", 1), 1);
  close(fd);
  // Another character device is refused, even one that can be opened for writing.
  EXPECT_EQ(platform_null_open("/dev/full"), -1);
}

}  // namespace
