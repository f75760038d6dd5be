/*
 * Formats memory card files in the test's folder and reads the bytes back, then checks the calls
 * that must be refused. A hook in the platform's file layer counts operations or makes one step
 * fail, so error paths run without a full disk. A refusal is expected to leave the folder as it
 * was.
 */
#include "launcher/model/cards/memcard_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/fs.h"
#include "support/config_files.h"

namespace {

class MemcardImage : public config_test::Files {
 protected:
  void TearDown() override {
    // The hook is global, so one left set by a failed test would reach the tests after it.
    platform_fs_set_fault_hook(nullptr);
    config_test::Files::TearDown();
  }
  bool exists(const std::string& name) {
    struct stat st;
    return lstat((dir_ + name).c_str(), &st) == 0;
  }
};

uint8_t byte_at(const std::string& image, size_t i) { return uint8_t(image[i]); }

TEST_F(MemcardImage, AFormattedCardHasEverySaveBlockFree) {
  const std::string path = dir_ + "new.mcd";
  ASSERT_EQ(ostrelui_memcard_format_file(path.c_str()), 0);
  const std::string card = read("new.mcd");
  ASSERT_EQ(card.size(), 131072u);

  EXPECT_EQ(card.substr(0, 2), "MC");
  // A frame is 128 bytes and its last byte is the XOR of the others: 'M' ^ 'C' is 0x4D ^ 0x43 =
  // 0x0E. In a directory frame the two 0xFF bytes cancel, leaving 0xA0.
  EXPECT_EQ(byte_at(card, 127), 0x0E);
  for (int frame = 1; frame <= 15; ++frame) {
    const size_t at = size_t(frame) * 128;
    EXPECT_EQ(byte_at(card, at), 0xA0) << "directory frame " << frame;
    EXPECT_EQ(byte_at(card, at + 8), 0xFF) << frame;
    EXPECT_EQ(byte_at(card, at + 9), 0xFF) << frame;
    EXPECT_EQ(byte_at(card, at + 127), 0xA0) << frame;
  }
  for (int frame = 16; frame <= 35; ++frame) {
    const size_t at = size_t(frame) * 128;
    EXPECT_EQ(card.substr(at, 4), std::string(4, '\xFF')) << "broken-sector frame " << frame;
    EXPECT_EQ(card.substr(at + 4, 4), std::string(4, '\0')) << frame;
    EXPECT_EQ(byte_at(card, at + 127), 0x00) << frame;
  }
  // Runs from the end of frame 35 (36 * 128 = 4608) to frame 63 (63 * 128 = 8064), which repeats
  // the header frame.
  EXPECT_EQ(card.substr(4608, 8064 - 4608), std::string(8064 - 4608, '\0'));
  EXPECT_EQ(card.substr(8064, 128), card.substr(0, 128));
  EXPECT_EQ(card.substr(8192), std::string(131072 - 8192, '\xFF'));

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the owner's alone";
}

TEST_F(MemcardImage, AnExistingFileStaysAsItWas) {
  const std::string path = write("old.mcd", "saves of the player");
  EXPECT_EQ(ostrelui_memcard_format_file(path.c_str()), -1);
  EXPECT_EQ(read("old.mcd"), "saves of the player");
}

int s_calls;
int count_calls(PlatformFsOp, const char*) {
  ++s_calls;
  return 0;
}

TEST_F(MemcardImage, NoPathTouchesNothing) {
  s_calls = 0;
  platform_fs_set_fault_hook(count_calls);
  EXPECT_EQ(ostrelui_memcard_format_file(""), -1);
  EXPECT_EQ(ostrelui_memcard_format_file(nullptr), -1);
  EXPECT_EQ(s_calls, 0);
}

PlatformFsOp s_fail;
int fail_one(PlatformFsOp op, const char*) { return op == s_fail ? ENOSPC : 0; }

TEST_F(MemcardImage, AFailedWriteLeavesNoCardBehind) {
  // These steps come after the file has been created, so the formatter has to remove it again when
  // one fails.
  const PlatformFsOp steps[] = {kPlatformFsWrite, kPlatformFsSync, kPlatformFsClose};
  for (PlatformFsOp op : steps) {
    s_fail = op;
    platform_fs_set_fault_hook(fail_one);
    EXPECT_EQ(ostrelui_memcard_format_file((dir_ + "card.mcd").c_str()), -1) << op;
    platform_fs_set_fault_hook(nullptr);
    EXPECT_FALSE(exists("card.mcd")) << op;
  }
}

TEST_F(MemcardImage, PathsThatNameNoNewFileAreRefused) {
  ASSERT_EQ(mkdir((dir_ + "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir_ + "fifo").c_str(), 0600), 0);
  // The name is sized so that the whole path is 1,024 bytes however long dir_ is.
  const std::string long_name = dir_ + std::string(1024 - dir_.size(), 'n');
  struct Case {
    const char* why;
    std::string path;
  } cases[] = {
      {"a folder", dir_ + "folder"},
      {"a FIFO, never opened", dir_ + "fifo"},
      {"1,024 bytes", long_name},
      {"a folder that is not there", dir_ + "missing/card.mcd"},
      {"not UTF-8", dir_ + "\xC3(.mcd"},
  };
  for (const Case& c : cases) EXPECT_EQ(ostrelui_memcard_format_file(c.path.c_str()), -1) << c.why;
  struct stat st;
  ASSERT_EQ(lstat((dir_ + "fifo").c_str(), &st), 0);
  // A refusal must not clean up what the call did not make: the FIFO and the folder are still
  // there.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(lstat((dir_ + "folder").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_FALSE(exists(std::string(1024 - dir_.size(), 'n')));
}

}  // namespace
