// Programs that depend on the beam, run by romrun under its default driver
// (the beam frame driver) and checked through the PNG of the last frame or
// the work RAM: raster-IRQ colour bars, an HDMA gradient, hi-colour tile
// rows, a scroll change inside the picture, WAI woken by a V-IRQ, a DMA that
// moves the beam, HDMA switched on inside the picture and a brightness ramp
// written by HDMA.
//
// A register written during line L shows from line L + 1; line n of the
// picture is row n - 1 of the PNG, so a write on line L shows from row L.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "support/raster_images.h"
#include "support/rom_builder.h"
#include "tools/romrun_child.h"

namespace {

using enum Am;

constexpr int kWidth = 256, kHeight = 224;

struct Picture {
  std::vector<uint32_t> pixels;  // 0xRRGGBB
  uint32_t at(int x, int y) const { return pixels[size_t(y) * kWidth + x]; }
  // The row's colour when every pixel of it has that colour, else ~0.
  uint32_t row(int y) const {
    for (int x = 1; x < kWidth; ++x)
      if (at(x, y) != at(0, y)) return ~0u;
    return at(0, y);
  }
};

Picture last_frame(const std::vector<uint8_t>& image, const std::string& name, int frames) {
  const std::string rom = romrun_child::write_image(name + ".sfc", image), png = romrun_child::scratch(name + ".png");
  romrun_child::Outcome r = romrun_child::run({"--frames", std::to_string(frames), "--frame-out", png, rom});
  EXPECT_EQ(r.code, 0) << r.err;
  Picture p;
  int width = 0, height = 0, channels = 0;
  uint8_t* rgb = stbi_load(png.c_str(), &width, &height, &channels, 3);
  if (rgb && width == kWidth && height == kHeight) {
    for (int i = 0; i < kWidth * kHeight; ++i) p.pixels.push_back(uint32_t(rgb[i * 3]) << 16 | rgb[i * 3 + 1] << 8 | rgb[i * 3 + 2]);
  }
  stbi_image_free(rgb);
  unlink(rom.c_str());
  unlink(png.c_str());
  return p;
}

// Rows `from`..`to` each of one colour, no two alike, none the colour of row 0.
void expect_one_colour_per_row(const Picture& p, int from, int to, const char* what) {
  std::set<uint32_t> seen;
  for (int y = from; y <= to; ++y) {
    const uint32_t c = p.row(y);
    ASSERT_NE(c, ~0u) << what << ": row " << y << " is not one colour";
    EXPECT_NE(c, p.row(0)) << what << ": row " << y;
    EXPECT_TRUE(seen.insert(c).second) << what << ": row " << y << " repeats a colour";
  }
}

void colour_bars_change_on_every_line_from_the_programmed_one() {
  const Picture p = last_frame(raster_image_hirq_bars(), "hirq_bars", 4);
  ASSERT_EQ(p.pixels.size(), size_t(kWidth * kHeight));
  const uint32_t black = p.row(0);
  for (int y = 0; y < 40; ++y) EXPECT_EQ(p.row(y), black) << "row " << y;
  expect_one_colour_per_row(p, 40, 200, "colour bars");
  for (int y = 201; y < kHeight; ++y) EXPECT_EQ(p.row(y), black) << "row " << y;
}

void hdma_gradient_lands_on_its_lines() {
  const Picture p = last_frame(raster_image_hdma_gradient(), "hdma_gradient", 3);
  ASSERT_EQ(p.pixels.size(), size_t(kWidth * kHeight));
  for (int y = 0; y < 100; ++y) EXPECT_EQ(p.row(y), p.row(0)) << "row " << y;
  expect_one_colour_per_row(p, 100, kHeight - 1, "gradient");
}

void hicolour_tile_rows_each_show_their_palette() {
  const Picture p = last_frame(raster_image_hicolour_tiles(), "hicolour", 3);
  ASSERT_EQ(p.pixels.size(), size_t(kWidth * kHeight));
  // Columns 0, 2 and 4 show colours 1-3, column 6 the backdrop; each tile row
  // has three colours of its own, the same on all its lines.
  std::set<uint32_t> seen;
  for (int row = 0; row < 28; ++row) {
    for (int c = 0; c < 3; ++c) {
      const uint32_t colour = p.at(2 * c, row * 8);
      EXPECT_TRUE(seen.insert(colour).second) << "tile row " << row << " colour " << c + 1;
      for (int y = row * 8; y < row * 8 + 8; ++y)
        for (int x = 2 * c; x < kWidth; x += 8) ASSERT_EQ(p.at(x, y), colour) << "x " << x << " row " << y;
    }
  }
}

void scroll_change_lands_on_its_line() {
  // BG1 in mode 0: every tile is 4 white pixels then 4 of colour 0. A V-IRQ
  // on line 99 scrolls BG1 4 pixels to the left; the NMI scrolls it back.
  Asm code = raster_image_prologue();
  code.stz(Abs, 0x2105).lda(Imm, 0x04).sta(Abs, 0x2107).stz(Abs, 0x210B).lda(Imm, 0x01).sta(Abs, 0x212C);
  code.lda(Imm, 0x01).sta(Abs, 0x2121).lda(Imm, 0xFF).sta(Abs, 0x2122).lda(Imm, 0x7F).sta(Abs, 0x2122);
  code.lda(Imm, 0x80).sta(Abs, 0x2115);
  code.lda(Imm, 0x08).sta(Abs, 0x2116).stz(Abs, 0x2117);  // tile 1
  code.ldx(Imm, 8).label("tile").lda(Imm, 0xF0).sta(Abs, 0x2118).stz(Abs, 0x2119).dex().bne("tile");
  code.stz(Abs, 0x2116).lda(Imm, 0x04).sta(Abs, 0x2117);  // the map at word $0400
  code.rep(0x10).ldx(Imm, 0x0400).label("map").lda(Imm, 0x01).sta(Abs, 0x2118).stz(Abs, 0x2119).dex().bne("map");
  code.sep(0x10);
  code.stz(Abs, 0x210D).stz(Abs, 0x210D).stz(Abs, 0x210E).stz(Abs, 0x210E);
  code.lda(Imm, 99).sta(Abs, 0x4209).stz(Abs, 0x420A).lda(Imm, 0xA0).sta(Abs, 0x4200);
  code.lda(Imm, 0x0F).sta(Abs, 0x2100).cli();
  code.label("spin").bra("spin");
  code.label("irq").sep(0x30).pha().lda(Abs, 0x4211).lda(Imm, 4).sta(Abs, 0x210D).stz(Abs, 0x210D).pla().rti();
  code.label("nmi").sep(0x30).stz(Abs, 0x210D).stz(Abs, 0x210D).rti();
  const Picture p = last_frame(RomBuilder()
                                   .reset(0x8000)
                                   .irq(uint16_t(code.address_of("irq")))
                                   .nmi(uint16_t(code.address_of("nmi")))
                                   .code(code)
                                   .build(),
                               "mid_scroll", 3);
  ASSERT_EQ(p.pixels.size(), size_t(kWidth * kHeight));
  const uint32_t white = p.at(0, 0), dark = p.at(4, 0);
  ASSERT_NE(white, dark);
  for (int y = 0; y < kHeight; ++y) {
    const bool shifted = y >= 99;
    EXPECT_EQ(p.at(0, y), shifted ? dark : white) << "row " << y;
    EXPECT_EQ(p.at(4, y), shifted ? white : dark) << "row " << y;
  }
}

uint16_t word_at(const std::string& wram, uint32_t offset) {
  return uint16_t(uint8_t(wram[offset]) | uint8_t(wram[offset + 1]) << 8);
}

void wai_woken_by_v_irq_counts_one_wake_per_frame() {
  Asm code = raster_image_prologue();
  code.stz(Abs, 0x0010).stz(Abs, 0x0011);
  code.lda(Imm, 100).sta(Abs, 0x4209).stz(Abs, 0x420A).lda(Imm, 0x20).sta(Abs, 0x4200).cli();
  code.label("main").wai().inc(Abs, 0x0010).bne("main").inc(Abs, 0x0011).bra("main");
  code.label("irq").lda(Abs, 0x4211).rti();
  const std::string wram = romrun_child::work_ram_after(
      RomBuilder().reset(0x8000).irq(uint16_t(code.address_of("irq"))).code(code).build(), 60, "wai_virq");
  ASSERT_FALSE(wram.empty());
  EXPECT_NEAR(word_at(wram, 0x10), 60, 1);
}

void dma_moves_the_beam_by_its_length() {
  // Latch the counters, move 4 KiB to VRAM, latch again; the first frame's
  // dots and lines are kept at $20-$27.
  Asm code = raster_image_prologue();
  code.stz(Abs, 0x0010).lda(Imm, 0x80).sta(Abs, 0x2115);
  code.lda(Imm, 0x01).sta(Abs, 0x4300).lda(Imm, 0x18).sta(Abs, 0x4301);
  code.label("frame").bit(Abs, 0x4210).bpl("frame");
  code.label("draw").bit(Abs, 0x4212).bmi("draw");
  code.stz(Abs, 0x4302).lda(Imm, 0x80).sta(Abs, 0x4303).stz(Abs, 0x4304);
  code.stz(Abs, 0x4305).lda(Imm, 0x10).sta(Abs, 0x4306);
  code.lda(Abs, 0x2137).lda(Abs, 0x213C).sta(Abs, 0x0030).lda(Abs, 0x213C).sta(Abs, 0x0031);
  code.lda(Abs, 0x213D).sta(Abs, 0x0032).lda(Abs, 0x213D).sta(Abs, 0x0033);
  code.lda(Imm, 0x01).sta(Abs, 0x420B);
  code.lda(Abs, 0x2137).lda(Abs, 0x213C).sta(Abs, 0x0034).lda(Abs, 0x213C).sta(Abs, 0x0035);
  code.lda(Abs, 0x213D).sta(Abs, 0x0036).lda(Abs, 0x213D).sta(Abs, 0x0037);
  code.lda(Abs, 0x0010).bne("counted");
  code.rep(0x20).lda(Abs, 0x0030).sta(Abs, 0x0020).lda(Abs, 0x0032).sta(Abs, 0x0022);
  code.lda(Abs, 0x0034).sta(Abs, 0x0024).lda(Abs, 0x0036).sta(Abs, 0x0026).sep(0x20);
  code.label("counted").inc(Abs, 0x0010).bra("frame");
  const std::string wram = romrun_child::work_ram_after(RomBuilder().reset(0x8000).code(code).build(), 4, "dma_beam");
  ASSERT_FALSE(wram.empty());
  const int dot0 = word_at(wram, 0x20) & 0x1FF, line0 = word_at(wram, 0x22) & 0x1FF;
  const int dot1 = word_at(wram, 0x24) & 0x1FF, line1 = word_at(wram, 0x26) & 0x1FF;
  // 4,096 bytes of 8 clocks, a refresh of 40 on each of the 24 or 25 lines
  // it spans, the transfer's set-up (up to 24) and the ten instructions
  // between the two latches (about 340).
  const int clocks = (line1 - line0) * 1364 + (dot1 - dot0) * 4;
  EXPECT_GE(clocks, 4096 * 8 + 24 * 40 + 300) << "lines " << line0 << "->" << line1 << ", dots " << dot0 << "->" << dot1;
  EXPECT_LE(clocks, 4096 * 8 + 25 * 40 + 400) << "lines " << line0 << "->" << line1 << ", dots " << dot0 << "->" << dot1;
}

// Red `r` (0..31) at full brightness, as the picture shows it.
uint32_t red(int r) { return uint32_t(r << 3 | r >> 2) << 16; }

void hdma_enabled_inside_the_picture_starts_two_lines_later(bool after_hdma) {
  // Channel 0 writes the fixed colour ($2132) each line, red 1, 2, ... 31,
  // 1, ...; colour math adds it to the black backdrop. Each frame HDMA is off
  // through the vertical blank with the fixed colour black, and is switched
  // on in line 100 when an H-IRQ wakes the CPU from WAI, at dot 40 or at dot
  // 300 (after the line's HDMA at dot 276): the channel takes its table on
  // the line's HDMA, or the next line's, and writes from the line after.
  Asm code = raster_image_prologue();
  code.stz(Abs, 0x2130).lda(Imm, 0x20).sta(Abs, 0x2131).stz(Abs, 0x212C);
  code.stz(Abs, 0x4300).lda(Imm, 0x32).sta(Abs, 0x4301);
  code.stz(Abs, 0x4302).lda(Imm, 0x90).sta(Abs, 0x4303).stz(Abs, 0x4304);
  const uint16_t wake = after_hdma ? 300 : 40;
  code.lda(Imm, uint8_t(wake)).sta(Abs, 0x4207).lda(Imm, uint8_t(wake >> 8)).sta(Abs, 0x4208);
  code.lda(Imm, 100).sta(Abs, 0x4209).stz(Abs, 0x420A).lda(Imm, 0x30).sta(Abs, 0x4200);
  code.lda(Imm, 0x0F).sta(Abs, 0x2100);
  code.label("frame").bit(Abs, 0x4212).bpl("frame");
  code.stz(Abs, 0x420C).lda(Imm, 0xE0).sta(Abs, 0x2132).lda(Abs, 0x4211);
  code.lda(Imm, 0x01).wai().sta(Abs, 0x420C);
  code.lda(Abs, 0x2137).lda(Abs, 0x213C).sta(Abs, 0x0022).lda(Abs, 0x213C).sta(Abs, 0x0023);
  code.lda(Abs, 0x213D).sta(Abs, 0x0024).lda(Abs, 0x213D).sta(Abs, 0x0025);
  code.lda(Abs, 0x4211).bra("frame");
  std::vector<uint8_t> table;
  for (int entry = 0, k = 0; entry < 2; ++entry) {
    table.push_back(0xFF);  // 127 lines, a byte each
    for (int n = 0; n < 127; ++n, ++k) table.push_back(uint8_t(0x20 | (1 + k % 31)));
  }
  table.push_back(0x00);
  const std::vector<uint8_t> image = RomBuilder().reset(0x8000).code(code).put(0x009000, table).build();
  const Picture p = last_frame(image, after_hdma ? "hdma_mid_frame_late" : "hdma_mid_frame", 4);
  const std::string wram = romrun_child::work_ram_after(image, 4, after_hdma ? "hdma_mid_frame_late_counters" : "hdma_mid_frame_counters");
  ASSERT_EQ(p.pixels.size(), size_t(kWidth * kHeight));
  ASSERT_FALSE(wram.empty());
  const int dot = word_at(wram, 0x22) & 0x1FF, line = word_at(wram, 0x24) & 0x1FF;
  ASSERT_EQ(line, 100);
  // The counters are latched about 8 dots after the write; the line's HDMA
  // is at dot 276.
  if (after_hdma)
    ASSERT_GE(dot, 290) << "the write must come after the line's HDMA";
  else
    ASSERT_LT(dot, 100) << "the write must come well before the line's HDMA";
  // Taken on line `line` (after its HDMA: on the next), first written on the
  // line after, shown on the one after that: row line + 1 (or line + 2).
  const int first = line + (after_hdma ? 2 : 1);
  for (int y = 0; y < first; ++y) ASSERT_EQ(p.row(y), 0u) << "row " << y;
  for (int y = first; y < kHeight; ++y) ASSERT_EQ(p.row(y), red(1 + (y - first) % 31)) << "row " << y;
}

void hdma_brightness_ramp_lands_on_its_lines() {
  // Backdrop white; channel 1 writes INIDISP on every line, brightness
  // 15, 14, ... 3, 15, ...: line L's write shows on line L + 1, row L; the
  // last line's value is not the first one's, so a field start that kept
  // the previous field's brightness shows.
  Asm code = raster_image_prologue();
  code.stz(Abs, 0x2121).lda(Imm, 0xFF).sta(Abs, 0x2122).lda(Imm, 0x7F).sta(Abs, 0x2122);
  code.stz(Abs, 0x4310).stz(Abs, 0x4311);
  code.stz(Abs, 0x4312).lda(Imm, 0x90).sta(Abs, 0x4313).stz(Abs, 0x4314);
  code.lda(Imm, 0x02).sta(Abs, 0x420C).lda(Imm, 0x0F).sta(Abs, 0x2100);
  code.label("spin").bra("spin");
  std::vector<uint8_t> table;
  for (int entry = 0, k = 0; entry < 2; ++entry) {
    table.push_back(0xFF);
    for (int n = 0; n < 127; ++n, ++k) table.push_back(uint8_t(15 - k % 13));
  }
  table.push_back(0x00);
  const Picture p = last_frame(RomBuilder().reset(0x8000).code(code).put(0x009000, table).build(), "hdma_brightness", 3);
  ASSERT_EQ(p.pixels.size(), size_t(kWidth * kHeight));
  for (int y = 0; y < kHeight; ++y) {
    const int b = 15 - y % 13, f = 2 * 31 * b + 15;
    const uint32_t c = uint32_t((f / 30) << 3 | f / 120);
    ASSERT_EQ(p.row(y), c << 16 | c << 8 | c) << "row " << y << ", brightness " << b;
  }
}

TEST(RomrunBeam, HIrqColourBarsChangeOnEveryLineFromTheProgrammedOne) {
  colour_bars_change_on_every_line_from_the_programmed_one();
}
TEST(RomrunBeam, HdmaGradientLandsOnItsLines) { hdma_gradient_lands_on_its_lines(); }
TEST(RomrunBeam, HiColourTileRowsEachShowTheirPalette) { hicolour_tile_rows_each_show_their_palette(); }
TEST(RomrunBeam, ScrollChangedInsideThePictureLandsOnItsLine) { scroll_change_lands_on_its_line(); }
TEST(RomrunBeam, WaiWokenByAVIrqCountsOneWakePerFrame) { wai_woken_by_v_irq_counts_one_wake_per_frame(); }
TEST(RomrunBeam, DmaMovesTheBeamByItsLength) { dma_moves_the_beam_by_its_length(); }
TEST(RomrunBeam, HdmaEnabledInsideThePictureStartsTwoLinesLater) {
  hdma_enabled_inside_the_picture_starts_two_lines_later(false);
  hdma_enabled_inside_the_picture_starts_two_lines_later(true);
}
TEST(RomrunBeam, HdmaBrightnessRampLandsOnItsLines) { hdma_brightness_ramp_lands_on_its_lines(); }

// The coarse mode (exact timing off) runs the same programs to the same
// pictures and counts.
TEST(RomrunBeam, CoarseModeRunsTheSameFixtures) {
  setenv("VARLUNE_BEAM_EXACT", "0", 1);
  colour_bars_change_on_every_line_from_the_programmed_one();
  hdma_gradient_lands_on_its_lines();
  hicolour_tile_rows_each_show_their_palette();
  scroll_change_lands_on_its_line();
  wai_woken_by_v_irq_counts_one_wake_per_frame();
  dma_moves_the_beam_by_its_length();
  hdma_enabled_inside_the_picture_starts_two_lines_later(false);
  hdma_enabled_inside_the_picture_starts_two_lines_later(true);
  hdma_brightness_ramp_lands_on_its_lines();
  unsetenv("VARLUNE_BEAM_EXACT");
}

}  // namespace
