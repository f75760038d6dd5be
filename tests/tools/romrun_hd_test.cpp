// A ROM showing a Mode 7 plane under a constant rotation, run by romrun with
// --hd-out: at scale 1 the HD picture is the frame itself, at scale 2 the
// sample at each pixel's centre is the frame's pixel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/mode7_image.h"

namespace {

// These tests write a generated Mode 7 image to a temporary ROM file, run romrun on it as a child
// process, and judge the run by its exit code, its captured output and the PNGs it leaves. Scratch
// names carry the process id, so test processes running side by side do not share files. Reading a
// picture also deletes it, so the second run's HD picture cannot be mistaken for the first one's
// under the same name.
std::string scratch(const std::string& name) {
  return testing::TempDir() + "romrun_hd_" + std::to_string(getpid()) + "_" + name;
}

// Runs romrun with its output streams in a scratch file; the exit code, or -1.
int romrun(const std::vector<std::string>& args, std::string* log) {
  const std::string log_path = scratch("log");
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child leaves through _exit, so it never returns into the test framework or flushes
    // buffers copied from the parent.
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(GORVASH_ROMRUN_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The code stays -1 when the fork fails or a signal ends the child; 127 means the redirection or
  // the exec failed.
  int status = 0, code = -1;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) code = WEXITSTATUS(status);
  std::ifstream in(log_path, std::ios::binary);
  log->assign(std::istreambuf_iterator<char>(in), {});
  unlink(log_path.c_str());
  return code;
}

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

bool load_png(const std::string& path, Picture* out) {
  int channels = 0;
  uint8_t* rgb = stbi_load(path.c_str(), &out->width, &out->height, &channels, 3);
  if (!rgb) return false;
  out->pixels.resize(size_t(out->width) * out->height);
  // Bytes 12 34 56 (hex) become 0x123456, so a whole pixel compares as one number.
  for (size_t i = 0; i < out->pixels.size(); ++i)
    out->pixels[i] = uint32_t(rgb[3 * i]) << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
  stbi_image_free(rgb);
  unlink(path.c_str());
  return true;
}

TEST(RomrunHd, HdOutAtScaleOneIsTheFrameAndAtTwoKeepsPixelCentres) {
  const std::string rom_path = scratch("fixture.sfc"), native = scratch("native.png"), hd = scratch("hd.png");
  const std::vector<uint8_t> image = mode7_plane_image();
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // romrun opens it.
  std::ofstream(rom_path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

  std::string log;
  ASSERT_EQ(romrun({"--frames", "3", "--frame-out", native, "--hd-out", hd, "--hd-scale", "1", rom_path}, &log), 0)
      << log;
  Picture frame, one, two;
  ASSERT_TRUE(load_png(native, &frame));
  ASSERT_TRUE(load_png(hd, &one));
  ASSERT_EQ(one.width, 256);
  ASSERT_EQ(one.height, 224);
  EXPECT_TRUE(one.pixels == frame.pixels);
  // Not a blank picture: the plane shows many colours.
  int changes = 0;
  // Counts neighbours in storage order that differ; a picture of one colour would give 0.
  for (size_t i = 1; i < frame.pixels.size(); ++i) changes += frame.pixels[i] != frame.pixels[i - 1];
  EXPECT_GT(changes, 10000);

  ASSERT_EQ(romrun({"--frames", "3", "--hd-out", hd, rom_path}, &log), 0) << log;  // scale 2 by default
  ASSERT_TRUE(load_png(hd, &two));
  ASSERT_EQ(two.width, 512);
  ASSERT_EQ(two.height, 448);
  int same = 0;
  // Takes the lower right sample of each 2 x 2 block: pixel (3, 1) is compared with column 7 of
  // row 3, index 1543. Of 57,344 pixels, 54,476 must agree.
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 256; ++x) same += two.pixels[(2 * y + 1) * 512 + 2 * x + 1] == frame.pixels[y * 256 + x];
  EXPECT_GE(same, 256 * 224 * 95 / 100);
  unlink(rom_path.c_str());
}

TEST(RomrunHd, BadScaleAndMissingFrameAreReported) {
  const std::string rom_path = scratch("fixture.sfc"), hd = scratch("hd.png");
  const std::vector<uint8_t> image = mode7_plane_image();
  std::ofstream(rom_path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  std::string log;
  for (const char* scale : {"0", "65", "x"}) {
    EXPECT_EQ(romrun({"--hd-out", hd, "--hd-scale", scale, rom_path}, &log), 2) << scale;
    EXPECT_NE(log.find("bad --hd-scale"), std::string::npos) << log;
  }
  EXPECT_EQ(romrun({"--hd-scale", "2", rom_path}, &log), 2);
  EXPECT_NE(log.find("--hd-scale needs --hd-out"), std::string::npos) << log;
  // No frame run, nothing captured.
  EXPECT_EQ(romrun({"--frames", "0", "--hd-out", hd, rom_path}, &log), 1);
  EXPECT_NE(log.find("no Mode 7 line"), std::string::npos) << log;
  // No run in this test may have created the picture, the refused ones included.
  EXPECT_NE(access(hd.c_str(), F_OK), 0);
  unlink(rom_path.c_str());
}

}  // namespace
