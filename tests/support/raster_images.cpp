#include "support/raster_images.h"

namespace {

using enum Am;

// The image with IRQ and NMI handlers at the labels "irq" and "nmi", and an
// optional table at $00:9000.
std::vector<uint8_t> with_interrupts(const Asm& code, const std::vector<uint8_t>& table = {}) {
  RomBuilder rom;
  rom.reset(0x8000).irq(uint16_t(code.address_of("irq"))).nmi(uint16_t(code.address_of("nmi"))).code(code);
  if (!table.empty()) rom.put(0x009000, table);
  return rom.build();
}

}  // namespace

Asm raster_image_prologue() {
  Asm code(0x008000);
  code.sei().clc().xce().rep(0x10).ldx(Imm, 0x1FFF).txs().sep(0x30);
  code.stz(Abs, 0x4200).lda(Imm, 0x80).sta(Abs, 0x2100);
  code.stz(Abs, 0x2121).stz(Abs, 0x2122).stz(Abs, 0x2122);
  return code;
}

std::vector<uint8_t> raster_image_hirq_bars() {
  Asm code = raster_image_prologue();
  code.lda(Imm, 0x0F).sta(Abs, 0x2100);
  code.lda(Imm, 60).sta(Abs, 0x4207).stz(Abs, 0x4208).lda(Imm, 40).sta(Abs, 0x4209).stz(Abs, 0x420A);
  code.stz(Abs, 0x0020).lda(Imm, 0xB0).sta(Abs, 0x4200).cli();
  code.label("spin").bra("spin");
  code.label("irq").sep(0x30).pha().lda(Abs, 0x4211).inc(Abs, 0x0020).stz(Abs, 0x2121);
  code.lda(Abs, 0x0020).cmp(Imm, 162).beq("last");
  code.sta(Abs, 0x2122).stz(Abs, 0x2122).lda(Imm, 0x90).sta(Abs, 0x4200).pla().rti();
  code.label("last").stz(Abs, 0x2122).stz(Abs, 0x2122).lda(Imm, 0x80).sta(Abs, 0x4200).pla().rti();
  code.label("nmi").sep(0x30).pha().stz(Abs, 0x0020).lda(Abs, 0x4211).lda(Imm, 0xB0).sta(Abs, 0x4200).pla().rti();
  return with_interrupts(code);
}

std::vector<uint8_t> raster_image_hdma_gradient() {
  // Channel 0, mode 3 to $2121/$2122.
  Asm code = raster_image_prologue();
  code.lda(Imm, 0x03).sta(Abs, 0x4300).lda(Imm, 0x21).sta(Abs, 0x4301);
  code.stz(Abs, 0x4302).lda(Imm, 0x90).sta(Abs, 0x4303).stz(Abs, 0x4304);
  code.lda(Imm, 0x01).sta(Abs, 0x420C).lda(Imm, 0x0F).sta(Abs, 0x2100);
  code.label("spin").bra("spin");
  std::vector<uint8_t> table;
  for (int line = 0; line < 224; ++line) {
    const int colour = line < 100 ? 0 : (line - 99) * 33;  // distinct 15-bit colours
    table.insert(table.end(), {0x01, 0x00, 0x00, uint8_t(colour), uint8_t(colour >> 8)});
  }
  table.push_back(0x00);
  return RomBuilder().reset(0x8000).code(code).put(0x009000, table).build();
}

std::vector<uint8_t> raster_image_hicolour_tiles() {
  // Tile 1 (2 bits per pixel): pixel pairs of colours 1, 2, 3 and 0.
  Asm code = raster_image_prologue();
  code.stz(Abs, 0x2105).lda(Imm, 0x04).sta(Abs, 0x2107).stz(Abs, 0x210B).lda(Imm, 0x01).sta(Abs, 0x212C);
  code.lda(Imm, 0x80).sta(Abs, 0x2115);
  code.lda(Imm, 0x08).sta(Abs, 0x2116).stz(Abs, 0x2117);
  code.ldx(Imm, 8).label("tile").lda(Imm, 0xCC).sta(Abs, 0x2118).lda(Imm, 0x3C).sta(Abs, 0x2119).dex().bne("tile");
  code.stz(Abs, 0x2116).lda(Imm, 0x04).sta(Abs, 0x2117);  // the map at word $0400
  code.rep(0x10).ldx(Imm, 0x0400).label("map").lda(Imm, 0x01).sta(Abs, 0x2118).stz(Abs, 0x2119).dex().bne("map");
  code.sep(0x10);
  code.lda(Imm, 10).sta(Abs, 0x4207).stz(Abs, 0x4208).stz(Abs, 0x420A);
  code.lda(Imm, 0x80).sta(Abs, 0x4200).lda(Imm, 0x0F).sta(Abs, 0x2100).cli();
  code.label("spin").bra("spin");
  // Colours 1-3 of the next tile row from the table; $20 is the table offset.
  code.label("row").lda(Imm, 0x01).sta(Abs, 0x2121).ldx(Abs, 0x0020).ldy(Imm, 6);
  code.label("colour").lda(AbsX, 0x9000).sta(Abs, 0x2122).inx().dey().bne("colour").stx(Abs, 0x0020).rts();
  // An H-IRQ early on the line before each tile row: its palette, then the
  // IRQ moves 8 lines on, or stops after the last row.
  code.label("irq").sep(0x30).pha().phx().phy().lda(Abs, 0x4211).jsr("row");
  code.lda(Abs, 0x0022).clc().adc(Imm, 8).sta(Abs, 0x0022).sta(Abs, 0x4209).cmp(Imm, 224).bcc("more");
  code.lda(Imm, 0x80).sta(Abs, 0x4200);
  code.label("more").ply().plx().pla().rti();
  code.label("nmi").sep(0x30).pha().phx().phy().lda(Abs, 0x4210).stz(Abs, 0x0020).jsr("row");
  code.lda(Imm, 8).sta(Abs, 0x0022).sta(Abs, 0x4209).lda(Imm, 0xB0).sta(Abs, 0x4200);
  code.ply().plx().pla().rti();
  std::vector<uint8_t> table;
  for (int row = 0; row < 28; ++row) {
    for (int c = 1; c <= 3; ++c) {
      const int colour = (row * 3 + c) * 331 & 0x7FFF;  // distinct 15-bit colours
      table.push_back(uint8_t(colour));
      table.push_back(uint8_t(colour >> 8));
    }
  }
  return with_interrupts(code, table);
}
