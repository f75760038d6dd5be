// romrun writes each picture at its true size: 512 wide when a line was
// hi-res, 448 high when interlaced (the two latest fields woven), 256 x 224
// otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/png_picture.h"
#include "support/rom_builder.h"
#include "tools/romrun_child.h"

namespace {

using enum Am;

Picture last_frame(const std::vector<uint8_t>& image, const std::string& name, int frames = 4) {
  const std::string rom = romrun_child::write_image(name + ".sfc", image), png = romrun_child::scratch(name + ".png");
  const romrun_child::Outcome r = romrun_child::run({"--frames", std::to_string(frames), "--frame-out", png, rom});
  EXPECT_EQ(r.code, 0) << r.err;
  Picture p = read_png(png);
  unlink(rom.c_str());
  unlink(png.c_str());
  return p;
}

// Colour n (1..15) of palette 0: red 2n, green n, blue 0.
uint32_t colour(int n) {
  auto scale = [](int c) { return uint32_t(c << 3 | c >> 2); };
  return scale(2 * n) << 16 | scale(n) << 8;
}

// BG1 of BG mode `bgmode` with SETINI `setini`, shown on the screens `tm` and
// `ts`, map at VRAM word $0400 of tile 1 everywhere. Characters 1 and 2 (the
// two halves of a 16-pixel tile) at `base`: row r of the character in colour
// `row_colour(r)`. Ends with the screen on.
template <class RowColour>
Asm bg1_picture(uint8_t bgmode, uint8_t setini, uint8_t tm, uint8_t ts, RowColour row_colour) {
  Asm code(0x008000);
  code.sei().clc().xce().rep(0x10).ldx(Imm, 0x1FFF).txs().sep(0x30);
  code.stz(Abs, 0x4200).lda(Imm, 0x80).sta(Abs, 0x2100);
  code.lda(Imm, bgmode).sta(Abs, 0x2105).lda(Imm, 0x04).sta(Abs, 0x2107).stz(Abs, 0x210B);
  code.lda(Imm, tm).sta(Abs, 0x212C).lda(Imm, ts).sta(Abs, 0x212D).lda(Imm, setini).sta(Abs, 0x2133);
  code.stz(Abs, 0x2121);
  for (int n = 0; n < 16; ++n) {
    const uint16_t word = uint16_t(2 * n | n << 5);
    code.lda(Imm, uint8_t(word)).sta(Abs, 0x2122).lda(Imm, uint8_t(word >> 8)).sta(Abs, 0x2122);
  }
  code.lda(Imm, 0x80).sta(Abs, 0x2115);
  for (int base = 0; base < 2; ++base) {
    code.lda(Imm, 16).sta(Abs, 0x2116).lda(Imm, base ? 0x10 : 0x00).sta(Abs, 0x2117);
    for (int half = 0; half < 2; ++half)
      for (int planes = 0; planes < 2; ++planes)
        for (int row = 0; row < 8; ++row) {
          const int c = row_colour(base, row);
          code.lda(Imm, (c >> (2 * planes)) & 1 ? 0xFF : 0).sta(Abs, 0x2118);
          code.lda(Imm, (c >> (2 * planes + 1)) & 1 ? 0xFF : 0).sta(Abs, 0x2119);
        }
  }
  code.stz(Abs, 0x2116).lda(Imm, 0x04).sta(Abs, 0x2117);
  code.rep(0x10).ldx(Imm, 0x0400).label("map").lda(Imm, 0x01).sta(Abs, 0x2118).stz(Abs, 0x2119).dex().bne("map");
  code.sep(0x10);
  return code;
}

std::vector<uint8_t> image(Asm& code, const std::vector<uint8_t>& table = {}) {
  code.lda(Imm, 0x0F).sta(Abs, 0x2100);
  code.label("spin").bra("spin");
  RomBuilder rom;
  rom.reset(0x8000).code(code);
  if (!table.empty()) rom.put(0x009000, table);
  return rom.build();
}

// Row r of every character in colour r + 1: background row y shows colour
// (y mod 8) + 1.
int row_number(int, int row) { return row + 1; }

TEST(RomrunHires, InterlacedMode5IsWovenAt512By448) {
  // Field 0 draws the odd background rows and field 1 the even ones; woven,
  // every row of the picture is the next background row. Line 1 shows rows
  // 2 and 3, as a line n shows row n without interlace.
  Asm code = bg1_picture(5, 0x01, 0x01, 0x01, row_number);
  const Picture p = last_frame(image(code), "interlaced_mode5");
  ASSERT_EQ(p.width, 512);
  ASSERT_EQ(p.height, 448);
  for (int y = 0; y < p.height; ++y) {
    const uint32_t want = colour((y + 2) % 8 + 1);
    ASSERT_EQ(p.at(0, y), want) << "row " << y;
    ASSERT_EQ(p.at(511, y), want) << "row " << y;
  }
}

TEST(RomrunHires, Mode5WithoutInterlaceIs512By224WithTheSubScreenOnEvenColumns) {
  // BG1 on the main screen only: odd columns show it, even ones the sub
  // screen's backdrop.
  Asm code = bg1_picture(5, 0x00, 0x01, 0x00, row_number);
  const Picture p = last_frame(image(code), "mode5");
  ASSERT_EQ(p.width, 512);
  ASSERT_EQ(p.height, 224);
  for (int y = 0; y < p.height; ++y) {
    ASSERT_EQ(p.at(1, y), colour((y + 1) % 8 + 1)) << "row " << y;
    ASSERT_EQ(p.at(0, y), 0u) << "row " << y;
  }
}

TEST(RomrunHires, Mode5MosaicRepeatsLinesAsInTheOtherModes) {
  // Size 3 on BG1: blocks count from line 1, so line n shows background row
  // n - (n - 1) mod 3, on both halves of each pixel.
  Asm code = bg1_picture(5, 0x00, 0x01, 0x01, row_number);
  code.lda(Imm, 0x21).sta(Abs, 0x2106);
  const Picture p = last_frame(image(code), "mode5_mosaic");
  ASSERT_EQ(p.width, 512);
  ASSERT_EQ(p.height, 224);
  for (int y = 0; y < p.height; ++y) {
    const int line = y + 1, row = line - (line - 1) % 3;
    ASSERT_EQ(p.at(0, y), colour(row % 8 + 1)) << "row " << y;
    ASSERT_EQ(p.at(1, y), colour(row % 8 + 1)) << "row " << y;
  }
}

TEST(RomrunHires, PseudoHiresIs512WideAndOrdinaryFramesStay256By224) {
  Asm pseudo = bg1_picture(1, 0x08, 0x01, 0x01, row_number);
  const Picture wide = last_frame(image(pseudo), "pseudo_hires");
  EXPECT_EQ(wide.width, 512);
  EXPECT_EQ(wide.height, 224);
  Asm plain = bg1_picture(1, 0x00, 0x01, 0x01, row_number);
  const Picture narrow = last_frame(image(plain), "mode1");
  ASSERT_EQ(narrow.width, 256);
  ASSERT_EQ(narrow.height, 224);
  EXPECT_EQ(narrow.at(0, 0), colour(2));
  // Interlace without a hi-res mode: 448 rows, each field the same picture.
  Asm interlaced = bg1_picture(1, 0x01, 0x01, 0x01, row_number);
  const Picture tall = last_frame(image(interlaced), "mode1_interlaced");
  ASSERT_EQ(tall.width, 256);
  ASSERT_EQ(tall.height, 448);
  for (int y = 0; y < tall.height; ++y) ASSERT_EQ(tall.at(0, y), narrow.at(0, y / 2)) << "row " << y;
}

TEST(RomrunHires, TileBaseSwitchedByHdmaInsideAnInterlacedPictureLeavesNoBand) {
  // HDMA writes BG12NBA: 0 on lines 0-99, 1 from line 100, so lines 1-100
  // (rows 0-199) use the characters at word $0000 (colours 1 and 2 on
  // alternate rows) and lines 101 on (rows 200-447) those at $1000 (14, 15).
  Asm code = bg1_picture(5, 0x01, 0x01, 0x01, [](int base, int row) { return base ? 15 - (row & 1) : 1 + (row & 1); });
  code.stz(Abs, 0x4300).lda(Imm, 0x0B).sta(Abs, 0x4301);
  code.stz(Abs, 0x4302).lda(Imm, 0x90).sta(Abs, 0x4303).stz(Abs, 0x4304).lda(Imm, 0x01).sta(Abs, 0x420C);
  const Picture p = last_frame(image(code, {100, 0x00, 1, 0x01, 0x00}), "interlaced_base_switch");
  ASSERT_EQ(p.width, 512);
  ASSERT_EQ(p.height, 448);
  for (int y = 0; y < p.height; ++y) {
    const uint32_t want = y < 200 ? colour(1 + (y & 1)) : colour(15 - (y & 1));
    ASSERT_EQ(p.at(0, y), want) << "row " << y;
  }
}

TEST(RomrunHires, FramesDirWritesEachFrameAtItsSize) {
  Asm code = bg1_picture(5, 0x01, 0x01, 0x01, row_number);
  const std::string rom = romrun_child::write_image("frames_dir.sfc", image(code));
  const std::string dir = romrun_child::scratch("frames_dir");
  const romrun_child::Outcome r = romrun_child::run({"--frames", "3", "--frames-dir", dir, "--every", "2", rom});
  ASSERT_EQ(r.code, 0) << r.err;
  const Picture last = read_png(dir + "/frame_000002.png");
  EXPECT_EQ(last.width, 512);
  EXPECT_EQ(last.height, 448);
  for (const char* f : {"/frame_000000.png", "/frame_000002.png"}) unlink((dir + f).c_str());
  rmdir(dir.c_str());
  unlink(rom.c_str());
}

}  // namespace
