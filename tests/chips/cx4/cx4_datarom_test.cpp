// The Cx4 data ROM from its closed forms, and the optional cross-check file
// that a user may supply (the tests write their own).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "chips/cx4/cx4.h"
#include "chips/cx4/cx4_core.h"

namespace {

std::vector<uint32_t> table() {
  std::vector<uint32_t> t(1024);
  cx4_synthesize_data_rom(t.data());
  return t;
}

TEST(Cx4DataRom, ListedEntriesAndMonotonicSegments) {
  const std::vector<uint32_t> t = table();
  EXPECT_EQ(t[0], 0xFFFFFFu);
  EXPECT_EQ(t[1], 0x800000u);
  EXPECT_EQ(t[256], 0u);
  EXPECT_EQ(t[257], 0x100000u);
  EXPECT_EQ(t[832], 0x010000u);  // tangent of pi/4
  EXPECT_EQ(t[896], 0xFFFFFFu);  // cosine 1, kept to 24 bits
  EXPECT_EQ(t[512], 0u);
  EXPECT_EQ(t[640], 0u);
  EXPECT_EQ(t[768], 0u);
  // Integer parts are exact: reciprocals and square roots.
  for (uint32_t i = 1; i < 256; ++i) {
    EXPECT_EQ(t[i], 0x800000u / i) << i;
    const uint64_t root = t[256 + i], square = uint64_t(i) << 40;
    EXPECT_TRUE(root * root <= square && (root + 1) * (root + 1) > square) << i;
  }
  // Each trigonometric segment runs one way.
  auto rises = [&](int from, int to) {
    for (int i = from + 1; i < to; ++i)
      if (t[i] <= t[i - 1]) return i;
    return 0;
  };
  auto falls = [&](int from, int to) {
    for (int i = from + 1; i < to; ++i)
      if (t[i] >= t[i - 1]) return i;
    return 0;
  };
  EXPECT_EQ(falls(1, 256), 0);
  EXPECT_EQ(rises(256, 512), 0);
  EXPECT_EQ(rises(512, 640), 0);  // sine
  EXPECT_EQ(rises(640, 768), 0);  // arcsine
  EXPECT_EQ(rises(768, 896), 0);  // tangent
  EXPECT_EQ(falls(896, 1024), 0);  // cosine
  for (uint32_t v : t) EXPECT_LE(v, 0xFFFFFFu);
}

// Runs each case in a fresh folder of its own, with VARLUNE_CX4_ROM as given.
class Cx4CrossCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    char* cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    home_ = cwd;
    free(cwd);
    dir_ = testing::TempDir() + "cx4_datarom_" + std::to_string(getpid());
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    unsetenv("VARLUNE_CX4_ROM");
  }
  void TearDown() override {
    ASSERT_EQ(chdir(home_.c_str()), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    unsetenv("VARLUNE_CX4_ROM");
  }

  static std::vector<uint8_t> file_bytes(const std::vector<uint32_t>& t, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < 1024 && i * 3 + 2 < size; ++i)
      for (int k = 0; k < 3; ++k) bytes[i * 3 + k] = uint8_t(t[i] >> (8 * k));
    return bytes;
  }
  static void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // Loads the data ROM into a new chip; returns standard error.
  std::string load(const char* rom_path = nullptr) {
    Cx4* c = cx4_create(nullptr, 0, nullptr, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(cx4_load_firmware(c, rom_path), 1);
    std::string err = testing::internal::GetCapturedStderr();
    loaded_.assign(c->data_rom, c->data_rom + 1024);
    EXPECT_TRUE(cx4_firmware_loaded(c));
    cx4_destroy(c);
    return err;
  }

  std::string home_, dir_;
  std::vector<uint32_t> loaded_;
};

constexpr const char* kNone =
    "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is required)\n";

TEST_F(Cx4CrossCheck, ShortFilesAreSkippedAndTheNextCandidateIsUsed) {
  const std::vector<uint32_t> t = table();
  write("short.bin", file_bytes(t, 3071));
  write("cx4.rom", file_bytes(t, 3072));
  setenv("VARLUNE_CX4_ROM", "short.bin", 1);
  EXPECT_EQ(load(),
            "[cx4] short.bin is 3071 bytes, expected 3072 — ignoring\n"
            "[cx4] data ROM synthesis VERIFIED bit-exact against cx4.rom (1024/1024)\n");
  EXPECT_EQ(loaded_, t);
}

TEST_F(Cx4CrossCheck, LongerFileUsesItsFirst3072Bytes) {
  const std::vector<uint32_t> t = table();
  std::vector<uint8_t> bytes = file_bytes(t, 4000);
  for (size_t k = 3072; k < bytes.size(); ++k) bytes[k] = 0xEE;
  write("long.bin", bytes);
  setenv("VARLUNE_CX4_ROM", "long.bin", 1);
  EXPECT_EQ(load(), "[cx4] data ROM synthesis VERIFIED bit-exact against long.bin (1024/1024)\n");
}

TEST_F(Cx4CrossCheck, DifferingFileWinsWithTheMismatchReport) {
  std::vector<uint32_t> t = table();
  std::vector<uint32_t> file = t;
  file[5] = 0x000001;
  file[700] ^= 0x800000;
  ASSERT_EQ(t[5], 0x199999u);
  write("data.rom", file_bytes(file, 3072));
  ASSERT_EQ(mkdir("firmware", 0755), 0);
  setenv("VARLUNE_CX4_ROM", "data.rom", 1);
  EXPECT_EQ(load(),
            "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n"
            "[cx4] 2 of 1024 synthesized entries differ from data.rom (first at 5:\n"
            "[cx4] synth=0x199999 file=0x000001). Trusting the FILE and continuing.\n"
            "[cx4] This means the closed-form model is wrong on this platform's\n"
            "[cx4] libm — please report it; see tests/test_cx4_datarom.\n\n");
  EXPECT_EQ(loaded_, file);
}

TEST_F(Cx4CrossCheck, NoFileFoldersAndTheRomFolder) {
  EXPECT_EQ(load(), kNone);
  EXPECT_EQ(loaded_, table());

  // An empty switch is no candidate; a folder is skipped without a word.
  setenv("VARLUNE_CX4_ROM", "", 1);
  ASSERT_EQ(mkdir("cx4.data.rom", 0755), 0);
  EXPECT_EQ(load(), kNone);

  // Beside the ROM (slash or backslash), after the fixed names.
  ASSERT_EQ(mkdir("game", 0755), 0);
  write("game/cx4.rom", file_bytes(table(), 3072));
  EXPECT_EQ(load("game/x.sfc"), "[cx4] data ROM synthesis VERIFIED bit-exact against game/cx4.rom (1024/1024)\n");
  EXPECT_EQ(load("game\\x.sfc"), kNone);  // "game\" + "cx4.rom" is a different name here
  write("game\\cx4.rom", file_bytes(table(), 3072));
  EXPECT_EQ(load("game\\x.sfc"), "[cx4] data ROM synthesis VERIFIED bit-exact against game\\cx4.rom (1024/1024)\n");
  // A ROM path beyond 1,007 characters is not looked beside.
  EXPECT_EQ(load(("game/" + std::string(1002, 'a')).c_str()),
            "[cx4] data ROM synthesis VERIFIED bit-exact against game/cx4.rom (1024/1024)\n");
  EXPECT_EQ(load(("game/" + std::string(1003, 'a')).c_str()), kNone);
}

}  // namespace
