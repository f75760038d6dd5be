// Runs the built romrun program as a child process.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/rom_builder.h"
#include "tools/romrun_child.h"

namespace {

using romrun_child::Outcome;
using romrun_child::scratch;
using romrun_child::slurp;
using romrun_child::write_image;

Outcome romrun(const std::vector<std::string>& args) { return romrun_child::run(args); }

// Width and height from a PNG's header chunk.
std::pair<int, int> png_size(const std::string& bytes) {
  // Bytes 0-7 are the PNG signature and 8-15 the length and type of the first chunk, so the width
  // sits at 16 and the height at 20, which takes 24 bytes. Shorter or foreign data yields {0, 0},
  // which the caller's size comparison then rejects.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  // PNG integers are big-endian. The uint8_t casts keep a byte of $80 or more from being
  // sign-extended over the higher ones; 00 00 01 00 gives 1 << 8 = 256.
  auto be32 = [&](size_t at) {
    return int(uint8_t(bytes[at]) << 24 | uint8_t(bytes[at + 1]) << 16 | uint8_t(bytes[at + 2]) << 8 |
               uint8_t(bytes[at + 3]));
  };
  return {be32(16), be32(20)};
}

}  // namespace

TEST(Romrun, BadArgumentsExitTwoWithUsage) {
  // No test creates x.sfc, and a missing ROM exits with 1, so code 2 also shows that the arguments
  // are rejected before the ROM is looked at.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--frames"},
      {"--frames", "ten", "x.sfc"},
      {"--frames", "-1", "x.sfc"},
      {"--input", "5", "x.sfc"},
      {"--input", "1:1000", "x.sfc"},
      {"--input", "1:10,", "x.sfc"},
      {"--every", "2", "x.sfc"},
      {"--frames-dir", "d", "--every", "0", "x.sfc"},
      {"--driver", "fast", "x.sfc"},
      {"--wram-out", "", "x.sfc"},
      {"--bogus", "x.sfc"},
      {"a.sfc", "b.sfc"},
  };
  for (const auto& args : cases) {
    std::string shown;
    // The quotes make an empty argument visible in the failure message.
    for (const std::string& a : args) shown += "'" + a + "' ";
    Outcome r = romrun(args);
    EXPECT_EQ(r.code, 2) << shown << r.err;
    EXPECT_NE(r.err.find("usage: romrun"), std::string::npos) << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
}

TEST(Romrun, UnloadableImagesExitOneWithTheirMessage) {
  Outcome missing = romrun({scratch("absent.sfc")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("cannot read ROM"), std::string::npos) << missing.err;

  const std::string small = write_image("small.sfc", std::vector<uint8_t>(100));
  Outcome tiny = romrun({small});
  EXPECT_EQ(tiny.code, 1);
  EXPECT_NE(tiny.err.find("Failed to load rom: rom to small (100 bytes)"), std::string::npos) << tiny.err;
  EXPECT_EQ(tiny.out, "");
  unlink(small.c_str());

  // Nothing that is not a regular file is opened for reading (a FIFO would
  // block for good), and an empty file says so.
  const std::string fifo = scratch("fifo.sfc"), folder = scratch("folder.sfc"), empty = write_image("empty.sfc", {});
  // These must succeed before the loop: an absent path would be refused for another reason than
  // its file type.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "not a regular file"},
      {folder, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {empty, "cannot load ROM " + empty + ": the file is empty"},
  };
  for (const auto& [path, reason] : cases) {
    Outcome r = romrun({path});
    EXPECT_EQ(r.code, 1) << path;
    EXPECT_NE(r.err.find(reason), std::string::npos) << path << ": " << r.err;
    EXPECT_EQ(r.out, "") << path;
  }
  unlink(fifo.c_str());
  rmdir(folder.c_str());
  unlink(empty.c_str());
}

TEST(Romrun, WritesTheResultLineAndEveryOutput) {
  using enum Am;
  Asm code(0x008000);
  code.label("spin").bra("spin");
  // RAM size code 1 means 1024 << 1 = 2048 bytes, the battery RAM size checked below.
  const std::string rom =
      write_image("fixture.sfc", RomBuilder().chipset(0x02).ram_size_code(1).reset(0x8000).code(code).build());
  const std::string png = scratch("last.png"), dir = scratch("frames"), wram = scratch("wram.bin"),
                    sram = scratch("sram.bin");
  // The input entries are deliberately out of frame order and must still be accepted. The test
  // does not create the frames directory, so romrun has to.
  Outcome r = romrun({"--frames", "5", "--input", "3:80,0:1", "--frame-out", png, "--frames-dir", dir, "--every", "2",
                  "--wram-out", wram, "--sram-out", sram, rom});
  ASSERT_EQ(r.code, 0) << r.err;

  // Empty output would pass here, since size() - 1 wraps round to npos; the parse below then stops
  // the test.
  ASSERT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
  cJSON* json = cJSON_Parse(r.out.c_str());
  ASSERT_NE(json, nullptr) << r.out;
  EXPECT_EQ(cJSON_GetObjectItem(json, "frames")->valuedouble, 5);
  // These values vary from run to run, so only their presence as numbers is checked; a missing key
  // fails too.
  for (const char* key : {"wall_seconds", "fps", "guest_instructions"})
    EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(json, key))) << key;
  cJSON_Delete(json);

  EXPECT_EQ(png_size(slurp(png)), std::make_pair(256, 224));
  // With --every 2, frames 0, 2 and 4 exist and 1 and 3 do not. Unlinking each name empties the
  // directory, which rmdir needs.
  for (int n = 0; n < 5; ++n) {
    char name[32];
    snprintf(name, sizeof(name), "/frame_%06d.png", n);
    EXPECT_EQ(access((dir + name).c_str(), F_OK) == 0, n % 2 == 0) << n;
    unlink((dir + name).c_str());
  }
  EXPECT_EQ(slurp(wram).size(), 128u * 1024);
  EXPECT_EQ(slurp(sram).size(), 2048u);
  for (const std::string& path : {rom, png, wram, sram}) unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(Romrun, SixHundredFramesOfANmiCounter) {
  using enum Am;
  Asm code(0x008000);
  code.sei().clc().xce().sep(0x30).lda(Imm, 0x81).sta(Abs, 0x4200);  // NMI and auto-joypad read
  code.label("idle").wai().bra("idle");
  // The 16-bit accumulator lets INC carry from $10 into $11 and LDA fetch both joypad bytes. It
  // returns to 8 bits before $4210 is read, as a word read would also touch $4211.
  code.label("nmi").rep(0x20).inc(Abs, 0x0010).lda(Abs, 0x4218).sta(Abs, 0x0012).sep(0x20).lda(Abs, 0x4210).rti();
  const std::string rom = write_image(
      "counter.sfc", RomBuilder().reset(0x8000).nmi(uint16_t(code.address_of("nmi"))).code(code).build());
  const std::string wram = scratch("counter_wram.bin");
  Outcome r = romrun({"--frames", "600", "--input", "300:80", "--wram-out", wram, rom});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string bytes = slurp(wram);
  ASSERT_EQ(bytes.size(), 128u * 1024);
  // 599 is $0257, so the low byte is $57 and the high byte $02; an 8-bit counter would have
  // wrapped to 87.
  EXPECT_EQ(uint8_t(bytes[0x10]) | uint8_t(bytes[0x11]) << 8, 599) << "one NMI in every frame after the first";
  // Each NMI overwrites $12-$13, so the dump holds the last reading, long after the single input
  // entry at frame 300.
  EXPECT_EQ(uint8_t(bytes[0x12]) | uint8_t(bytes[0x13]) << 8, 0x0100) << "Right held from frame 300";
  for (const std::string& path : {rom, wram}) unlink(path.c_str());
}
