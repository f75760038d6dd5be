/*
 * Exercises the helpers for reading configuration text and for loading and storing whole files.
 * The line and token helpers cut the caller's buffer in place and return pointers into it, moving
 * a cursor forward until it runs out and they return null. That is why their inputs are writable
 * arrays, not literals. The file tests share a fixture whose folder, dir_, holds everything they
 * create.
 */
#include "base/text_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/config_files.h"

namespace {

using config_test::Files;

TEST(TextHelpers, LinesAndTokens) {
  char text[] = "  Key = value # remark \r\nlast";
  char* cursor = text;
  char* line = NextLineStripComments(&cursor);
  EXPECT_STREQ(line, "Key = value");
  char* value = SplitKeyValue(line);
  EXPECT_STREQ(line, "Key");
  EXPECT_STREQ(value, "value");
  EXPECT_STREQ(NextLineStripComments(&cursor), "last");
  // The cursor turns null once the last line is handed out, so the next call can report the end.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(NextLineStripComments(&cursor), nullptr);

  // An empty value is a pointer to an empty string, while null means the line had no equals sign.
  char empty_value[] = "a=", empty_key[] = "=b", none[] = "ab";
  EXPECT_STREQ(SplitKeyValue(empty_value), "");
  EXPECT_STREQ(empty_value, "a");
  EXPECT_STREQ(SplitKeyValue(empty_key), "b");
  EXPECT_STREQ(empty_key, "");
  EXPECT_EQ(SplitKeyValue(none), nullptr);

  char list[] = "F1,  F2 ,F3";
  cursor = list;
  EXPECT_STREQ(NextDelim(&cursor, ','), "F1");
  EXPECT_STREQ(NextDelim(&cursor, ','), "F2 ") << "trailing blanks stay";
  EXPECT_STREQ(NextDelim(&cursor, ','), "F3");
  EXPECT_EQ(NextDelim(&cursor, ','), nullptr);

  // Blanks inside quotes belong to the string, and the cursor moves past the closing quote and the
  // blank after it. Without a closing quote the string runs to the end.
  char quoted[] = "  \"my dir/a b.ini\" rest", open_quote[] = "\"runs on";
  cursor = quoted;
  EXPECT_STREQ(NextPossiblyQuotedString(&cursor), "my dir/a b.ini");
  EXPECT_STREQ(cursor, "rest");
  cursor = open_quote;
  EXPECT_STREQ(NextPossiblyQuotedString(&cursor), "runs on");
}

TEST(TextHelpers, ComparisonsAndBooleans) {
  const char* dpad = "DpadUp";
  // A match returns the position just after the prefix, here Up. An empty prefix therefore returns
  // the start of the text, not null.
  EXPECT_EQ(StringStartsWithNoCase(dpad, "dpad"), dpad + 4);
  EXPECT_EQ(StringStartsWithNoCase(dpad, ""), dpad);
  EXPECT_EQ(StringStartsWithNoCase("Dp", "dpad"), nullptr);
  EXPECT_EQ(SkipPrefix(dpad, "dpad"), nullptr);
  EXPECT_TRUE(StringEqualsNoCase("KeyMap", "KEYMAP"));
  // Both orders are tried so that a comparison stopping at the end of either string is caught.
  EXPECT_FALSE(StringEqualsNoCase("KeyMap", "KeyMaps"));
  EXPECT_FALSE(StringEqualsNoCase("KeyMaps", "KeyMap"));

  bool v = false;
  EXPECT_TRUE(ParseBool("TRUE", &v));
  EXPECT_TRUE(v);
  EXPECT_TRUE(ParseBool("off", &v));
  EXPECT_FALSE(v);
  // Set to true first, so a refused text that stored false would show.
  v = true;
  EXPECT_FALSE(ParseBool("2", &v));
  EXPECT_FALSE(ParseBool("onx", &v));
  EXPECT_TRUE(v) << "a refused text stores nothing";
  // With no place to store the value, the return is the value itself, so a valid no gives false.
  EXPECT_TRUE(ParseBool("Yes", nullptr));
  EXPECT_FALSE(ParseBool("no", nullptr));
}

TEST(TextHelpers, PathsStringsAndArrays) {
  // Only the part after the last separator is replaced, and the caller frees the returned string.
  char* p = ReplaceFilenameWithNewPath("cfg\\main.ini", "extra.ini");
  EXPECT_STREQ(p, "cfg\\extra.ini");
  free(p);
  p = ReplaceFilenameWithNewPath("main.ini", "extra.ini");
  EXPECT_STREQ(p, "extra.ini");
  StrSet(&p, "again");
  EXPECT_STREQ(p, "again");
  free(p);

  // A zeroed struct is a valid empty array. A hundred two-byte appends force it to grow, and the
  // last pair must sit at offset 198.
  ByteArray a{};
  for (int i = 0; i < 100; ++i) ByteArray_AppendData(&a, "ab", 2);
  EXPECT_EQ(a.size, 200u);
  EXPECT_GE(a.capacity, 200u);
  EXPECT_EQ(memcmp(a.data + 198, "ab", 2), 0);
  ByteArray_Resize(&a, 3);
  EXPECT_EQ(a.size, 3u);
  ByteArray_Destroy(&a);
  EXPECT_EQ(a.data, nullptr);
}

class WholeFile : public Files {};

TEST_F(WholeFile, RegularFilesOnlyAndNeverAWait) {
  // The length is given because the contents include a zero byte; size must count past it, and the
  // added terminator lies outside size.
  const std::string file = write("a.ini", std::string("x\0y", 3));
  size_t size = 0;
  char* text = ReadWholeFile(file.c_str(), &size);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(text[3], 0);
  free(text);
  write("empty", "");
  // An empty file still returns a buffer to free, which keeps null as the sign of failure.
  text = ReadWholeFile((dir_ + "empty").c_str(), &size);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(size, 0u);
  free(text);

  // Opening a FIFO for reading normally blocks until a writer appears, so a helper that waited
  // would hang here.
  ASSERT_EQ(mkfifo((dir_ + "fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir_ + "folder").c_str(), 0755), 0);
  const struct {
    std::string path;
    int error;
  } refused[] = {{dir_ + "missing", ENOENT}, {dir_ + "fifo", EINVAL}, {dir_ + "folder", EINVAL}, {"/dev/zero", EINVAL}};
  for (const auto& r : refused) {
    // Cleared so that an error left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(ReadWholeFile(r.path.c_str(), &size), nullptr) << r.path;
    EXPECT_EQ(errno, r.error) << r.path;
  }
  // A sparse file past the limit is refused before anything is allocated.
  const int fd = open((dir_ + "huge").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // Extending the file sets its length to one byte over the limit without writing that much data.
  ASSERT_EQ(ftruncate(fd, off_t(kWholeFileMax) + 1), 0);
  close(fd);
  errno = 0;
  EXPECT_EQ(ReadWholeFile((dir_ + "huge").c_str(), &size), nullptr);
  EXPECT_EQ(errno, EFBIG);
}

TEST_F(WholeFile, StoresFollowLinksAndCreateOnlyWhenMissing) {
  write("real.ini", "old");
  // The link target is relative and so is resolved from the link's own folder.
  ASSERT_EQ(symlink("real.ini", (dir_ + "link.ini").c_str()), 0);
  ASSERT_TRUE(StoreWholeFile((dir_ + "link.ini").c_str(), "new", 3, false));
  EXPECT_EQ(read("real.ini"), "new");
  struct stat st;
  // lstat looks at the link, where stat would report the file behind it.
  ASSERT_EQ(lstat((dir_ + "link.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays";

  // With the last argument true, an existing file makes the store fail and keeps its contents.
  EXPECT_FALSE(StoreWholeFile((dir_ + "real.ini").c_str(), "x", 1, true));
  EXPECT_EQ(read("real.ini"), "new");
  ASSERT_TRUE(StoreWholeFile((dir_ + "fresh.ini").c_str(), "x", 1, true));
  EXPECT_EQ(read("fresh.ini"), "x");
}

}  // namespace
