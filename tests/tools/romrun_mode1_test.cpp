// A ROM that sets up a Mode 1 screen through DMA, run by the romrun program:
// its last frame as PNG must match, pixel for pixel, the picture computed from
// the data the ROM uploads.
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

#include "support/mode1_picture.h"
#include "support/rom_builder.h"

namespace {

// The test fills video memory, palette and sprite tables with random data, packs them into a ROM
// whose code uploads them by DMA, and compares romrun's last frame with a picture computed from
// the same tables. The generator's seed is fixed, so the scene is the same on each run. These are
// word addresses in video memory, used for the tables, the upload and the expected scene. The
// character bases are also written as literals in the register settings below, and the two must
// change together.
constexpr uint32_t kBg1Map = 0x1000;  // 64x32
constexpr uint32_t kBg2Map = 0x1800;
constexpr uint32_t kBg3Map = 0x1C00;
constexpr uint32_t kChr12 = 0x2000;
constexpr uint32_t kChr3 = 0x3000;
constexpr uint32_t kObjChr = 0x4000;
constexpr uint16_t kHofs[3] = {300, 5, 123}, kVofs[3] = {17, 250, 7};

std::string scratch(const std::string& name) {
  return testing::TempDir() + "romrun_mode1_" + std::to_string(getpid()) + "_" + name;
}

// Runs romrun with its output streams in a scratch file; the exit code, or -1.
int romrun(const std::vector<std::string>& args, std::string* log) {
  const std::string log_path = scratch("log");
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(GORVASH_ROMRUN_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0, code = -1;
  // A child that was killed by a signal, or never started, leaves the code at -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) code = WEXITSTATUS(status);
  std::ifstream in(log_path, std::ios::binary);
  log->assign(std::istreambuf_iterator<char>(in), {});
  unlink(log_path.c_str());
  return code;
}

uint32_t rgb15(uint16_t c) {
  // Repeating the top three bits spreads 0-31 over the full range: 31 gives 255, 16 gives 132.
  auto full8 = [](int v) { return uint32_t(v << 3 | v >> 2); };
  return full8(c & 31) << 16 | full8((c >> 5) & 31) << 8 | full8((c >> 10) & 31);
}

std::vector<uint8_t> bytes_of(const uint16_t* words, size_t count) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) {
    // Low byte first, as the video ports take their words: 0x1234 is stored as 34 12.
    out.push_back(uint8_t(words[i]));
    out.push_back(uint8_t(words[i] >> 8));
  }
  return out;
}

TEST(RomrunMode1, DmaBuiltScreenMatchesTheComputedPicture) {
  std::mt19937 rng(34);
  auto rnd = [&](int n) { return static_cast<int>(rng() % n); };
  std::vector<uint16_t> vram(0x8000), cgram(256), oam(256);
  std::vector<uint8_t> oam_high(32);

  // Characters with pixels transparent about a third of the time; maps with
  // every palette, priority and flip.
  auto chars = [&](uint32_t base, int count, int depth) {
    for (int t = 0; t < count; ++t)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const int c = rnd(3) ? 1 + rnd((1 << depth) - 1) : 0;
          for (int p = 0; p < depth; ++p) {
            // Planes go in pairs, eight words apart, the even one in the low byte and the leftmost
            // pixel in the top bit. Plane 3 of pixel x 2, y 1 is bit 13 of word 9 of the
            // character. Bits are only ORed in, so the words must start at zero.
            uint16_t& v = vram[base + t * depth * 4 + (p / 2) * 8 + y];
            v = static_cast<uint16_t>(v | ((c >> p) & 1) << ((p & 1 ? 8 : 0) + 7 - x));
          }
        }
    return std::make_pair(base, uint32_t(count * depth * 4));
  };
  auto map = [&](uint32_t base, int entries, int tiles) {
    // Tile number, palette from bit 10, priority in bit 13, flips in bits 14 and 15. The tile
    // limit keeps entries on characters that were generated.
    for (int i = 0; i < entries; ++i)
      vram[base + i] = static_cast<uint16_t>(rnd(tiles) | rnd(8) << 10 | rnd(2) << 13 | rnd(4) << 14);
    return std::make_pair(base, uint32_t(entries));
  };
  // A braced list is evaluated left to right, so the random draws keep a fixed order.
  const std::pair<uint32_t, uint32_t> vram_blocks[] = {
      chars(kChr12, 64, 4), chars(kChr3, 64, 2), chars(kObjChr, 256, 4),
      map(kBg1Map, 2048, 64), map(kBg2Map, 1024, 64), map(kBg3Map, 1024, 64)};
  for (uint16_t& c : cgram) c = static_cast<uint16_t>(rnd(0x8000));

  // Twelve sprites, half of them 16x16, some wrapping at the edges; the rest
  // parked below the picture.
  for (int i = 0; i < 128; ++i) {
    int x = 0, y = 0xE0;
    uint16_t attr = 0;
    const bool large = i < 6;
    if (i < 12) {
      // Sprites 3 to 5 are large and cross an edge: x 0x1FA is -6 in nine bits, 250 runs off the
      // right, and y 0xFA brings the last ten rows back at the top.
      x = i == 3 ? 0x1FA : i == 4 ? 250 : rnd(256);
      y = i == 5 ? 0xFA : rnd(216);
      attr = static_cast<uint16_t>(rnd(256) | rnd(8) << 9 | rnd(4) << 12 | rnd(4) << 14);
    }
    oam[2 * i] = static_cast<uint16_t>((x & 0xFF) | y << 8);
    oam[2 * i + 1] = attr;
    // Each sprite has two bits here, bit 8 of x and the size; sprite 3 sets both, giving 0xC0 in
    // byte 0.
    oam_high[i >> 2] = static_cast<uint8_t>(oam_high[i >> 2] | (((x >> 8) & 1) | (large ? 2 : 0)) << ((i & 3) * 2));
  }
  std::vector<uint8_t> oam_bytes = bytes_of(oam.data(), oam.size());
  oam_bytes.insert(oam_bytes.end(), oam_high.begin(), oam_high.end());

  // The data in bank $01, the code in bank $00.
  RomBuilder rom(RomMap::kLoRom, 0x20000);
  uint32_t next = 0x018000;
  auto place = [&](const std::vector<uint8_t>& bytes) {
    const uint32_t at = next;
    rom.put(at, bytes);
    next += uint32_t(bytes.size());
    return at;
  };
  using enum Am;
  Asm code(0x008000);
  code.sei().clc().xce().rep(0x10);  // A 8-bit, X and Y 16-bit
  // The screen stays blanked until the last register write, because video memory accepts no writes
  // during active display.
  code.lda(Imm, 0x80).sta(Abs, 0x2100);
  // Mosaic, windows, colour math and the screen settings start cleared.
  code.stz(Abs, 0x2106).ldx(Imm, 0x2123).label("clear").stz(AbsX, 0).inx().cpx(Imm, 0x2134).bne("clear");
  // The address advances after the high byte, so each pair of DMA bytes fills one word.
  code.lda(Imm, 0x80).sta(Abs, 0x2115);
  for (const auto& [base, words] : vram_blocks) {
    const uint32_t at = place(bytes_of(&vram[base], words));
    code.ldx(Imm, base).stx(Abs, 0x2116);
    asm_dma_channel0(code, 0x01, 0x18, at, uint16_t(words * 2));
  }
  code.stz(Abs, 0x2121);
  asm_dma_channel0(code, 0x00, 0x22, place(bytes_of(cgram.data(), cgram.size())), 512);
  code.stz(Abs, 0x2102).stz(Abs, 0x2103);
  asm_dma_channel0(code, 0x00, 0x04, place(oam_bytes), uint16_t(oam_bytes.size()));
  // The blocks take 20,512 bytes and must stay within bank $01, since a DMA source address does
  // not carry into the next bank.
  ASSERT_LE(next, 0x020000u);

  const std::pair<uint16_t, uint8_t> settings[] = {
      {0x2101, 0x02},  // 8x8 and 16x16 sprites at 0x4000
      {0x2105, 0x01}, {0x2107, kBg1Map >> 8 | 1}, {0x2108, kBg2Map >> 8}, {0x2109, kBg3Map >> 8},
      {0x210B, 0x22}, {0x210C, 0x03}, {0x212C, 0x17}};
  for (const auto& [port, value] : settings) code.lda(Imm, value).sta(Abs, port);
  auto scroll = [&](uint16_t port, uint16_t value) {
    // Scroll ports take two writes, low byte first: 300 goes out as 0x2C, then 0x01.
    code.lda(Imm, value & 0xFF).sta(Abs, port).lda(Imm, value >> 8).sta(Abs, port);
  };
  for (int layer = 0; layer < 3; ++layer) {
    scroll(0x210D + 2 * layer, kHofs[layer]);
    scroll(0x210E + 2 * layer, kVofs[layer]);
  }
  code.lda(Imm, 0x0F).sta(Abs, 0x2100);
  code.label("spin").bra("spin");
  rom.reset(0x8000).code(code);

  const std::string rom_path = scratch("fixture.sfc"), png = scratch("last.png");
  const std::vector<uint8_t> image = rom.build();
  std::ofstream(rom_path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  std::string log;
  ASSERT_EQ(romrun({"--frames", "6", "--frame-out", png, rom_path}, &log), 0) << log;

  int width = 0, height = 0, channels = 0;
  uint8_t* rgb = stbi_load(png.c_str(), &width, &height, &channels, 3);
  unlink(rom_path.c_str());
  unlink(png.c_str());
  ASSERT_NE(rgb, nullptr) << stbi_failure_reason();
  ASSERT_EQ(width, 256);
  ASSERT_EQ(height, 224);

  const Mode1Scene scene{vram.data(), oam.data(), oam_high.data(), {kBg1Map >> 8 | 1, kBg2Map >> 8, kBg3Map >> 8},
                         {kChr12, kChr12, kChr3}, {kHofs[0], kHofs[1], kHofs[2]}, {kVofs[0], kVofs[1], kVofs[2]},
                         kObjChr};
  int wrong = 0;
  for (int y = 0; y < 224; ++y)
    for (int x = 0; x < 256; ++x) {
      const uint8_t* p = rgb + (y * 256 + x) * 3;
      const uint32_t got = uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
      const uint32_t want = rgb15(cgram[mode1_colour_index(scene, x, y + 1)]);
      // All mismatches are counted, but only the first five are printed.
      if (got != want && ++wrong <= 5)
        ADD_FAILURE() << "row " << y << " x " << x << ": " << std::hex << got << " want " << want;
    }
  EXPECT_EQ(wrong, 0);
  stbi_image_free(rgb);
}

}  // namespace
