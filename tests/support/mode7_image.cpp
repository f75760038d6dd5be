/*
 * Builds a LoROM image in memory whose program uploads generated video data by DMA and then spins
 * on a still Mode 7 picture. The random generator has a fixed seed, so the bytes repeat from call
 * to call as long as the order of the draws is kept. The data sits in banks 1 to 3, where the DMA
 * calls fetch it, and the screen stays blanked until the registers are set.
 */
#include "support/mode7_image.h"

#include <random>

#include "support/rom_builder.h"

// Random plane, palette and a few sprites, shown through a rotation whose
// entries are multiples of 64 (so the PPU's truncated products are exact).
std::vector<uint8_t> mode7_plane_image() {
  std::mt19937 rng(27);
  std::vector<uint8_t> vram(0x10000), cgram(512), oam(544);
  for (uint8_t& b : vram) b = uint8_t(rng());
  for (size_t i = 0; i < cgram.size(); ++i) cgram[i] = uint8_t(i & 1 ? rng() & 0x7F : rng());
  for (int i = 0; i < 128; ++i) {
    const bool shown = i < 8;
    oam[4 * i] = uint8_t(shown ? rng() : 0);
    oam[4 * i + 1] = uint8_t(shown ? rng() % 216 : 0xE0);
    oam[4 * i + 2] = uint8_t(rng());
    oam[4 * i + 3] = uint8_t(shown ? rng() : 0);
  }

  RomBuilder rom(RomMap::kLoRom, 0x20000);
  rom.put(0x018000, std::vector<uint8_t>(vram.begin(), vram.begin() + 0x8000));
  rom.put(0x028000, std::vector<uint8_t>(vram.begin() + 0x8000, vram.end()));
  rom.put(0x038000, cgram);
  rom.put(0x038200, oam);
  using enum Am;
  Asm code(0x008000);
  code.sei().clc().xce().rep(0x10);  // A 8-bit, X and Y 16-bit
  code.lda(Imm, 0x80).sta(Abs, 0x2100);
  code.stz(Abs, 0x2106).ldx(Imm, 0x2123).label("clear").stz(AbsX, 0).inx().cpx(Imm, 0x2134).bne("clear");
  code.lda(Imm, 0x80).sta(Abs, 0x2115).ldx(Imm, 0).stx(Abs, 0x2116);
  asm_dma_channel0(code, 0x01, 0x18, 0x018000, 0x8000);
  // The VRAM address runs on from the first transfer, so this half lands at word 0x4000 without
  // setting 0x2116 again.
  asm_dma_channel0(code, 0x01, 0x18, 0x028000, 0x8000);
  code.stz(Abs, 0x2121);
  asm_dma_channel0(code, 0x00, 0x22, 0x038000, 512);
  code.stz(Abs, 0x2102).stz(Abs, 0x2103);
  asm_dma_channel0(code, 0x00, 0x04, 0x038200, 544);
  // These ports take a 16-bit value as two writes, low byte first: 0xFFC0 goes out as 0xC0, then
  // 0xFF.
  auto twice = [&](uint16_t port, uint16_t value) {
    code.lda(Imm, value & 0xFF).sta(Abs, port).lda(Imm, value >> 8).sta(Abs, port);
  };
  code.lda(Imm, 0x07).sta(Abs, 0x2105).stz(Abs, 0x211A).stz(Abs, 0x2101);
  twice(0x211B, 0x00C0);
  twice(0x211C, 0x0040);
  twice(0x211D, 0xFFC0);
  twice(0x211E, 0x00C0);
  twice(0x211F, 128);
  twice(0x2120, 112);
  twice(0x210D, 40);
  twice(0x210E, 20);
  code.lda(Imm, 0x11).sta(Abs, 0x212C);
  code.lda(Imm, 0x0F).sta(Abs, 0x2100);
  code.label("spin").bra("spin");
  rom.reset(0x8000).code(code);
  return rom.build();
}
