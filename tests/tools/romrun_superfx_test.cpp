// A Super FX cartridge run by the romrun program: the S-CPU hands ROM and RAM
// to the GSU, starts a routine that plots a pattern and stops, waits in work
// RAM for the GSU's interrupt flag, then DMAs the tiles to VRAM and shows
// them. The battery RAM and the last frame must match what the test computes.
#include <gtest/gtest.h>

#include <stb_image.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/gsu_asm.h"
#include "support/rom_builder.h"
#include "tools/romrun_child.h"

namespace {

constexpr int kSize = 64;  // the plotted square, 8 x 8 tiles at 4 bpp

int colour_at(int x, int y) { return ((x ^ y) >> 2) & 15; }

// GSU screen layout with 128 lines at 4 bpp: tiles run down the columns.
std::vector<uint8_t> expected_ram() {
  std::vector<uint8_t> ram(0x10000);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const int c = colour_at(x, y), t = (y >> 3) + (x >> 3) * 16, row = t * 32 + (y & 7) * 2;
      for (int plane = 0; plane < 4; ++plane)
        if (c >> plane & 1) ram[size_t(row + (plane & 1) + (plane >> 1) * 16)] |= uint8_t(0x80 >> (x & 7));
    }
  return ram;
}

uint32_t rgb15(uint16_t c) {
  auto full8 = [](int v) { return uint32_t(v << 3 | v >> 2); };
  return full8(c & 31) << 16 | full8((c >> 5) & 31) << 8 | full8((c >> 10) & 31);
}

}  // namespace

TEST(RomrunSuperFx, GsuPlotsTilesThatTheCpuShows) {
  using enum Am;
  // GSU routine at $00:9000: colour (x ^ y) >> 2 over a 64 x 64 square, row
  // by row, then RPIX to flush the pixel caches.
  GsuAsm gsu(0x9000);
  gsu.cache().ibt(2, 0).ibt(3, kSize);
  gsu.label("row").ibt(1, 0).ibt(12, kSize).iwt(13, "col");
  gsu.label("col").from(1).xor_(2).lsr().lsr().color().plot().loop().nop();
  gsu.inc(2).dec(3).bne("row").nop();
  gsu.rpix().stop().nop();

  // Work-RAM routine at $0200: the S-CPU cannot run from ROM while the GSU owns it.
  Asm wait(0x000200);
  wait.lda(Imm, 0x19).sta(Abs, 0x303A);  // 4 bpp, 128 lines, ROM and RAM to the GSU
  wait.lda(Imm, 0x00).sta(Abs, 0x301E).lda(Imm, 0x90).sta(Abs, 0x301F);
  wait.label("poll").lda(Abs, 0x3031).bpl("poll");
  wait.lda(Imm, 0x01).sta(Abs, 0x303A).rts();
  const std::vector<uint8_t> routine = wait.assemble();

  std::vector<uint16_t> palette(16);
  for (int i = 0; i < 16; ++i) palette[size_t(i)] = uint16_t((i * 2) | (31 - i * 2) << 5 | (i & 3) << 12);
  std::vector<uint8_t> map(2048), cgram;
  for (int row = 0; row < 32; ++row)
    for (int col = 0; col < 32; ++col) {
      const int tile = row < 8 && col < 8 ? row + col * 16 : 8;  // tile 8 stays empty
      map[size_t(2 * (row * 32 + col))] = uint8_t(tile);
    }
  for (uint16_t c : palette) cgram.insert(cgram.end(), {uint8_t(c), uint8_t(c >> 8)});

  Asm code(0x008000);
  code.sei().clc().xce().rep(0x10);
  code.lda(Imm, 0x80).sta(Abs, 0x2100).stz(Abs, 0x4200);
  code.ldx(Imm, 0).label("copy").lda(AbsX, 0xA000).sta(AbsX, 0x0200).inx().cpx(Imm, routine.size()).bne("copy");
  code.stz(Abs, 0x3034).stz(Abs, 0x3038).stz(Abs, 0x3037).lda(Imm, 0x01).sta(Abs, 0x3039);
  code.jsr(0x0200);
  code.lda(Imm, 0x80).sta(Abs, 0x2115).ldx(Imm, 0).stx(Abs, 0x2116);
  asm_dma_channel0(code, 0x01, 0x18, 0x700000, 128 * 32);
  code.ldx(Imm, 0x1000).stx(Abs, 0x2116);
  asm_dma_channel0(code, 0x01, 0x18, 0x00B000, 2048);
  code.stz(Abs, 0x2121);
  asm_dma_channel0(code, 0x00, 0x22, 0x00B800, 32);
  const std::pair<uint16_t, uint8_t> settings[] = {{0x2105, 0x01}, {0x2107, 0x10}, {0x210B, 0x00}, {0x210D, 0x00},
                                                   {0x210D, 0x00}, {0x210E, 0xFF}, {0x210E, 0x03}, {0x212C, 0x01},
                                                   {0x2100, 0x0F}};
  for (const auto& [port, value] : settings) code.lda(Imm, value).sta(Abs, port);
  code.label("spin").bra("spin");

  const std::vector<uint8_t> image = RomBuilder(RomMap::kLoRom, 0x20000)
                                         .title("SUPER FX FIXTURE")
                                         .chipset(0x13)
                                         .reset(0x8000)
                                         .code(code)
                                         .put(0x009000, gsu.assemble())
                                         .put(0x00A000, routine)
                                         .put(0x00B000, map)
                                         .put(0x00B800, cgram)
                                         .build();
  const std::string rom = romrun_child::write_image("superfx.sfc", image);
  const std::string png = romrun_child::scratch("superfx.png"), sram = romrun_child::scratch("superfx.srm");
  const romrun_child::Outcome r = romrun_child::run({"--frames", "3", "--frame-out", png, "--sram-out", sram, rom});
  ASSERT_EQ(r.code, 0) << r.out << r.err;

  const std::string ram = romrun_child::slurp(sram);
  const std::vector<uint8_t> want = expected_ram();
  EXPECT_EQ(ram.size(), want.size());
  EXPECT_TRUE(ram == std::string(want.begin(), want.end())) << "battery RAM differs from the plotted pattern";

  int width = 0, height = 0, channels = 0;
  uint8_t* rgb = stbi_load(png.c_str(), &width, &height, &channels, 3);
  for (const std::string& path : {rom, png, sram}) unlink(path.c_str());
  ASSERT_NE(rgb, nullptr) << stbi_failure_reason();
  ASSERT_EQ(width, 256);
  ASSERT_EQ(height, 224);
  int wrong = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = rgb + (y * width + x) * 3;
      const uint32_t got = uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
      const int index = x < kSize && y < kSize ? colour_at(x, y) : 0;
      const uint32_t expected = rgb15(palette[size_t(index)]);
      if (got != expected && ++wrong <= 5) ADD_FAILURE() << x << "," << y << ": " << std::hex << got << " want " << expected;
    }
  EXPECT_EQ(wrong, 0);
  stbi_image_free(rgb);
}
