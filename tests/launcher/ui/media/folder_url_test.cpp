// Folders as file: URLs.
#include "launcher/ui/media/folder_url.h"

#include <sys/stat.h>

#include "support/config_files.h"

namespace {

// Checks how folder paths turn into file: URLs, first as pure text and then against real folders
// on disk. The text test converts paths that need not exist, one table row per rule. The disk test
// goes through the call that looks the folder up and hands back a URL or an error in two out
// strings. It also moves the working folder, which the whole process shares, and moves it away
// again at its end.
TEST(FolderUrl, PathsBecomePercentEncodedUrls) {
  struct Case {
    const char* why;
    const char* path;
    const char* url;
  } cases[] = {
      {"an absolute path", "/home/p/My Games", "file:///home/p/My%20Games"},
      {"a network path", "//srv/x", "file://srv/x"},
      {"a network path in backslashes", "\\\\srv\\share\\a b", "file://srv/share/a%20b"},
      {"a drive path keeps its colon", "C:/Games/a b", "file:///C:/Games/a%20b"},
      {"a colon elsewhere is encoded", "/a:b", "file:///a%3Ab"},
      {"non-ASCII letters byte by byte", "/Spiele/Über", "file:///Spiele/%C3%9Cber"},
      {"dots fold away", "/a/./b/../c", "file:///a/c"},
      {"the unreserved marks stay", "/a-b_c~d.e", "file:///a-b_c~d.e"},
      {"percent and hash are encoded", "/100%#1", "file:///100%25%231"},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher_directory_path_url(c.path), c.url) << c.why;
  EXPECT_EQ(launcher_directory_utf8_bytes("/Spiele/Über"), "/Spiele/Über");
}

class FolderUrlOnDisk : public config_test::Files {};

TEST_F(FolderUrlOnDisk, OnlyAnExistingFolderGivesAUrl) {
  ASSERT_EQ(mkdir((dir_ + "a b").c_str(), 0777), 0);
  std::string url = "stale", error = "stale";
  ASSERT_TRUE(launcher_directory_url((dir_ + "a b").c_str(), &url, &error));
  EXPECT_EQ(url, "file://" + dir_ + "a%20b");
  EXPECT_EQ(url.substr(0, 8), "file:///");
  EXPECT_EQ(error, "");

  // A relative path resolves against the working folder, so "a b" has to give the same absolute
  // URL as the full path did.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_TRUE(launcher_directory_url("a b", &url, &error)) << "relative to the working folder";
  EXPECT_EQ(url, "file://" + dir_ + "a%20b");

  struct Case {
    std::string path;
    const char* error;
  } cases[] = {
      {write("file.txt", "x"), "The selected folder does not exist."},
      {dir_ + "missing", "The selected folder does not exist."},
      {"", "No folder selected."},
  };
  for (const Case& c : cases) {
    // Set afresh each round, so the empty string expected below can only come from the failing
    // call.
    url = "stale";
    EXPECT_FALSE(launcher_directory_url(c.path.c_str(), &url, &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_EQ(url, "") << c.path;
  }
  EXPECT_FALSE(launcher_directory_url(nullptr, &url, &error));
  EXPECT_EQ(error, "No folder selected.");
  // The working folder outlives the test, so step out of the fixture's directory before others
  // run.
  ASSERT_EQ(chdir(testing::TempDir().c_str()), 0);
}

}  // namespace
