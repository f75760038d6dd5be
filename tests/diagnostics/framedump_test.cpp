// Frame dumps and machine-state dumps, written without a machine behind them.
#include "diagnostics/framedump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "diagnostics/scratch_dir.h"
#include "diagnostics/state_dump.h"
#include "base/hashes.h"
#include "ppu/ppu.h"
#include "runtime/machine/snes.h"
#include "runtime/state/guest_call.h"

namespace {

// Reads four bytes, lowest first; at + 3 must lie inside the string. The uint8_t casts matter
// where char is signed: a byte such as 0xEF would otherwise widen to 0xFFFFFFEF and set the bits
// of the bytes above it.
uint32_t le32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

std::string slurp(const std::string& path) { return ReadAll(path); }
bool exists(const std::string& path) { return Exists(path); }

// Clears the dump variables before each test and shuts the dumper down after it, since its
// settings are process-wide. Tests set variables first and call FrameDump_Init afterwards, because
// that call is where they take effect.
class FrameDump : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"VARLUNE_FRAMEDUMP_PIXELS", "VARLUNE_FRAMEDUMP_VIDEO", "VARLUNE_FRAMEDUMP_START",
                             "VARLUNE_FRAMEDUMP_END"})
      unsetenv(name);
    wram_.assign(kWramSize, 0);
    // Multiplying by 7, an odd number, gives 256 different bytes in a row before the pattern
    // repeats, so a copy shifted by a few bytes would not match.
    for (size_t i = 0; i < wram_.size(); ++i) wram_[i] = uint8_t(i * 7);
  }
  void TearDown() override { FrameDump_Shutdown(); }
  // Builds the expected path with the frame padded to six digits: frame 16 with ".json" gives
  // frame_000016.json.
  std::string frame_file(uint32_t frame, const char* suffix) {
    char name[64];
    snprintf(name, sizeof(name), "frame_%06u%s", frame, suffix);
    return dir_ / name;
  }
  ScratchDir dir_;
  std::vector<uint8_t> wram_;
};

TEST_F(FrameDump, WindowIsInclusiveAndStartTakesHex) {
  setenv("VARLUNE_FRAMEDUMP_START", "0x10", 1);
  setenv("VARLUNE_FRAMEDUMP_END", "022", 1);  // octal: 18
  FrameDump_Init(dir_.path().c_str(), nullptr);
  ASSERT_TRUE(FrameDump_Active());
  // The window is 16 to 18, so 15 and 19 are the nearest frames on either side that must be left
  // out.
  for (uint32_t frame = 15; frame <= 19; ++frame) framedump_callback(frame, wram_.data());
  EXPECT_FALSE(exists(frame_file(15, ".json")));
  EXPECT_TRUE(exists(frame_file(16, ".json")));
  EXPECT_TRUE(exists(frame_file(18, ".json"))) << "the last frame of the window is written";
  EXPECT_FALSE(exists(frame_file(19, ".json")));
  char expected[128];
  snprintf(expected, sizeof(expected), "{\n  \"frame\": 16,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"0x%08X\"\n}\n",
           crc32_compute(wram_.data(), wram_.size()));
  EXPECT_EQ(slurp(frame_file(16, ".json")), expected);
  EXPECT_EQ(slurp(frame_file(16, "_wram.bin")), std::string(wram_.begin(), wram_.end()));
}

TEST_F(FrameDump, PicturesOnlyWithPixelsExactlyOne) {
  std::vector<uint32_t> pixels(300 * 4, 0x00112233);
  pixels[0] = 0x00AABBCC;
  // Values that merely look like "on" leave pictures off. The same call with "1" writes the file
  // below, so the missing file comes from the setting.
  for (const char* value : {"true", "yes", "2"}) {
    setenv("VARLUNE_FRAMEDUMP_PIXELS", value, 1);
    FrameDump_Init(dir_.path().c_str(), nullptr);
    FrameDump_Present(3, pixels.data(), 300 * 4, 300, 4);
    EXPECT_FALSE(exists(frame_file(3, ".bmp"))) << value;
  }
  setenv("VARLUNE_FRAMEDUMP_PIXELS", "1", 1);
  FrameDump_Init(dir_.path().c_str(), nullptr);
  // Rows 300 pixels apart, 256 of them shown: the BMP keeps the frame's own rows.
  FrameDump_Present(3, pixels.data(), 300 * 4, 256, 4);
  const std::string bmp = slurp(frame_file(3, ".bmp"));
  // 54 is the 14-byte file header plus the 40-byte info header. Four rows of 256 pixels at 4 bytes
  // add 4096; rows of 4-byte pixels need no padding.
  ASSERT_EQ(bmp.size(), 54u + 256 * 4 * 4);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(le32(bmp, 2), 54u + 4096);
  EXPECT_EQ(le32(bmp, 10), 54u);
  EXPECT_EQ(le32(bmp, 18), 256u);
  // A negative height in a BMP means the top row is stored first, so the pixel at offset 54 is
  // pixels[0].
  EXPECT_EQ(int32_t(le32(bmp, 22)), -4) << "top-down";
  // Bits per pixel is a 16-bit field at offset 28; the mask drops the compression field that le32
  // reads along with it.
  EXPECT_EQ(le32(bmp, 28) & 0xFFFF, 32u);
  EXPECT_EQ(le32(bmp, 54), 0x00AABBCCu);

  // One fault per entry: a width of 16385, a height of zero, no pixels, and a pitch of 1020 where
  // 256 pixels need 1024 bytes. Each has its own frame number, so a file written for one cannot be
  // mistaken for another's. The buffer holds 1200 pixels, so the widest entry has to be refused
  // before its row is read.
  struct Bad {
    const uint32_t* pixels;
    int pitch, width, height;
    uint32_t frame;
  } bad[] = {{pixels.data(), 16385 * 4, 16385, 1, 4},
             {pixels.data(), 1024, 256, 0, 5},
             {nullptr, 1024, 256, 4, 6},
             {pixels.data(), 1020, 256, 4, 7}};
  for (const Bad& b : bad) {
    FrameDump_Present(b.frame, b.pixels, b.pitch, b.width, b.height);
    EXPECT_FALSE(exists(frame_file(b.frame, ".bmp"))) << b.frame;
  }
}

TEST_F(FrameDump, VideoFilesNeedPixelsAndVideo) {
  Ppu* ppu = ppu_init();
  ASSERT_NE(ppu, nullptr);
  ppu->regs.bgmode = 1;
  ppu->regs.bgsc[0] = 4;
  // VRAM is an array of 16-bit words, so word 1 lands at bytes 2 and 3 of the dump, low byte
  // first: EF, BE.
  ppu->vram[1] = 0xBEEF;
  setenv("VARLUNE_FRAMEDUMP_VIDEO", "1", 1);
  FrameDump_Init(dir_.path().c_str(), nullptr);
  FrameDump_Ppu(2, ppu);
  EXPECT_FALSE(exists(frame_file(2, "_ppu.json"))) << "pixels off";
  setenv("VARLUNE_FRAMEDUMP_PIXELS", "1", 1);
  FrameDump_Init(dir_.path().c_str(), nullptr);
  // The same call as above with both variables set; the earlier one, with video alone, must have
  // written nothing.
  FrameDump_Ppu(2, ppu);
  EXPECT_EQ(slurp(frame_file(2, "_vram.bin")).size(), 65536u);
  EXPECT_EQ(slurp(frame_file(2, "_vram.bin")).substr(2, 2), "\xEF\xBE");
  EXPECT_EQ(slurp(frame_file(2, "_cgram.bin")).size(), 512u);
  EXPECT_TRUE(slurp(frame_file(2, "_ppu.json"))
                  .starts_with("{\"frame\":2,\"bgmode\":1,\"bg_tile_address\":0,\"bg_maps\":[4,0,0,0],"));
  ppu_free(ppu);
}

TEST_F(FrameDump, AFolderThatCannotBeMadeLeavesDumpsOff) {
  // A regular file stands where the parent folder would have to be, so creating the folder below
  // it fails whatever the user's rights are.
  const std::string file = dir_ / "a-file";
  ASSERT_TRUE(WriteAll(file, "x"));
  FrameDump_Init((file + "/frames").c_str(), nullptr);
  EXPECT_FALSE(FrameDump_Active());
  // A single name of 600 characters is longer than the 255 bytes common file systems allow.
  FrameDump_Init(std::string(600, 'd').c_str(), nullptr);
  EXPECT_FALSE(FrameDump_Active());
}

// Needs g_snes to be null, which the first assertion checks. The work RAM still comes out because
// it is read from the global g_ram, marked here at byte 5.
TEST(StateDump, WritesTheFrameAndMemoriesWithoutAMachine) {
  ScratchDir dir;
  ASSERT_EQ(g_snes, nullptr);
  g_ram[5] = 0x55;
  // Two rows of 300 pixels, taken from column 22.
  std::vector<uint32_t> fb(600);
  for (size_t i = 0; i < fb.size(); ++i) fb[i] = uint32_t(i);
  // The pitch is in bytes and the crop starts at column 22, so the rows begin at pixels 22 and 300
  // + 22 = 322. With 256 pixels of 4 bytes per row, the second row starts at byte 1024 of the raw
  // file.
  EXPECT_EQ(snes_state_dump(dir.path().c_str(), "s", fb.data(), 300 * 4, 22, 2, 9), 0);
  const std::string bgrx = slurp(dir / "s.fb.bgrx");
  ASSERT_EQ(bgrx.size(), 2048u);
  EXPECT_EQ(le32(bgrx, 0), 22u);
  EXPECT_EQ(le32(bgrx, 1024), 322u);
  const std::string bmp = slurp(dir / "s.fb.bmp");
  // Here a pixel takes 3 bytes: 256 * 3 = 768 per row, already a multiple of four, so there is no
  // padding.
  ASSERT_EQ(bmp.size(), 54u + 768 * 2);
  EXPECT_EQ(le32(bmp, 22), 2u) << "bottom-up";
  // A positive height puts the bottom row first. Its first pixel is 322, whose lowest byte, the
  // blue one, is 322 - 256 = 66.
  EXPECT_EQ(uint8_t(bmp[54]), uint8_t(322)) << "the bottom row first";
  EXPECT_EQ(slurp(dir / "s.wram.bin").size(), 131072u);
  EXPECT_EQ(slurp(dir / "s.wram.bin")[5], 0x55);
  EXPECT_FALSE(exists(dir / "s.regs.json")) << "no PPU";
  EXPECT_EQ(slurp(dir / "s.ppuw.tsv").substr(0, 30), "# frame\tline\taddr\tvalue\tsource");
  EXPECT_EQ(slurp(dir / "s.apu.tsv"), "# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n");
  EXPECT_EQ(slurp(dir / "s.info.json").substr(0, 45), "{\"frame\": 9, \"fb_width\": 256, \"fb_height\": 2,");
}

TEST(StateDump, AnEmptyFolderMeansTheWorkingFolder) {
  ScratchDir dir;
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // The result is kept and checked after the working folder is back, since the scratch paths used
  // below do not depend on it.
  const int result = snes_state_dump("", "here", nullptr, 1024, 0, 224, 1);
  ASSERT_EQ(chdir(old), 0);
  free(old);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(exists(dir / "here.wram.bin"));
  EXPECT_TRUE(exists(dir / "here.info.json"));
  EXPECT_FALSE(exists(dir / "here.fb.bgrx")) << "no frame buffer";
  // A height of 224 was passed, but without a frame buffer the info file reports zero rows.
  EXPECT_NE(slurp(dir / "here.info.json").find("\"fb_height\": 0,"), std::string::npos);
}

TEST(StateDump, AFolderThatIsNotThereIsReported) {
  ScratchDir dir;
  testing::internal::CaptureStderr();
  // The folder is not created on demand: the dump returns -1 and names the full path of the file
  // it could not open.
  const int result = snes_state_dump((dir / "missing").c_str(), "s", nullptr, 1024, 0, 0, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, -1);
  EXPECT_NE(err.find("state_dump: cannot open '" + (dir / "missing") + "/s.wram.bin'\n"), std::string::npos) << err;
}

}  // namespace
